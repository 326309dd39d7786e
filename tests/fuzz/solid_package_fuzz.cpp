// Fuzz target: the solid form built whole, then bent, then read by every reader.
//
// The byte-level target (solid_fuzz) rarely gets past the CRCs that the .xz container and the
// table carry. This one builds a valid package from what the input chooses (the files' count,
// sizes, contents and names, the block size, each block's filters and LZMA2 settings), applies a
// short list of edits to the encoded stream and the table (flip, insert, delete, truncate, append,
// swap, drop or repeat blocks, forge block headers and index records, hide bytes before the
// index, change the table's records) and then puts right the CRCs the edits broke, unless the
// input says not to: a block header's CRC, its compressed size, the block's check (from what its
// data now decodes to), the index's CRC and the table's.
//
// Properties, besides crashes and sanitizer reports:
//   - every file the decoder calls whole has its table's size and CRC32 (checked independently),
//     and nothing is written beyond a file's size;
//   - quillpack verify's judgement and the launcher's whole run agree: one passes exactly when the
//     other unpacks every file (a name the launcher refuses counts as its failure; names that
//     depend on the system's code page are left out, and verify may refuse a name the launcher
//     would take, never the reverse), and when both fail in the decoding they name the same file;
//   - -u NAME agrees with the whole run on every file: a file the whole run wrote whole comes out
//     alone, and one the whole run failed in fails alone;
//   - liblzma gives back every byte it took.
// With QUILL_FUZZ_PACKAGE=FILE in the environment, the package an input builds is written to FILE
// in solid_fuzz's form (the table's length, the table, the stream), to look at or to seed it.
// The readers' decoders are held to one memory bound, smaller than the x86 launcher's, so that a
// forged dictionary costs a run little; the allocator's cap lies above it.
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pack/entry_names.h"
#include "pack/solid_read.h"
#include "payload/entry_format.h"
#include "payload/solid_decoder.h"
#include "tests/fuzz/capped_heap.h"
#include "tests/fuzz/package_fuzz.h"

using namespace package_fuzz;

namespace {
constexpr std::size_t kAllocationCap = 256u << 20;
constexpr std::uint64_t kMemoryBound = 48u << 20;
constexpr std::size_t kMaxFiles = 6;
constexpr std::uint32_t kMaxFileSize = 12 << 10;
constexpr int kMaxEdits = 6;
constexpr std::size_t kMaxDecodedCheck = 1 << 20;  // what a check's repair decodes at most

// --- the table of contents ----------------------------------------------------------------------

// One record of the table. Every kind of record the table knows is written by WriteToc and
// nowhere else: a new kind is one more field here and one more case there.
struct TocRecord {
  std::uint64_t size;
  std::uint32_t crc;
  std::u16string name;
};

struct Toc {
  std::uint32_t magic = kSolidTocMagic;
  std::uint32_t version = kSolidTocVersion;
  std::uint64_t total = 0;
  std::vector<TocRecord> records;
};

// The table's bytes without its closing CRC32.
Bytes WriteToc(const Toc& toc) {
  Bytes out(kSolidTocHeaderSize);
  WriteLe32(out.data(), toc.magic);
  WriteLe32(out.data() + 4, toc.version);
  WriteLe32(out.data() + 8, static_cast<std::uint32_t>(toc.records.size()));
  WriteLe64(out.data() + 12, toc.total);
  for (const TocRecord& r : toc.records) {
    std::uint8_t head[kSolidRecordHeaderSize];
    WriteLe64(head, r.size);
    WriteLe32(head + 8, r.crc);
    head[12] = static_cast<std::uint8_t>(r.name.size());
    head[13] = static_cast<std::uint8_t>(r.name.size() >> 8);
    out.insert(out.end(), head, head + sizeof head);
    for (char16_t unit : r.name) {
      out.push_back(static_cast<std::uint8_t>(unit));
      out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
  }
  return out;
}

void AppendCrc(Bytes* bytes, std::uint32_t crc) {
  bytes->resize(bytes->size() + 4);
  WriteLe32(bytes->data() + bytes->size() - 4, crc);
}

// --- the stream, as parts that edits can move ---------------------------------------------------

struct Block {
  Bytes header, data, check;  // the padding after the data is implied
  std::uint64_t decodedSize = 0;
  bool edited = false;  // header or data changed: its check is put right by decoding it
};

struct IndexRecord {
  std::uint64_t unpadded, decoded;
};

struct Stream {
  std::vector<Block> blocks;
  Bytes hidden;  // between the last block and the index, where no stream has bytes
  Bytes tail;    // after the footer
};

// Which of the CRCs (and the size they depend on) are put right after the edits.
enum Repair : std::uint8_t {
  kRepairHeaderCrc = 1,
  kRepairHeaderSize = 2,  // the header's compressed size follows the data (with its CRC)
  kRepairCheck = 4,
  kRepairIndexCrc = 8,
  kRepairTocCrc = 16,
};

Bytes Vli(std::uint64_t value) {
  Bytes out;
  do {
    out.push_back(static_cast<std::uint8_t>((value & 0x7F) | (value > 0x7F ? 0x80 : 0)));
    value >>= 7;
  } while (value);
  return out;
}

// The index of `records` (any values, as a forger writes them): its bytes without the CRC32.
Bytes IndexBody(const std::vector<IndexRecord>& records) {
  Bytes out = {0};
  const auto append = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  append(Vli(records.size()));
  for (const IndexRecord& r : records) {
    append(Vli(r.unpadded));
    append(Vli(r.decoded));
  }
  while (out.size() % 4) out.push_back(0);
  return out;
}

std::vector<IndexRecord> RecordsOf(const Stream& stream) {
  std::vector<IndexRecord> records;
  for (const Block& b : stream.blocks) {
    records.push_back({b.header.size() + b.data.size() + b.check.size(), b.decodedSize});
  }
  return records;
}

// The whole stream: header, blocks, hidden bytes, index, footer, tail. `indexCrc` is the CRC32
// the index carries.
Bytes WriteStream(const Stream& stream, const std::vector<IndexRecord>& records,
                  const std::uint32_t* indexCrc) {
  const std::uint8_t flags[2] = {0, LZMA_CHECK_CRC32};
  Bytes out = {0xFD, '7', 'z', 'X', 'Z', 0, flags[0], flags[1]};
  AppendCrc(&out, lzma_crc32(flags, 2, 0));
  for (const Block& b : stream.blocks) {
    out.insert(out.end(), b.header.begin(), b.header.end());
    out.insert(out.end(), b.data.begin(), b.data.end());
    out.resize(out.size() + (4 - (b.header.size() + b.data.size()) % 4) % 4);
    out.insert(out.end(), b.check.begin(), b.check.end());
  }
  out.insert(out.end(), stream.hidden.begin(), stream.hidden.end());
  const Bytes index = IndexBody(records);
  out.insert(out.end(), index.begin(), index.end());
  AppendCrc(&out, indexCrc ? *indexCrc : lzma_crc32(index.data(), index.size(), 0));
  std::uint8_t footer[6];
  WriteLe32(footer, static_cast<std::uint32_t>((index.size() + 4) / 4 - 1));
  footer[4] = flags[0];
  footer[5] = flags[1];
  AppendCrc(&out, lzma_crc32(footer, sizeof footer, 0));
  out.insert(out.end(), footer, footer + sizeof footer);
  out.push_back('Y');
  out.push_back('Z');
  out.insert(out.end(), stream.tail.begin(), stream.tail.end());
  return out;
}

// --- building ------------------------------------------------------------------------------------

bool EncodeBlock(const std::uint8_t* data, std::size_t size, FuzzedDataProvider& in,
                 const lzma_allocator* allocator, Block* out) {
  lzma_options_lzma lzma;
  lzma_lzma_preset(&lzma, 0);
  lzma.dict_size = 4096u << in.ConsumeIntegralInRange(0, 4);
  lzma.lc = in.ConsumeIntegralInRange(0u, 4u);
  lzma.lp = in.ConsumeIntegralInRange(0u, 4u - lzma.lc);
  lzma.pb = in.ConsumeIntegralInRange(0u, 4u);
  lzma_filter filters[3];
  int n = 0;
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 1:
      filters[n++] = {LZMA_FILTER_X86, nullptr};
      break;
    case 2:
      filters[n++] = {LZMA_FILTER_ARM64, nullptr};
      break;
  }
  filters[n++] = {LZMA_FILTER_LZMA2, &lzma};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  lzma_block block = {};
  block.version = 1;
  block.check = LZMA_CHECK_CRC32;
  block.filters = filters;
  Bytes buffer(lzma_block_buffer_bound(size));
  std::size_t at = 0;
  if (lzma_block_buffer_encode(&block, allocator, data, size, buffer.data(), &at, buffer.size()) !=
      LZMA_OK) {
    return false;
  }
  const auto data0 = buffer.begin() + block.header_size;
  out->header.assign(buffer.begin(), data0);
  out->data.assign(data0, data0 + static_cast<std::ptrdiff_t>(block.compressed_size));
  out->check.assign(buffer.begin() + static_cast<std::ptrdiff_t>(at) - 4,
                    buffer.begin() + static_cast<std::ptrdiff_t>(at));
  out->decodedSize = size;
  return true;
}

// The files one after another in blocks of the chosen size; with `cutAtFiles` a block also ends
// where a file does, so files that end at a block's end are common.
bool BuildPackage(FuzzedDataProvider& in, const lzma_allocator* allocator, Toc* toc,
                  Stream* stream) {
  const auto count = in.ConsumeIntegralInRange<std::size_t>(0, kMaxFiles);
  Bytes all;
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes content = MakeContent(in, kMaxFileSize);
    toc->records.push_back(
        {content.size(), lzma_crc32(content.data(), content.size(), 0), MakeName(in, i)});
    all.insert(all.end(), content.begin(), content.end());
    ends.push_back(all.size());
  }
  toc->total = all.size();
  const std::size_t blockSize = 1024 * in.ConsumeIntegralInRange<std::size_t>(1, 16);
  const bool cutAtFiles = in.ConsumeBool();
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = std::min(all.size(), at + blockSize);
    if (cutAtFiles) end = std::min(end, *std::upper_bound(ends.begin(), ends.end(), at));
    Block block;
    if (!EncodeBlock(all.data() + at, end - at, in, allocator, &block)) return false;
    stream->blocks.push_back(std::move(block));
    at = end;
  }
  return true;
}

// --- edits ---------------------------------------------------------------------------------------

enum class Edit {
  // One block.
  kFlipHeader,
  kFlipData,
  kFlipCheck,
  kInsertData,
  kDeleteData,
  kTruncateData,
  kDictionary,   // the LZMA2 dictionary its header names
  kHeaderSizes,  // the sizes its header gives: left out, or off by some
  // The stream.
  kSwapBlocks,
  kDropBlock,
  kRepeatBlock,
  kForgeRecord,  // an index record's sizes
  kAddRecord,
  kDropRecord,
  kHideBytes,   // bytes between the last block and the index
  kAppend,      // bytes after the footer
  kCutStream,   // the stream's last bytes
  kFlipStream,  // any bit of the stream, after everything is put right
  // The table.
  kTocSize,
  kTocCrc,
  kTocName,
  kTocSwap,
  kTocDrop,
  kTocRepeat,
  kTocTotal,
  kTocFlip,  // any bit of the table, after its CRC
  kMaxValue = kTocFlip
};

// What the edits leave for after the stream and table are written.
struct LateEdits {
  std::vector<std::pair<std::size_t, std::int64_t>> forged;  // record, change of its sizes
  std::vector<IndexRecord> added;
  std::size_t droppedRecords = 0;
  std::vector<std::pair<std::size_t, std::uint8_t>> streamFlips, tocFlips;
  std::size_t cut = 0;
};

void Flip(Bytes* bytes, std::size_t at, std::uint8_t mask) {
  if (!bytes->empty()) (*bytes)[at % bytes->size()] ^= mask;
}

// Decodes a block's header, lets `change` adjust it, and writes it again (CRC included). False
// when the header does not decode or the changed one cannot be written.
template <typename Change>
bool RewriteHeader(Block* b, const lzma_allocator* allocator, Change change) {
  lzma_filter filters[LZMA_FILTERS_MAX + 1] = {{LZMA_VLI_UNKNOWN, nullptr}};
  lzma_block h = {};
  h.version = 1;
  h.check = LZMA_CHECK_CRC32;
  h.filters = filters;
  bool ok = !b->header.empty() && b->header[0] != 0 &&
            lzma_block_header_size_decode(b->header[0]) == b->header.size() &&
            lzma_block_header_decode(&h, allocator, b->header.data()) == LZMA_OK;
  if (ok) {
    change(&h, filters);
    ok = lzma_block_header_size(&h) == LZMA_OK;
    Bytes header(h.header_size);
    ok = ok && lzma_block_header_encode(&h, header.data()) == LZMA_OK;
    if (ok) b->header = std::move(header);
  }
  lzma_filters_free(filters, allocator);
  return ok;
}

void SetDictionary(Block* b, std::uint32_t dictionary, const lzma_allocator* allocator) {
  RewriteHeader(b, allocator, [dictionary](lzma_block*, lzma_filter* filters) {
    for (lzma_filter* f = filters; f->id != LZMA_VLI_UNKNOWN; ++f) {
      if (f->id == LZMA_FILTER_LZMA2) {
        static_cast<lzma_options_lzma*>(f->options)->dict_size =
            std::max<std::uint32_t>(dictionary, LZMA_DICT_SIZE_MIN);
      }
    }
  });
}

// One of the header's sizes left out (`how` & 2) or moved by a few bytes.
void ChangeHeaderSizes(Block* b, std::size_t how, const lzma_allocator* allocator) {
  RewriteHeader(b, allocator, [how](lzma_block* h, lzma_filter*) {
    lzma_vli* size = how & 1 ? &h->uncompressed_size : &h->compressed_size;
    *size = how & 2 ? LZMA_VLI_UNKNOWN : *size + (how >> 2) % 17 - 8;
  });
}

template <typename T>
void Erase(std::vector<T>* items, std::size_t at) {
  items->erase(items->begin() + static_cast<std::ptrdiff_t>(at % items->size()));
}

template <typename T>
void Repeat(std::vector<T>* items, std::size_t at) {
  T copy = (*items)[at % items->size()];
  items->insert(items->begin() + static_cast<std::ptrdiff_t>(at % items->size()), std::move(copy));
}

// Applies one edit. The block or table record it names is taken modulo their count (none: the
// edit does nothing); `b` is its second operand and `n` a small count.
void ApplyEdit(Edit edit, FuzzedDataProvider& in, const lzma_allocator* allocator, Toc* toc,
               Stream* stream, LateEdits* late) {
  const auto a = in.ConsumeIntegral<std::size_t>();
  const auto b = in.ConsumeIntegral<std::size_t>();
  const auto n = in.ConsumeIntegralInRange<std::size_t>(1, 256);
  const auto mask = static_cast<std::uint8_t>(1u << n % 8);
  const auto delta = static_cast<std::uint64_t>(static_cast<std::int64_t>(b % 8193) - 4096);
  std::vector<Block>& blocks = stream->blocks;
  Block* block = blocks.empty() ? nullptr : &blocks[a % blocks.size()];
  if (block && edit <= Edit::kHeaderSizes) block->edited = true;
  Bytes* data = block ? &block->data : nullptr;
  const std::size_t at = data ? b % (data->size() + 1) : 0;
  std::vector<TocRecord>& records = toc->records;
  TocRecord* record = records.empty() ? nullptr : &records[a % records.size()];
  switch (edit) {
    case Edit::kFlipHeader:
      if (block) Flip(&block->header, b, mask);
      break;
    case Edit::kFlipData:
      if (block) Flip(data, b, mask);
      break;
    case Edit::kFlipCheck:
      if (block) Flip(&block->check, b, mask);
      break;
    case Edit::kInsertData:
      if (block) data->insert(data->begin() + static_cast<std::ptrdiff_t>(at), n % 16 + 1, mask);
      break;
    case Edit::kDeleteData:
      if (block)
        data->erase(
            data->begin() + static_cast<std::ptrdiff_t>(at),
            data->begin() + static_cast<std::ptrdiff_t>(std::min(at + n % 16 + 1, data->size())));
      break;
    case Edit::kTruncateData:
      if (block) data->resize(at);
      break;
    case Edit::kDictionary:
      if (block) SetDictionary(block, static_cast<std::uint32_t>(b), allocator);
      break;
    case Edit::kHeaderSizes:
      if (block) ChangeHeaderSizes(block, b, allocator);
      break;
    case Edit::kSwapBlocks:
      if (block) std::swap(*block, blocks[b % blocks.size()]);
      break;
    case Edit::kDropBlock:
      if (block) Erase(&blocks, a);
      break;
    case Edit::kRepeatBlock:
      if (block) Repeat(&blocks, a);
      break;
    case Edit::kForgeRecord:
      late->forged.emplace_back(a, static_cast<std::int64_t>(b % 512) - 256);
      break;
    case Edit::kAddRecord:
      late->added.push_back({a % 4096, b % 65536});
      break;
    case Edit::kDropRecord:
      ++late->droppedRecords;
      break;
    case Edit::kHideBytes:
      stream->hidden.resize(stream->hidden.size() + n, static_cast<std::uint8_t>(a));
      break;
    case Edit::kAppend:
      stream->tail.resize(stream->tail.size() + n, static_cast<std::uint8_t>(a));
      break;
    case Edit::kCutStream:
      late->cut += n;
      break;
    case Edit::kFlipStream:
      late->streamFlips.emplace_back(b, mask);
      break;
    case Edit::kTocSize:
      if (record) record->size += delta;
      // With the total, unless the input says otherwise: the table holds together.
      if (record && n % 2) toc->total += delta;
      break;
    case Edit::kTocCrc:
      if (record) record->crc ^= static_cast<std::uint32_t>(b) | 1;
      break;
    case Edit::kTocName:
      if (record) record->name = MakeName(in, a % records.size());
      break;
    case Edit::kTocSwap:
      if (record) std::swap(*record, records[b % records.size()]);
      break;
    case Edit::kTocDrop:
      if (record) Erase(&records, a);
      break;
    case Edit::kTocRepeat:
      if (record) Repeat(&records, a);
      break;
    case Edit::kTocTotal:
      toc->total += delta;
      break;
    case Edit::kTocFlip:
      late->tocFlips.emplace_back(b, mask);
      break;
  }
}

void ApplyEdits(FuzzedDataProvider& in, const lzma_allocator* allocator, Toc* toc, Stream* stream,
                LateEdits* late) {
  const int count = in.ConsumeIntegralInRange(0, kMaxEdits);
  for (int i = 0; i < count; ++i) {
    ApplyEdit(in.ConsumeEnum<Edit>(), in, allocator, toc, stream, late);
  }
}

// The check of what the block's data now decodes to through its header's filters; left as it is
// when the data does not decode whole.
void RepairCheck(Block* b, const lzma_allocator* allocator) {
  lzma_filter filters[LZMA_FILTERS_MAX + 1] = {{LZMA_VLI_UNKNOWN, nullptr}};
  lzma_block h = {};
  h.version = 1;
  h.check = LZMA_CHECK_CRC32;
  h.filters = filters;
  if (b->header.empty() || b->header[0] == 0 ||
      lzma_block_header_size_decode(b->header[0]) != b->header.size() ||
      lzma_block_header_decode(&h, allocator, b->header.data()) != LZMA_OK) {
    lzma_filters_free(filters, allocator);
    return;
  }
  lzma_stream s = LZMA_STREAM_INIT;
  s.allocator = allocator;
  if (lzma_raw_decoder_memusage(filters) <= kMemoryBound &&
      lzma_raw_decoder(&s, filters) == LZMA_OK) {
    std::uint8_t out[4096];
    std::uint32_t crc = 0;
    s.next_in = b->data.data();
    s.avail_in = b->data.size();
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK && s.total_out < kMaxDecodedCheck) {
      s.next_out = out;
      s.avail_out = sizeof out;
      ret = lzma_code(&s, LZMA_FINISH);
      crc = lzma_crc32(out, sizeof out - s.avail_out, crc);
    }
    if (ret == LZMA_STREAM_END && b->check.size() == 4) WriteLe32(b->check.data(), crc);
  }
  lzma_end(&s);
  lzma_filters_free(filters, allocator);
}

void RepairBlocks(std::uint8_t repair, const lzma_allocator* allocator, Stream* stream) {
  for (Block& b : stream->blocks) {
    if (!b.edited) continue;
    if ((repair & kRepairHeaderCrc) && b.header.size() >= 8) {
      const std::size_t body = b.header.size() - 4;
      WriteLe32(b.header.data() + body, lzma_crc32(b.header.data(), body, 0));
      if (repair & kRepairHeaderSize) {
        const std::size_t size = b.data.size();
        RewriteHeader(&b, allocator, [size](lzma_block* h, lzma_filter*) {
          if (h->compressed_size != LZMA_VLI_UNKNOWN) h->compressed_size = size;
        });
      }
    }
    if (repair & kRepairCheck) RepairCheck(&b, allocator);
  }
}

// The stream's and the table's bytes once everything is applied.
void WritePackage(const Toc& toc, const Stream& stream, const LateEdits& late, std::uint8_t repair,
                  std::uint32_t builtIndexCrc, std::uint32_t builtTocCrc, Bytes* tocBytes,
                  Bytes* streamBytes) {
  std::vector<IndexRecord> records = RecordsOf(stream);
  for (const auto& [which, delta] : late.forged) {
    if (records.empty()) break;
    IndexRecord& r = records[which % records.size()];
    (which & 1 ? r.decoded : r.unpadded) += static_cast<std::uint64_t>(delta);
  }
  records.insert(records.end(), late.added.begin(), late.added.end());
  records.resize(records.size() - std::min(records.size(), late.droppedRecords));
  *streamBytes = WriteStream(stream, records, repair & kRepairIndexCrc ? nullptr : &builtIndexCrc);
  streamBytes->resize(streamBytes->size() - std::min(streamBytes->size(), late.cut));
  for (const auto& [at, mask] : late.streamFlips) {
    if (!streamBytes->empty()) (*streamBytes)[at % streamBytes->size()] ^= mask;
  }
  *tocBytes = WriteToc(toc);
  AppendCrc(tocBytes, repair & kRepairTocCrc ? lzma_crc32(tocBytes->data(), tocBytes->size(), 0)
                                             : builtTocCrc);
  for (const auto& [at, mask] : late.tocFlips) (*tocBytes)[at % tocBytes->size()] ^= mask;
}

void WriteForSolidFuzz(const Bytes& toc, const Bytes& stream) {
  const char* path = std::getenv("QUILL_FUZZ_PACKAGE");
  std::FILE* out = path ? std::fopen(path, "wb") : nullptr;
  if (!out) return;
  std::uint8_t length[4];
  WriteLe32(length, static_cast<std::uint32_t>(toc.size()));
  std::fwrite(length, 1, 4, out);
  std::fwrite(toc.data(), 1, toc.size(), out);
  std::fwrite(stream.data(), 1, stream.size(), out);
  std::fclose(out);
}

// --- the readers ---------------------------------------------------------------------------------

SolidLimits Limits() {
  SolidLimits limits;
  limits.threads = 2;
  limits.memlimitThreading = 16u << 20;
  limits.memoryBound = kMemoryBound;
  return limits;
}

// What became of each file in one reader's run; checks each against the table as it is written,
// and refuses a name as the launcher does.
struct RecordingSink {
  std::size_t next;  // the table position of the next file begun
  std::vector<char>* whole;
  std::size_t current = 0;
  bool begun = false;
  std::uint64_t size = 0, written = 0;
  std::uint32_t crc = 0, expected = 0;
  bool Begin(const SolidFile& file) {
    current = next++;
    begun = true;
    size = file.size;
    expected = file.crc;
    written = 0;
    crc = 0;
    return LauncherTakesName(SolidFileName(file));
  }
  bool Write(const std::uint8_t* data, std::size_t n) {
    Check(written + n <= size, "more bytes than the file's size");
    written += n;
    crc = lzma_crc32(data, n, crc);
    return true;
  }
  // The launcher writes a copy from the file it repeats, read back and checked: whole when that
  // one came out whole (the table holds both to one size and CRC32).
  SolidOutcome Copy(const SolidFile& file, std::span<std::uint8_t>) {
    if (file.source >= whole->size() || !(*whole)[file.source]) return SolidOutcome::kCorrupt;
    written = size;
    crc = expected;
    return SolidOutcome::kComplete;
  }
  bool End() {
    Check(written == size && crc == expected, "a file taken for whole that is not");
    (*whole)[current] = 1;
    return true;
  }
  void Discard() { next = current; }  // the file may be begun again, read another way
  void Progress(std::uint64_t) {}
  void Idle() {}
};

// quillpack verify's judgement of the solid form: its names, then every file decoded.
struct Verdict {
  bool whole = false;
  bool namesRefused = false;
  std::u16string failedFile;  // when the decoding failed
};

Verdict Verify(const Bytes& toc, const Bytes& stream) {
  Verdict verdict;
  LoadedSolid loaded;
  loaded.toc = toc;
  loaded.stream = stream;
  loaded.opened = OpenSolidPackage(loaded.toc, loaded.stream, &loaded.package);
  std::vector<std::u16string> names;
  if (loaded.opened == SolidOutcome::kComplete) {
    ForEachSolidFile(loaded.package.toc, [&](const SolidFile& file) {
      names.push_back(SolidFileName(file));
      std::vector<std::u16string> components;
      std::string reason;
      verdict.namesRefused =
          verdict.namesRefused || !SplitEntryName(names.back(), &components, &reason);
      return true;
    });
  }
  verdict.namesRefused = verdict.namesRefused || !FindNameClashes(names).empty();
  const std::string why = VerifySolid(loaded, kMemoryBound, &verdict.failedFile);
  verdict.whole = why.empty() && !verdict.namesRefused;
  return verdict;
}

void CheckReaders(const Bytes& toc, const Bytes& stream, const lzma_allocator* allocator) {
  const Verdict verify = Verify(toc, stream);
  SolidPackage package;
  const SolidOutcome opened = OpenSolidPackage(toc, stream, &package, allocator);
  if (opened != SolidOutcome::kComplete) {
    Check(!verify.whole, "verify passes a package the launcher does not open");
    return;
  }
  std::vector<SolidFile> files;
  bool dependsOnSystem = false;
  ForEachSolidFile(package.toc, [&](const SolidFile& file) {
    files.push_back(file);
    dependsOnSystem = dependsOnSystem || DependsOnCodePage(SolidFileName(file));
    return true;
  });
  std::vector<std::uint8_t> buffer(4096);
  std::vector<char> whole(files.size());
  RecordingSink all{0, &whole};
  const SolidOutcome run = UnpackSolid(package, nullptr, Limits(), buffer, all, allocator);
  if (!dependsOnSystem) {
    Check(!verify.whole || run == SolidOutcome::kComplete,
          "verify passes a package the launcher fails to unpack");
    Check(verify.whole || verify.namesRefused || run != SolidOutcome::kComplete,
          "the launcher unpacks a package verify refuses");
  }
  if (run == SolidOutcome::kCorrupt && !verify.namesRefused) {
    Check(verify.failedFile == (all.begun ? SolidFileName(files[all.current]) : u""),
          "verify and the launcher name different files as damaged");
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::vector<char> alone(files.size());
    RecordingSink one{i, &alone};
    const SolidOutcome got = UnpackSolid(package, &files[i], Limits(), buffer, one, allocator);
    if (whole[i]) {
      Check(got == SolidOutcome::kComplete, "a file the whole run wrote whole fails alone");
    } else if (run == SolidOutcome::kCorrupt && all.begun && all.current == i) {
      Check(got != SolidOutcome::kComplete, "a file the whole run failed in comes out alone");
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  CappedHeap heap(kAllocationCap);
  const lzma_allocator allocator = CappedAllocator(&heap);
  Toc toc;
  Stream stream;
  if (BuildPackage(in, &allocator, &toc, &stream)) {
    const Bytes builtToc = WriteToc(toc);
    const Bytes builtIndex = IndexBody(RecordsOf(stream));
    LateEdits late;
    ApplyEdits(in, &allocator, &toc, &stream, &late);
    const auto repair = static_cast<std::uint8_t>(~in.ConsumeIntegral<std::uint8_t>());
    RepairBlocks(repair, &allocator, &stream);
    Bytes tocBytes, streamBytes;
    WritePackage(toc, stream, late, repair, lzma_crc32(builtIndex.data(), builtIndex.size(), 0),
                 lzma_crc32(builtToc.data(), builtToc.size(), 0), &tocBytes, &streamBytes);
    WriteForSolidFuzz(tocBytes, streamBytes);
    CheckReaders(tocBytes, streamBytes, &allocator);
  }
  Check(heap.live == 0, "liblzma memory not given back");
  return 0;
}
