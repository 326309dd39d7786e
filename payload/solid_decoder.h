// Unpacking the solid form (payload/solid_format.h) with liblzma: every file in the stream's
// order through its threaded decoder, or one file through the blocks that hold it. Portable.
//
// The launcher's own code stays on its one thread: liblzma's workers are the only other threads.
// Every file is checked as it is written, against its size and its CRC32 in the table of
// contents; the stream is checked by liblzma (block checks, sizes, index) and must end exactly
// where the last file does, and its resource exactly where the stream does. No read goes beyond
// the file being written: damage is met in the file that lies where it is, and a file read alone
// never decodes what follows it.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "payload/entry_decoder.h"
#include "payload/file_check.h"
#include "payload/solid_format.h"

// How many threads the whole stream may be decoded with, and how much memory they may take
// (liblzma decodes a block on the calling thread alone where a worker's buffers would not fit).
struct SolidLimits {
  std::uint32_t threads = 1;
  std::uint64_t memlimitThreading = 0;
  std::uint32_t timeoutMs = 0;  // how long one call may wait for a worker (0: until it can go on)
  // The most one block's decoder may take (payload/package_check.h): a block that needs more is
  // out of memory, as liblzma's memlimit_stop reports it.
  std::uint64_t memoryBound = UINT64_MAX;
};

// One block of the stream, as its index gives it.
struct SolidBlock {
  std::uint64_t number;         // from 1
  std::uint64_t decodedOffset;  // where its bytes begin in the decoded stream
  std::uint64_t decodedSize;
  std::uint64_t streamOffset;  // where it begins in the stream, header included
  std::uint64_t streamSize;    // its whole size there: header, data, padding, check
  std::uint64_t unpaddedSize;  // the same without the padding, as the index records it
};

// The stream's index, read from its end.
class SolidIndex {
 public:
  SolidIndex() = default;
  ~SolidIndex();
  SolidIndex(const SolidIndex&) = delete;
  SolidIndex& operator=(const SolidIndex&) = delete;

  // Reads and checks the stream header, the footer and the index of `stream`, which must be one
  // whole .xz stream with nothing after it and a CRC32 per block, as quillpack writes it. An index
  // that would take more memory than any real one is damaged, not a memory shortage.
  DecoderSetup Read(std::span<const std::uint8_t> stream, const lzma_allocator* allocator);
  // Reads the header of every block the index lists and holds it to its record (see
  // ReadBlockHeader), so that the blocks lie where the index says: whoever decodes the stream,
  // whole or a block at a time, meets the same blocks. Call after Read answered kReady.
  DecoderSetup CheckBlocks(std::span<const std::uint8_t> stream,
                           const lzma_allocator* allocator) const;

  std::uint64_t DecodedSize() const;
  std::uint64_t StreamSize() const;
  std::uint64_t BlockCount() const;
  lzma_check Check() const { return check_; }
  // The block that holds byte `offset` of the decoded stream; false beyond its end.
  bool Locate(std::uint64_t offset, SolidBlock* block) const;
  // The block after `block`; false after the last.
  bool Next(SolidBlock* block) const;

 private:
  lzma_index* index_ = nullptr;
  const lzma_allocator* allocator_ = nullptr;
  lzma_check check_ = LZMA_CHECK_NONE;
};

// Decodes the header of `block` into `header` (its filters into `filters`, LZMA_FILTERS_MAX + 1 of
// them, which the caller frees with lzma_filters_free) and holds it to the index's record: both
// sizes in the header, as quillpack's encoder writes them, and equal to the record's. liblzma then
// holds the block's data to those sizes while it decodes.
DecodeStatus ReadBlockHeader(std::span<const std::uint8_t> stream, const SolidBlock& block,
                             lzma_check check, const lzma_allocator* allocator, lzma_block* header,
                             lzma_filter* filters);

// A solid package opened for unpacking: its table of contents and stream, both checked as far as
// they can be before anything is decoded (the table's CRC and shape, names that one directory can
// hold side by side, the stream's index and every block's header, and the table's total equal to
// the stream's decoded size).
struct SolidPackage {
  SolidToc toc;
  std::span<const std::uint8_t> stream;
  SolidIndex index;
  bool namesClash = false;  // why OpenSolidPackage answered kCorrupt, when it is set
  SolidNameClash clash;     // valid when namesClash is set
};

enum class SolidOutcome {
  kComplete,
  kCorrupt,      // message 7: damaged table or stream, a file that is not what the table says
  kOutOfMemory,  // message 6
  kWriteFailed,  // message 4, for the file being written
  kRefused,      // the sink refused to begin a file (it has said why)
};

SolidOutcome OpenSolidPackage(std::span<const std::uint8_t> toc,
                              std::span<const std::uint8_t> stream, SolidPackage* package,
                              const lzma_allocator* allocator = nullptr);

// How far the decoding is in stored bytes: for a position in the decoded stream, the stream bytes
// before its block and the block's share up to it.
std::uint64_t StoredBytesDone(const SolidIndex& index, std::uint64_t decodedPosition,
                              SolidBlock* block);

// The decoded stream as a source of bytes: the whole stream through the threaded decoder, or the
// blocks from the one that holds `start` on, through the single-threaded block decoder.
class SolidReader {
 public:
  SolidReader() = default;
  ~SolidReader();
  SolidReader(const SolidReader&) = delete;
  SolidReader& operator=(const SolidReader&) = delete;

  DecoderSetup StartWhole(const SolidPackage& package, const SolidLimits& limits,
                          const lzma_allocator* allocator = nullptr);
  DecoderSetup StartAt(const SolidPackage& package, std::uint64_t start, const SolidLimits& limits,
                       const lzma_allocator* allocator = nullptr);

  // Produces up to `out.size()` bytes and decodes no more than it needs for them: the next block
  // is begun only when asked for a byte of it. Fewer, even none, when a worker was waited for as
  // long as the limits allow (the caller may then look after its window). A stream that ends
  // before the table's total is a decoding error.
  DecodeStatus Read(std::span<std::uint8_t> out, std::size_t* produced);
  // Once the table's total has been read from the whole stream: whether the stream ends there.
  DecodeStatus Finish();
  // The position in the decoded stream that the next byte read comes from.
  std::uint64_t Position() const { return position_; }
  bool Whole() const { return whole_; }
  // Whether the last byte read was the last of its block.
  bool AtBlockEnd() const;
  // Reads the end of the block the last byte read ended (LZMA2's end, the padding, the check), so
  // that damage there is met before anything after it: the block decoder reads just that; the
  // whole stream's decoder reads on to the next byte, which the next Read gives out (a failure it
  // meets may then lie in the next block's beginning as well). `*done` is false when a worker was
  // waited for as long as the limits allow: call again.
  DecodeStatus EndOfBlock(bool* done);

 private:
  DecodeStatus StartBlock();
  void EndBlock();

  const SolidPackage* package_ = nullptr;
  const lzma_allocator* allocator_ = nullptr;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool started_ = false;
  bool whole_ = false;
  bool ended_ = false;
  std::uint64_t position_ = 0;
  std::uint64_t skip_ = 0;  // bytes of the first block before `start`, read and dropped
  std::uint64_t memoryBound_ = UINT64_MAX;
  DecodeStatus failed_ = DecodeStatus::kOk;  // a failure met after bytes that were given out
  bool held_ = false;                        // EndOfBlock read `heldByte_` ahead
  std::uint8_t heldByte_ = 0;
  SolidBlock block_ = {};
  // The block decoder reads its header's fields, and writes its sizes back, until the block ends.
  lzma_block header_ = {};
  lzma_filter filters_[LZMA_FILTERS_MAX + 1] = {{LZMA_VLI_UNKNOWN, nullptr}};
};

// Unpacks every file (`only` null) or the one file `only` through `sink`, in the table's order:
//   bool Begin(const SolidFile&)  the file's target; false: refused (the sink says why)
//   bool Write(data, size)        false: the write failed
//   SolidOutcome Copy(const SolidFile&, buffer)
//                                 a copy (SolidFile::IsCopy) in a run of every file: its bytes
//                                 from the file it repeats, already unpacked (CopySolidFile)
//   bool End()                    the file is whole; false: closing it failed
//   void Discard()                the file begun (or closed with a failure) is not whole: remove it
//                                 (a file the whole stream gave out wrong is then begun again)
//   void Progress(std::uint64_t)  stored bytes done, after each chunk
//   void Idle()                   the decoder waited: a moment to look after a window
// `buffer` is the output chunk (its size is what one write takes at most). A copy asked for alone
// is decoded from its source's bytes in the stream.
template <typename Sink>
SolidOutcome UnpackSolid(const SolidPackage& package, const SolidFile* only,
                         const SolidLimits& limits, std::span<std::uint8_t> buffer, Sink& sink,
                         const lzma_allocator* allocator = nullptr);

// Writes the copy `file` from the bytes of the file it repeats as they were written, checked as
// they are read back, as every file is, against the copy's size and CRC32: what changed on the
// disk in between is never taken for whole. `read(data, size)` gives up to `size` of those bytes
// and 0 at their end or on a failure; `write(data, size)` answers false when the write failed.
// kWriteFailed when fewer bytes than the size could be read or written, kCorrupt when they are
// not the file's.
template <typename Read, typename Write>
SolidOutcome CopySolidFile(const SolidFile& file, std::span<std::uint8_t> buffer, Read read,
                           Write write);

// --- implementation of the template -------------------------------------------------------------

SolidOutcome OutcomeOf(DecodeStatus status);
SolidOutcome OutcomeOf(DecoderSetup setup);

// What a file's bytes are checked against: the table's size and CRC32.
inline FileCheck CheckOf(const SolidFile& file) {
  FileCheck check;
  check.size = file.size;
  check.hasCrc = true;
  check.crc = file.crc;
  return check;
}

// Whether the block that holds byte `offset` of the decoded stream decodes whole on its own, its
// end included (`buffer` takes its bytes).
bool BlockDecodesAlone(const SolidPackage& package, std::uint64_t offset, const SolidLimits& limits,
                       std::span<std::uint8_t> buffer, const lzma_allocator* allocator);

// Whether `file` comes out whole read alone, as -u reads it (`buffer` takes its bytes).
bool FileDecodesAlone(const SolidPackage& package, const SolidFile& file, const SolidLimits& limits,
                      std::span<std::uint8_t> buffer, const lzma_allocator* allocator);

// A file whose last byte ends its block is whole only once the block's end is read, so that
// damage there is met in the file that lies in the block, whether the file is read alone or in
// the whole stream. When the whole stream's decoder fails there, the failure may lie in the next
// block's beginning instead: the block decoded alone says which (the next file then meets it).
template <typename Sink>
DecodeStatus EndOfFileBlock(const SolidPackage& package, SolidReader& reader,
                            const SolidLimits& limits, std::span<std::uint8_t> buffer, Sink& sink,
                            const lzma_allocator* allocator) {
  DecodeStatus status = DecodeStatus::kOk;
  for (bool done = false; !done;) {
    status = reader.EndOfBlock(&done);
    if (!done) sink.Idle();
  }
  if (status != DecodeStatus::kOk && reader.Whole() &&
      BlockDecodesAlone(package, reader.Position() - 1, limits, buffer, allocator)) {
    return DecodeStatus::kOk;
  }
  return status;
}

// One file from `reader`, checked as it is written: its sink's file is whole when this answers
// kComplete, and discarded otherwise.
template <typename Sink>
SolidOutcome UnpackSolidFile(const SolidPackage& package, const SolidFile& file,
                             SolidReader& reader, const SolidLimits& limits,
                             std::span<std::uint8_t> buffer, Sink& sink,
                             const lzma_allocator* allocator) {
  if (!sink.Begin(file)) return SolidOutcome::kRefused;
  SolidOutcome outcome = SolidOutcome::kComplete;
  SolidBlock block = {};
  FileCheck check = CheckOf(file);
  for (std::uint64_t left = file.size; left > 0;) {
    // Never a byte beyond this file: a failure is this file's, and what follows is not decoded.
    const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    std::size_t n = 0;
    const DecodeStatus status = reader.Read(buffer.first(want), &n);
    if (status != DecodeStatus::kOk) {
      outcome = OutcomeOf(status);
      break;
    }
    if (n == 0) {
      sink.Idle();
      continue;
    }
    CountWritten(&check, buffer.data(), n);
    if (!sink.Write(buffer.data(), n)) {
      outcome = SolidOutcome::kWriteFailed;
      break;
    }
    left -= n;
    sink.Progress(StoredBytesDone(package.index, reader.Position(), &block));
  }
  if (outcome == SolidOutcome::kComplete && file.size > 0 && reader.AtBlockEnd()) {
    outcome = OutcomeOf(EndOfFileBlock(package, reader, limits, buffer, sink, allocator));
  }
  if (outcome == SolidOutcome::kComplete && !FileIsWhole(check)) outcome = SolidOutcome::kCorrupt;
  if (outcome != SolidOutcome::kComplete) {
    sink.Discard();
    return outcome;
  }
  if (!sink.End()) {
    sink.Discard();  // what the close lost, the file looks whole without
    return SolidOutcome::kWriteFailed;
  }
  return SolidOutcome::kComplete;
}

// A copy in a run of every file, from the file it repeats (the sink's Copy), checked like it.
template <typename Sink>
SolidOutcome UnpackSolidCopy(const SolidFile& file, std::span<std::uint8_t> buffer, Sink& sink) {
  if (!sink.Begin(file)) return SolidOutcome::kRefused;
  SolidOutcome outcome = sink.Copy(file, buffer);
  if (outcome == SolidOutcome::kComplete && !sink.End()) outcome = SolidOutcome::kWriteFailed;
  if (outcome != SolidOutcome::kComplete) sink.Discard();
  return outcome;
}

template <typename Sink>
SolidOutcome UnpackSolid(const SolidPackage& package, const SolidFile* only,
                         const SolidLimits& limits, std::span<std::uint8_t> buffer, Sink& sink,
                         const lzma_allocator* allocator) {
  SolidReader whole, alone;
  if (!only) {
    const DecoderSetup setup = whole.StartWhole(package, limits, allocator);
    if (setup != DecoderSetup::kReady) return OutcomeOf(setup);
  } else if (only->size > 0) {
    const DecoderSetup setup = alone.StartAt(package, only->offset, limits, allocator);
    if (setup != DecoderSetup::kReady) return OutcomeOf(setup);
  }
  if (only) return UnpackSolidFile(package, *only, alone, limits, buffer, sink, allocator);
  SolidReader* reader = &whole;
  SolidOutcome outcome = SolidOutcome::kComplete;
  const auto unpack = [&](const SolidFile& file) {
    if (file.IsCopy()) {
      outcome = UnpackSolidCopy(file, buffer, sink);
      return outcome == SolidOutcome::kComplete;
    }
    outcome = UnpackSolidFile(package, file, *reader, limits, buffer, sink, allocator);
    // The threaded decoder gives out what a damaged block's worker decoded before the damage, and
    // liblzma's branch filters leave unconverted the bytes of the call that fails: a file before
    // the damage may then come out wrong. The file is read again, as -u reads it, and so are the
    // files after it (its sink's file begun again): the damage is met in the file that lies where
    // it is.
    if (outcome == SolidOutcome::kCorrupt && reader == &whole && file.size > 0 &&
        FileDecodesAlone(package, file, limits, buffer, allocator) &&
        alone.StartAt(package, file.offset, limits, allocator) == DecoderSetup::kReady) {
      reader = &alone;
      outcome = UnpackSolidFile(package, file, alone, limits, buffer, sink, allocator);
    }
    return outcome == SolidOutcome::kComplete;
  };
  if (!ForEachSolidFile(package.toc, unpack)) return outcome;
  // The whole stream failed where no file shows it read alone: its end is damaged.
  return reader == &whole ? OutcomeOf(whole.Finish()) : SolidOutcome::kCorrupt;
}

template <typename Read, typename Write>
SolidOutcome CopySolidFile(const SolidFile& file, std::span<std::uint8_t> buffer, Read read,
                           Write write) {
  FileCheck check = CheckOf(file);
  for (std::uint64_t left = file.size; left > 0;) {
    const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    const std::size_t n = read(buffer.data(), want);
    if (n == 0 || n > want) return SolidOutcome::kWriteFailed;
    CountWritten(&check, buffer.data(), n);
    if (!write(buffer.data(), n)) return SolidOutcome::kWriteFailed;
    left -= n;
  }
  return FileIsWhole(check) ? SolidOutcome::kComplete : SolidOutcome::kCorrupt;
}
