// Writing one unpacked file, whichever form of the package its bytes come from: its status line,
// its target (in the work directory, or with -u in the current directory), its line in the
// manifest, its writes, and the end of the extraction when it cannot be written whole.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "base/win32_owners.h"
#include "launcher/launcher_state.h"

// Shows "Unpacking NAME" on the status line.
void ShowUnpackingStatus(const char* name);

struct UnpackedFile {
  char path[kShortPathBufferSize];
  // With -u, where the target may be a file of the user's: the name the file is written under
  // until it is whole (empty once it is in place, and in the work directory, whose files are new),
  // and the directory that holds both, held meanwhile.
  char temporary[kShortPathBufferSize];
  UniqueFile directory;
  UniqueFile handle;
};

// Creates the target of the entry `name`, with the directories its name holds, and records it in
// the manifest. In the work directory the file is created under its name (one left there is
// replaced); with -u it is created under a temporary name beside its target, and an existing file
// of that name stays as it is until CloseUnpackedFile. Answers 0 when the file is open for
// writing, else the message that ends the extraction: 7 for a name that would lead outside the
// directory (no package quillpack makes has one), 4 for a target that cannot be created (a path
// that does not fit, a link on the way or in its place, a directory not where its name says, a
// file with other hard links, a read-only file, a directory of that name).
unsigned OpenUnpackedFile(const char* name, UnpackedFile* file);

// Writes the whole chunk; false when the file took less of it.
bool WriteUnpackedFile(UnpackedFile* file, const std::uint8_t* data, std::size_t size);

// Opens the file this run unpacked for entry `name` (where OpenUnpackedFile put it) to read it
// back; INVALID_HANDLE_VALUE when it cannot be.
HANDLE ReopenUnpackedFile(const char* name);

// Puts a file that was written whole and checked in its place (with -u, over an earlier file of
// that name, in one step) and closes it; false when the system reports that either could not be
// done. A file that could not be put in place is still open, for DiscardUnpackedFile.
bool CloseUnpackedFile(UnpackedFile* file);

// Deletes a file that was not written whole, through its handle, so that nothing damaged or
// incomplete is left looking complete (in unpack mode too, where an earlier file of that name is
// left as it was).
void DiscardUnpackedFile(UnpackedFile* file);

// Ends the extraction after message `id` (4, 6 or 7; `name` for 4's %s): the package is damaged
// or incomplete, so nothing of it is started and what was unpacked is removed.
void FailExtraction(unsigned id, const char* name);

// Deletes the file unpacked for entry `name` from the work directory, read-only or not, then the
// directories its name holds once they are empty. Nothing is deleted for a name that leads outside
// the work directory, nor through a link.
void RemoveUnpackedFile(const char* name);
