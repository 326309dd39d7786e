#include "pack/solid_read.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "pack/file_util.h"
#include "pack/interrupt.h"
#include "pack/package_read.h"
#include "payload/package_check.h"
#include "pe/utf16.h"

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kChunk = 1 << 20;

bool IsSolidPart(const ResourceItem& item, std::u16string_view name) {
  return IsSolidType(item.type) && CompareResourceKeys(item.name, NamedKey(name)) == 0;
}

bool ReadItem(const ByteSource& source, const ResourceItem& item, std::vector<std::uint8_t>* bytes,
              std::string* error) {
  bytes->resize(item.size);
  if (source.Read(item.fileOffset, *bytes)) return true;
  *error = "the solid package's " + KeyText(item.name) + " lies outside the file";
  return false;
}

// The filters a block's header names, for `list`.
std::string FiltersOf(const LoadedSolid& solid, const SolidBlock& block) {
  const std::uint8_t* in = solid.stream.data() + block.streamOffset;
  lzma_filter filters[LZMA_FILTERS_MAX + 1] = {{LZMA_VLI_UNKNOWN, nullptr}};
  lzma_block header = {};
  header.version = 1;
  header.check = solid.package.index.Check();
  header.filters = filters;
  header.header_size = lzma_block_header_size_decode(in[0]);
  if (in[0] == 0 || header.header_size > block.streamSize ||
      lzma_block_header_decode(&header, nullptr, in) != LZMA_OK) {
    return "?";
  }
  std::string names;
  for (const lzma_filter* f = filters; f->id != LZMA_VLI_UNKNOWN; ++f) {
    if (!names.empty()) names += "+";
    names += f->id == LZMA_FILTER_X86     ? "x86"
             : f->id == LZMA_FILTER_ARM64 ? "arm64"
             : f->id == LZMA_FILTER_LZMA2 ? "lzma2"
                                          : "other";
  }
  lzma_filters_free(filters, nullptr);
  return names;
}

// Checks every file as it is decoded, and writes nothing.
struct CheckingSink {
  std::u16string name;  // of the file being checked
  bool Begin(const SolidFile& file) {
    name = SolidFileName(file);
    return true;
  }
  bool Write(const std::uint8_t*, std::size_t) { return true; }
  // A copy is as whole as the file it repeats: the table holds their sizes and CRC32s equal (and
  // the launcher checks the copy again as it reads it back).
  SolidOutcome Copy(const SolidFile&, std::span<std::uint8_t>) { return SolidOutcome::kComplete; }
  bool End() { return true; }
  void Discard() {}
  void Progress(std::uint64_t) {}
  void Idle() {}
};

// Hands the bytes of one file decoded alone to another sink's open file.
template <typename Sink>
struct ForwardingSink {
  Sink* to;
  bool Begin(const SolidFile&) { return true; }
  bool Write(const std::uint8_t* data, std::size_t size) { return to->Write(data, size); }
  SolidOutcome Copy(const SolidFile&, std::span<std::uint8_t>) { return SolidOutcome::kCorrupt; }
  bool End() { return true; }
  void Discard() {}
  void Progress(std::uint64_t) {}
  void Idle() {}
};

// Writes the files below `root` as the launcher's -u does; with `only`, those of its names alone
// (the others are decoded, checked and dropped). A file's own CRC32 passes before its block's
// check does: each waits under its temporary name until the whole decoding has passed (Place),
// so that no file of a damaged block replaces one of the user's.
struct ExtractingSink {
  const SolidPackage* package;
  fs::path root;
  bool quiet;
  const std::set<std::u16string>* only;
  bool skipped = false;  // the file being decoded is not one of `only`
  std::unique_ptr<ExtractTarget> target;
  // Closed, waiting for Place, with their names.
  std::vector<std::pair<std::u16string, std::unique_ptr<ExtractTarget>>> written;
  std::u16string name;
  std::string why;  // of the last refusal or failed replacement
  bool Begin(const SolidFile& file) {
    name = SolidFileName(file);
    why.clear();
    skipped = only && !only->count(name);
    if (skipped) return true;
    target = std::make_unique<ExtractTarget>();
    return OpenExtractTarget(root, name, target.get(), &why);
  }
  bool Write(const std::uint8_t* data, std::size_t size) {
    if (Interrupted()) {
      why = "interrupted";
      return false;
    }
    return skipped || std::fwrite(data, 1, size, target->out.get()) == size;
  }
  // A copy from the file it repeats as written here, or, when that one was not asked for, decoded
  // alone from its bytes in the stream.
  SolidOutcome Copy(const SolidFile& file, std::span<std::uint8_t> buffer) {
    if (skipped) return SolidOutcome::kComplete;
    const std::u16string source = SolidFileName(file.sourceName);
    const auto found = std::find_if(written.begin(), written.end(),
                                    [&source](const auto& entry) { return entry.first == source; });
    if (found == written.end()) {
      ForwardingSink<ExtractingSink> forward{this};
      return UnpackSolid(*package, &file, ToolLimits(), buffer, forward);
    }
    // Still under its temporary name: nothing is put in place before the whole decoding passed.
    std::unique_ptr<std::FILE, FileCloser> input(OpenFile(found->second->temporary, "rb"));
    if (!input) return SolidOutcome::kWriteFailed;
    return CopySolidFile(
        file, buffer,
        [&input](std::uint8_t* data, std::size_t size) {
          return std::fread(data, 1, size, input.get());
        },
        [this](const std::uint8_t* data, std::size_t size) { return Write(data, size); });
  }
  bool End() {
    if (skipped) return true;
    if (!CloseExtractTarget(target.get(), &why)) return false;
    written.emplace_back(name, std::move(target));
    return true;
  }
  void Discard() { target.reset(); }
  void Progress(std::uint64_t) {}
  void Idle() {}
  // Puts every file written in its target's place; the first that cannot be stops the rest,
  // which are removed with their temporary names.
  bool Place() {
    for (auto& [placed, file] : written) {
      if (!PlaceExtractTarget(file.get(), &why)) {
        name = placed;
        written.clear();
        return false;
      }
      if (!quiet) std::printf("%s\n", PathToUtf8(file->path).c_str());
    }
    written.clear();
    return true;
  }
};

const char* Describe(SolidOutcome outcome) {
  switch (outcome) {
    case SolidOutcome::kOutOfMemory:
      return "not enough memory to decode it";
    case SolidOutcome::kWriteFailed:
      return "write failed";
    case SolidOutcome::kComplete:
    case SolidOutcome::kCorrupt:
    case SolidOutcome::kRefused:
      break;
  }
  return "damaged: its table of contents, its stream or a file in it is not what it should be";
}

// Which two files of the table one directory cannot hold, and why.
std::string DescribeClash(const SolidPackage& package) {
  std::u16string first, second;
  std::uint32_t at = 0;
  ForEachSolidFile(package.toc, [&](const SolidFile& file) {
    if (at == package.clash.first) first = SolidFileName(file);
    if (at == package.clash.second) second = SolidFileName(file);
    ++at;
    return true;
  });
  return "files " + Utf16ToUtf8(first) + " and " + Utf16ToUtf8(second) + ": " +
         (package.clash.directory ? "one names a file, the other a directory of that name"
                                  : "the names are equal once upper-cased");
}
}  // namespace

SolidLocation FindSolid(const PeImage& image) {
  SolidLocation where;
  for (const ResourceItem& item : image.resources) {
    const auto take = [&where, &item](ResourceItem* part, bool* has) {
      if (*has) {
        where.severalLanguages = true;
      } else {
        *part = item;
        *has = true;
      }
    };
    if (IsSolidPart(item, kSolidTocType)) {
      take(&where.toc, &where.hasToc);
    } else if (IsSolidPart(item, kSolidStreamType)) {
      take(&where.stream, &where.hasStream);
    }
  }
  return where;
}

bool LoadSolid(const ByteSource& source, const SolidLocation& where, LoadedSolid* solid,
               std::string* error) {
  if (where.hasToc && !ReadItem(source, where.toc, &solid->toc, error)) return false;
  if (where.hasStream && !ReadItem(source, where.stream, &solid->stream, error)) return false;
  solid->severalLanguages = where.severalLanguages;
  solid->opened = where.hasToc && where.hasStream
                      ? OpenSolidPackage(solid->toc, solid->stream, &solid->package)
                      : SolidOutcome::kCorrupt;
  return true;
}

std::u16string SolidFileName(const SolidFile& file) { return SolidFileName(file.name); }

std::u16string SolidFileName(std::span<const std::uint8_t> bytes) {
  std::u16string name(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < name.size(); ++i) {
    name[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return name;
}

std::vector<SolidBlockInfo> DescribeBlocks(const LoadedSolid& solid) {
  std::vector<SolidBlockInfo> blocks;
  SolidBlock block;
  if (solid.package.index.DecodedSize() == 0 && solid.package.index.BlockCount() == 0) {
    return blocks;
  }
  for (bool more = solid.package.index.Locate(0, &block); more;
       more = solid.package.index.Next(&block)) {
    blocks.push_back({block, FiltersOf(solid, block)});
  }
  return blocks;
}

SolidLimits ToolLimits() {
  SolidLimits limits;
  limits.threads = std::max(1u, std::thread::hardware_concurrency());
  // Enough for a worker's buffers on every core with the default blocks, and within what a 32-bit
  // quillpack.exe can have.
  limits.memlimitThreading = std::uint64_t{512} << 20;
  return limits;
}

std::string VerifySolid(const LoadedSolid& solid, std::uint64_t memoryBound,
                        std::u16string* failedFile) {
  if (solid.opened != SolidOutcome::kComplete) {
    return solid.package.namesClash ? DescribeClash(solid.package) : Describe(solid.opened);
  }
  // Which one a launcher takes depends on its system's language; only one is checked here.
  if (solid.severalLanguages) return "its parts are stored in several languages";
  std::vector<std::uint8_t> buffer(kChunk);
  CheckingSink sink;
  SolidLimits limits = ToolLimits();
  limits.memoryBound = memoryBound;
  const SolidOutcome outcome = UnpackSolid(solid.package, nullptr, limits, buffer, sink);
  if (outcome == SolidOutcome::kComplete) return "";
  *failedFile = sink.name;
  // Nothing that decodes here is refused for want of memory but what the bound keeps out.
  if (outcome == SolidOutcome::kOutOfMemory && memoryBound != kNoDecoderMemoryBound) {
    return "the decoder of the block that holds it needs more memory than the x86 launcher takes "
           "on (" +
           std::to_string(memoryBound >> 20) + " MiB): it reports \"out of memory\"";
  }
  return Describe(outcome);
}

bool ExtractSolidFiles(const LoadedSolid& solid, const fs::path& root,
                       const std::vector<std::u16string>& wanted, bool quiet,
                       std::vector<std::u16string>* found) {
  if (solid.opened != SolidOutcome::kComplete) {
    std::fprintf(stderr, "quillpack: solid package: %s\n", Describe(solid.opened));
    return false;
  }
  std::vector<std::uint8_t> buffer(kChunk);
  const std::set<std::u16string> asked(wanted.begin(), wanted.end());
  ExtractingSink sink{
      &solid.package, root, quiet, wanted.empty() ? nullptr : &asked, false, {}, {}, {}, {}};
  bool ok = true;
  const auto report = [&](SolidOutcome outcome) {
    if (outcome == SolidOutcome::kComplete) return;
    ok = false;
    // A refusal, or a file that could not take its target's place, says why.
    std::fprintf(stderr, "quillpack: %s: %s\n", Utf16ToUtf8(sink.name).c_str(),
                 sink.why.empty() ? Describe(outcome) : sink.why.c_str());
  };
  SolidFile single = {};  // the last file asked for that the table holds
  ForEachSolidFile(solid.package.toc, [&](const SolidFile& file) {
    std::u16string name = SolidFileName(file);
    if (!wanted.empty() && !asked.count(name)) return true;
    single = file;
    found->push_back(std::move(name));
    return true;
  });
  if (!wanted.empty() && found->empty()) return true;
  // One file asked for comes from the blocks that hold it; more come from one pass over the
  // stream, since decoding each from its block's start would cost a block per file.
  const SolidOutcome outcome =
      UnpackSolid(solid.package, wanted.empty() || found->size() > 1 ? nullptr : &single,
                  ToolLimits(), buffer, sink);
  report(outcome);
  if (ok && !sink.Place()) {
    std::fprintf(stderr, "quillpack: %s: %s\n", Utf16ToUtf8(sink.name).c_str(), sink.why.c_str());
    ok = false;
  }
  return ok;
}
