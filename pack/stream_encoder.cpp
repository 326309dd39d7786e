#include "pack/stream_encoder.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "pack/interrupt.h"

namespace {
constexpr std::size_t kBlock = 1 << 20;

// Setting an encoder up clears its match finder's hash table, whose size follows the dictionary:
// 16 MiB at the default preset, cleared for every file, which costs more than encoding a file of
// a few kilobytes. For a file no larger than the dictionary, that table is the only way the
// dictionary's size reaches liblzma's output: its match finders for four bytes (bt4, hc4: every
// preset but 0) keep each string of four bytes in the slot its hash names, masked to the table's
// size, so a smaller table gives the same output exactly when it puts two of the file's strings
// in one slot only where the larger one does too. A small file that passes that test is encoded
// with one of these smaller dictionaries (their tables hold 2^16 and 2^19 slots); its entry still
// names the preset's dictionary, and its bytes are the same. The hash below is liblzma's (the
// revision cmake/xz-utils.sha256 names); tests/pack/stream_encoder_test.cpp holds the whole
// against liblzma's own encoder, on a file whose bytes a smaller table would change.
constexpr std::uint32_t kSmallDictionaries[] = {128u << 10, 1u << 20};
static_assert(std::size(kSmallDictionaries) + 1 ==
              std::tuple_size_v<decltype(EncoderWorkspace::streams)>);
// The largest file looked at for a smaller table: a larger one has too many strings for the
// smaller tables to hold apart, and the look would cost more than it saves.
constexpr std::size_t kSmallFileLimit = 4096;

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t r = b;
    for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (r & 1 ? 0xEDB88320u : 0);
    table[b] = r;
  }
  return table;
}
// The CRC-32 table, which liblzma's match finders hash with.
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// The hash of the four bytes at `p` as liblzma's match finders for four bytes compute it, before
// they mask it to their table's size.
std::uint32_t Hash4(const std::uint8_t* p) {
  return kCrcTable[p[0]] ^ p[1] ^ (std::uint32_t{p[2]} << 8) ^ (kCrcTable[p[3]] << 5);
}

// The mask those match finders apply to Hash4 with a dictionary of `dict` bytes: the dictionary's
// size rounded up to 2^n - 1 (the way liblzma rounds it), halved, at least 16 bits, halved again
// above 24 bits.
std::uint32_t HashMask(std::uint32_t dict) {
  std::uint32_t hs = dict - 1;
  hs |= hs >> 1;
  hs |= hs >> 2;
  hs |= hs >> 4;
  hs |= hs >> 8;
  hs >>= 1;
  hs |= 0xFFFF;
  return hs > (1u << 24) ? hs >> 1 : hs;
}

// Whether no two of `hashes` (distinct) fall into one slot under `mask`; `slots` is scratch space.
bool HeldApart(const std::vector<std::uint32_t>& hashes, std::uint32_t mask,
               std::vector<std::uint32_t>* slots) {
  slots->resize(hashes.size());
  std::transform(hashes.begin(), hashes.end(), slots->begin(),
                 [mask](std::uint32_t h) { return h & mask; });
  std::sort(slots->begin(), slots->end());
  return std::adjacent_find(slots->begin(), slots->end()) == slots->end();
}

// Which of the workspace's encoders gives the `size` bytes at `data`, a whole file, the output of
// an encoder with `options`: 0 for that one itself, k for the one of kSmallDictionaries[k - 1].
std::size_t EncoderFor(const lzma_options_lzma& options, const std::uint8_t* data, std::size_t size,
                       EncoderWorkspace* workspace) {
  if ((options.mf != LZMA_MF_BT4 && options.mf != LZMA_MF_HC4) || size > kSmallFileLimit) return 0;
  const std::uint32_t full = HashMask(options.dict_size);
  std::vector<std::uint32_t>& hashes = workspace->hashes;
  hashes.clear();
  for (std::size_t i = 0; i + 4 <= size; ++i) hashes.push_back(Hash4(data + i) & full);
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  for (std::size_t k = 0; k < std::size(kSmallDictionaries); ++k) {
    const std::uint32_t dict = kSmallDictionaries[k];
    // No distance may reach past the smaller dictionary.
    if (dict >= options.dict_size || size > dict) continue;
    if (HeldApart(hashes, HashMask(dict), &workspace->slots)) return k + 1;
  }
  return 0;
}

// Reads the next block of `input` into the workspace's input buffer; `n` receives its size.
bool ReadBlock(std::FILE* input, EncoderWorkspace* workspace, const InputProgress& progress,
               EncodedStream* result, std::size_t* n, std::string* error) {
  std::vector<std::uint8_t>& in = workspace->in;
  *n = std::fread(in.data(), 1, in.size(), input);
  if (*n < in.size() && std::ferror(input)) {
    *error = std::string("cannot read it: ") + std::strerror(errno);
    return false;
  }
  result->inputSize += *n;
  result->inputCrc = lzma_crc32(in.data(), *n, result->inputCrc);
  if (progress && *n) progress(*n);
  return true;
}

// Runs the rest of `input` through the started encoder `stream`, which holds the first `n` bytes
// already, to its end, handing each piece of output to `sink`.
bool Pump(std::FILE* input, lzma_stream* stream, std::size_t n, EncoderWorkspace* workspace,
          const StreamSink& sink, const InputProgress& progress, EncodedStream* result,
          std::string* error) {
  std::vector<std::uint8_t>& out = workspace->out;
  stream->next_in = workspace->in.data();
  stream->avail_in = n;
  bool finishing = n == 0;
  for (;;) {
    if (Interrupted()) {
      *error = "interrupted";
      return false;
    }
    if (stream->avail_in == 0 && !finishing) {
      if (!ReadBlock(input, workspace, progress, result, &n, error)) return false;
      stream->next_in = workspace->in.data();
      stream->avail_in = n;
      finishing = n == 0;
    }
    stream->next_out = out.data();
    stream->avail_out = out.size();
    const lzma_ret ret = lzma_code(stream, finishing ? LZMA_FINISH : LZMA_RUN);
    const std::size_t produced = out.size() - stream->avail_out;
    if (produced) {
      if (!sink(out.data(), produced)) {
        *error = "could not store the compressed data";
        return false;
      }
      result->streamSize += produced;
    }
    if (ret == LZMA_STREAM_END) return true;
    if (ret != LZMA_OK) {
      *error = ret == LZMA_MEM_ERROR ? "out of memory while encoding" : "encoding failed";
      return false;
    }
  }
}
}  // namespace

EncoderWorkspace::EncoderWorkspace() : in(kBlock), out(kBlock) {
  for (lzma_stream& stream : streams) stream = LZMA_STREAM_INIT;
}

EncoderWorkspace::~EncoderWorkspace() {
  for (lzma_stream& stream : streams) lzma_end(&stream);
}

bool EncodeStream(std::FILE* input, const EntryEncoding& encoding, const StreamSink& sink,
                  const InputProgress& progress, EncoderWorkspace* workspace, EncodedStream* result,
                  std::string* error) {
  lzma_options_lzma options = {};
  if (!LzmaOptions(encoding, &options, error)) return false;
  // LZMA1EXT without flags leaves out the end marker: the header's size ends the stream.
  options.ext_flags = 0;
  options.ext_size_low = UINT32_MAX;
  options.ext_size_high = UINT32_MAX;
  result->properties = JoinProperties(options.lc, options.lp, options.pb);
  result->dictionarySize = options.dict_size;
  result->inputSize = 0;
  result->streamSize = 0;
  result->inputCrc = 0;
  // A short first block is the whole file.
  std::size_t n = 0;
  if (!ReadBlock(input, workspace, progress, result, &n, error)) return false;
  const std::size_t which =
      n < workspace->in.size() ? EncoderFor(options, workspace->in.data(), n, workspace) : 0;
  lzma_options_lzma used = options;
  if (which) used.dict_size = kSmallDictionaries[which - 1];
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &used}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Set up again over the encoder of the file before, whose tables are kept.
  lzma_stream* stream = &workspace->streams[which];
  const lzma_ret started = lzma_raw_encoder(stream, filters);
  if (started != LZMA_OK) {
    lzma_end(stream);  // never set up again over a failed set-up
    *error = started == LZMA_MEM_ERROR ? "out of memory for the encoder"
                                       : "the encoder refused the settings";
    return false;
  }
  return Pump(input, stream, n, workspace, sink, progress, result, error);
}

bool CompressionPays(const EncodedStream& stream) {
  // Whole entries compared, headers included, in integers: an empty file is stored.
  return (kEntryHeaderSize + stream.streamSize) * 100 <= (kEntryHeaderSize + stream.inputSize) * 98;
}

bool StoreStream(std::FILE* input, const StreamSink& sink, const InputProgress& progress,
                 EncoderWorkspace* workspace, EncodedStream* result, std::string* error) {
  *result = EncodedStream{};
  result->stored = true;
  result->properties = kStoredProperties;
  result->dictionarySize = kStoredDictionaryMagic;
  std::vector<std::uint8_t>& block = workspace->in;
  for (;;) {
    if (Interrupted()) {
      *error = "interrupted";
      return false;
    }
    const std::size_t n = std::fread(block.data(), 1, block.size(), input);
    if (n < block.size() && std::ferror(input)) {
      *error = std::string("cannot read it: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (!sink(block.data(), n)) {
      *error = "could not store the file's data";
      return false;
    }
    result->inputSize += n;
    result->streamSize += n;
    result->inputCrc = lzma_crc32(block.data(), n, result->inputCrc);
    if (progress) progress(n);
  }
}

bool MakeEntryHeader(const EncodedStream& stream, std::uint8_t (&header)[kEntryHeaderSize],
                     std::string* error) {
  if (stream.inputSize >= kRefusedOutputSize ||
      stream.streamSize > 0xFFFFFFFFu - kAloneHeaderSize ||
      (stream.stored && stream.streamSize != stream.inputSize)) {
    *error = "file too large for a payload entry (the format holds less than 4 GiB)";
    return false;
  }
  WriteLe32(header, static_cast<std::uint32_t>(stream.streamSize + kAloneHeaderSize));
  header[4] = stream.stored ? kStoredProperties : stream.properties;
  WriteLe32(header + 5, stream.stored ? kStoredDictionaryMagic : stream.dictionarySize);
  WriteLe64(header + 9, stream.inputSize);
  return true;
}

EntryChecksum MakeEntryChecksum(const EncodedStream& stream) {
  std::uint8_t header[kEntryHeaderSize];
  std::string unused;
  MakeEntryHeader(stream, header, &unused);
  return {stream.inputCrc, lzma_crc32(header, sizeof header, 0)};
}
