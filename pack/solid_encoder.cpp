#include "pack/solid_encoder.h"

#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "pack/file_util.h"
#include "pack/interrupt.h"
#include "pe/byte_source.h"
#include "payload/entry_format.h"
#include "payload/solid_format.h"

namespace {
constexpr std::size_t kBuffer = 1 << 20;
// How long the threaded encoder may keep the caller waiting (for a block to be done) before it
// returns, so that an interruption is seen soon. Its output does not depend on it.
constexpr std::uint32_t kWaitMilliseconds = 200;

struct StreamOwner {
  lzma_stream stream = LZMA_STREAM_INIT;
  ~StreamOwner() { lzma_end(&stream); }
};

// The filter chain for a kind of file: its branch filter, if any, then LZMA2.
void ChainFor(CodeKind kind, lzma_options_lzma* lzma, lzma_filter (&chain)[3]) {
  int i = 0;
  if (kind == CodeKind::kX86) chain[i++] = {LZMA_FILTER_X86, nullptr};
  if (kind == CodeKind::kArm64) chain[i++] = {LZMA_FILTER_ARM64, nullptr};
  chain[i++] = {LZMA_FILTER_LZMA2, lzma};
  chain[i] = {LZMA_VLI_UNKNOWN, nullptr};
}

std::string ExtensionOf(const std::u16string& name) {
  const std::size_t dot = name.rfind(u'.');
  const std::size_t slash = name.rfind(u'\\');
  std::string ext;
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return ext;
  for (std::size_t i = dot + 1; i < name.size(); ++i) ext += static_cast<char>(name[i] & 0x7F);
  return ext;
}

// Runs the encoder with `action` until it has taken all input given (LZMA_RUN) or has finished
// (the barrier's or the stream's end), writing its output to `spool`.
bool Pump(lzma_stream* stream, lzma_action action, std::FILE* spool, std::vector<std::uint8_t>* out,
          std::uint64_t* written, std::string* error) {
  for (;;) {
    if (Interrupted()) {
      *error = "interrupted";
      return false;
    }
    stream->next_out = out->data();
    stream->avail_out = out->size();
    const lzma_ret ret = lzma_code(stream, action);
    const std::size_t n = out->size() - stream->avail_out;
    if (n && std::fwrite(out->data(), 1, n, spool) != n) {
      *error = "cannot write the spool file";
      return false;
    }
    *written += n;
    if (ret == LZMA_STREAM_END) return true;
    if (ret != LZMA_OK) {
      *error = ret == LZMA_MEM_ERROR ? "out of memory while encoding" : "encoding failed";
      return false;
    }
    if (action == LZMA_RUN && stream->avail_in == 0) return true;
  }
}

// Reads a whole file through `visit(data, size)` in chunks; false, with `error`, when it cannot.
template <typename Visit>
bool ReadChunks(const SourceFile& file, std::vector<std::uint8_t>* buffer, std::string* error,
                Visit visit) {
  std::unique_ptr<std::FILE, FileCloser> input(OpenFile(PathFromUtf8(file.path), "rb"));
  if (!input) {
    *error = file.path + ": cannot open it: " + std::strerror(errno);
    return false;
  }
  for (;;) {
    const std::size_t n = std::fread(buffer->data(), 1, buffer->size(), input.get());
    if (n < buffer->size() && std::ferror(input.get())) {
      *error = file.path + ": cannot read it: " + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (!visit(buffer->data(), n)) return true;
  }
}

// Whether two files of one size hold the same bytes.
bool SameBytes(const SourceFile& a, const SourceFile& b, bool* same, std::string* error) {
  std::unique_ptr<std::FILE, FileCloser> other(OpenFile(PathFromUtf8(b.path), "rb"));
  if (!other) {
    *error = b.path + ": cannot open it: " + std::strerror(errno);
    return false;
  }
  std::vector<std::uint8_t> mine(kBuffer), theirs(kBuffer);
  *same = true;
  return ReadChunks(a, &mine, error, [&](const std::uint8_t* data, std::size_t n) {
    *same = std::fread(theirs.data(), 1, n, other.get()) == n &&
            std::memcmp(data, theirs.data(), n) == 0;
    return *same;
  });
}

// The stream's record of a file: its size, CRC32 and name, and for a copy the position of the
// file it repeats.
void AppendRecord(std::uint64_t size, std::uint32_t crc, const std::u16string& name,
                  std::uint32_t source, std::vector<std::uint8_t>* toc) {
  std::uint8_t record[kSolidRecordHeaderSize];
  WriteLe64(record, size);
  WriteLe32(record + 8, crc);
  const std::size_t length = name.size() | (source != kSolidNoSource ? kSolidCopyFlag : 0);
  record[12] = static_cast<std::uint8_t>(length);
  record[13] = static_cast<std::uint8_t>(length >> 8);
  toc->insert(toc->end(), record, record + sizeof record);
  for (const char16_t c : name) {
    toc->push_back(static_cast<std::uint8_t>(c));
    toc->push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (source == kSolidNoSource) return;
  std::uint8_t position[kSolidCopySourceSize];
  WriteLe32(position, source);
  toc->insert(toc->end(), position, position + sizeof position);
}
}  // namespace

bool FindCopies(const std::vector<SourceFile>& files, const std::vector<std::size_t>& order,
                std::vector<std::size_t>* copyOf, std::string* error) {
  copyOf->assign(files.size(), kNotACopy);
  // Only files that share their size with another are read; an empty file is not worth a copy's
  // record.
  std::map<std::uint64_t, std::size_t> sizes;
  for (const SourceFile& file : files) ++sizes[file.size];
  std::map<std::pair<std::uint64_t, std::uint32_t>, std::vector<std::size_t>> originals;
  std::vector<std::uint8_t> buffer(kBuffer);
  for (const std::size_t i : order) {
    if (files[i].size == 0 || sizes[files[i].size] < 2) continue;
    std::uint32_t crc = 0;
    if (!ReadChunks(files[i], &buffer, error, [&crc](const std::uint8_t* data, std::size_t n) {
          crc = lzma_crc32(data, n, crc);
          return true;
        })) {
      return false;
    }
    // The CRC32 only points to candidates: a copy is never taken for one without its bytes.
    std::vector<std::size_t>& same = originals[{files[i].size, crc}];
    for (const std::size_t original : same) {
      bool equal = false;
      if (!SameBytes(files[original], files[i], &equal, error)) return false;
      if (equal) {
        (*copyOf)[i] = original;
        break;
      }
    }
    if ((*copyOf)[i] == kNotACopy) same.push_back(i);
  }
  return true;
}

CodeKind CodeKindOf(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(OpenFile(PathFromUtf8(path), "rb"));
  std::uint8_t dos[64];
  if (!f || std::fread(dos, 1, sizeof dos, f.get()) != sizeof dos || dos[0] != 'M' ||
      dos[1] != 'Z') {
    return CodeKind::kOther;
  }
  std::uint8_t pe[6];
  if (!SeekFile(f.get(), ReadLe32(dos + 0x3C)) || std::fread(pe, 1, sizeof pe, f.get()) != 6 ||
      pe[0] != 'P' || pe[1] != 'E' || pe[2] || pe[3]) {
    return CodeKind::kOther;
  }
  switch (pe[4] | pe[5] << 8) {
    case 0x014C:  // i386
    case 0x8664:  // AMD64: the x86 filter handles both
      return CodeKind::kX86;
    case 0xAA64:
      return CodeKind::kArm64;
    default:
      return CodeKind::kOther;
  }
}

std::vector<std::size_t> SolidOrder(const std::vector<SourceFile>& files,
                                    const std::vector<std::u16string>& names,
                                    const std::vector<CodeKind>& kinds) {
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto rank = [&kinds](std::size_t i) {
    return kinds[i] == CodeKind::kX86 ? 0 : kinds[i] == CodeKind::kArm64 ? 1 : 2;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    const std::string ea = ExtensionOf(names[a]), eb = ExtensionOf(names[b]);
    if (ea != eb) return ea < eb;
    // Program files by size: on real ones a few percent smaller than by name (docs/performance.md).
    if (rank(a) != 2 && files[a].size != files[b].size) return files[a].size < files[b].size;
    return names[a] < names[b];
  });
  return order;
}

namespace {
// The threaded encoder, started with the chain of `kind`, the first kind of file in the stream.
bool StartEncoder(const SolidEncoding& encoding, unsigned jobs, CodeKind kind,
                  lzma_options_lzma* lzma, lzma_filter (&chain)[3], lzma_stream* stream,
                  std::string* error) {
  if (!LzmaOptions(encoding.lzma, lzma, error)) return false;
  ChainFor(kind, lzma, chain);
  lzma_mt mt = {};
  mt.threads = jobs ? jobs : 1;
  mt.block_size = encoding.blockSize;
  mt.filters = chain;
  mt.check = LZMA_CHECK_CRC32;
  mt.timeout = kWaitMilliseconds;
  const lzma_ret started = lzma_stream_encoder_mt(stream, &mt);
  if (started != LZMA_OK) {
    *error = started == LZMA_MEM_ERROR ? "out of memory for the encoder"
                                       : "the encoder refused the settings";
    return false;
  }
  return true;
}

// Feeds `file` whole to the encoder through `in`, writing what comes out to `spool`; `size` and
// `crc` receive what was read.
bool EncodeFile(const SourceFile& file, lzma_stream* stream, std::FILE* spool,
                std::vector<std::uint8_t>* in, std::vector<std::uint8_t>* out,
                const std::function<void(std::size_t)>& progress, std::uint64_t* written,
                std::uint64_t* size, std::uint32_t* crc, std::string* error) {
  *size = 0;
  *crc = 0;
  bool pumped = true;
  if (!ReadChunks(file, in, error,
                  [&](const std::uint8_t* data, std::size_t n) {
                    *size += n;
                    *crc = lzma_crc32(data, n, *crc);
                    stream->next_in = data;
                    stream->avail_in = n;
                    pumped = Pump(stream, LZMA_RUN, spool, out, written, error);
                    if (pumped && progress) progress(n);
                    return pumped;
                  }) ||
      !pumped) {
    return false;
  }
  if (*size != file.size) {
    *error = file.path + ": it changed while it was packed";
    return false;
  }
  return true;
}

// The copies after the stream's files, in the order of the files they repeat (`position` in the
// stream, with their `crcs`); how many there are.
std::size_t AppendCopies(const std::vector<SourceFile>& files,
                         const std::vector<std::u16string>& names,
                         const std::vector<std::size_t>& order,
                         const std::vector<std::size_t>& copyOf,
                         const std::vector<std::uint32_t>& position,
                         const std::vector<std::uint32_t>& crcs, std::vector<std::uint8_t>* toc) {
  std::vector<std::size_t> copies;
  for (const std::size_t i : order) {
    if (copyOf[i] != kNotACopy) copies.push_back(i);
  }
  std::stable_sort(copies.begin(), copies.end(), [&](std::size_t a, std::size_t b) {
    return position[copyOf[a]] < position[copyOf[b]];
  });
  for (const std::size_t i : copies) {
    const std::size_t source = copyOf[i];
    AppendRecord(files[source].size, crcs[source], names[i], position[source], toc);
  }
  return copies.size();
}

// The table's header, in front of its `files` records of `total` bytes, and its CRC32 at the end.
void FinishToc(std::size_t files, std::uint64_t total, bool copies,
               std::vector<std::uint8_t>* toc) {
  WriteLe32(toc->data(), kSolidTocMagic);
  WriteLe32(toc->data() + 4, copies ? kSolidTocVersionCopies : kSolidTocVersion);
  WriteLe32(toc->data() + 8, static_cast<std::uint32_t>(files));
  WriteLe64(toc->data() + 12, total);
  std::uint8_t crc[4];
  WriteLe32(crc, lzma_crc32(toc->data(), toc->size(), 0));
  toc->insert(toc->end(), crc, crc + 4);
}
}  // namespace

bool EncodeSolid(const std::vector<SourceFile>& files, const std::vector<std::u16string>& names,
                 const std::vector<CodeKind>& kinds, const std::vector<std::size_t>& order,
                 const SolidEncoding& encoding, unsigned jobs, std::FILE* spool,
                 const std::function<void(std::size_t)>& progress, SolidPacked* packed,
                 std::string* error) {
  std::vector<std::size_t> copyOf;
  if (!FindCopies(files, order, &copyOf, error)) return false;
  lzma_options_lzma lzma;
  CodeKind current = order.empty() ? CodeKind::kOther : kinds[order.front()];
  lzma_filter chain[3];
  StreamOwner owner;
  lzma_stream* stream = &owner.stream;
  if (!StartEncoder(encoding, jobs, current, &lzma, chain, stream, error)) return false;
  std::vector<std::uint8_t> in(kBuffer), out(kBuffer);
  std::vector<std::uint8_t>& toc = packed->toc;
  toc.assign(kSolidTocHeaderSize, 0);
  std::uint64_t total = 0;
  // Where each file of the stream stands in the table, and its CRC32, for the copies of it.
  std::vector<std::uint32_t> position(files.size(), kSolidNoSource), crcs(files.size(), 0);
  std::uint32_t inStream = 0;
  for (const std::size_t i : order) {
    if (copyOf[i] != kNotACopy) {
      if (progress) progress(static_cast<std::size_t>(files[i].size));
      continue;
    }
    // A change of kind ends the block there, and the next one gets its own chain.
    if (kinds[i] != current) {
      current = kinds[i];
      ChainFor(current, &lzma, chain);
      if (!Pump(stream, LZMA_FULL_BARRIER, spool, &out, &packed->streamSize, error)) return false;
      if (lzma_filters_update(stream, chain) != LZMA_OK) {
        *error = "the encoder refused the filter chain";
        return false;
      }
    }
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    if (!EncodeFile(files[i], stream, spool, &in, &out, progress, &packed->streamSize, &size, &crc,
                    error)) {
      return false;
    }
    total += size;
    position[i] = inStream++;
    crcs[i] = crc;
    AppendRecord(size, crc, names[i], kSolidNoSource, &toc);
  }
  if (!Pump(stream, LZMA_FINISH, spool, &out, &packed->streamSize, error)) return false;
  packed->copies = AppendCopies(files, names, order, copyOf, position, crcs, &toc);
  FinishToc(order.size(), total, packed->copies != 0, &toc);
  return true;
}
