// Reading the solid form of a built installer without running it, for `quillpack list`, `verify`
// and `extract`: the same checks as the launcher's, through the same portable decoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "payload/solid_decoder.h"
#include "pe/byte_source.h"
#include "pe/image.h"

// Where the solid form's two resources are, if the installer has any of them.
struct SolidLocation {
  bool hasToc = false, hasStream = false;
  ResourceItem toc, stream;  // the first of each met
  // Each part in several languages: the launcher takes the one its system's language picks.
  bool severalLanguages = false;
  bool Present() const { return hasToc || hasStream; }
};

// Finds the solid form's resources among the image's.
SolidLocation FindSolid(const PeImage& image);

// The solid form read into memory and opened: `opened` says whether its table and index hold
// together (kComplete), and `package` is usable only then.
struct LoadedSolid {
  std::vector<std::uint8_t> toc, stream;
  SolidPackage package;
  SolidOutcome opened = SolidOutcome::kCorrupt;
  bool severalLanguages = false;  // as found
};
bool LoadSolid(const ByteSource& source, const SolidLocation& where, LoadedSolid* solid,
               std::string* error);

// A file's name from the table, as entry names are kept (UTF-16); the second form takes the name's
// bytes (SolidFile::name, or a copy's sourceName).
std::u16string SolidFileName(const SolidFile& file);
std::u16string SolidFileName(std::span<const std::uint8_t> name);

// What a file's block and the blocks themselves look like, for `list`: each block's number,
// stored and decoded size, and the filters its header names ("x86+lzma2").
struct SolidBlockInfo {
  SolidBlock block;
  std::string filters;
};
std::vector<SolidBlockInfo> DescribeBlocks(const LoadedSolid& solid);

// Decodes every file as the launcher does, each block's decoder held to `memoryBound` as the x86
// launcher's is, and checks each; answers what went wrong, if anything ("" when everything is
// whole), and the name of the file it went wrong in.
std::string VerifySolid(const LoadedSolid& solid, std::uint64_t memoryBound,
                        std::u16string* failedFile);

// Writes the files of `wanted` (every file when it is empty; entry names, upper case) below
// `root`, naming each unless `quiet`, with the launcher's checks; a file that fails them is
// removed. `found` receives the names met. False when any file could not be written whole (the
// messages printed).
bool ExtractSolidFiles(const LoadedSolid& solid, const std::filesystem::path& root,
                       const std::vector<std::u16string>& wanted, bool quiet,
                       std::vector<std::u16string>* found);

// How many threads quillpack decodes with: one per core.
SolidLimits ToolLimits();
