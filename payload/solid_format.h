// The solid form of a package: its files one after another in a single .xz stream of independent
// blocks, and a table of contents that names them. Portable.
//
// Two resources of type "SOLID" hold it: "STREAM", the .xz stream (liblzma's container: LZMA2,
// for executables a branch filter before it, a CRC32 per block, and the index that locates every
// block), and "FILES", the table of contents, all integers little-endian:
//
//   offset  size  field
//        0     4  magic "QSLD"
//        4     4  version: 1, or 2 when the table holds copies (below)
//        8     4  file count
//       12     8  the stream's decoded size: the sizes of the files whose bytes it holds
//       20     *  per file, in the stream's order: size (8), CRC32 of its bytes (4), the length
//                 of its name in UTF-16 units (2), the name in UTF-16LE (entry-name rules: upper
//                 case, backslashes between directories)
//      end-4   4  CRC32 of everything before
//
// The files' bytes follow each other in the stream without gaps, so a file's offset is the sum of
// the sizes before it. A table that does not hold together (its CRC, its lengths, a name out of
// bounds, sizes that do not add up) is damaged.
//
// A copy is a file whose bytes are an earlier file's (identical files are stored once): in a
// version 2 table the top bit of its name length is set, and after its name come 4 bytes, the
// position (from 0) of the file it repeats. That file's bytes are in the stream, its size and CRC32
// are the copy's own, and the copies come after every other file, in the order of the files they
// repeat; so one pass over the table resolves them. A launcher that knows version 1 alone refuses
// such a table as damaged (message 7) rather than leave a copy empty; quillpack writes version 1
// when no file repeats another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr char kSolidTypeName[] = "SOLID";
inline constexpr char kSolidTocName[] = "FILES";
inline constexpr char kSolidStreamName[] = "STREAM";

inline constexpr std::uint32_t kSolidTocMagic = 0x444C5351;  // "QSLD" as stored
inline constexpr std::uint32_t kSolidTocVersion = 1;
inline constexpr std::uint32_t kSolidTocVersionCopies = 2;
inline constexpr std::size_t kSolidTocHeaderSize = 20;
inline constexpr std::size_t kSolidRecordHeaderSize = 14;
// Longer than any name quillpack makes (its names fit the launcher's 260-byte paths).
inline constexpr std::size_t kSolidNameMaxUnits = 1024;
inline constexpr std::uint16_t kSolidCopyFlag = 0x8000;  // in the name length, version 2
inline constexpr std::size_t kSolidCopySourceSize = 4;
inline constexpr std::uint32_t kSolidNoSource = 0xFFFFFFFFu;

struct SolidToc {
  std::span<const std::uint8_t> bytes;  // the whole table, checked
  std::uint32_t count;
  std::uint32_t streamFiles;  // the files whose bytes are in the stream: those before the copies
  std::uint64_t totalSize;
};

// One file of the table: its name as UTF-16LE bytes (2 per unit), its size, its CRC32, and where
// its bytes begin in the decoded stream (a copy's: those of the file it repeats).
struct SolidFile {
  std::span<const std::uint8_t> name;
  std::uint64_t size;
  std::uint32_t crc;
  std::uint64_t offset;
  std::uint32_t source = kSolidNoSource;     // a copy: the position of the file it repeats
  std::span<const std::uint8_t> sourceName;  // a copy: that file's name
  bool IsCopy() const { return source != kSolidNoSource; }
};

// Checks the table whole (its CRC32 first) and fills `toc`. False when it is damaged.
bool ReadSolidToc(std::span<const std::uint8_t> bytes, SolidToc* toc);

// Two files of a checked table that one directory cannot hold side by side: their names are
// equal once upper-cased (base/text_case.h), or one names a file and the other a directory of that
// name ("A" and "A\B"). `first` comes before `second` in the table.
struct SolidNameClash {
  std::uint32_t first = 0, second = 0;  // positions in the table, from 0
  bool directory = false;               // the file-and-directory kind
};
enum class SolidNames { kDistinct, kClash, kOutOfMemory };
// Looks for such a pair (one found; `clash` receives it). Sorts the names in a scratch array
// from the heap, no larger than the table.
SolidNames FindSolidNameClash(const SolidToc& toc, SolidNameClash* clash);

// Calls `visit(file)` for each file of a checked table in order; stops early when it answers
// false. Answers whether every file was visited.
template <typename Visit>
bool ForEachSolidFile(const SolidToc& toc, Visit visit);

// --- implementation of the template -------------------------------------------------------------

// Where a walk through the records of a checked table stands.
struct SolidCursor {
  std::size_t at = kSolidTocHeaderSize;  // the next record's first byte
  std::uint32_t position = 0;            // the next record's position
  std::uint64_t offset = 0;              // where the next file of the stream begins
};

// Reads the record at `cursor` of a checked table and moves past it. A copy is resolved through
// `sources`, a second walk that only ever moves forward, since copies come in the order of the
// files they repeat.
SolidFile NextSolidFile(const SolidToc& toc, SolidCursor* cursor, SolidCursor* sources);

template <typename Visit>
bool ForEachSolidFile(const SolidToc& toc, Visit visit) {
  SolidCursor cursor, sources;
  for (std::uint32_t i = 0; i < toc.count; ++i) {
    if (!visit(NextSolidFile(toc, &cursor, &sources))) return false;
  }
  return true;
}
