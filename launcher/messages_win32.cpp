#include <windows.h>

#include "base/format_name.h"
#include "launcher/english_texts.h"
#include "launcher/event_log.h"
#include "launcher/exit_code.h"
#include "launcher/launcher_state.h"
#include "launcher/messages.h"

namespace {
constexpr int kMessageBufferSize = 512;
// A text that names a path: the path's 4096 units besides a message's.
constexpr int kPathTextSize = kPathBufferSize + kMessageBufferSize;

// Appends `length` units of `text` to `out` (capacity units, `*used` of them taken); what does
// not fit is cut.
void AppendWide(wchar_t* out, int capacity, int* used, const wchar_t* text, int length) {
  for (int i = 0; i < length && text[i] && *used + 1 < capacity; ++i) out[(*used)++] = text[i];
  out[*used] = L'\0';
}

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

void ReportPathWithoutAnsiForm(const FatalEnd& end, const wchar_t* path, unsigned long error,
                               int exitCode) {
  wchar_t format[kMessageBufferSize];
  if (MultiByteToWideChar(CP_ACP, 0, end.text, -1, format, kMessageBufferSize) == 0) {
    format[0] = L'\0';
  }
  wchar_t text[kPathTextSize];
  int used = 0;
  text[0] = L'\0';
  for (const wchar_t* at = format; *at; ++at) {
    const bool placeholder = at[0] == L'%' && at[1] == L's';
    AppendWide(text, kPathTextSize, &used, placeholder ? path : at,
               placeholder ? kPathTextSize : 1);
    if (placeholder) ++at;
  }
  if (error != 0) {
    wchar_t why[96];  // the text below and ten digits
    wsprintfW(why, L" (its short name could not be read: Windows error %lu)", error);
    AppendWide(text, kPathTextSize, &used, why, kPathTextSize);
  }
  RecordFailureEventW(end.eventId, text, exitCode);
  if (!g_state.silentMode) MessageBoxW(nullptr, text, nullptr, MB_ICONWARNING);
}
