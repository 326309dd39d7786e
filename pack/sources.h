// The sources of a package: the files that `quillpack build` is given, directly or in folders.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pack/file_util.h"

// One file to pack: where it is and what the installer calls it.
struct SourceFile {
  std::string path;          // as given, for messages and for opening
  std::string relativeName;  // UTF-8, '/' between components
  std::uint64_t size = 0;
  FileId id;  // what the path leads to, so that the build never writes over it
};

// What the sources hold: their files, and every folder walked for them (those given, those below
// them, and those links led to), by identity, with a path to name each by.
struct Sources {
  std::vector<SourceFile> files;
  std::map<FileId, std::string> folders;
};

// Lists the files of `sources`: a folder contributes its files, recursively, named relative to
// it; a file is named by its file name, and followed when it is a link. A link met in a folder is
// followed when what it leads to lies in one of the folders given, or wherever it leads with
// `followLinks`; a link to a folder that holds it is refused (following it would never end), and
// so is any other. False, with every problem printed (what the system says of a file or folder
// that cannot be read), when a source cannot be packed whole.
bool CollectSources(const std::vector<std::string>& sources, bool followLinks, Sources* found);

// The bytes of all `files` together.
std::uint64_t TotalSize(const std::vector<SourceFile>& files);
