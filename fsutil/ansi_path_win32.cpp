#include <windows.h>

#include "fsutil/ansi_path.h"

namespace {
// The longest path the launcher looks up in its short form, terminator included.
constexpr DWORD kShortFormSize = 4096;

// `wide` in the system's code page into `out`: kWhole, kNone or kTooLong.
AnsiPathForm Convert(const wchar_t* wide, char* out, std::size_t capacity) {
  // With UTF-8 as the system's code page (a Windows option) every path converts, and the call
  // takes neither flag nor question but the one refusing a lone surrogate.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  const int needed =
      WideCharToMultiByte(CP_ACP, flags, wide, -1, nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
  if (needed <= 0 || lossy) return AnsiPathForm::kNone;
  if (static_cast<std::size_t>(needed) > capacity) return AnsiPathForm::kTooLong;
  return WideCharToMultiByte(CP_ACP, flags, wide, -1, out, needed, nullptr, nullptr) == needed
             ? AnsiPathForm::kWhole
             : AnsiPathForm::kNone;
}
}  // namespace

AnsiPathForm ToAnsiPath(const wchar_t* wide, char* out, std::size_t capacity) {
  const AnsiPathForm whole = Convert(wide, out, capacity);
  if (whole == AnsiPathForm::kWhole) return whole;
  if (capacity) out[0] = '\0';
  wchar_t shortForm[kShortFormSize];
  const DWORD length = GetShortPathNameW(wide, shortForm, kShortFormSize);
  // A volume that keeps no short names answers the path itself, which does not convert.
  const AnsiPathForm converted = length == 0 || length >= kShortFormSize
                                     ? AnsiPathForm::kNone
                                     : Convert(shortForm, out, capacity);
  if (converted == AnsiPathForm::kWhole) return AnsiPathForm::kShort;
  if (capacity) out[0] = '\0';
  return whole == AnsiPathForm::kTooLong || converted == AnsiPathForm::kTooLong
             ? AnsiPathForm::kTooLong
             : AnsiPathForm::kNone;
}
