// Judgements of a package as a whole, made before any file of it is unpacked. The launcher and
// quillpack's readers (list, verify, extract) count what they find their own way (resource calls,
// the PE reader) and judge it here, so that they cannot disagree. Portable.
#pragma once

#include <cstddef>
#include <cstdint>

// What an image holds of a payload. Names are counted once whatever their languages.
struct PayloadTraces {
  std::size_t entries = 0;            // named resources of type "FILE"
  std::size_t entriesWithRecord = 0;  // of those, the ones with a "FILECRC" of the same name
  std::size_t records = 0;            // resources of type "FILECRC", named or numbered
  bool solidToc = false;              // "SOLID" "FILES"
  bool solidStream = false;           // "SOLID" "STREAM"
};

enum class PayloadShape {
  kNone,       // no trace of a payload: a launcher stub or another program, not an installer
  kWhole,      // every entry with its checksum record and every record with its entry
  kUnchecked,  // entries and no checksum record at all: another packer's or an older quillpack's
  // Damage: traces of a payload that cannot be read whole.
  kLooseRecords,      // records, but not one for every entry, or one that names no entry
  kSolidPartMissing,  // one part of the solid form without the other
};

PayloadShape JudgePayload(const PayloadTraces& traces);

constexpr bool IsDamaged(PayloadShape shape) {
  return shape == PayloadShape::kLooseRecords || shape == PayloadShape::kSolidPartMissing;
}

// The most memory one decoder (an entry's LZMA dictionary and state, or one block's filter
// chain) may take in the x86 launcher. Its 2 GiB address space holds the installer's image (up to
// 1 GiB), the system's DLLs and the heap; of what is left, a contiguous range of 512 MiB is what
// it can count on. quillpack makes nothing near it (preset 9 takes a 64 MiB dictionary). The x86
// launcher refuses a larger decoder as out of memory before it tries, so that `quillpack verify`
// on any host predicts it exactly.
inline constexpr std::uint64_t kX86DecoderMemoryBound = std::uint64_t{512} << 20;
inline constexpr std::uint64_t kNoDecoderMemoryBound = UINT64_MAX;
// This build's launcher: the bound in a 32-bit build, none where the address space is no limit.
inline constexpr std::uint64_t kLauncherDecoderMemoryBound =
    sizeof(void*) == 4 ? kX86DecoderMemoryBound : kNoDecoderMemoryBound;
