#include "payload/entry_decoder.h"

#include <cstdlib>

EntryDecoder::~EntryDecoder() {
  if (started_) lzma_end(&stream_);
}

namespace {
// The raw LZMA1 decoder's options for the header: lc, lp, pb, dictionary size and the low 32 bits
// of outputSize.
lzma_options_lzma OptionsFor(const EntryHeader& header) {
  const LzmaLiteralPosition split = SplitProperties(header.properties);
  lzma_options_lzma options = {};
  options.dict_size = header.dictionarySize;
  options.lc = split.lc;
  options.lp = split.lp;
  options.pb = split.pb;
  // The decoded size is known: the stream must end exactly there, with or without an end marker
  // right after the data.
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = static_cast<std::uint32_t>(header.outputSize);
  options.ext_size_high = 0;
  return options;
}
}  // namespace

std::uint64_t EntryDecoderMemory(const EntryHeader& header) {
  lzma_options_lzma options = OptionsFor(header);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  return lzma_raw_decoder_memusage(filters);
}

DecoderSetup EntryDecoder::Start(const EntryHeader& header,
                                 std::span<const std::uint8_t> compressed,
                                 const lzma_allocator* allocator, std::uint64_t memoryBound) {
  lzma_options_lzma options = OptionsFor(header);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Over the bound it is what the allocation would come to where the bound applies (UINT64_MAX:
  // settings liblzma refuses, which the set-up below reports).
  const std::uint64_t memory = lzma_raw_decoder_memusage(filters);
  if (memory != UINT64_MAX && memory > memoryBound) return DecoderSetup::kOutOfMemory;
  stream_.allocator = allocator;
  const lzma_ret ret = lzma_raw_decoder(&stream_, filters);
  if (ret != LZMA_OK) {
    lzma_end(&stream_);
    return ret == LZMA_MEM_ERROR ? DecoderSetup::kOutOfMemory : DecoderSetup::kRefused;
  }
  started_ = true;
  stream_.next_in = compressed.data();
  stream_.avail_in = compressed.size();
  return DecoderSetup::kReady;
}

DecodeStatus EntryDecoder::Read(std::span<std::uint8_t> out, std::size_t* produced) {
  *produced = 0;
  if (!started_) return DecodeStatus::kCorrupt;
  if (out.empty()) return DecodeStatus::kOk;
  if (ended_) return DecodeStatus::kCorrupt;  // asked for more than the decoded size
  stream_.next_out = out.data();
  stream_.avail_out = out.size();
  while (stream_.avail_out > 0) {
    const std::size_t outBefore = stream_.avail_out;
    const std::size_t inBefore = stream_.avail_in;
    const lzma_ret ret = lzma_code(&stream_, LZMA_FINISH);
    if (ret == LZMA_STREAM_END) {
      ended_ = true;
      break;
    }
    if (ret == LZMA_MEM_ERROR) return DecodeStatus::kOutOfMemory;
    if (ret != LZMA_OK) return DecodeStatus::kCorrupt;
    // No progress with all input consumed: the data ran out before the request was filled.
    if (stream_.avail_out == outBefore && stream_.avail_in == inBefore) {
      return DecodeStatus::kCorrupt;
    }
  }
  *produced = out.size() - stream_.avail_out;
  return *produced == out.size() ? DecodeStatus::kOk : DecodeStatus::kCorrupt;
}

DecodeStatus EntryDecoder::Finish() {
  if (!started_) return DecodeStatus::kCorrupt;
  if (ended_) return DecodeStatus::kOk;
  // The end may lie in a last byte of input the decoder has not needed yet: one more call with
  // room for a byte, which a stream that ends here never fills.
  std::uint8_t spare;
  stream_.next_out = &spare;
  stream_.avail_out = 1;
  const lzma_ret ret = lzma_code(&stream_, LZMA_FINISH);
  if (ret == LZMA_STREAM_END && stream_.avail_out == 1) {
    ended_ = true;
    return DecodeStatus::kOk;
  }
  return ret == LZMA_MEM_ERROR ? DecodeStatus::kOutOfMemory : DecodeStatus::kCorrupt;
}

namespace {
// A stored entry holds exactly the file: what its header says must agree with that.
EntryOutcome PrepareStored(std::span<const std::uint8_t> entry, EntryDecodePlan* plan) {
  const EntryHeader& header = plan->header;
  if (!StreamLengthInRange(header.streamLength, entry.size()) ||
      header.outputSize != header.streamLength - kAloneHeaderSize) {
    return EntryOutcome::kCorrupt;
  }
  plan->compressed = entry.subspan(kEntryHeaderSize, header.streamLength - kAloneHeaderSize);
  plan->outputSize = static_cast<std::uint32_t>(header.outputSize);
  plan->stored = true;
  return EntryOutcome::kComplete;
}

// What the written file must come to: the decoded size and, with a record, the file's CRC32.
void PlanCheck(const EntryChecksum* checksum, EntryDecodePlan* plan) {
  plan->check.size = plan->outputSize;
  plan->check.hasCrc = checksum != nullptr;
  plan->check.crc = checksum ? checksum->file : 0;
}
}  // namespace

EntryOutcome PrepareEntry(std::span<const std::uint8_t> entry, const EntryChecksum* checksum,
                          EntryDecoder* decoder, EntryDecodePlan* plan,
                          const lzma_allocator* allocator, std::uint64_t memoryBound) {
  const std::size_t present = ReadEntryHeader(entry, &plan->header);
  // Without the properties byte there is not even a length to check: a corrupt entry.
  if (present < kStreamLengthFieldSize + 1) return EntryOutcome::kCorrupt;
  // A header that is not the one the record was made for is damaged, even where the difference
  // would not change a byte of the file (the high word of outputSize, a larger dictionary).
  if (checksum && (present < kEntryHeaderSize ||
                   lzma_crc32(entry.data(), kEntryHeaderSize, 0) != checksum->header)) {
    return EntryOutcome::kCorrupt;
  }
  if (plan->header.properties >= kPropertiesLimit) {
    if (!IsStoredHeader(plan->header)) return EntryOutcome::kBadProperties;
    const EntryOutcome stored = PrepareStored(entry, plan);
    PlanCheck(checksum, plan);
    return stored;
  }
  if (!StreamLengthInRange(plan->header.streamLength, entry.size())) {
    return EntryOutcome::kCorrupt;
  }
  plan->compressed = entry.subspan(kEntryHeaderSize, plan->header.streamLength - kAloneHeaderSize);
  switch (decoder->Start(plan->header, plan->compressed, allocator, memoryBound)) {
    case DecoderSetup::kReady:
      break;
    case DecoderSetup::kOutOfMemory:
      return EntryOutcome::kOutOfMemory;
    case DecoderSetup::kRefused:
      return EntryOutcome::kCorrupt;
  }
  plan->outputSize = static_cast<std::uint32_t>(plan->header.outputSize);
  if (plan->outputSize == kRefusedOutputSize) return EntryOutcome::kCorrupt;
  PlanCheck(checksum, plan);
  return EntryOutcome::kComplete;
}

OutputBuffer::OutputBuffer() : data(static_cast<std::uint8_t*>(std::malloc(kOutputChunkSize))) {}

OutputBuffer::~OutputBuffer() { std::free(data); }
