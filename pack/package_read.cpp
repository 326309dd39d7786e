#include "pack/package_read.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include "pack/entry_names.h"
#include "pack/file_util.h"
#include "pack/solid_read.h"
#include "payload/entry_decoder.h"
#include "pe/utf16.h"

namespace fs = std::filesystem;

namespace {
// Opens the installer: its entries, its solid form read and opened when it has one, and what the
// traces of its payload come to (`shape`). An image without any is no installer: false, said.
bool Open(const std::string& installer, FileSource* source, std::vector<PackageEntry>* entries,
          LoadedSolid* solid, bool* hasSolid, PayloadShape* shape, PeArch* arch = nullptr) {
  std::string error;
  SolidLocation where;
  std::size_t records = 0;
  if (!source->Open(installer, &error) ||
      !ReadPackage(*source, entries, &error, arch, &where, &records) ||
      (where.Present() && !LoadSolid(*source, where, solid, &error))) {
    std::fprintf(stderr, "quillpack: %s: %s\n", installer.c_str(), error.c_str());
    return false;
  }
  *hasSolid = where.Present();
  *shape = JudgePayload(TracesOf(*entries, records, where));
  if (*shape == PayloadShape::kNone) {
    std::fprintf(stderr,
                 "quillpack: %s: not an installer: it holds no package (no payload entries, no "
                 "solid form, no checksum records)\n",
                 installer.c_str());
    return false;
  }
  return true;
}

// Why traces of a payload make the package damaged; null when they do not.
const char* DamageOf(PayloadShape shape) {
  switch (shape) {
    case PayloadShape::kLooseRecords:
      return "its checksum records do not pair with its entries one for one (an entry without "
             "its record, or a record that names no entry)";
    case PayloadShape::kSolidPartMissing:
      return "its solid form lacks one of its two parts (FILES and STREAM)";
    case PayloadShape::kNone:
    case PayloadShape::kWhole:
    case PayloadShape::kUnchecked:
      break;
  }
  return nullptr;
}

// The files of the solid form, when it opened: each with its name.
std::vector<std::pair<std::u16string, SolidFile>> SolidFiles(const LoadedSolid& solid) {
  std::vector<std::pair<std::u16string, SolidFile>> files;
  if (solid.opened != SolidOutcome::kComplete) return files;
  ForEachSolidFile(solid.package.toc, [&files](const SolidFile& file) {
    files.emplace_back(SolidFileName(file), file);
    return true;
  });
  return files;
}

bool LoadEntry(const ByteSource& source, const PackageEntry& entry,
               std::vector<std::uint8_t>* bytes) {
  bytes->resize(entry.size);
  return source.Read(entry.fileOffset, *bytes);
}

double Ratio(std::uint64_t stored, std::uint64_t unpacked) {
  return unpacked ? 100.0 * static_cast<double>(stored) / static_cast<double>(unpacked) : 0.0;
}

void Problem(std::vector<EntryFinding>* findings, std::string text) {
  findings->push_back({true, std::move(text)});
}

void Warning(std::vector<EntryFinding>* findings, std::string text) {
  findings->push_back({false, std::move(text)});
}

// What the launcher makes of the entry's name, and of its being stored in several languages.
void CheckEntryName(const PackageEntry& entry, std::vector<EntryFinding>* findings) {
  if (!entry.name.isName) {
    Problem(findings, "it has a numeric id, not a name: the launcher cannot name a file after it");
  } else {
    std::vector<std::u16string> components;
    std::string reason;
    if (!SplitEntryName(entry.name.name, &components, &reason)) {
      Problem(findings, "its name cannot be extracted safely: " + reason);
    }
    for (char16_t c : entry.name.name) {
      if (c > 0x7E) {
        Warning(findings,
                "its name holds characters outside printable ASCII: the launcher gets "
                "it right only on systems whose ANSI code page holds them");
        break;
      }
    }
  }
  if (entry.languages > 1) {
    Warning(findings, "it is stored in " + std::to_string(entry.languages) +
                          " languages; the launcher extracts only one of them");
  }
}

// What the launcher's own decoder makes of the entry's data, checked against its checksum record
// and held to its decoder memory bound as the launcher does.
void CheckEntryData(const PackageEntry& entry, const std::vector<std::uint8_t>& bytes,
                    std::uint64_t memoryBound, std::vector<EntryFinding>* findings) {
  if (entry.checksumDamaged) {
    Problem(findings,
            "its checksum record is damaged: the launcher reports the package damaged "
            "and starts nothing");
    return;
  }
  EntryHeader header;
  const EntryOutcome outcome = DecodeEntry(
      std::span<const std::uint8_t>(bytes), entry.hasChecksum ? &entry.checksum : nullptr, &header,
      [](const std::uint8_t*, std::size_t) { return true; }, [](std::uint32_t) {}, nullptr,
      memoryBound);
  switch (outcome) {
    case EntryOutcome::kComplete:
    case EntryOutcome::kWriteFailed:
      break;
    case EntryOutcome::kBadProperties:
      Problem(findings, "its properties byte " + std::to_string(entry.header.properties) +
                            " is 225 or more: the launcher reports the package damaged and "
                            "starts nothing");
      break;
    case EntryOutcome::kOutOfMemory:
      if (EntryDecoderMemory(header) > memoryBound) {
        Problem(findings, "its decoder needs " + std::to_string(EntryDecoderMemory(header) >> 20) +
                              " MiB (a dictionary of " + std::to_string(header.dictionarySize) +
                              " bytes), more than the x86 launcher takes on (" +
                              std::to_string(memoryBound >> 20) +
                              " MiB): it reports \"out of memory\" and starts nothing");
        break;
      }
      Problem(findings, "the decoder could not get memory for its dictionary of " +
                            std::to_string(entry.header.dictionarySize) +
                            " bytes: the launcher reports \"out of memory\" and starts nothing");
      break;
    case EntryOutcome::kCorrupt:
      Problem(findings,
              std::string("it is damaged (") +
                  (entry.hasChecksum ? "it does not match its checksum record, or " : "") +
                  "it does not decode to exactly its size: a bad length, settings the decoder "
                  "refuses, or corrupt data): the launcher reports the package damaged and "
                  "starts nothing");
      break;
  }
}

// The names `extract` is asked for, as entry names (upper case, backslashes). False, with the
// message printed, for one that cannot be an entry's.
bool WantedNames(const std::vector<std::string>& wanted, std::set<std::u16string>* want) {
  for (const std::string& w : wanted) {
    std::u16string name;
    std::string reason;
    if (!MakeEntryName(w, NameRules{true}, &name, &reason)) {
      std::fprintf(stderr, "quillpack: %s: not an entry name: %s\n", w.c_str(), reason.c_str());
      return false;
    }
    want->insert(name);
  }
  return true;
}

// Decodes entry `e` into its file below `root`, naming the file unless `quiet`. False, with the
// message printed, when the entry is not extracted whole.
bool ExtractEntry(const ByteSource& source, const PackageEntry& e, const fs::path& root, bool quiet,
                  std::vector<std::uint8_t>* bytes) {
  const std::string label = KeyText(e.name);
  fs::path target;
  std::string why;
  std::unique_ptr<std::FILE, FileCloser> out(OpenExtractTarget(root, e.name.name, &target, &why));
  if (!out || !LoadEntry(source, e, bytes)) {
    std::fprintf(stderr, "quillpack: entry %s: %s\n", label.c_str(),
                 out ? "its data cannot be read" : why.c_str());
    return false;
  }
  std::error_code ec;
  EntryHeader header;
  const EntryOutcome outcome = e.checksumDamaged
                                   ? EntryOutcome::kCorrupt
                                   : DecodeEntry(
                                         std::span<const std::uint8_t>(*bytes),
                                         e.hasChecksum ? &e.checksum : nullptr, &header,
                                         [&](const std::uint8_t* data, std::size_t n) {
                                           return std::fwrite(data, 1, n, out.get()) == n;
                                         },
                                         [](std::uint32_t) {});
  const bool closed = std::fclose(out.release()) == 0;
  if (outcome != EntryOutcome::kComplete || !closed) {
    // As the launcher does: nothing damaged or cut short is left looking whole.
    fs::remove(target, ec);
    std::fprintf(stderr, "quillpack: entry %s: %s\n", label.c_str(),
                 outcome == EntryOutcome::kWriteFailed || !closed ? "write failed"
                                                                  : "damaged, not extracted");
    return false;
  }
  if (!quiet) std::printf("%s\n", PathToUtf8(target).c_str());
  return true;
}
}  // namespace

bool IsPayloadType(const ResourceKey& type) {
  return type.isName && CompareResourceKeys(type, NamedKey(kPayloadType)) == 0;
}

std::FILE* OpenExtractTarget(const fs::path& root, std::u16string_view name, fs::path* target,
                             std::string* why) {
  std::vector<std::u16string> components;
  std::string reason;
  if (!SplitEntryName(name, &components, &reason)) {
    *why = "not extracted: " + reason;
    return nullptr;
  }
  // Each level is looked at before anything is made below it: a link, which could lead outside
  // `root`, is never written through, in the way or in the target's place.
  *target = root;
  std::error_code ec;
  fs::create_directories(root, ec);  // the directory asked for, as the user named it
  for (std::size_t i = 0; i < components.size(); ++i) {
    *target /= PathFromUtf8(Utf16ToUtf8(components[i]));
    if (IsLink(*target)) {
      *why = "not extracted: a symbolic link is in its way";
      return nullptr;
    }
    if (i + 1 < components.size()) fs::create_directory(*target, ec);
  }
  // A file there already goes first, so that one with other hard links is not written through.
  fs::remove(*target, ec);
  std::FILE* out = OpenFile(*target, "wb");
  if (!out) *why = "cannot write " + PathToUtf8(*target);
  return out;
}

bool IsChecksumType(const ResourceKey& type) {
  return type.isName && CompareResourceKeys(type, NamedKey(kChecksumType)) == 0;
}

bool IsSolidType(const ResourceKey& type) {
  return type.isName && CompareResourceKeys(type, NamedKey(kSolidType)) == 0;
}

namespace {
// Gives each named entry its checksum record, looked up by name as the launcher does (any
// language), and counts the records' names.
bool AttachChecksums(const ByteSource& source, const PeImage& image,
                     std::vector<PackageEntry>* entries, std::size_t* records, std::string* error) {
  *records = 0;
  const ResourceItem* last = nullptr;
  for (const ResourceItem& item : image.resources) {
    if (!IsChecksumType(item.type)) continue;
    // The items come name by name, each name's languages together.
    if (!last || CompareResourceKeys(last->name, item.name) != 0) ++*records;
    last = &item;
    for (PackageEntry& e : *entries) {
      if (!e.name.isName || e.hasChecksum || CompareResourceKeys(e.name, item.name) != 0) continue;
      e.hasChecksum = true;
      std::uint8_t record[kChecksumRecordSize];
      if (item.size != sizeof record) {
        e.checksumDamaged = true;
      } else if (!source.Read(item.fileOffset, record)) {
        *error = "the checksum record of " + KeyText(item.name) + " lies outside the file";
        return false;
      } else {
        ReadEntryChecksum(record, &e.checksum);
      }
    }
  }
  return true;
}
}  // namespace

bool ReadPackage(const ByteSource& source, std::vector<PackageEntry>* entries, std::string* error,
                 PeArch* arch, SolidLocation* solid, std::size_t* checksumRecords) {
  PeImage image;
  if (!ReadPeImage(source, &image, error)) return false;
  if (arch) *arch = image.arch;
  if (solid) *solid = FindSolid(image);
  entries->clear();
  for (const ResourceItem& item : image.resources) {
    if (!IsPayloadType(item.type)) continue;
    // One entry per name: the enumeration visits names, and a lookup by name finds one language.
    if (!entries->empty() && CompareResourceKeys(entries->back().name, item.name) == 0) {
      ++entries->back().languages;
      continue;
    }
    PackageEntry e;
    e.name = item.name;
    e.language = item.language;
    e.size = item.size;
    e.fileOffset = item.fileOffset;
    std::uint8_t head[kEntryHeaderSize] = {};
    const std::size_t present = std::min<std::size_t>(item.size, kEntryHeaderSize);
    if (!source.Read(item.fileOffset, std::span<std::uint8_t>(head, present))) {
      *error = "entry " + KeyText(item.name) + " lies outside the file";
      return false;
    }
    e.headerBytes = ReadEntryHeader(std::span<const std::uint8_t>(head, present), &e.header);
    entries->push_back(std::move(e));
  }
  std::size_t records = 0;
  if (!AttachChecksums(source, image, entries, &records, error)) return false;
  if (checksumRecords) *checksumRecords = records;
  return true;
}

PayloadTraces TracesOf(const std::vector<PackageEntry>& entries, std::size_t checksumRecords,
                       const SolidLocation& solid) {
  PayloadTraces traces;
  for (const PackageEntry& e : entries) {
    if (!e.name.isName) continue;  // the launcher passes over a numbered one
    ++traces.entries;
    if (e.hasChecksum) ++traces.entriesWithRecord;
  }
  traces.records = checksumRecords;
  traces.solidToc = solid.hasToc;
  traces.solidStream = solid.hasStream;
  return traces;
}

std::vector<EntryFinding> CheckEntry(const PackageEntry& entry,
                                     const std::vector<std::uint8_t>& bytes,
                                     std::uint64_t memoryBound) {
  std::vector<EntryFinding> findings;
  CheckEntryName(entry, &findings);
  CheckEntryData(entry, bytes, memoryBound, &findings);
  return findings;
}

namespace {
// How an entry keeps its file, as `list` names it.
const char* MethodName(const PackageEntry& e) {
  if (e.headerBytes < kStreamLengthFieldSize + 1) return "-";
  if (IsStoredHeader(e.header)) return "stored";
  return e.header.properties < kPropertiesLimit ? "lzma" : "-";
}
}  // namespace

int RunList(const std::string& installer) {
  FileSource source;
  std::vector<PackageEntry> entries;
  LoadedSolid solid;
  bool hasSolid = false;
  PayloadShape shape;
  PeArch arch;
  if (!Open(installer, &source, &entries, &solid, &hasSolid, &shape, &arch)) return 1;
  // The method comes last, so that the columns before it stay where scripts expect them.
  std::printf("%-40s %12s %12s %7s %s\n", "NAME", "PACKED", "UNPACKED", "RATIO", "METHOD");
  std::uint64_t packed = 0, unpacked = 0;
  std::size_t stored = 0;
  for (const PackageEntry& e : entries) {
    const std::uint32_t size = static_cast<std::uint32_t>(e.header.outputSize);
    std::printf("%-40s %12u %12u %6.1f%% %s\n", KeyText(e.name).c_str(), e.size, size,
                Ratio(e.size, size), MethodName(e));
    packed += e.size;
    unpacked += size;
    if (IsStoredHeader(e.header)) ++stored;
  }
  // The solid form's files in the stream's order, each with the block it begins in; its blocks
  // after the summary.
  const auto files = SolidFiles(solid);
  std::vector<SolidBlockInfo> blocks;
  if (solid.opened == SolidOutcome::kComplete) blocks = DescribeBlocks(solid);
  for (const auto& [name, file] : files) {
    SolidBlock block = {};
    const bool located = file.size && solid.package.index.Locate(file.offset, &block);
    // A copy is stored once, as the file it repeats.
    const std::string where = file.IsCopy()
                                  ? "copy of " + Utf16ToUtf8(SolidFileName(file.sourceName))
                              : located ? "block " + std::to_string(block.number)
                                        : "block -";
    std::printf("%-40s %12s %12llu %7s solid, %s\n", Utf16ToUtf8(name).c_str(), "-",
                static_cast<unsigned long long>(file.size), "-", where.c_str());
    unpacked += file.size;
  }
  packed += solid.toc.size() + solid.stream.size();
  std::string summary = std::to_string(stored) + " stored";
  if (hasSolid) {
    summary += ", " + std::to_string(files.size()) + " solid in " + std::to_string(blocks.size()) +
               " block" + (blocks.size() == 1 ? "" : "s");
  }
  std::printf(
      "%-40s %12llu %12llu %6.1f%% %s\n",
      (std::to_string(entries.size() + files.size()) + " entries, " + ArchName(arch) + " launcher")
          .c_str(),
      static_cast<unsigned long long>(packed), static_cast<unsigned long long>(unpacked),
      Ratio(packed, unpacked), summary.c_str());
  if (IsDamaged(shape) || (hasSolid && solid.opened != SolidOutcome::kComplete)) {
    std::printf("the package is damaged: quillpack verify says more\n");
  }
  if (!blocks.empty()) {
    std::printf("%-8s %12s %12s %12s %7s %s\n", "BLOCK", "OFFSET", "PACKED", "UNPACKED", "RATIO",
                "FILTERS");
    for (const SolidBlockInfo& b : blocks) {
      std::printf("%-8llu %12llu %12llu %12llu %6.1f%% %s\n",
                  static_cast<unsigned long long>(b.block.number),
                  static_cast<unsigned long long>(b.block.decodedOffset),
                  static_cast<unsigned long long>(b.block.streamSize),
                  static_cast<unsigned long long>(b.block.decodedSize),
                  Ratio(b.block.streamSize, b.block.decodedSize), b.filters.c_str());
    }
  }
  return 0;
}

namespace {
// Checks every entry as the launcher would meet it, its decoder held to `memoryBound`; prints each
// finding and collects the entries' names. Answers how many entries have a problem.
std::size_t VerifyEntries(const std::string& installer, const FileSource& source,
                          const std::vector<PackageEntry>& entries, std::uint64_t memoryBound,
                          std::vector<std::u16string>* names) {
  std::size_t bad = 0;
  std::vector<std::uint8_t> bytes;
  for (const PackageEntry& e : entries) {
    if (e.name.isName) names->push_back(e.name.name);
    std::vector<EntryFinding> findings;
    if (!LoadEntry(source, e, &bytes)) {
      findings.push_back({true, "its data cannot be read"});
    } else {
      findings = CheckEntry(e, bytes, memoryBound);
    }
    bool entryBad = false;
    for (const EntryFinding& f : findings) {
      std::fprintf(stderr, "quillpack: %s: %sentry %s: %s\n", installer.c_str(),
                   f.problem ? "" : "warning: ", KeyText(e.name).c_str(), f.text.c_str());
      entryBad = entryBad || f.problem;
    }
    if (entryBad) ++bad;
  }
  return bad;
}

// The solid form: every name as the launcher would refuse it, then every file decoded and checked
// as the launcher does. Collects the files' names; answers how many problems it printed.
std::size_t VerifySolidFiles(const std::string& installer, const LoadedSolid& solid,
                             std::uint64_t memoryBound, std::vector<std::u16string>* names) {
  std::size_t bad = 0;
  for (const auto& [name, file] : SolidFiles(solid)) {
    names->push_back(name);
    std::vector<std::u16string> components;
    std::string reason;
    if (!SplitEntryName(name, &components, &reason)) {
      std::fprintf(stderr, "quillpack: %s: file %s: its name cannot be extracted safely: %s\n",
                   installer.c_str(), Utf16ToUtf8(name).c_str(), reason.c_str());
      ++bad;
    }
  }
  std::u16string failed;
  const std::string why = VerifySolid(solid, memoryBound, &failed);
  if (!why.empty()) {
    std::fprintf(stderr,
                 "quillpack: %s: solid package%s: %s: the launcher reports the package "
                 "damaged and starts nothing\n",
                 installer.c_str(), failed.empty() ? "" : (", file " + Utf16ToUtf8(failed)).c_str(),
                 why.c_str());
    ++bad;
  }
  return bad;
}
}  // namespace

int RunVerify(const std::string& installer, bool quiet) {
  FileSource source;
  std::vector<PackageEntry> entries;
  LoadedSolid solid;
  bool hasSolid = false;
  PayloadShape shape;
  PeArch arch;
  if (!Open(installer, &source, &entries, &solid, &hasSolid, &shape, &arch)) return 1;
  // What the x86 launcher cannot allocate fails there, whatever this host could.
  const std::uint64_t bound = arch == PeArch::kX86 ? kX86DecoderMemoryBound : kNoDecoderMemoryBound;
  std::size_t bad = 0;
  if (const char* damage = DamageOf(shape)) {
    std::fprintf(stderr,
                 "quillpack: %s: %s: the launcher reports the package damaged and starts "
                 "nothing\n",
                 installer.c_str(), damage);
    ++bad;
  }
  std::vector<std::u16string> names;
  bad += VerifyEntries(installer, source, entries, bound, &names);
  if (hasSolid && shape != PayloadShape::kSolidPartMissing) {
    bad += VerifySolidFiles(installer, solid, bound, &names);
  }
  for (const NameClash& clash : FindNameClashes(names)) {
    std::fprintf(stderr, "quillpack: %s: entries %s and %s: %s\n", installer.c_str(),
                 Utf16ToUtf8(names[clash.first]).c_str(), Utf16ToUtf8(names[clash.second]).c_str(),
                 clash.reason.c_str());
    ++bad;
  }
  const std::size_t count = entries.size() + SolidFiles(solid).size();
  if (count == 0 && !bad) {
    std::fprintf(stderr, "quillpack: %s: no payload entries\n", installer.c_str());
    return 1;
  }
  if (bad) {
    std::fprintf(stderr, "quillpack: %s: %zu problem(s) in %zu entries\n", installer.c_str(), bad,
                 count);
    return 1;
  }
  // Only a package without any record is an older one; one with some is damaged (above).
  if (shape == PayloadShape::kUnchecked) {
    std::fprintf(stderr,
                 "quillpack: %s: warning: its %zu entries carry no checksum record (made by "
                 "another packer or an older quillpack): damage that still decodes goes "
                 "unnoticed in them\n",
                 installer.c_str(), entries.size());
  }
  if (!quiet) std::printf("%s: %zu entries, all whole\n", installer.c_str(), count);
  return 0;
}

int RunExtract(const std::string& installer, const std::string& directory,
               const std::vector<std::string>& wanted, bool quiet) {
  FileSource source;
  std::vector<PackageEntry> entries;
  LoadedSolid solid;
  bool hasSolid = false;
  PayloadShape shape;
  if (!Open(installer, &source, &entries, &solid, &hasSolid, &shape)) return 1;
  std::set<std::u16string> want;
  if (!WantedNames(wanted, &want)) return 2;
  // As the launcher does: of a damaged package no file comes out, not even one named.
  if (const char* damage = DamageOf(shape)) {
    std::fprintf(stderr, "quillpack: %s: damaged, nothing extracted: %s\n", installer.c_str(),
                 damage);
    return 1;
  }
  const fs::path root = PathFromUtf8(directory);
  int status = 0;
  std::set<std::u16string> found;
  std::vector<std::uint8_t> bytes;
  for (const PackageEntry& e : entries) {
    if (!e.name.isName) {
      if (want.empty()) {
        std::fprintf(stderr, "quillpack: entry %s: has no name, skipped\n",
                     KeyText(e.name).c_str());
      }
      status = want.empty() ? 1 : status;
      continue;
    }
    std::u16string upper = e.name.name;
    for (char16_t& c : upper) c = UpcaseUtf16(c);
    if (!want.empty() && !want.count(upper)) continue;
    found.insert(upper);
    if (!ExtractEntry(source, e, root, quiet, &bytes)) status = 1;
  }
  if (hasSolid) {
    std::vector<std::u16string> asked, met;
    for (const std::u16string& w : want) {
      if (!found.count(w)) asked.push_back(w);
    }
    if ((want.empty() || !asked.empty()) && !ExtractSolidFiles(solid, root, asked, quiet, &met)) {
      status = 1;
    }
    found.insert(met.begin(), met.end());
  }
  for (const std::u16string& w : want) {
    if (!found.count(w)) {
      std::fprintf(stderr, "quillpack: %s: no entry %s\n", installer.c_str(),
                   Utf16ToUtf8(w).c_str());
      status = 1;
    }
  }
  return status;
}
