// Reading a built installer without running it: `quillpack list`, `verify` and `extract`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pack/file_util.h"
#include "payload/entry_format.h"
#include "payload/package_check.h"
#include "pe/byte_source.h"
#include "pe/image.h"

// The resources that hold the payload entries: type "FILE", one name each; beside them, the
// checksum records of type "FILECRC" under the same names.
inline constexpr std::u16string_view kPayloadType = u"FILE";
inline constexpr std::u16string_view kChecksumType = u"FILECRC";
// The solid form: type "SOLID", its table of contents "FILES" and its stream "STREAM".
inline constexpr std::u16string_view kSolidType = u"SOLID";
inline constexpr std::u16string_view kSolidTocType = u"FILES";
inline constexpr std::u16string_view kSolidStreamType = u"STREAM";
bool IsPayloadType(const ResourceKey& type);
bool IsChecksumType(const ResourceKey& type);
bool IsSolidType(const ResourceKey& type);

// One payload entry as the launcher meets it.
struct PackageEntry {
  ResourceKey name;
  std::uint16_t language = 0;
  std::uint32_t languages = 1;  // how many languages carry this name
  std::uint32_t size = 0;       // stored bytes (the resource's size)
  std::uint64_t fileOffset = 0;
  EntryHeader header = {};
  std::size_t headerBytes = 0;  // how much of the header the entry holds
  // Its checksum record: none (an entry of another packer or an older quillpack), a damaged one
  // (not 8 bytes), or the record itself.
  bool hasChecksum = false;
  bool checksumDamaged = false;
  EntryChecksum checksum = {};
};

// The "FILE" resources of `source` in the launcher's enumeration order, the launcher's kind,
// where the solid form is, and how many checksum records (names of type "FILECRC") it holds.
struct SolidLocation;
bool ReadPackage(const ByteSource& source, std::vector<PackageEntry>* entries, std::string* error,
                 PeArch* arch = nullptr, SolidLocation* solid = nullptr,
                 std::size_t* checksumRecords = nullptr, PeImage* image = nullptr);

// What of a payload the image holds, counted as the launcher counts it, for JudgePayload.
PayloadTraces TracesOf(const std::vector<PackageEntry>& entries, std::size_t checksumRecords,
                       const SolidLocation& solid);

// What the launcher would meet with `entry`: problems (it fails or extracts something else) and
// warnings (it works only on some systems). Decodes the entry with the launcher's own decoder,
// held to `memoryBound` as the x86 launcher's is; `bytes` are the entry's stored bytes.
struct EntryFinding {
  bool problem;
  std::string text;
};
std::vector<EntryFinding> CheckEntry(const PackageEntry& entry,
                                     const std::vector<std::uint8_t>& bytes,
                                     std::uint64_t memoryBound = kNoDecoderMemoryBound);

// A file being extracted: written under a temporary name beside its target and put in the
// target's place only once it is whole, so that an earlier file of that name survives any failure.
// One not finished is removed when the object goes (or the next is opened).
struct ExtractTarget {
  std::filesystem::path path;       // where it goes
  std::filesystem::path temporary;  // where it is written meanwhile; empty when there is none
  std::unique_ptr<std::FILE, FileCloser> out;
  ExtractTarget() = default;
  ExtractTarget(const ExtractTarget&) = delete;
  ExtractTarget& operator=(const ExtractTarget&) = delete;
  ~ExtractTarget();
};

// Opens the file for the entry `name` below `root` for writing, with the directories on the way
// made: never outside `root`, never through a link (one in the target's place included). False,
// with `why`, when it cannot.
bool OpenExtractTarget(const std::filesystem::path& root, std::u16string_view name,
                       ExtractTarget* target, std::string* why);

// Closes the file, written whole, and puts it in its target's place, replacing a file there.
// False, with `why`, when it cannot: the temporary file is removed, an earlier file unchanged.
bool FinishExtractTarget(ExtractTarget* target, std::string* why);

// The two halves of FinishExtractTarget, for a file that must wait for a later check before it
// takes its target's place: until PlaceExtractTarget it stays under its temporary name.
bool CloseExtractTarget(ExtractTarget* target, std::string* why);
bool PlaceExtractTarget(ExtractTarget* target, std::string* why);

// Closes and removes the temporary file: an earlier file of the target's name stays as it was.
void DiscardExtractTarget(ExtractTarget* target);

// The commands. `json`: one JSON document on stdout instead of the text (installer_report.h).
// verify answers 0 for a whole package, 3 for a whole one with warnings, 1 for damage; extract
// refuses to replace files that exist unless `force`.
int RunList(const std::string& installer, bool json);
int RunVerify(const std::string& installer, bool quiet, bool json);
int RunExtract(const std::string& installer, const std::string& directory,
               const std::vector<std::string>& names, bool quiet, bool force);
