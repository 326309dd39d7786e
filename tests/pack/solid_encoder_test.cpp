#include "pack/solid_encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pack/solid_read.h"
#include "payload/solid_decoder.h"

namespace fs = std::filesystem;

namespace {
using Bytes = std::vector<std::uint8_t>;

Bytes Random(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

Bytes Text(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"setup ", "file ", "the ", "install ", "package ", "window ", "\r\n"};
  Bytes out;
  while (out.size() < size) {
    const char* w = words[rng() % 7];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(size);
  return out;
}

// Code-like bytes behind a PE header of `machine`, as a program file begins.
Bytes Program(std::uint16_t machine, std::size_t size, unsigned seed) {
  Bytes out = Text(size, seed);
  out[0] = 'M', out[1] = 'Z';
  out[0x3C] = 0x80, out[0x3D] = out[0x3E] = out[0x3F] = 0;
  out[0x80] = 'P', out[0x81] = 'E', out[0x82] = out[0x83] = 0;
  out[0x84] = static_cast<std::uint8_t>(machine),
  out[0x85] = static_cast<std::uint8_t>(machine >> 8);
  for (std::size_t i = 0x100; i + 5 < size; i += 97) out[i] = 0xE8;  // calls for the x86 filter
  return out;
}

struct Package {
  std::vector<std::u16string> names;  // in the stream's order
  std::vector<Bytes> contents;
  LoadedSolid solid;
};

// Encodes `files` (entry name -> content) as quillpack does, with `blockSize` and `jobs`.
void Encode(const std::vector<std::pair<std::u16string, Bytes>>& files, std::uint64_t blockSize,
            unsigned jobs, Package* out, Bytes* streamOut = nullptr) {
  Package& pkg = *out;
  static int counter = 0;
  const fs::path dir = fs::temp_directory_path() / ("quill-solid-" + std::to_string(++counter));
  fs::create_directories(dir);
  std::vector<SourceFile> sources;
  std::vector<std::u16string> names;
  std::vector<CodeKind> kinds;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path p = dir / std::to_string(i);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(files[i].second.data()),
               static_cast<std::streamsize>(files[i].second.size()));
    sources.push_back({p.string(), std::to_string(i), files[i].second.size(), {}});
    names.push_back(files[i].first);
    kinds.push_back(CodeKindOf(p.string()));
  }
  const std::vector<std::size_t> order = SolidOrder(sources, names, kinds);
  SolidEncoding encoding;
  encoding.lzma.preset = 1;
  encoding.blockSize = blockSize;
  std::FILE* spool = std::tmpfile();
  SolidPacked packed;
  std::string error;
  EXPECT_TRUE(
      EncodeSolid(sources, names, kinds, order, encoding, jobs, spool, nullptr, &packed, &error))
      << error;
  pkg.solid.stream.resize(packed.streamSize);
  std::rewind(spool);
  EXPECT_EQ(std::fread(pkg.solid.stream.data(), 1, pkg.solid.stream.size(), spool),
            pkg.solid.stream.size());
  std::fclose(spool);
  fs::remove_all(dir);
  pkg.solid.toc = packed.toc;
  pkg.solid.opened = OpenSolidPackage(pkg.solid.toc, pkg.solid.stream, &pkg.solid.package);
  for (const std::size_t i : order) {
    pkg.names.push_back(files[i].first);
    pkg.contents.push_back(files[i].second);
  }
  if (streamOut) *streamOut = pkg.solid.stream;
}

// Collects what UnpackSolid writes, and what it declares whole.
struct CollectingSink {
  std::vector<Bytes> whole;  // the files End() accepted, in order
  std::map<std::u16string, Bytes> byName;
  std::u16string name;
  Bytes current;
  bool closeFails = false;
  bool readBackChanged = false;  // a copy's source changed on the disk after it was written
  int discarded = 0;
  int begun = 0;  // files begun: the last is the one a failure is met in
  bool Begin(const SolidFile& file) {
    name = SolidFileName(file);
    current.clear();
    ++begun;
    return true;
  }
  bool Write(const std::uint8_t* data, std::size_t size) {
    current.insert(current.end(), data, data + size);
    return true;
  }
  SolidOutcome Copy(const SolidFile& file, std::span<std::uint8_t> buffer) {
    Bytes back = byName.at(SolidFileName(file.sourceName));
    if (readBackChanged) back[back.size() / 2] ^= 1;
    std::size_t at = 0;
    return CopySolidFile(
        file, buffer,
        [&](std::uint8_t* data, std::size_t size) {
          const std::size_t n = std::min(size, back.size() - at);
          std::copy_n(back.begin() + static_cast<std::ptrdiff_t>(at), n, data);
          at += n;
          return n;
        },
        [this](const std::uint8_t* data, std::size_t size) { return Write(data, size); });
  }
  bool End() {
    if (closeFails) return false;
    whole.push_back(current);
    byName[name] = current;
    return true;
  }
  void Discard() { ++discarded; }
  void Progress(std::uint64_t) {}
  void Idle() {}
};

SolidOutcome UnpackAll(const LoadedSolid& solid, CollectingSink* sink, unsigned threads = 2,
                       std::uint64_t memlimit = 1u << 30) {
  Bytes buffer(100000);  // not a divisor of any size here: chunks straddle files and blocks
  SolidLimits limits;
  limits.threads = threads;
  limits.memlimitThreading = memlimit;
  return UnpackSolid(solid.package, nullptr, limits, buffer, *sink);
}

std::vector<std::pair<std::u16string, Bytes>> SampleFiles() {
  return {{u"README.TXT", Text(300000, 1)},
          {u"EMPTY.DAT", {}},
          {u"MEDIA\\RAW.PAK", Random(200000, 2)},
          {u"BIN\\APP.EXE", Program(0x8664, 250000, 3)},
          {u"BIN\\ARM.DLL", Program(0xAA64, 70000, 4)},
          {u"DOCS\\A.TXT", Text(5000, 5)}};
}
}  // namespace

// Within a kind, by extension; program files then by size (like sizes are often like code), the
// rest by name.
TEST(SolidOrder, ByKindThenExtensionThenSizeForProgramsAndNameForTheRest) {
  const std::vector<std::pair<std::u16string, std::uint64_t>> files = {
      {u"B.DLL", 300}, {u"A.DLL", 500}, {u"C.EXE", 100},
      {u"Z.TXT", 1},   {u"Y.TXT", 9},   {u"X.BIN", 5}};
  const std::vector<CodeKind> kinds = {CodeKind::kX86,   CodeKind::kX86,   CodeKind::kX86,
                                       CodeKind::kOther, CodeKind::kOther, CodeKind::kOther};
  std::vector<SourceFile> sources;
  std::vector<std::u16string> names;
  for (const auto& [name, size] : files) {
    sources.push_back({"", "", size, {}});
    names.push_back(name);
  }
  std::vector<std::u16string> ordered;
  for (const std::size_t i : SolidOrder(sources, names, kinds)) ordered.push_back(names[i]);
  EXPECT_EQ(ordered, (std::vector<std::u16string>{u"B.DLL", u"A.DLL", u"C.EXE", u"X.BIN", u"Y.TXT",
                                                  u"Z.TXT"}));
}

TEST(SolidStream, EveryFileComesBackWholeInTheStreamsOrderWhateverTheThreads) {
  Package pkg;
  Encode(SampleFiles(), 64 << 10, 2, &pkg);
  ASSERT_EQ(pkg.solid.opened, SolidOutcome::kComplete);
  // Program files first (x86 and x64, then ARM64), the rest by extension, each by name.
  EXPECT_EQ(pkg.names,
            (std::vector<std::u16string>{u"BIN\\APP.EXE", u"BIN\\ARM.DLL", u"EMPTY.DAT",
                                         u"MEDIA\\RAW.PAK", u"DOCS\\A.TXT", u"README.TXT"}));
  for (const unsigned threads : {1u, 4u}) {
    // A memory limit too small for any worker decodes on the calling thread alone.
    for (const std::uint64_t memlimit : {std::uint64_t{1} << 30, std::uint64_t{1}}) {
      CollectingSink sink;
      ASSERT_EQ(UnpackAll(pkg.solid, &sink, threads, memlimit), SolidOutcome::kComplete);
      EXPECT_EQ(sink.whole, pkg.contents) << threads << " " << memlimit;
    }
  }
  // Each file alone, through the blocks that hold it.
  std::size_t i = 0;
  ForEachSolidFile(pkg.solid.package.toc, [&](const SolidFile& file) {
    CollectingSink sink;
    Bytes buffer(100003);  // larger than some files, smaller than others
    EXPECT_EQ(UnpackSolid(pkg.solid.package, &file, SolidLimits{}, buffer, sink),
              SolidOutcome::kComplete);
    EXPECT_EQ(sink.whole, std::vector<Bytes>{pkg.contents[i]}) << i;
    ++i;
    return true;
  });
  // Program files went through their processor's branch filter, the rest straight to LZMA2.
  std::vector<std::string> filters;
  for (const SolidBlockInfo& b : DescribeBlocks(pkg.solid)) filters.push_back(b.filters);
  ASSERT_GE(filters.size(), 4u);
  EXPECT_EQ(filters.front(), "x86+lzma2");
  EXPECT_NE(std::find(filters.begin(), filters.end(), "arm64+lzma2"), filters.end());
  EXPECT_EQ(filters.back(), "lzma2");
}

// Identical files are stored once: a later one is a copy that names the first, written from it as
// it was written and checked again as it is read back; asked for alone, it comes from the first
// one's bytes in the stream. A file of the same size with other bytes is no copy. Without copies
// the table stays at version 1, which every launcher reads.
TEST(SolidStream, IdenticalFilesAreStoredOnceAndEachCopyIsChecked) {
  const Bytes text = Text(300000, 21);
  Bytes other = text;
  other[150000] ^= 1;
  const std::map<std::u16string, Bytes> files = {
      {u"A\\README.TXT", text}, {u"B\\README.TXT", text}, {u"C.TXT", other}, {u"Z.TXT", text}};
  Package pkg;
  Encode({files.begin(), files.end()}, 64 << 10, 2, &pkg);
  ASSERT_EQ(pkg.solid.opened, SolidOutcome::kComplete);
  EXPECT_EQ(ReadLe32(pkg.solid.toc.data() + 4), kSolidTocVersionCopies);
  EXPECT_EQ(pkg.solid.package.toc.streamFiles, 2u);
  EXPECT_EQ(pkg.solid.package.toc.totalSize, 2 * text.size());
  CollectingSink sink;
  ASSERT_EQ(UnpackAll(pkg.solid, &sink), SolidOutcome::kComplete);
  EXPECT_EQ(sink.byName, files);
  ForEachSolidFile(pkg.solid.package.toc, [&](const SolidFile& file) {
    CollectingSink one;
    Bytes buffer(70000);
    EXPECT_EQ(UnpackSolid(pkg.solid.package, &file, SolidLimits{}, buffer, one),
              SolidOutcome::kComplete);
    EXPECT_EQ(
        one.byName,
        (std::map<std::u16string, Bytes>{{SolidFileName(file), files.at(SolidFileName(file))}}));
    return true;
  });
  // The first file changed on the disk between its writing and its copy.
  CollectingSink changed;
  changed.readBackChanged = true;
  EXPECT_EQ(UnpackAll(pkg.solid, &changed), SolidOutcome::kCorrupt);
  EXPECT_EQ(changed.discarded, 1);
  EXPECT_EQ(changed.whole.size(), 2u);
  Package unique;
  Encode({{u"A.TXT", text}, {u"C.TXT", other}}, 64 << 10, 2, &unique);
  EXPECT_EQ(ReadLe32(unique.solid.toc.data() + 4), kSolidTocVersion);
}

// A file whose close fails may have lost what was still buffered: it goes, as a damaged one does.
TEST(SolidStream, AFileThatDoesNotCloseIsDiscarded) {
  Package pkg;
  Encode(SampleFiles(), 64 << 10, 2, &pkg);
  CollectingSink sink;
  sink.closeFails = true;
  EXPECT_EQ(UnpackAll(pkg.solid, &sink), SolidOutcome::kWriteFailed);
  EXPECT_EQ(sink.discarded, 1);
}

TEST(SolidStream, TheSameBytesWhateverTheNumberOfJobs) {
  Bytes one, three;
  Package a, b;
  Encode(SampleFiles(), 64 << 10, 1, &a, &one);
  Encode(SampleFiles(), 64 << 10, 3, &b, &three);
  EXPECT_EQ(one, three);
}

// Damage anywhere in the stream or the table: the outcome is never complete, and no file that
// is not what it was is ever taken for whole.
TEST(SolidStream, DamageIsFoundAndNoDamagedFileIsTakenForWhole) {
  Package pkg;
  Encode(SampleFiles(), 64 << 10, 2, &pkg);
  std::mt19937 rng(9);
  int runs = 0, decoded = 0;
  for (int part = 0; part < 2; ++part) {
    const std::size_t size = part ? pkg.solid.stream.size() : pkg.solid.toc.size();
    for (int k = 0; k < 400; ++k) {
      LoadedSolid damaged;
      damaged.toc = pkg.solid.toc;
      damaged.stream = pkg.solid.stream;
      Bytes& bytes = part ? damaged.stream : damaged.toc;
      const std::size_t at = part ? rng() % size : static_cast<std::size_t>(k) % size;
      bytes[at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      damaged.opened = OpenSolidPackage(damaged.toc, damaged.stream, &damaged.package);
      ++runs;
      if (damaged.opened != SolidOutcome::kComplete) continue;
      ++decoded;
      CollectingSink sink;
      EXPECT_NE(UnpackAll(damaged, &sink), SolidOutcome::kComplete) << part << " " << at;
      for (std::size_t i = 0; i < sink.whole.size(); ++i) {
        EXPECT_EQ(sink.whole[i], pkg.contents[i]) << part << " " << at;
      }
    }
  }
  EXPECT_EQ(runs, 800);
  EXPECT_GT(decoded, 300);  // most damage in the stream is found by decoding, not by its index
}

// One file is unpacked from the blocks that hold it alone, and no further than its last byte:
// damage in another block does not touch it (it is never decoded, not even the first bytes a
// read past the file would take), damage in its own does.
TEST(SolidStream, OneFileIsDecodedFromItsOwnBlocksOnly) {
  Package pkg;
  Encode({{u"A.TXT", Text(200000, 7)}, {u"B.TXT", Text(200000, 8)}}, 128 << 10, 2, &pkg);
  SolidFile first = {}, last = {};
  ForEachSolidFile(pkg.solid.package.toc, [&](const SolidFile& f) {
    (first.name.empty() ? first : last) = f;
    return true;
  });
  // The block after the first file's last one (blocks 1 and 2 hold it, B.TXT blocks 2 to 4).
  SolidBlock after;
  ASSERT_TRUE(pkg.solid.package.index.Locate(first.size, &after));
  ASSERT_TRUE(pkg.solid.package.index.Next(&after));
  LoadedSolid damaged;
  damaged.toc = pkg.solid.toc;
  damaged.stream = pkg.solid.stream;
  // The first byte of its data, after its header: an LZMA2 control byte no chunk has.
  const std::size_t header = 4 * (damaged.stream[after.streamOffset] + 1u);
  damaged.stream[after.streamOffset + header] = 0x03;
  ASSERT_EQ(OpenSolidPackage(damaged.toc, damaged.stream, &damaged.package),
            SolidOutcome::kComplete);
  Bytes buffer(65537);  // a chunk that would run from the first file into the last block
  CollectingSink sink;
  EXPECT_EQ(UnpackSolid(damaged.package, &first, SolidLimits{}, buffer, sink),
            SolidOutcome::kComplete);
  EXPECT_EQ(sink.whole, std::vector<Bytes>{pkg.contents[0]});
  CollectingSink other;
  EXPECT_NE(UnpackSolid(damaged.package, &last, SolidLimits{}, buffer, other),
            SolidOutcome::kComplete);
  EXPECT_TRUE(other.whole.empty());
}

// The whole stream reads no further than the file being written: damage in the second block is
// met in the file that lies there, never in the one that fills the first block before it. Damage
// at the first block's end (its check) is met in that file, never in the next. Read alone, each
// file agrees: the one the damage is met in fails, the other comes out.
TEST(SolidStream, DamageIsMetInTheFileThatLiesInTheDamagedBlock) {
  Package pkg;
  Encode({{u"A.TXT", Text(128 << 10, 11)}, {u"B.TXT", Text(200000, 12)}}, 128 << 10, 2, &pkg);
  SolidBlock first, second;
  ASSERT_TRUE(pkg.solid.package.index.Locate(0, &first));
  ASSERT_TRUE(pkg.solid.package.index.Locate(128 << 10, &second));
  const struct {
    std::uint64_t at;
    int metIn;  // the file, from 1
  } cases[] = {{second.streamOffset + second.streamSize / 2, 2},
               {first.streamOffset + first.streamSize - 1, 1}};
  for (const auto& c : cases) {
    LoadedSolid damaged;
    damaged.toc = pkg.solid.toc;
    damaged.stream = pkg.solid.stream;
    damaged.stream[c.at] ^= 0x55;
    ASSERT_EQ(OpenSolidPackage(damaged.toc, damaged.stream, &damaged.package),
              SolidOutcome::kComplete);
    CollectingSink sink;
    EXPECT_EQ(UnpackAll(damaged, &sink), SolidOutcome::kCorrupt) << c.at;
    EXPECT_EQ(sink.begun, c.metIn) << c.at;
    EXPECT_EQ(sink.whole,
              std::vector<Bytes>(pkg.contents.begin(), pkg.contents.begin() + c.metIn - 1));
    Bytes buffer(4096);
    int n = 0;
    ForEachSolidFile(damaged.package.toc, [&](const SolidFile& file) {
      CollectingSink one;
      const bool whole = UnpackSolid(damaged.package, &file, SolidLimits{}, buffer, one) ==
                         SolidOutcome::kComplete;
      EXPECT_EQ(whole, ++n != c.metIn) << c.at << " file " << n;
      return true;
    });
  }
}

namespace {
// The stream quillpack would write for `pkg`'s files, with another check.
Bytes Restream(const Package& pkg, lzma_check check) {
  Bytes plain;
  for (const Bytes& c : pkg.contents) plain.insert(plain.end(), c.begin(), c.end());
  lzma_options_lzma lzma;
  lzma_lzma_preset(&lzma, 1);
  lzma_filter chain[] = {{LZMA_FILTER_LZMA2, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_mt mt = {};
  mt.threads = 1;
  mt.block_size = 64 << 10;
  mt.filters = chain;
  mt.check = check;
  lzma_stream strm = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_stream_encoder_mt(&strm, &mt), LZMA_OK);
  Bytes out(plain.size() + 4096);
  strm.next_in = plain.data(), strm.avail_in = plain.size();
  strm.next_out = out.data(), strm.avail_out = out.size();
  EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(out.size() - strm.avail_out);
  lzma_end(&strm);
  return out;
}

// Index `index` and a footer for it behind `stream`.
Bytes WithIndex(Bytes stream, lzma_index* index) {
  const std::size_t at = stream.size();
  stream.resize(at + lzma_index_size(index) + LZMA_STREAM_HEADER_SIZE);
  std::size_t pos = at;
  EXPECT_EQ(lzma_index_buffer_encode(index, stream.data(), &pos, stream.size()), LZMA_OK);
  lzma_stream_flags flags = {};
  flags.backward_size = lzma_index_size(index);
  flags.check = LZMA_CHECK_CRC32;
  EXPECT_EQ(lzma_stream_footer_encode(&flags, stream.data() + pos), LZMA_OK);
  lzma_index_end(index, nullptr);
  return stream;
}

// The whole stream, 200 bytes nobody checks, then an index and footer whose totals match the
// table: its last block's record stretched over the first index, the footer and the 200 bytes.
Bytes Forged(const Package& pkg) {
  const Bytes& real = pkg.solid.stream;
  lzma_index* index = lzma_index_init(nullptr);
  SolidBlock block = {};
  std::uint64_t blocksEnd = 0;
  for (bool more = pkg.solid.package.index.Locate(0, &block); more;
       more = pkg.solid.package.index.Next(&block)) {
    const bool lastOne = block.decodedOffset + block.decodedSize == pkg.solid.package.toc.totalSize;
    const std::uint64_t stretch =
        lastOne ? real.size() + 200 - (block.streamOffset + block.streamSize) : 0;
    EXPECT_EQ(lzma_index_append(index, nullptr, block.unpaddedSize + stretch, block.decodedSize),
              LZMA_OK);
    blocksEnd = block.streamOffset + block.streamSize + stretch;
  }
  Bytes forged = real;
  forged.resize(real.size() + 200, 0xA5);
  EXPECT_EQ(blocksEnd, forged.size());
  return WithIndex(forged, index);
}

// A stream whose index counts a billion blocks in its few bytes.
Bytes ImplausibleIndex() {
  Bytes stream(LZMA_STREAM_HEADER_SIZE);
  lzma_stream_flags flags = {};
  flags.check = LZMA_CHECK_CRC32;
  EXPECT_EQ(lzma_stream_header_encode(&flags, stream.data()), LZMA_OK);
  const std::uint8_t index[] = {0x00, 0x80, 0x80, 0x80, 0x80, 0x04, 0, 0, 0, 0, 0, 0};
  stream.insert(stream.end(), index, index + sizeof index);
  flags.backward_size = sizeof index;
  stream.resize(stream.size() + LZMA_STREAM_HEADER_SIZE);
  EXPECT_EQ(lzma_stream_footer_encode(&flags, stream.data() + stream.size() - 12), LZMA_OK);
  return stream;
}
}  // namespace

// A stream that is not one whole stream of quillpack's is damaged when it is opened, before any
// reader (list, verify, extract, the launcher, whole or one file) decodes a byte: they cannot
// disagree about it.
TEST(SolidStream, AStreamThatIsNotQuillpacksIsDamagedForEveryReader) {
  Package pkg;
  Encode({{u"A.TXT", Text(150000, 13)}, {u"B.TXT", Text(90000, 14)}}, 64 << 10, 2, &pkg);
  ASSERT_EQ(pkg.solid.opened, SolidOutcome::kComplete);
  const struct {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"bytes after the stream's end, under a forged index", Forged(pkg)},
      {"no check (another tool's stream)", Restream(pkg, LZMA_CHECK_NONE)},
      {"an index too large to be real (damage, not a memory shortage)", ImplausibleIndex()},
  };
  const Bytes sound = Restream(pkg, LZMA_CHECK_CRC32);  // how the cases are made is sound
  SolidPackage soundPackage;
  ASSERT_EQ(OpenSolidPackage(pkg.solid.toc, sound, &soundPackage), SolidOutcome::kComplete);
  for (const auto& c : cases) {
    SolidPackage package;
    EXPECT_EQ(OpenSolidPackage(pkg.solid.toc, c.stream, &package), SolidOutcome::kCorrupt)
        << c.what;
  }
}
