// Message boxes of the launcher: no owner window, the system's default caption, the warning icon.
#pragma once

#include "launcher/fatal.h"

// String-table identifiers.
inline constexpr unsigned kStringUnpacking = 2;      // status line while an entry is extracted
inline constexpr unsigned kStringStartingSetup = 3;  // status line before the launch
inline constexpr unsigned kStringCannotWrite = 4;    // writing an unpacked file failed
inline constexpr unsigned kStringOutOfMemory = 6;    // a payload buffer could not be allocated
inline constexpr unsigned kStringCorrupt = 7;        // decoding an entry failed

// Loads string `id` into a 512-byte buffer and shows it. Returns when the user closed the box.
void ShowMessageById(unsigned id);

// Loads string `id`, formats it with `argument` for its %s (cut to the 512-byte buffer), shows it.
void ShowFormattedMessageById(unsigned id, const char* argument);

// Shows `text` as it is (the English fatal messages, which are not in the string table).
void ShowMessageText(const char* text);

// Reports the failure that message `id` (4, 6 or 7) describes, with `name` for its %s (4 has one):
// first a record in the Application event log, in every mode, with the English text, the
// installer's path and the exit code the run will end with (ComposeExitCode of the state as the
// caller left it), event identifier `id`; then, outside silent mode, the message box in the
// user's language. Returns when the box was closed.
void ReportFailure(unsigned id, const char* name);

// The fatal reporter: the same for a fatal end, with exit code 1 and the end's own identifier.
void ReportFatal(const FatalEnd& end);

// Ends of a run that show no message but end with exit code 1 or 2: each leaves its record, so
// that every exit code of the launcher's own is explained in the event log. The text's %s takes
// what the record names.
inline constexpr FatalEnd kHandedOverEnd = {
    12, "Another installer or setup program is running (a window of class %s): nothing was done"};
inline constexpr FatalEnd kSetupNotStartedEnd = {13, "The setup program could not be started: %s"};
inline constexpr FatalEnd kNoSuchEntryEnd = {14, "The package holds no file %s to unpack"};
inline constexpr FatalEnd kSetupLostEnd = {
    15, "The setup program was started, but how it ended could not be read: %s"};
inline constexpr FatalEnd kNoPackageEnd = {16, "The installer holds no package to unpack"};

// Records `end` with `name` for its %s and the exit code the run ends with.
void RecordEnd(const FatalEnd& end, const char* name, int exitCode);

// Ends for a path the run needs that has no form in the system's code page, neither its own nor
// a short (8.3) one: the %s takes the path. No work directory can be named in such a temp
// directory; the setup program could not open such a path to the installer.
inline constexpr FatalEnd kTempWithoutAnsiFormEnd = {
    11,
    "Cannot create temp directory: the temp directory %s has no name in the system's code page, "
    "nor a short (8.3) name"};
inline constexpr FatalEnd kLauncherWithoutAnsiFormEnd = {
    13,
    "The setup program could not be started: the installer's path %s has no name in the "
    "system's code page, nor a short (8.3) name"};

// Reports `end` for the path `path` (UTF-16, as the system gave it): its record with the path for
// its %s and `exitCode`; then, outside silent mode, the same text in a message box.
void ReportPathWithoutAnsiForm(const FatalEnd& end, const wchar_t* path, int exitCode);
