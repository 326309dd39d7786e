// A path the system gives in UTF-16 (the temp directory, the launcher's own path) in the form the
// ANSI calls take (Win32). A user's folder named in Chinese on a Windows whose code page for
// programs that are not Unicode is Western, say, has no name in that code page; its short (8.3)
// name, where the volume keeps one, is ASCII and opens the same folder.
#pragma once

#include <cstddef>

enum class AnsiPathForm {
  kWhole,    // every character converts as it is
  kShort,    // the short form, since the path itself does not convert
  kNone,     // neither converts: the path lies outside the code page and has no short form
  kTooLong,  // a form converts but does not fit the buffer
};

// Writes the form of the path `wide` that the ANSI calls open into `out` (capacity bytes):
// the path itself when it converts to the system's code page whole (no character replaced by
// "?" or by a look-alike, which would name another file), else its short form when that one
// converts whole (a path that does not exist has none). On any answer but kWhole and kShort
// `out` holds the empty string.
AnsiPathForm ToAnsiPath(const wchar_t* wide, char* out, std::size_t capacity);
