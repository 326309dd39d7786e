#include "pack/stream_encoder.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <random>

#include "payload/entry_decoder.h"

namespace {
// The entry for `data`: LZMA-encoded, or stored as it is; `checksum` receives its record.
// `workspace`: the encoders of the files before, or none.
std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& data, EntryEncoding encoding = {},
                                 bool store = false, EntryChecksum* checksum = nullptr,
                                 EncoderWorkspace* workspace = nullptr) {
  std::FILE* in = std::tmpfile();
  std::fwrite(data.data(), 1, data.size(), in);
  std::rewind(in);
  std::vector<std::uint8_t> entry(kEntryHeaderSize);
  EncodedStream stream;
  std::string error;
  const StreamSink sink = [&](const std::uint8_t* p, std::size_t n) {
    entry.insert(entry.end(), p, p + n);
    return true;
  };
  EncoderWorkspace own;
  if (!workspace) workspace = &own;
  EXPECT_TRUE(store ? StoreStream(in, sink, nullptr, workspace, &stream, &error)
                    : EncodeStream(in, encoding, sink, nullptr, workspace, &stream, &error))
      << error;
  std::fclose(in);
  std::uint8_t header[kEntryHeaderSize];
  EXPECT_TRUE(MakeEntryHeader(stream, header, &error));
  std::copy(header, header + kEntryHeaderSize, entry.begin());
  if (checksum) *checksum = MakeEntryChecksum(stream);
  return entry;
}

TEST(StreamEncoder, LauncherDecoderRestoresEveryByteAndItsChecksumMatches) {
  std::mt19937 rng(5);
  const std::size_t sizes[] = {0, 1, 65535, 65536, 65537, 300000, 2 * kStoredChunkSize + 1};
  for (const bool store : {false, true})
    for (std::size_t size : sizes) {
      std::vector<std::uint8_t> data(size);
      for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i % 7 ? rng() : 'x');
      EntryChecksum checksum;
      const std::vector<std::uint8_t> entry = Encode(data, {}, store, &checksum);
      EntryHeader header;
      ReadEntryHeader(entry, &header);
      EXPECT_EQ(header.properties, store ? kStoredProperties : kDefaultProperties);
      EXPECT_EQ(header.dictionarySize, store ? kStoredDictionaryMagic : kDefaultDictionarySize);
      EXPECT_EQ(header.outputSize, size);
      EXPECT_EQ(header.streamLength, entry.size() - kStreamLengthFieldSize);
      std::vector<std::uint8_t> out;
      EntryHeader decoded;
      // With the checksum record quillpack puts beside the entry: it matches.
      const EntryOutcome outcome = DecodeEntry(
          std::span<const std::uint8_t>(entry), &checksum, &decoded,
          [&](const std::uint8_t* p, std::size_t n) {
            out.insert(out.end(), p, p + n);
            return true;
          },
          [](std::uint32_t) {});
      EXPECT_EQ(outcome, EntryOutcome::kComplete);
      EXPECT_EQ(out, data) << size << (store ? " stored" : "");
    }
}

// Stored when LZMA's entry is not at least 2 % smaller than the stored one, headers included.
TEST(StreamEncoder, StoresWhatLzmaDoesNotMakeTwoPercentSmaller) {
  struct Case {
    std::uint64_t input, stream;
    bool pays;
  } cases[] = {
      {0, 5, false},              // an empty file: its stored entry is the header alone
      {983, 950, true},           // 967 of 1000 header-and-data bytes: 3.3 % smaller
      {999983, 979983, true},     // 980000 of 1000000: exactly 2 % smaller
      {999983, 979984, false},    // one byte short of 2 %
      {1000000, 1014000, false},  // random data, which LZMA makes larger
  };
  for (const Case& c : cases) {
    EncodedStream stream;
    stream.inputSize = c.input;
    stream.streamSize = c.stream;
    EXPECT_EQ(CompressionPays(stream), c.pays) << c.input << " into " << c.stream;
  }
}

// What liblzma's raw encoder makes of `data` on its own, with the dictionary of `encoding` or
// `dictionary`: the stream an entry of `data` must hold.
std::vector<std::uint8_t> OwnEncoder(const std::vector<std::uint8_t>& data,
                                     const EntryEncoding& encoding, std::uint32_t dictionary = 0) {
  lzma_options_lzma options = {};
  std::string error;
  EXPECT_TRUE(LzmaOptions(encoding, &options, &error));
  if (dictionary) options.dict_size = dictionary;
  options.ext_size_low = options.ext_size_high = UINT32_MAX;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
  std::vector<std::uint8_t> out(data.size() + data.size() / 2 + 64);
  stream.next_in = data.data();
  stream.avail_in = data.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(stream.total_out);
  lzma_end(&stream);
  return out;
}

// `size` bytes of `count` random words, repeated in random order, as text repeats its words.
std::vector<std::uint8_t> Words(unsigned seed, std::size_t count, std::size_t size) {
  std::mt19937 rng(seed);
  std::vector<std::vector<std::uint8_t>> words(count);
  for (auto& word : words) {
    word.resize(2 + rng() % 10);
    for (auto& b : word) b = static_cast<std::uint8_t>(rng());
  }
  std::vector<std::uint8_t> data;
  while (data.size() < size) {
    const auto& word = words[rng() % words.size()];
    data.insert(data.end(), word.begin(), word.end());
  }
  data.resize(size);
  return data;
}

// One workspace encodes file after file, a small one with an encoder of a smaller dictionary
// where that changes nothing: each file gets the bytes an encoder of its own gives it, and its
// entry names the preset's dictionary. "head" and "istf" share a slot of a 2^16-slot hash table
// but not of preset 1's 2^19 slots: in the smaller table the 40 "istf" in between hide the first
// "header" from the second (preset 1's match finder follows a slot's chain 36 deep), and the
// bytes change.
TEST(StreamEncoder, EachFileGetsTheBytesOfAnEncoderOfItsOwn) {
  EntryEncoding fast;
  fast.preset = 1;
  std::string text = "header: 0123456789..";
  for (int i = 0; i < 40; ++i) text += "istf-- ";
  text += "heaz header: 0123456789..";
  const std::vector<std::uint8_t> collides(text.begin(), text.end());
  ASSERT_NE(OwnEncoder(collides, fast, 128 << 10), OwnEncoder(collides, fast));
  std::mt19937 rng(11);
  std::vector<std::uint8_t> noise(70000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  const struct {
    std::vector<std::uint8_t> data;
    EntryEncoding encoding;
  } files[] = {
      {noise, {}},
      {Words(1, 50, 3000), {}},
      {{'a', 'b', 'c'}, {}},
      {{}, {}},
      {collides, fast},
      {Words(2, 30, 4096), fast},
      {std::vector<std::uint8_t>(noise.begin(), noise.begin() + 4096), {}},
      {Words(3, 200, 1000), {}},
      {noise, {}},
  };
  EncoderWorkspace workspace;
  for (std::size_t i = 0; i < std::size(files); ++i) {
    const std::vector<std::uint8_t> entry =
        Encode(files[i].data, files[i].encoding, false, nullptr, &workspace);
    EntryHeader header;
    ReadEntryHeader(entry, &header);
    EXPECT_EQ(header.dictionarySize, files[i].encoding.preset == 1 ? 1u << 20 : 8u << 20) << i;
    EXPECT_EQ(std::vector<std::uint8_t>(entry.begin() + kEntryHeaderSize, entry.end()),
              OwnEncoder(files[i].data, files[i].encoding))
        << "file " << i;
  }
}

TEST(StreamEncoder, WritesNoEndMarker) {
  // A strict decoder (LZMA1EXT without ALLOW_EOPM) fails on an end marker.
  const std::vector<std::uint8_t> data(100000, 'q');
  const std::vector<std::uint8_t> entry = Encode(data);
  lzma_options_lzma options = {};
  options.dict_size = kDefaultDictionarySize;
  options.lc = 3;
  options.pb = 2;
  options.ext_size_low = static_cast<std::uint32_t>(data.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  ASSERT_EQ(lzma_raw_decoder(&stream, filters), LZMA_OK);
  std::vector<std::uint8_t> out(data.size() + 16);
  stream.next_in = entry.data() + kEntryHeaderSize;
  stream.avail_in = entry.size() - kEntryHeaderSize;
  stream.next_out = out.data();
  stream.avail_out = out.size();
  EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u);
  EXPECT_EQ(stream.total_out, data.size());
  lzma_end(&stream);
}

TEST(StreamEncoder, PresetsSetTheHeader) {
  const std::vector<std::uint8_t> data(1000, 'a');
  EntryEncoding fast;
  fast.preset = 1;
  EntryHeader header;
  ReadEntryHeader(Encode(data, fast), &header);
  EXPECT_EQ(header.dictionarySize, 1u << 20);
  EXPECT_EQ(header.properties, kDefaultProperties);
}

TEST(StreamEncoder, RefusesSizesTheFormatCannotHold) {
  std::uint8_t header[kEntryHeaderSize];
  std::string error;
  EncodedStream big;
  big.inputSize = 0xFFFFFFFFu;
  EXPECT_FALSE(MakeEntryHeader(big, header, &error));
  big.inputSize = 0xFFFFFFFEu;
  EXPECT_TRUE(MakeEntryHeader(big, header, &error));
  big.streamSize = 0xFFFFFFFFu;
  EXPECT_FALSE(MakeEntryHeader(big, header, &error));
  // Stored, the file is its own stream: streamLength must still hold it and the 13 header bytes.
  EncodedStream stored;
  stored.stored = true;
  stored.inputSize = stored.streamSize = 0xFFFFFFFFu - kAloneHeaderSize;
  EXPECT_TRUE(MakeEntryHeader(stored, header, &error));
  stored.inputSize = stored.streamSize = 0xFFFFFFFFu - kAloneHeaderSize + 1;
  EXPECT_FALSE(MakeEntryHeader(stored, header, &error));
}
}  // namespace
