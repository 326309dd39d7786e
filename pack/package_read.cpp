#include "pack/package_read.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>

#include "pack/entry_names.h"
#include "pack/file_util.h"
#include "pack/installer_report.h"
#include "pack/interrupt.h"
#include "pack/solid_read.h"
#include "payload/entry_decoder.h"
#include "pe/utf16.h"

namespace fs = std::filesystem;

namespace {
// An installer opened for reading: its entries, its solid form read and opened when it has one,
// and what the traces of its payload come to (`shape`).
struct Installer {
  FileSource source;
  PeImage image;
  std::vector<PackageEntry> entries;
  LoadedSolid solid;
  bool hasSolid = false;
  PayloadShape shape = PayloadShape::kNone;
};

// Opens `path`. An image without any trace of a payload is no installer: false, said.
bool Open(const std::string& path, Installer* installer) {
  std::string error;
  SolidLocation where;
  std::size_t records = 0;
  if (!installer->source.Open(path, &error) ||
      !ReadPackage(installer->source, &installer->entries, &error, nullptr, &where, &records,
                   &installer->image) ||
      (where.Present() && !LoadSolid(installer->source, where, &installer->solid, &error))) {
    std::fprintf(stderr, "quillpack: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  installer->hasSolid = where.Present();
  installer->shape = JudgePayload(TracesOf(installer->entries, records, where));
  if (installer->shape == PayloadShape::kNone) {
    std::fprintf(stderr,
                 "quillpack: %s: not an installer: it holds no package (no payload entries, no "
                 "solid form, no checksum records)\n",
                 path.c_str());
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

// The ratio column: stored bytes against unpacked ones, or "-" for an empty file, which has none.
std::string Ratio(std::uint64_t stored, std::uint64_t unpacked) {
  if (!unpacked) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * static_cast<double>(stored) / static_cast<double>(unpacked));
  return text;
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
  ExtractTarget target;
  std::string why;
  if (!OpenExtractTarget(root, e.name.name, &target, &why)) {
    std::fprintf(stderr, "quillpack: entry %s: %s\n", label.c_str(), why.c_str());
    return false;
  }
  if (!LoadEntry(source, e, bytes)) {
    std::fprintf(stderr, "quillpack: entry %s: its data cannot be read\n", label.c_str());
    return false;
  }
  EntryHeader header;
  const EntryOutcome outcome =
      e.checksumDamaged
          ? EntryOutcome::kCorrupt
          : DecodeEntry(
                std::span<const std::uint8_t>(*bytes), e.hasChecksum ? &e.checksum : nullptr,
                &header,
                [&](const std::uint8_t* data, std::size_t n) {
                  return !Interrupted() && std::fwrite(data, 1, n, target.out.get()) == n;
                },
                [](std::uint32_t) {});
  // As the launcher does: nothing damaged or cut short is left looking whole, and an earlier
  // file of that name stays as it was.
  if (outcome != EntryOutcome::kComplete) {
    std::fprintf(stderr, "quillpack: entry %s: %s\n", label.c_str(),
                 Interrupted()                           ? "interrupted"
                 : outcome == EntryOutcome::kWriteFailed ? "write failed"
                                                         : "damaged, not extracted");
    return false;
  }
  if (!FinishExtractTarget(&target, &why)) {
    std::fprintf(stderr, "quillpack: entry %s: %s\n", label.c_str(), why.c_str());
    return false;
  }
  if (!quiet) std::printf("%s\n", PathToUtf8(target.path).c_str());
  return true;
}
}  // namespace

bool IsPayloadType(const ResourceKey& type) {
  return type.isName && CompareResourceKeys(type, NamedKey(kPayloadType)) == 0;
}

ExtractTarget::~ExtractTarget() { DiscardExtractTarget(this); }

bool OpenExtractTarget(const fs::path& root, std::u16string_view name, ExtractTarget* target,
                       std::string* why) {
  DiscardExtractTarget(target);
  std::vector<std::u16string> components;
  std::string reason;
  if (!SplitEntryName(name, &components, &reason)) {
    *why = "not extracted: " + reason;
    return false;
  }
  // Each level is looked at before anything is made below it: a link, which could lead outside
  // `root`, is never written through, in the way or in the target's place.
  target->path = root;
  std::error_code ec;
  fs::create_directories(root, ec);  // the directory asked for, as the user named it
  for (std::size_t i = 0; i < components.size(); ++i) {
    target->path /= PathFromUtf8(Utf16ToUtf8(components[i]));
    if (IsLink(target->path)) {
      *why = "not extracted: a symbolic link is in its way";
      return false;
    }
    if (i + 1 < components.size()) fs::create_directory(target->path, ec);
  }
  // Beside the target, under a name nothing of the user's has: the next one is tried while
  // something stands at it.
  static const unsigned salt = std::random_device{}();
  static std::atomic<unsigned> counter = 0;
  for (int attempt = 0; attempt < 100 && !target->out; ++attempt) {
    target->temporary = target->path;
    target->temporary.replace_filename(".quillpack-" + std::to_string(salt) + "-" +
                                       std::to_string(counter++) + ".tmp");
    target->out.reset(CreateNewFile(target->temporary, false, &reason));
    if (!target->out && !fs::exists(fs::symlink_status(target->temporary, ec))) break;
  }
  if (!target->out) {
    *why = "cannot write beside " + PathToUtf8(target->path) + ": " + reason;
    target->temporary.clear();
    return false;
  }
  return true;
}

bool CloseExtractTarget(ExtractTarget* target, std::string* why) {
  if (std::fclose(target->out.release()) == 0) return true;
  *why = "write failed";
  DiscardExtractTarget(target);
  return false;
}

bool PlaceExtractTarget(ExtractTarget* target, std::string* why) {
  if (MoveOver(target->temporary, target->path, why)) {
    target->temporary.clear();
    return true;
  }
  *why = "cannot replace " + PathToUtf8(target->path) + ": " + *why;
  DiscardExtractTarget(target);
  return false;
}

bool FinishExtractTarget(ExtractTarget* target, std::string* why) {
  return CloseExtractTarget(target, why) && PlaceExtractTarget(target, why);
}

void DiscardExtractTarget(ExtractTarget* target) {
  target->out.reset();
  if (target->temporary.empty()) return;
  std::error_code ec;
  fs::remove(target->temporary, ec);
  target->temporary.clear();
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
                 PeArch* arch, SolidLocation* solid, std::size_t* checksumRecords,
                 PeImage* imageRead) {
  PeImage local;
  PeImage& image = imageRead ? *imageRead : local;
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

namespace {
// The package's files as `list` shows them: the entries in the launcher's enumeration order, then
// the solid form's files in the stream's order.
std::vector<FileRow> RowsOf(const std::vector<PackageEntry>& entries, const LoadedSolid& solid) {
  std::vector<FileRow> rows;
  for (const PackageEntry& e : entries) {
    FileRow row;
    row.name = KeyText(e.name);
    row.size = static_cast<std::uint32_t>(e.header.outputSize);
    if (e.hasChecksum && !e.checksumDamaged) row.crc32 = e.checksum.file;
    const char* method = MethodName(e);
    row.method = std::strcmp(method, "-") == 0 ? nullptr : method;
    row.packed = e.size;
    rows.push_back(std::move(row));
  }
  for (const auto& [name, file] : SolidFiles(solid)) {
    FileRow row;
    row.name = Utf16ToUtf8(name);
    row.size = file.size;
    row.crc32 = file.crc;
    row.method = "solid";
    SolidBlock block = {};
    if (file.IsCopy()) {
      row.copyOf = Utf16ToUtf8(SolidFileName(file.sourceName));
    } else if (file.size && solid.package.index.Locate(file.offset, &block)) {
      row.block = block.number;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// What `list` and `verify` say of the installer as a whole; the digest only when asked for, since
// it reads the whole file.
InstallerFacts FactsOf(const std::string& installer, const FileSource& source, const PeImage& image,
                       const std::vector<FileRow>& rows, bool hasEntries, bool hasSolid,
                       bool digest) {
  InstallerFacts facts;
  facts.path = installer;
  facts.size = source.Size();
  if (digest) facts.sha256 = DigestOf(source);
  facts.arch = image.arch;
  facts.entries = hasEntries;
  facts.solid = hasSolid;
  facts.signature = ReadSignature(source, image);
  facts.starts = ProgramStarted(rows);
  return facts;
}

void PrintBlocks(const std::vector<SolidBlockInfo>& blocks) {
  if (blocks.empty()) return;
  std::printf("%-8s %12s %12s %12s %7s %s\n", "BLOCK", "OFFSET", "PACKED", "UNPACKED", "RATIO",
              "FILTERS");
  for (const SolidBlockInfo& b : blocks) {
    std::printf("%-8llu %12llu %12llu %12llu %7s %s\n",
                static_cast<unsigned long long>(b.block.number),
                static_cast<unsigned long long>(b.block.decodedOffset),
                static_cast<unsigned long long>(b.block.streamSize),
                static_cast<unsigned long long>(b.block.decodedSize),
                Ratio(b.block.streamSize, b.block.decodedSize).c_str(), b.filters.c_str());
  }
}
}  // namespace

int RunList(const std::string& installer, bool json) {
  Installer opened{};
  if (!Open(installer, &opened)) return 1;
  const auto& [source, image, entries, solid, hasSolid, shape] = opened;
  const std::vector<FileRow> rows = RowsOf(entries, solid);
  std::vector<SolidBlockInfo> blocks;
  if (solid.opened == SolidOutcome::kComplete) blocks = DescribeBlocks(solid);
  InstallerFacts facts = FactsOf(installer, source, image, rows, !entries.empty(), hasSolid, json);
  facts.damaged = IsDamaged(shape) || (hasSolid && solid.opened != SolidOutcome::kComplete);
  if (json) {
    std::fputs(InstallerJson(facts, rows, blocks, nullptr).c_str(), stdout);
    return 0;
  }
  // The method comes last, so that the columns before it stay where scripts expect them.
  std::printf("%-40s %12s %12s %7s %s\n", "NAME", "PACKED", "UNPACKED", "RATIO", "METHOD");
  std::uint64_t packed = 0, unpacked = 0;
  std::size_t stored = 0, solidFiles = 0;
  for (const FileRow& row : rows) {
    if (row.packed) {
      std::printf("%-40s %12llu %12llu %7s %s\n", row.name.c_str(),
                  static_cast<unsigned long long>(*row.packed),
                  static_cast<unsigned long long>(row.size), Ratio(*row.packed, row.size).c_str(),
                  row.method ? row.method : "-");
      packed += *row.packed;
      stored += row.method && std::strcmp(row.method, "stored") == 0;
    } else {
      // A copy is stored once, as the file it repeats.
      const std::string where = !row.copyOf.empty() ? "copy of " + row.copyOf
                                : row.block         ? "block " + std::to_string(*row.block)
                                                    : "block -";
      std::printf("%-40s %12s %12llu %7s solid, %s\n", row.name.c_str(), "-",
                  static_cast<unsigned long long>(row.size), "-", where.c_str());
      ++solidFiles;
    }
    unpacked += row.size;
  }
  packed += solid.toc.size() + solid.stream.size();
  std::string summary = std::to_string(stored) + " stored";
  if (hasSolid) {
    summary += ", " + std::to_string(solidFiles) + " solid in " + std::to_string(blocks.size()) +
               " block" + (blocks.size() == 1 ? "" : "s");
  }
  std::printf(
      "%-40s %12llu %12llu %7s %s\n",
      (std::to_string(rows.size()) + " entries, " + ArchName(image.arch) + " launcher").c_str(),
      static_cast<unsigned long long>(packed), static_cast<unsigned long long>(unpacked),
      Ratio(packed, unpacked).c_str(), summary.c_str());
  std::printf("the installer is %s\n", SignatureText(facts.signature).c_str());
  if (facts.damaged) std::printf("the package is damaged: quillpack verify says more\n");
  PrintBlocks(blocks);
  return 0;
}

namespace {
// Records a finding of `verify` and prints it at once, as "quillpack: INSTALLER: TEXT".
void Say(const std::string& installer, bool problem, std::string text, Findings* findings) {
  std::fprintf(stderr, "quillpack: %s: %s%s\n", installer.c_str(),
               problem ? "" : "warning: ", text.c_str());
  (problem ? findings->problems : findings->warnings).push_back(std::move(text));
}

// Checks every entry as the launcher would meet it, its decoder held to `memoryBound`; says each
// finding and collects the entries' names.
void VerifyEntries(const std::string& installer, const FileSource& source,
                   const std::vector<PackageEntry>& entries, std::uint64_t memoryBound,
                   std::vector<std::u16string>* names, Findings* findings) {
  std::vector<std::uint8_t> bytes;
  for (const PackageEntry& e : entries) {
    if (e.name.isName) names->push_back(e.name.name);
    std::vector<EntryFinding> found;
    if (!LoadEntry(source, e, &bytes)) {
      found.push_back({true, "its data cannot be read"});
    } else {
      found = CheckEntry(e, bytes, memoryBound);
    }
    for (const EntryFinding& f : found) {
      Say(installer, f.problem, "entry " + KeyText(e.name) + ": " + f.text, findings);
    }
  }
}

// The solid form: every name as the launcher would refuse it, then every file decoded and checked
// as the launcher does. Collects the files' names.
void VerifySolidFiles(const std::string& installer, const LoadedSolid& solid,
                      std::uint64_t memoryBound, std::vector<std::u16string>* names,
                      Findings* findings) {
  for (const auto& [name, file] : SolidFiles(solid)) {
    names->push_back(name);
    std::vector<std::u16string> components;
    std::string reason;
    if (!SplitEntryName(name, &components, &reason)) {
      Say(installer, true,
          "file " + Utf16ToUtf8(name) + ": its name cannot be extracted safely: " + reason,
          findings);
    }
  }
  std::u16string failed;
  const std::string why = VerifySolid(solid, memoryBound, &failed);
  if (!why.empty()) {
    Say(installer, true,
        "solid package" + (failed.empty() ? "" : ", file " + Utf16ToUtf8(failed)) + ": " + why +
            ": the launcher reports the package damaged and starts nothing",
        findings);
  }
}

// Everything `verify` checks, said as it is found.
Findings VerifyPackage(const std::string& installer, const FileSource& source,
                       const std::vector<PackageEntry>& entries, const LoadedSolid& solid,
                       bool hasSolid, PayloadShape shape, PeArch arch) {
  Findings findings;
  // What the x86 launcher cannot allocate fails there, whatever this host could.
  const std::uint64_t bound = arch == PeArch::kX86 ? kX86DecoderMemoryBound : kNoDecoderMemoryBound;
  if (const char* damage = DamageOf(shape)) {
    Say(installer, true,
        std::string(damage) + ": the launcher reports the package damaged and starts nothing",
        &findings);
  }
  std::vector<std::u16string> names;
  VerifyEntries(installer, source, entries, bound, &names, &findings);
  if (hasSolid && shape != PayloadShape::kSolidPartMissing) {
    VerifySolidFiles(installer, solid, bound, &names, &findings);
  }
  for (const NameClash& clash : FindNameClashes(names)) {
    Say(installer, true,
        "entries " + Utf16ToUtf8(names[clash.first]) + " and " + Utf16ToUtf8(names[clash.second]) +
            ": " + clash.reason,
        &findings);
  }
  // Only a package without any record is an older one; one with some is damaged (above).
  if (findings.problems.empty() && shape == PayloadShape::kUnchecked) {
    Say(installer, false,
        "its " + std::to_string(entries.size()) +
            " entries carry no checksum record (made by another packer or an older quillpack): "
            "damage that still decodes goes unnoticed in them",
        &findings);
  }
  return findings;
}
}  // namespace

int RunVerify(const std::string& installer, bool quiet, bool json) {
  Installer opened{};
  if (!Open(installer, &opened)) return 1;
  const auto& [source, image, entries, solid, hasSolid, shape] = opened;
  const Findings findings =
      VerifyPackage(installer, source, entries, solid, hasSolid, shape, image.arch);
  const std::vector<FileRow> rows = RowsOf(entries, solid);
  if (rows.empty() && findings.problems.empty()) {
    std::fprintf(stderr, "quillpack: %s: no payload entries\n", installer.c_str());
    return 1;
  }
  InstallerFacts facts = FactsOf(installer, source, image, rows, !entries.empty(), hasSolid, json);
  facts.damaged = !findings.problems.empty();
  if (json) {
    std::vector<SolidBlockInfo> blocks;
    if (solid.opened == SolidOutcome::kComplete) blocks = DescribeBlocks(solid);
    std::fputs(InstallerJson(facts, rows, blocks, &findings).c_str(), stdout);
  }
  if (!findings.problems.empty()) {
    std::fprintf(stderr, "quillpack: %s: %zu problem(s) in %zu entries\n", installer.c_str(),
                 findings.problems.size(), rows.size());
    return 1;
  }
  if (!quiet && !json) {
    std::printf("%s: %zu entries, all whole%s; %s\n", installer.c_str(), rows.size(),
                findings.warnings.empty() ? "" : " (with the warnings above)",
                SignatureText(facts.signature).c_str());
  }
  // A warning is told apart from a clean pass by the exit status, as xz's and 7-Zip's are.
  return findings.warnings.empty() ? 0 : 3;
}

namespace {
// Where the entry `name` goes below `root`; false for a name that cannot be extracted (refused
// later, with its reason).
bool TargetOf(const fs::path& root, std::u16string_view name, fs::path* target) {
  std::vector<std::u16string> components;
  std::string reason;
  if (!SplitEntryName(name, &components, &reason)) return false;
  *target = root;
  for (const std::u16string& c : components) *target /= PathFromUtf8(Utf16ToUtf8(c));
  return true;
}

// The files `extract` would write (those of `want`, or all) that exist already below `root`. Named
// and refused before anything is decoded, so that no file of the user's is replaced unasked.
bool RefuseExisting(const fs::path& root, const std::vector<PackageEntry>& entries,
                    const LoadedSolid& solid, const std::set<std::u16string>& want) {
  std::vector<std::u16string> names;
  for (const PackageEntry& e : entries) {
    if (e.name.isName) names.push_back(e.name.name);
  }
  for (auto& [name, file] : SolidFiles(solid)) names.push_back(std::move(name));
  std::vector<std::string> existing;
  for (std::u16string& name : names) {
    for (char16_t& c : name) c = UpcaseUtf16(c);
    fs::path target;
    std::error_code ec;
    if ((want.empty() || want.count(name)) && TargetOf(root, name, &target) &&
        fs::exists(fs::symlink_status(target, ec))) {
      existing.push_back(PathToUtf8(target));
    }
  }
  if (existing.empty()) return false;
  constexpr std::size_t kNamed = 10;
  for (std::size_t i = 0; i < existing.size() && i < kNamed; ++i) {
    std::fprintf(stderr, "quillpack: %s: exists already\n", existing[i].c_str());
  }
  if (existing.size() > kNamed) {
    std::fprintf(stderr, "quillpack: and %zu more that exist already\n", existing.size() - kNamed);
  }
  std::fprintf(stderr,
               "quillpack: nothing extracted: %zu file%s would be replaced (--force replaces "
               "them)\n",
               existing.size(), existing.size() == 1 ? "" : "s");
  return true;
}
}  // namespace

int RunExtract(const std::string& installer, const std::string& directory,
               const std::vector<std::string>& wanted, bool quiet, bool force) {
  Installer opened{};
  if (!Open(installer, &opened)) return 1;
  const auto& [source, image, entries, solid, hasSolid, shape] = opened;
  std::set<std::u16string> want;
  if (!WantedNames(wanted, &want)) return 2;
  // As the launcher does: of a damaged package no file comes out, not even one named.
  if (const char* damage = DamageOf(shape)) {
    std::fprintf(stderr, "quillpack: %s: damaged, nothing extracted: %s\n", installer.c_str(),
                 damage);
    return 1;
  }
  const fs::path root = PathFromUtf8(directory);
  if (!force && RefuseExisting(root, entries, solid, want)) return 1;
  // Ctrl+C stops the decoding; the files begun are removed as it unwinds, and none replaces one
  // of the user's.
  CatchInterruptions();
  int status = 0;
  std::set<std::u16string> found;
  std::vector<std::uint8_t> bytes;
  for (const PackageEntry& e : entries) {
    if (Interrupted()) break;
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
  if (hasSolid && !Interrupted()) {
    std::vector<std::u16string> asked, met;
    for (const std::u16string& w : want) {
      if (!found.count(w)) asked.push_back(w);
    }
    if ((want.empty() || !asked.empty()) && !ExtractSolidFiles(solid, root, asked, quiet, &met)) {
      status = 1;
    }
    found.insert(met.begin(), met.end());
  }
  if (Interrupted()) EndInterrupted();
  for (const std::u16string& w : want) {
    if (!found.count(w)) {
      std::fprintf(stderr, "quillpack: %s: no entry %s\n", installer.c_str(),
                   Utf16ToUtf8(w).c_str());
      status = 1;
    }
  }
  return status;
}
