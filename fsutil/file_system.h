// File-system helpers over the ANSI calls. None reports failures: each failing call is passed over.
#pragma once

#include <cstddef>

#include "fsutil/dir_security.h"

// The path's attribute bits, or 0 when it does not exist. Files and directories both count.
unsigned long FileExists(const char* path);

// Creates every directory named on the way to the file `path` (not the last component).
void CreateParentDirectories(const char* path);

// The same for only the directories named in the last `tailLength` characters of `path` (an
// entry's name at the end of its target, whose work directory exists already): one call to the
// file system for each directory the name holds that is new, two for one that exists, none for
// the temp directory's own levels. False, with nothing created below it, when one of them is a
// link (any reparse point): nothing is written through one.
bool CreateEntryDirectories(const char* path, std::size_t tailLength);

// Opens the file `path` for writing, created anew or emptied, shared with nobody: only a plain
// file with one name, never a link (refused, not followed), a directory, or a file with other
// hard links (which writing would change too). INVALID_HANDLE_VALUE when it cannot or must not.
// The handle may delete the file (DeleteOpenFile).
void* OpenTargetFile(const char* path);

// Unpack mode's route, where the target may be a file of the user's: `name` is an entry's name,
// relative to the current directory, and nothing of that name is touched until its replacement is
// whole.
//
// Opens each directory that `name` holds, making it when it is missing, one below the other, and
// answers the last one (the current directory itself for a name without any). Each level is
// opened without following a link and must be a plain directory whose final path lies directly
// in the level above it: a level swapped for a link between its making and its opening is caught.
// Each stays held until the next one is, and the answer while the caller keeps it: a directory
// held so can be neither removed nor renamed, nor can the ones above it. INVALID_HANDLE_VALUE when
// a level cannot be made or is not what it should be. `name` is cut at each level meanwhile and
// left as it was.
void* OpenEntryDirectory(char* name);

// Whether `path` names nothing, or a plain file with one name that is not read-only: what unpack
// mode may replace. A link, a directory, a file with other hard links or a read-only one is left
// alone, as the work directory's route refuses to write to it.
bool IsReplaceableTarget(const char* path);

// Creates a new file beside the target `path` (in `directory`, held by OpenEntryDirectory) under
// a temporary name, written into `temporary` (`size` bytes): open for writing, shared only for
// the rename that puts it in place, with the temporary attribute. A file that does not lie in
// `directory` is deleted again. INVALID_HANDLE_VALUE when it cannot be made.
void* CreateFileBeside(void* directory, const char* path, char* temporary, std::size_t size);

// Puts the file written under `temporary` in the place of `path`, replacing a file there in one
// step (MoveFileEx); false, with both left as they were, when it cannot.
bool ReplaceWithTemporary(const char* temporary, const char* path);

// Deletes the file open as `file` through its handle (opened with delete access), whatever its
// name is by now; it goes when the last handle on it is closed.
bool DeleteOpenFile(void* file);

// Deletes the file `path`; when it is read-only (as a setup program may leave one), clears that
// attribute first. A link is deleted itself, never what it leads to. Answers whether it is gone.
bool RemoveFile(const char* path);

// Removes the directory `path`: with `recursive`, everything below it that can be deleted first;
// without, only when it is empty. Files in use stay, and with them their parents; read-only ones
// go (RemoveFile).
// A link (any reparse point), at `path` or below it, is removed itself and never descended into:
// what it leads to is not the launcher's to delete.
void DeleteTree(const char* path, int recursive);

// Whether `path` is a reparse point: a symbolic link, junction or mount point. Windows marks links
// to files and to directories so; Wine 8 marks links to directories only.
bool IsReparsePoint(const char* path);

// Whether a directory named in the last `tailLength` characters of `path` (an entry's name at the
// end of its target) is a reparse point, so that writing or deleting at `path` could land
// somewhere else. The last component itself is not looked at.
bool LinkOnTheWay(const char* path, std::size_t tailLength);

// Judges the directory open as `handle` (opened for READ_CONTROL, without following a link) as
// the launcher's work directory (see JudgeWorkDir), with the launcher's own token for who "self"
// is. What is judged is what the handle holds, whatever the path names by now.
DirVerdict JudgeDirectory(void* handle);

// Creates the directory `name` (ASCII, one component) in the directory `parent` with a protected
// DACL that gives full control to SYSTEM, Administrators and, unless the launcher is elevated, its
// user (BuildWorkDirDescriptor), and opens it in the same step, for `access` and shared for
// reading only: there is no moment between the two at which another program could put a
// directory of its own in its place, and the handle keeps it from being removed or renamed.
// INVALID_HANDLE_VALUE when it cannot be created, an existing one included.
void* CreateProtectedDirectory(const char* parent, const char* name, unsigned long access);
