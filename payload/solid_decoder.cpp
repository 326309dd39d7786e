#include "payload/solid_decoder.h"

#include "payload/progress_math.h"

namespace {
constexpr std::size_t kStreamHeaderSize = LZMA_STREAM_HEADER_SIZE;
// The index of a stream of a few thousand blocks takes kilobytes; one that would take more than
// this is implausible, so damaged (liblzma reports it as LZMA_MEMLIMIT_ERROR before it allocates).
constexpr std::uint64_t kIndexMemoryLimit = 64u << 20;

DecoderSetup SetupOf(lzma_ret ret) {
  return ret == LZMA_MEM_ERROR ? DecoderSetup::kOutOfMemory : DecoderSetup::kRefused;
}

DecodeStatus StatusOf(lzma_ret ret) {
  // LZMA_MEMLIMIT_ERROR: a block over the decoder memory bound, which is the launcher's out of
  // memory.
  return ret == LZMA_MEM_ERROR || ret == LZMA_MEMLIMIT_ERROR ? DecodeStatus::kOutOfMemory
                                                             : DecodeStatus::kCorrupt;
}

void FillBlock(const lzma_index_iter& iter, SolidBlock* block) {
  block->number = iter.block.number_in_stream;
  block->decodedOffset = iter.block.uncompressed_stream_offset;
  block->decodedSize = iter.block.uncompressed_size;
  block->streamOffset = iter.block.compressed_stream_offset;
  block->streamSize = iter.block.total_size;
  block->unpaddedSize = iter.block.unpadded_size;
}
}  // namespace

SolidIndex::~SolidIndex() {
  if (index_) lzma_index_end(index_, allocator_);
}

DecoderSetup SolidIndex::Read(std::span<const std::uint8_t> stream,
                              const lzma_allocator* allocator) {
  allocator_ = allocator;
  if (stream.size() < 2 * kStreamHeaderSize) return DecoderSetup::kRefused;
  lzma_stream_flags header, footer;
  const std::uint8_t* end = stream.data() + stream.size() - kStreamHeaderSize;
  if (lzma_stream_header_decode(&header, stream.data()) != LZMA_OK ||
      lzma_stream_footer_decode(&footer, end) != LZMA_OK ||
      lzma_stream_flags_compare(&header, &footer) != LZMA_OK ||
      footer.backward_size > stream.size() - 2 * kStreamHeaderSize) {
    return DecoderSetup::kRefused;
  }
  const std::size_t indexSize = static_cast<std::size_t>(footer.backward_size);
  const std::uint8_t* indexBytes = end - indexSize;
  std::uint64_t memlimit = kIndexMemoryLimit;
  std::size_t at = 0;
  const lzma_ret ret =
      lzma_index_buffer_decode(&index_, &memlimit, allocator, indexBytes, &at, indexSize);
  if (ret != LZMA_OK) {
    index_ = nullptr;
    return SetupOf(ret);
  }
  // One stream, whole, and nothing after it: what the index counts is what the resource holds.
  // Its blocks carry the CRC32 quillpack writes; another check would be another tool's stream.
  if (at != indexSize || lzma_index_stream_flags(index_, &footer) != LZMA_OK ||
      lzma_index_stream_size(index_) != stream.size() || footer.check != LZMA_CHECK_CRC32) {
    return DecoderSetup::kRefused;
  }
  check_ = footer.check;
  return DecoderSetup::kReady;
}

DecodeStatus ReadBlockHeader(std::span<const std::uint8_t> stream, const SolidBlock& block,
                             lzma_check check, const lzma_allocator* allocator, lzma_block* header,
                             lzma_filter* filters) {
  // Within the stream: SolidIndex::Read held the index's blocks to the stream's size.
  const std::uint8_t* in = stream.data() + block.streamOffset;
  *header = {};
  header->version = 1;
  header->check = check;
  header->filters = filters;
  header->header_size = lzma_block_header_size_decode(in[0]);
  // A zero there is the index's indicator, not a block.
  if (in[0] == 0 || header->header_size > block.streamSize) return DecodeStatus::kCorrupt;
  const lzma_ret ret = lzma_block_header_decode(header, allocator, in);
  if (ret != LZMA_OK) return StatusOf(ret);
  // lzma_block_compressed_size compares a size the header gives with the record's.
  if (header->compressed_size == LZMA_VLI_UNKNOWN ||
      header->uncompressed_size != block.decodedSize ||
      lzma_block_compressed_size(header, block.unpaddedSize) != LZMA_OK) {
    return DecodeStatus::kCorrupt;
  }
  return DecodeStatus::kOk;
}

DecoderSetup SolidIndex::CheckBlocks(std::span<const std::uint8_t> stream,
                                     const lzma_allocator* allocator) const {
  // Block by block in the decoded stream's order. A record of no bytes is never met that way:
  // the count then falls short, and quillpack writes none.
  std::uint64_t count = 0;
  SolidBlock block;
  for (bool more = Locate(0, &block); more; more = Next(&block), ++count) {
    lzma_block header;
    lzma_filter filters[LZMA_FILTERS_MAX + 1] = {{LZMA_VLI_UNKNOWN, nullptr}};
    // (A filter liblzma does not know fails the header's decoding.)
    const DecodeStatus status = ReadBlockHeader(stream, block, check_, allocator, &header, filters);
    lzma_filters_free(filters, allocator);
    switch (status) {
      case DecodeStatus::kOk:
        break;
      case DecodeStatus::kOutOfMemory:
        return DecoderSetup::kOutOfMemory;
      case DecodeStatus::kCorrupt:
        return DecoderSetup::kRefused;
    }
  }
  return count == BlockCount() ? DecoderSetup::kReady : DecoderSetup::kRefused;
}

std::uint64_t SolidIndex::DecodedSize() const { return lzma_index_uncompressed_size(index_); }

std::uint64_t SolidIndex::StreamSize() const { return lzma_index_stream_size(index_); }

std::uint64_t SolidIndex::BlockCount() const { return lzma_index_block_count(index_); }

bool SolidIndex::Locate(std::uint64_t offset, SolidBlock* block) const {
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index_);
  if (lzma_index_iter_locate(&iter, offset)) return false;
  FillBlock(iter, block);
  return true;
}

bool SolidIndex::Next(SolidBlock* block) const {
  return block->decodedOffset + block->decodedSize < DecodedSize() &&
         Locate(block->decodedOffset + block->decodedSize, block);
}

SolidOutcome OutcomeOf(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::kOk:
      return SolidOutcome::kComplete;
    case DecodeStatus::kOutOfMemory:
      return SolidOutcome::kOutOfMemory;
    case DecodeStatus::kCorrupt:
      break;
  }
  return SolidOutcome::kCorrupt;
}

SolidOutcome OutcomeOf(DecoderSetup setup) {
  return setup == DecoderSetup::kOutOfMemory ? SolidOutcome::kOutOfMemory : SolidOutcome::kCorrupt;
}

SolidOutcome OpenSolidPackage(std::span<const std::uint8_t> toc,
                              std::span<const std::uint8_t> stream, SolidPackage* package,
                              const lzma_allocator* allocator) {
  if (!ReadSolidToc(toc, &package->toc)) return SolidOutcome::kCorrupt;
  // Two files that would be one (or a file where a directory must be): a full run and one file
  // alone would each keep another, so the table is as damaged as one that does not hold together.
  switch (FindSolidNameClash(package->toc, &package->clash)) {
    case SolidNames::kDistinct:
      break;
    case SolidNames::kClash:
      package->namesClash = true;
      return SolidOutcome::kCorrupt;
    case SolidNames::kOutOfMemory:
      return SolidOutcome::kOutOfMemory;
  }
  package->stream = stream;
  DecoderSetup read = package->index.Read(stream, allocator);
  if (read == DecoderSetup::kReady) read = package->index.CheckBlocks(stream, allocator);
  if (read != DecoderSetup::kReady) return OutcomeOf(read);
  return package->index.DecodedSize() == package->toc.totalSize ? SolidOutcome::kComplete
                                                                : SolidOutcome::kCorrupt;
}

std::uint64_t StoredBytesDone(const SolidIndex& index, std::uint64_t decodedPosition,
                              SolidBlock* block) {
  if (block->number == 0 || decodedPosition < block->decodedOffset ||
      decodedPosition >= block->decodedOffset + block->decodedSize) {
    if (!index.Locate(decodedPosition, block)) return index.StreamSize();  // at the end
  }
  const std::uint64_t within = decodedPosition - block->decodedOffset;
  // Both factors are below 2^32 for any stream an installer holds (under 2 GiB).
  return block->streamOffset +
         (block->decodedSize ? DivideU64(within * block->streamSize, block->decodedSize) : 0);
}

SolidReader::~SolidReader() {
  EndBlock();
  if (started_) lzma_end(&stream_);
}

DecoderSetup SolidReader::StartWhole(const SolidPackage& package, const SolidLimits& limits,
                                     const lzma_allocator* allocator) {
  package_ = &package;
  allocator_ = allocator;
  whole_ = true;
  lzma_mt mt = {};
  // No LZMA_FAIL_FAST: liblzma gives out every byte before a failure first, so the failure shows
  // in the file that lies where it is.
  mt.flags = 0;
  mt.threads = limits.threads ? limits.threads : 1;
  mt.timeout = limits.timeoutMs;
  mt.memlimit_threading = limits.memlimitThreading;
  // A block whose decoder needs more than the bound fails with LZMA_MEMLIMIT_ERROR; below it a real
  // shortage shows as an allocation that fails.
  mt.memlimit_stop = limits.memoryBound;
  stream_.allocator = allocator;
  const lzma_ret ret = lzma_stream_decoder_mt(&stream_, &mt);
  if (ret != LZMA_OK) {
    lzma_end(&stream_);
    return SetupOf(ret);
  }
  started_ = true;
  stream_.next_in = package.stream.data();
  stream_.avail_in = package.stream.size();
  return DecoderSetup::kReady;
}

DecoderSetup SolidReader::StartAt(const SolidPackage& package, std::uint64_t start,
                                  const SolidLimits& limits, const lzma_allocator* allocator) {
  package_ = &package;
  allocator_ = allocator;
  memoryBound_ = limits.memoryBound;
  if (!package.index.Locate(start, &block_)) return DecoderSetup::kRefused;
  skip_ = start - block_.decodedOffset;
  position_ = block_.decodedOffset;
  switch (StartBlock()) {
    case DecodeStatus::kOk:
      return DecoderSetup::kReady;
    case DecodeStatus::kOutOfMemory:
      return DecoderSetup::kOutOfMemory;
    case DecodeStatus::kCorrupt:
      break;
  }
  return DecoderSetup::kRefused;
}

void SolidReader::EndBlock() {
  // The filter options that lzma_block_header_decode allocated.
  lzma_filters_free(filters_, allocator_);
}

DecodeStatus SolidReader::StartBlock() {
  EndBlock();
  const DecodeStatus read = ReadBlockHeader(package_->stream, block_, package_->index.Check(),
                                            allocator_, &header_, filters_);
  if (read != DecodeStatus::kOk) return read;
  // (The header's filters are known ones: their memory is never UINT64_MAX.)
  if (lzma_raw_decoder_memusage(filters_) > memoryBound_) return DecodeStatus::kOutOfMemory;
  stream_.allocator = allocator_;
  // The header's sizes, held to the index's record, bound the block decoder: it fails the moment
  // the data runs past them and never reads beyond the block.
  const lzma_ret ret = lzma_block_decoder(&stream_, &header_);
  if (ret != LZMA_OK) return StatusOf(ret);
  started_ = true;
  ended_ = false;
  const std::uint8_t* in = package_->stream.data() + block_.streamOffset;
  stream_.next_in = in + header_.header_size;
  stream_.avail_in = static_cast<std::size_t>(block_.streamSize - header_.header_size);
  return DecodeStatus::kOk;
}

DecodeStatus SolidReader::Read(std::span<std::uint8_t> out, std::size_t* produced) {
  *produced = 0;
  if (!started_) return DecodeStatus::kCorrupt;
  std::uint8_t* at = out.data();
  std::size_t room = out.size();
  if (held_ && room > 0) {
    *at++ = heldByte_;
    --room;
    ++*produced;
    ++position_;
    held_ = false;
  }
  if (failed_ != DecodeStatus::kOk) return *produced ? DecodeStatus::kOk : failed_;
  while (room > 0) {
    if (ended_) {
      // The end of the whole stream, or of its last block: what came before it is all there is,
      // and asking for more (the table's total not reached) is a decoding error. Another block's
      // end: the next block.
      if (whole_ || !package_->index.Next(&block_)) {
        return *produced ? DecodeStatus::kOk : DecodeStatus::kCorrupt;
      }
      const DecodeStatus next = StartBlock();
      if (next != DecodeStatus::kOk) return next;
    }
    // Bytes of the first block before the one asked for go through `out` and are dropped.
    const std::size_t dropping = skip_ < room ? static_cast<std::size_t>(skip_) : room;
    stream_.next_out = at;
    stream_.avail_out = skip_ ? dropping : room;
    const std::size_t before = stream_.avail_out;
    const std::size_t inBefore = stream_.avail_in;
    const lzma_ret ret = lzma_code(&stream_, whole_ ? LZMA_FINISH : LZMA_RUN);
    const std::size_t got = before - stream_.avail_out;
    position_ += got;
    if (skip_) {
      skip_ -= got;
    } else {
      at += got;
      room -= got;
      *produced += got;
    }
    if (ret == LZMA_STREAM_END) {
      // The whole stream ends where its resource does: bytes after it belong to nothing.
      if (whole_ && stream_.avail_in != 0) return DecodeStatus::kCorrupt;
      ended_ = true;
      continue;
    }
    if (ret != LZMA_OK) {
      // liblzma may give out the bytes before a failure in the call that reports it: they are
      // this read's, the failure the next one's (each file is judged by its own CRC32).
      failed_ = StatusOf(ret);
      return *produced ? DecodeStatus::kOk : failed_;
    }
    if (got == 0 && stream_.avail_in == inBefore) {
      // The threaded decoder waited for a worker as long as the limits allow (liblzma itself
      // reports a stream that makes no progress as an error); a block's data has run out.
      return whole_ ? DecodeStatus::kOk : DecodeStatus::kCorrupt;
    }
  }
  return DecodeStatus::kOk;
}

bool SolidReader::AtBlockEnd() const {
  SolidBlock block;
  return position_ > 0 && package_ && package_->index.Locate(position_ - 1, &block) &&
         block.decodedOffset + block.decodedSize == position_;
}

DecodeStatus SolidReader::EndOfBlock(bool* done) {
  *done = true;
  if (!started_) return DecodeStatus::kCorrupt;
  if (failed_ != DecodeStatus::kOk) return failed_;
  if (ended_ || held_) return DecodeStatus::kOk;
  stream_.next_out = &heldByte_;
  stream_.avail_out = 1;
  const std::size_t inBefore = stream_.avail_in;
  const lzma_ret ret = lzma_code(&stream_, whole_ ? LZMA_FINISH : LZMA_RUN);
  if (stream_.avail_out == 0) {
    // The whole stream's next block has begun, so this one ended whole; a block has no more.
    held_ = whole_;
    if (!whole_) failed_ = DecodeStatus::kCorrupt;
    return failed_;
  }
  if (ret == LZMA_STREAM_END) {
    // As in Read: the whole stream ends where its resource does.
    if (whole_ && stream_.avail_in != 0) failed_ = DecodeStatus::kCorrupt;
    ended_ = failed_ == DecodeStatus::kOk;
    return failed_;
  }
  if (ret != LZMA_OK) {
    failed_ = StatusOf(ret);
    return failed_;
  }
  // No answer yet: the threaded decoder waited for a worker, or read on. A block's decoder that
  // reads nothing has run out of data.
  if (!whole_ && stream_.avail_in == inBefore) {
    failed_ = DecodeStatus::kCorrupt;
    return failed_;
  }
  *done = false;
  return DecodeStatus::kOk;
}

bool BlockDecodesAlone(const SolidPackage& package, std::uint64_t offset, const SolidLimits& limits,
                       std::span<std::uint8_t> buffer, const lzma_allocator* allocator) {
  SolidBlock block;
  SolidReader alone;
  if (!package.index.Locate(offset, &block) ||
      alone.StartAt(package, block.decodedOffset, limits, allocator) != DecoderSetup::kReady) {
    return false;
  }
  for (std::uint64_t left = block.decodedSize; left > 0;) {
    const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    std::size_t n = 0;
    if (alone.Read(buffer.first(want), &n) != DecodeStatus::kOk || n == 0) return false;
    left -= n;
  }
  bool done = false;
  return alone.EndOfBlock(&done) == DecodeStatus::kOk;
}

namespace {
// Checks what it is given, and keeps nothing.
struct CheckOnlySink {
  bool Begin(const SolidFile&) { return true; }
  bool Write(const std::uint8_t*, std::size_t) { return true; }
  bool End() { return true; }
  void Discard() {}
  void Progress(std::uint64_t) {}
  void Idle() {}
};
}  // namespace

bool FileDecodesAlone(const SolidPackage& package, const SolidFile& file, const SolidLimits& limits,
                      std::span<std::uint8_t> buffer, const lzma_allocator* allocator) {
  SolidReader alone;
  CheckOnlySink sink;
  return alone.StartAt(package, file.offset, limits, allocator) == DecoderSetup::kReady &&
         UnpackSolidFile(package, file, alone, limits, buffer, sink, allocator) ==
             SolidOutcome::kComplete;
}

DecodeStatus SolidReader::Finish() {
  if (!started_ || !whole_) return DecodeStatus::kCorrupt;
  if (failed_ != DecodeStatus::kOk) return failed_;
  if (held_) return DecodeStatus::kCorrupt;  // more than the table says
  // The stream's end (its index and footer checked) may still lie ahead of the last byte.
  for (;;) {
    if (ended_) return DecodeStatus::kOk;
    std::uint8_t spare;
    stream_.next_out = &spare;
    stream_.avail_out = 1;
    const lzma_ret ret = lzma_code(&stream_, LZMA_FINISH);
    if (stream_.avail_out == 0) return DecodeStatus::kCorrupt;  // more than the table says
    if (ret == LZMA_STREAM_END) {
      if (stream_.avail_in != 0) return DecodeStatus::kCorrupt;  // bytes after the stream's end
      ended_ = true;
    } else if (ret != LZMA_OK) {  // LZMA_OK: still working, or a wait for a worker
      return StatusOf(ret);
    }
  }
}
