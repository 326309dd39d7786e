// Decoding one payload entry in chunks with liblzma's raw LZMA1 decoder. Portable.
//
// One decoder state lives from the start of an entry to its end, so a match that runs past the end
// of one chunk continues at the start of the next. The compressed data is read in place. The
// decoder knows the decoded size and must find the stream's end exactly there (an end marker
// right after it is allowed), so a stream cut short, one that holds more, and a damaged tail are
// all decoding errors, not a shorter or different file taken for complete.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "payload/entry_format.h"
#include "payload/file_check.h"

enum class DecoderSetup {
  kReady,
  kOutOfMemory,  // the decoder or its dictionary could not be allocated (message 6)
  kRefused,      // any other refusal, lc + lp > 4 among them (message 7)
};

enum class DecodeStatus {
  kOk,       // the request was filled
  kCorrupt,  // a decoding error: corrupt data, input exhausted, or the stream's end elsewhere
             // than at the decoded size
  kOutOfMemory,
};

// The memory liblzma's decoder takes for the header's settings (UINT64_MAX: settings it refuses).
std::uint64_t EntryDecoderMemory(const EntryHeader& header);

class EntryDecoder {
 public:
  EntryDecoder() = default;
  ~EntryDecoder();
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // Sets the decoder up for the header's lc, lp, pb and dictionary size and the low 32 bits of its
  // outputSize, with `compressed` as its whole input. `allocator` may cap what liblzma allocates
  // (fuzzing); null means malloc. A decoder that would need more than `memoryBound` bytes is out
  // of memory without trying (payload/package_check.h).
  DecoderSetup Start(const EntryHeader& header, std::span<const std::uint8_t> compressed,
                     const lzma_allocator* allocator = nullptr,
                     std::uint64_t memoryBound = UINT64_MAX);

  // Produces `out.size()` bytes into `out`; `*produced` receives how many. Asking for more than
  // the decoded size holds is a decoding error.
  DecodeStatus Read(std::span<std::uint8_t> out, std::size_t* produced);

  // Once every byte has been read: whether the stream ends there.
  DecodeStatus Finish();

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool started_ = false;
  bool ended_ = false;
};

// What became of one entry; each value but kComplete is a failure outcome of extraction.
enum class EntryOutcome {
  kComplete,       // every byte written, and the whole file is what the entry holds
  kBadProperties,  // properties >= 225 without the stored marker (message 7)
  kOutOfMemory,    // message 6
  kCorrupt,        // message 7: bad length, refused setup, refused size, decoding error, a stream
                   // that does not end at the decoded size, a stored entry whose sizes disagree,
                   // a header or file that does not match its checksum record
  kWriteFailed,    // message 4
};

// Runs the whole decode of one entry's bytes (the resource as stored, length field included):
// header checks in the launcher's order, decoder set-up, the 64 KiB output buffer, the chunk loop
// and the stream's end. A stored entry is copied from `entry` itself in chunks of
// kStoredChunkSize, with no decoder and no buffer. With `checksum` (the entry's record; null when
// it has none) the header must match it before anything is decoded and the bytes written must
// match it at the end. `write(data, size)` stores a chunk and answers false when it could not
// write all of it; `progress(produced)` is called after each written chunk with the count before
// that chunk. `*header` receives the header fields that the entry holds (for the progress
// counters). A decoder over `memoryBound` bytes is out of memory (EntryDecoder::Start).
template <typename Write, typename Progress>
EntryOutcome DecodeEntry(std::span<const std::uint8_t> entry, const EntryChecksum* checksum,
                         EntryHeader* header, Write write, Progress progress,
                         const lzma_allocator* allocator = nullptr,
                         std::uint64_t memoryBound = UINT64_MAX);

// --- implementation of the template -------------------------------------------------------------

// The parts of DecodeEntry that need no callback; kept out of line.
struct EntryDecodePlan {
  EntryHeader header;
  std::uint32_t outputSize;                  // low 32 bits
  std::span<const std::uint8_t> compressed;  // the file itself when stored
  bool stored;
  FileCheck check;  // what the bytes written must come to
};
EntryOutcome PrepareEntry(std::span<const std::uint8_t> entry, const EntryChecksum* checksum,
                          EntryDecoder* decoder, EntryDecodePlan* plan,
                          const lzma_allocator* allocator, std::uint64_t memoryBound);

// The output buffer, obtained from the heap each entry (its failure is message 6).
struct OutputBuffer {
  OutputBuffer();
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  std::uint8_t* data;
};

template <typename Write, typename Progress>
EntryOutcome DecodeEntry(std::span<const std::uint8_t> entry, const EntryChecksum* checksum,
                         EntryHeader* header, Write write, Progress progress,
                         const lzma_allocator* allocator, std::uint64_t memoryBound) {
  EntryDecoder decoder;
  EntryDecodePlan plan = {};
  const EntryOutcome prepared =
      PrepareEntry(entry, checksum, &decoder, &plan, allocator, memoryBound);
  *header = plan.header;
  if (prepared != EntryOutcome::kComplete) return prepared;
  const auto put = [&plan, &write](const std::uint8_t* data, std::size_t size) {
    CountWritten(&plan.check, data, size);
    return write(data, size);
  };
  if (plan.stored) {
    for (std::uint32_t produced = 0; produced < plan.outputSize;) {
      const std::uint32_t left = plan.outputSize - produced;
      const auto n = static_cast<std::uint32_t>(left < kStoredChunkSize ? left : kStoredChunkSize);
      if (!put(plan.compressed.data() + produced, n)) return EntryOutcome::kWriteFailed;
      progress(produced);
      produced += n;
    }
    return FileIsWhole(plan.check) ? EntryOutcome::kComplete : EntryOutcome::kCorrupt;
  }
  OutputBuffer buffer;
  if (!buffer.data) return EntryOutcome::kOutOfMemory;
  for (std::uint32_t produced = 0; produced < plan.outputSize;) {
    const std::uint32_t left = plan.outputSize - produced;
    const std::size_t want = left < kOutputChunkSize ? left : kOutputChunkSize;
    std::size_t n = 0;
    const DecodeStatus status = decoder.Read({buffer.data, want}, &n);
    if (status == DecodeStatus::kOutOfMemory) return EntryOutcome::kOutOfMemory;
    if (status != DecodeStatus::kOk) return EntryOutcome::kCorrupt;
    if (!put(buffer.data, n)) return EntryOutcome::kWriteFailed;
    progress(produced);
    produced += static_cast<std::uint32_t>(n);
  }
  switch (decoder.Finish()) {
    case DecodeStatus::kOk:
      break;
    case DecodeStatus::kOutOfMemory:
      return EntryOutcome::kOutOfMemory;
    case DecodeStatus::kCorrupt:
      return EntryOutcome::kCorrupt;
  }
  return FileIsWhole(plan.check) ? EntryOutcome::kComplete : EntryOutcome::kCorrupt;
}
