// Fuzz target: the solid form (table of contents and .xz stream) through OpenSolidPackage and
// UnpackSolid, the code the launcher runs for it, with liblzma's allocations capped.
//
// The input is a 4-byte length of the table, the table, then the stream. Unless the input's first
// byte after the length is odd, the table's CRC is put right before it is read, so that mutations
// reach the records and the stream instead of stopping at the CRC. Besides crashes and sanitizer
// reports it checks that every file the sink is told is whole has exactly its table's size and
// CRC32, that nothing is written beyond a file's size, that the threaded and the single-file paths
// agree on each file's outcome (a file whose blocks lie before the one the whole stream failed in
// comes out alone, whatever follows it), that a copy (a file that repeats an earlier one's bytes)
// is never taken for whole when what it reads back has changed, and that liblzma gives back every
// byte it took.
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "payload/entry_format.h"
#include "payload/solid_decoder.h"
#include "tests/fuzz/capped_heap.h"

namespace {
constexpr std::size_t kAllocationCap = 64u << 20;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// The bytes of whole files kept for their copies to read back, up to this much in all.
constexpr std::size_t kKeptBytes = 4u << 20;

// Checks each file as the table describes it, independently of the decoder's own check. A copy
// reads back what its source's file came to, with one bit changed when `changeReadBack` is set:
// then it must never be taken for whole.
struct CheckingSink {
  std::uint64_t size = 0, written = 0;
  std::uint32_t crc = 0, expected = 0;
  int whole = 0;
  bool changeReadBack = false;
  std::vector<std::uint8_t> current;
  std::vector<std::vector<std::uint8_t>> kept;  // by position in the table, while they fit
  std::size_t keptBytes = 0;
  bool Begin(const SolidFile& file) {
    size = file.size;
    expected = file.crc;
    written = 0;
    crc = 0;
    current.clear();
    return true;
  }
  bool Write(const std::uint8_t* data, std::size_t n) {
    Check(written + n <= size, "more bytes than the file's size");
    written += n;
    crc = lzma_crc32(data, n, crc);
    if (keptBytes + current.size() + n <= kKeptBytes) current.insert(current.end(), data, data + n);
    return true;
  }
  SolidOutcome Copy(const SolidFile& file, std::span<std::uint8_t> buffer) {
    Check(file.source < kept.size(), "a copy before the file it repeats");
    std::vector<std::uint8_t> back = kept[file.source];
    if (back.size() != file.size) return SolidOutcome::kWriteFailed;  // not kept
    if (changeReadBack && !back.empty()) back[back.size() / 2] ^= 1;
    std::size_t at = 0;
    const SolidOutcome outcome = CopySolidFile(
        file, buffer,
        [&](std::uint8_t* data, std::size_t n) {
          n = n < back.size() - at ? n : back.size() - at;
          std::memcpy(data, back.data() + at, n);
          at += n;
          return n;
        },
        [this](const std::uint8_t* data, std::size_t n) { return Write(data, n); });
    Check(!changeReadBack || back.empty() || outcome != SolidOutcome::kComplete,
          "a copy whose source changed taken for whole");
    return outcome;
  }
  bool End() {
    Check(written == size && crc == expected, "a file taken for whole that is not");
    ++whole;
    keptBytes += current.size();
    kept.push_back(std::move(current));
    return true;
  }
  void Discard() {}
  void Progress(std::uint64_t) {}
  void Idle() {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::size_t tocSize = ReadLe32(data) % (size - 4 + 1);
  std::vector<std::uint8_t> toc(data + 4, data + 4 + tocSize);
  const std::vector<std::uint8_t> stream(data + 4 + tocSize, data + size);
  if (toc.size() >= 4 && !(data[4] & 1)) {
    WriteLe32(toc.data() + toc.size() - 4, lzma_crc32(toc.data(), toc.size() - 4, 0));
  }
  CappedHeap heap(kAllocationCap);
  const lzma_allocator allocator = CappedAllocator(&heap);
  {
    SolidPackage package;
    if (OpenSolidPackage(toc, stream, &package, &allocator) == SolidOutcome::kComplete) {
      std::vector<std::uint8_t> buffer(4096);
      SolidLimits limits;
      limits.threads = 2;
      limits.memlimitThreading = 32u << 20;
      CheckingSink all;
      all.changeReadBack = data[size - 1] & 1;
      const SolidOutcome whole = UnpackSolid(package, nullptr, limits, buffer, all, &allocator);
      // The first block the whole stream's failure may lie in: the one that holds the byte
      // before the file it was met in (a block's check is met where the block ends), since
      // liblzma gives out every byte before a failure first.
      std::uint64_t suspect = ~std::uint64_t{0};
      if (whole != SolidOutcome::kComplete) {
        std::uint64_t failedAt = package.toc.totalSize;  // after the last file: the stream's end
        int at = 0;
        ForEachSolidFile(package.toc, [&](const SolidFile& file) {
          if (at++ < all.whole) return true;
          failedAt = file.offset;
          return false;
        });
        SolidBlock block;
        suspect = failedAt > 0 && package.index.Locate(failedAt - 1, &block) ? block.number : 0;
      }
      // Each file alone: when the whole stream came out whole, so does every file; and so does
      // every file whose blocks all lie before the failure's, since a file read alone never
      // decodes what follows it.
      bool everyFile = true;
      ForEachSolidFile(package.toc, [&](const SolidFile& file) {
        CheckingSink one;
        const SolidOutcome alone = UnpackSolid(package, &file, limits, buffer, one, &allocator);
        // (Memory may run out on one path and not the other: the cap counts what is live.)
        if (alone != SolidOutcome::kComplete && alone != SolidOutcome::kOutOfMemory) {
          everyFile = false;
          SolidBlock last;
          Check(!package.index.Locate(file.offset + file.size - 1, &last) || last.number >= suspect,
                "a file before the failure's block fails alone");
        }
        return true;
      });
      if (whole == SolidOutcome::kComplete && !all.changeReadBack) {
        Check(everyFile, "a file of a whole stream does not come out alone");
        Check(all.whole == static_cast<int>(package.toc.count), "a file missing from the whole");
      }
    }
  }
  Check(heap.live == 0, "liblzma memory not given back");
  return 0;
}
