#include <windows.h>

#include "base/format_name.h"
#include "launcher/english_texts.h"
#include "launcher/event_log.h"
#include "launcher/exit_code.h"
#include "launcher/launcher_state.h"
#include "launcher/messages.h"

namespace {
constexpr int kMessageBufferSize = 512;
// A text that names a path: wsprintfW writes at most 1,024 units, a path of up to 4,096 is
// cut there (every path the launcher reports this way is shorter than MAX_PATH but the
// installer's own).
constexpr int kPathTextSize = 1024;

// The English text of string `id`, whichever faces the string table kept.
const char* EnglishText(unsigned id) {
  switch (id) {
    case kStringCannotWrite:
      return QUILL_EN_CANNOT_WRITE;
    case kStringOutOfMemory:
      return QUILL_EN_OUT_OF_MEMORY;
    default:
      return QUILL_EN_CORRUPT;
  }
}
}  // namespace

void ShowMessageText(const char* text) { MessageBoxA(nullptr, text, nullptr, MB_ICONWARNING); }

void ShowMessageById(unsigned id) {
  char text[kMessageBufferSize] = {};
  LoadStringA(g_state.instance, id, text, sizeof text);
  ShowMessageText(text);
}

void ShowFormattedMessageById(unsigned id, const char* argument) {
  char format[kMessageBufferSize] = {};
  LoadStringA(g_state.instance, id, format, sizeof format);
  char text[kMessageBufferSize];
  FormatWithName(format, argument, text, sizeof text, IsAnsiLeadByte);
  ShowMessageText(text);
}

void ReportFailure(unsigned id, const char* name) {
  // Recorded first: whatever becomes of the box, the record is there.
  char text[kMessageBufferSize];
  FormatWithName(EnglishText(id), name, text, sizeof text, IsAnsiLeadByte);
  RecordFailureEvent(id, text, ComposeExitCode(g_state));
  // A text without %s comes out of the formatting as it is.
  if (!g_state.silentMode) ShowFormattedMessageById(id, name);
}

void RecordEnd(const FatalEnd& end, const char* name, int exitCode) {
  char text[kMessageBufferSize];
  FormatWithName(end.text, name, text, sizeof text, IsAnsiLeadByte);
  RecordFailureEvent(end.eventId, text, exitCode);
}

void ReportFatal(const FatalEnd& end) {
  RecordFailureEvent(end.eventId, end.text, kExitFatal);
  if (!g_state.silentMode) ShowMessageText(end.text);
}

void ReportPathWithoutAnsiForm(const FatalEnd& end, const wchar_t* path, int exitCode) {
  wchar_t format[kMessageBufferSize];
  if (!MultiByteToWideChar(CP_ACP, 0, end.text, -1, format, kMessageBufferSize)) return;
  // The texts hold one %s, the path, and no other conversion.
  wchar_t text[kPathTextSize];
  wsprintfW(text, format, path);
  RecordFailureEventW(end.eventId, text, exitCode);
  if (!g_state.silentMode) MessageBoxW(nullptr, text, nullptr, MB_ICONWARNING);
}
