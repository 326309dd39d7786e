// Fuzz target: a per-file package built whole with quillpack's own encoder, then bent, then read by
// every reader.
//
// The input chooses a few entries (their names, contents, stored or LZMA with which settings, and
// whether each has its checksum record), then a short list of edits to the entries and records:
// flip a bit of a header, a record or the data, cut or lengthen an entry or a record, change an
// entry's sizes, dictionary or properties, rename, drop, repeat or number an entry or a record,
// add a record that may name no entry. After the edits the records are put right (the header's CRC,
// and the file's CRC from what the entry now decodes to) unless the input says not to. The
// resources go into a PE image through quillpack's resource writer, and:
//   - quillpack verify's judgement (the PE reader, the checksum records paired by name, the
//     package's shape, every entry decoded) and the launcher's whole run (its resource lookups by
//     name over the same image, entries in enumeration order, each decoded with its record) agree:
//     one passes exactly when the other unpacks every entry, except that verify may refuse a name
//     the launcher would take (never the reverse), and names that depend on the system's code page
//     are left out;
//   - -u NAME agrees with the whole run on every entry the run reached, and with verify's finding
//     for the entry on every other;
//   - an entry unpacked whole has its header's size and, where it has a record, the record's CRC32
//     (checked independently); one whose record is the one quillpack wrote for it, unchanged, is
//     the file that was packed; when the package has any record, no entry comes out unchecked;
//   - liblzma gives back every byte it took.
// With QUILL_FUZZ_PACKAGE=FILE in the environment, the image an input builds is written to FILE
// (quillpack list and verify read it; it seeds pe_reader_fuzz).
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pack/entry_names.h"
#include "pack/package_read.h"
#include "pack/entry_encoder.h"
#include "pack/stream_encoder.h"
#include "base/text_case.h"
#include "pack/solid_read.h"
#include "payload/entry_decoder.h"
#include "payload/package_check.h"
#include "pe/resource_writer.h"
#include "tests/fuzz/capped_heap.h"
#include "tests/fuzz/package_fuzz.h"

using namespace package_fuzz;

namespace {
constexpr std::size_t kMaxEntries = 5;
constexpr std::uint32_t kMaxFileSize = 16 << 10;
constexpr int kMaxEdits = 6;
// Above the decoder bound both readers hold to (the x86 launcher's): never what refuses.
constexpr std::size_t kAllocationCap = 1u << 30;
constexpr std::uint64_t kMemoryBound = kX86DecoderMemoryBound;
constexpr std::uint16_t kLanguage = 1033;

// One resource of the package: an entry ("FILE") or its checksum record ("FILECRC").
struct Resource {
  bool record = false;
  ResourceKey name;
  Bytes bytes;
  bool edited = false;  // entries: header or data changed, so its record is put right
  bool honest = true;   // records: the one quillpack wrote for the entry of its name, unchanged
};

struct Package {
  std::vector<Resource> resources;
  std::map<std::u16string, Bytes> packed;  // what was packed under each name
};

std::u16string Upper(std::u16string name) {
  for (char16_t& c : name) c = UpcaseUtf16(c);
  return name;
}

// --- building, with quillpack's encoders ---------------------------------------------------------

// An entry as quillpack makes it: LZMA through its in-memory encoder, or the file stored as it is
// behind the header MakeEntryHeader writes; and its checksum record.
bool PackEntry(const Bytes& content, FuzzedDataProvider& in, Bytes* entry, EntryChecksum* sum) {
  std::string error;
  if (in.ConsumeBool()) {
    EncodedStream stored;
    stored.stored = true;
    stored.inputSize = stored.streamSize = content.size();
    stored.inputCrc = lzma_crc32(content.data(), content.size(), 0);
    std::uint8_t header[kEntryHeaderSize];
    if (!MakeEntryHeader(stored, header, &error)) return false;
    entry->assign(header, header + sizeof header);
    entry->insert(entry->end(), content.begin(), content.end());
    *sum = MakeEntryChecksum(stored);
    return true;
  }
  EntryEncoding encoding;
  encoding.preset = 0;
  encoding.dictionarySize = 4096u << in.ConsumeIntegralInRange(0, 4);
  encoding.lc = in.ConsumeIntegralInRange(0, 4);
  encoding.lp = in.ConsumeIntegralInRange(0, 4 - encoding.lc);
  encoding.pb = in.ConsumeIntegralInRange(0, 4);
  if (!EncodeEntry(content.data(), content.size(), encoding, entry, &error)) return false;
  *sum = {lzma_crc32(content.data(), content.size(), 0),
          lzma_crc32(entry->data(), kEntryHeaderSize, 0)};
  return true;
}

Bytes RecordBytes(const EntryChecksum& sum) {
  std::uint8_t record[kChecksumRecordSize];
  WriteEntryChecksum(sum, record);
  return Bytes(record, record + sizeof record);
}

bool BuildPackage(FuzzedDataProvider& in, Package* package) {
  const auto count = in.ConsumeIntegralInRange<std::size_t>(1, kMaxEntries);
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes content = MakeContent(in, kMaxFileSize);
    const std::u16string name = Upper(MakeName(in, i));
    Resource entry;
    EntryChecksum sum;
    if (package->packed.count(name) || !PackEntry(content, in, &entry.bytes, &sum)) continue;
    entry.name = NamedKey(name);
    package->resources.push_back(entry);
    package->packed[name] = content;
    // Every entry has its record, as quillpack writes them, unless the input leaves one out.
    if (in.ConsumeIntegral<std::uint8_t>() < 224) {
      package->resources.push_back({true, NamedKey(name), RecordBytes(sum)});
    }
  }
  return !package->resources.empty();
}

// --- edits ---------------------------------------------------------------------------------------

enum class Edit {
  // Bytes of an entry or a record.
  kFlipHeader,  // of an entry's header, or of a record
  kFlipData,
  kCut,
  kLengthen,
  kOutputSize,
  kStreamLength,
  kDictionary,
  kProperties,
  // The resources.
  kRename,
  kDrop,
  kRepeat,     // the same bytes under another name
  kNumber,     // a numeric id instead of the name
  kAddRecord,  // for a name that may be no entry's
  kMaxValue = kAddRecord
};

// Applies one edit to the resource it names (modulo their count).
void ApplyEdit(Edit edit, Package* package, FuzzedDataProvider& in) {
  std::vector<Resource>& rs = package->resources;
  const auto which = in.ConsumeIntegral<std::size_t>() % rs.size();
  const auto at = in.ConsumeIntegral<std::size_t>();
  const auto value = in.ConsumeIntegral<std::uint32_t>();
  const auto mask = static_cast<std::uint8_t>(1u << value % 8);
  Resource& r = rs[which];
  Bytes& b = r.bytes;
  if (edit <= Edit::kProperties) {
    r.edited = !r.record;
    r.honest = false;
  }
  switch (edit) {
    case Edit::kFlipHeader:
      if (!b.empty()) b[at % std::min(b.size(), kEntryHeaderSize)] ^= mask;
      break;
    case Edit::kFlipData:
      if (b.size() > kEntryHeaderSize)
        b[kEntryHeaderSize + at % (b.size() - kEntryHeaderSize)] ^= mask;
      break;
    case Edit::kCut:
      b.resize(at % (b.size() + 1));
      break;
    case Edit::kLengthen:
      b.resize(b.size() + 1 + at % 64, static_cast<std::uint8_t>(value));
      break;
    case Edit::kOutputSize:
      if (b.size() >= kEntryHeaderSize) WriteLe64(&b[9], ReadLe64(&b[9]) + value % 64 - 32);
      break;
    case Edit::kStreamLength:
      if (b.size() >= 4) WriteLe32(&b[0], ReadLe32(&b[0]) + value % 64 - 32);
      break;
    case Edit::kDictionary:
      if (b.size() >= 9) WriteLe32(&b[5], value);
      break;
    case Edit::kProperties:
      if (b.size() >= 5) b[4] = static_cast<std::uint8_t>(value);
      break;
    case Edit::kRename:
      r.name = NamedKey(Upper(MakeName(in, which)));
      r.honest = false;
      break;
    case Edit::kDrop:
      rs.erase(rs.begin() + static_cast<std::ptrdiff_t>(which));
      break;
    case Edit::kRepeat: {
      Resource copy = r;
      copy.name = NamedKey(Upper(MakeName(in, which)));
      copy.honest = false;
      rs.push_back(std::move(copy));
      break;
    }
    case Edit::kNumber:
      r.name = IdKey(static_cast<std::uint16_t>(1 + which));
      r.honest = false;
      break;
    case Edit::kAddRecord:
      rs.push_back({true, NamedKey(Upper(MakeName(in, rs.size()))),
                    Bytes(kChecksumRecordSize, static_cast<std::uint8_t>(value)), false, false});
      break;
  }
}

Resource* FindResource(std::vector<Resource>& rs, bool record, const ResourceKey& name) {
  for (Resource& r : rs) {
    if (r.record == record && CompareResourceKeys(r.name, name) == 0) return &r;
  }
  return nullptr;
}

// Each edited entry's record is made to match it again: the header's CRC, and the CRC of what the
// entry now decodes to (by the launcher's decoder; left as it is when that fails).
void RepairRecords(std::vector<Resource>& rs, bool header, bool file) {
  for (Resource& entry : rs) {
    Resource* record = entry.record || !entry.edited ? nullptr : FindResource(rs, true, entry.name);
    if (!record || record->bytes.size() != kChecksumRecordSize) continue;
    EntryChecksum sum;
    ReadEntryChecksum(record->bytes, &sum);
    if (header && entry.bytes.size() >= kEntryHeaderSize) {
      sum.header = lzma_crc32(entry.bytes.data(), kEntryHeaderSize, 0);
    }
    std::uint32_t crc = 0;
    EntryHeader h;
    if (file && DecodeEntry(
                    std::span<const std::uint8_t>(entry.bytes), nullptr, &h,
                    [&crc](const std::uint8_t* data, std::size_t n) {
                      crc = lzma_crc32(data, n, crc);
                      return true;
                    },
                    [](std::uint32_t) {}, nullptr, 64u << 20) == EntryOutcome::kComplete) {
      sum.file = crc;
    }
    record->bytes = RecordBytes(sum);
    record->honest = false;
  }
}

void ApplyEdits(FuzzedDataProvider& in, Package* package) {
  const int count = in.ConsumeIntegralInRange(0, kMaxEdits);
  for (int i = 0; i < count && !package->resources.empty(); ++i) {
    ApplyEdit(in.ConsumeEnum<Edit>(), package, in);
  }
  const auto keep = in.ConsumeIntegral<std::uint8_t>();
  RepairRecords(package->resources, !(keep & 1), !(keep & 2));
}

// --- the image -----------------------------------------------------------------------------------

constexpr std::uint32_t kPeOffset = 0x40;
constexpr std::uint32_t kOptionalHeader = kPeOffset + 24;
constexpr std::uint32_t kSectionTable = kOptionalHeader + 0xE0;
constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionRva = 0x1000;

std::uint32_t AlignUp(std::uint64_t value, std::uint32_t alignment) {
  return static_cast<std::uint32_t>((value + alignment - 1) / alignment * alignment);
}

void Put16(Bytes* b, std::size_t at, std::uint16_t v) {
  (*b)[at] = static_cast<std::uint8_t>(v);
  (*b)[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// An x86 image of one section, the resources laid out by quillpack's resource writer. Empty when
// the writer refuses them (two of one type and name).
Bytes WriteImage(const std::vector<Resource>& resources) {
  std::vector<OutputResource> out;
  for (const Resource& r : resources) {
    out.push_back(
        OwnResource(NamedKey(r.record ? kChecksumType : kPayloadType), r.name, kLanguage, r.bytes));
  }
  Bytes directory;
  std::vector<std::uint64_t> offsets;
  std::uint64_t sectionSize = 0;
  std::string error;
  if (!SortResources(&out, &error) ||
      !LayoutResourceDirectory(out, kSectionRva, &directory, &offsets, &sectionSize, &error)) {
    return {};
  }
  const std::uint32_t rawSize = AlignUp(sectionSize, kFileAlignment);
  Bytes image(kFileAlignment + rawSize);
  image[0] = 'M';
  image[1] = 'Z';
  WriteLe32(&image[0x3C], kPeOffset);
  image[kPeOffset] = 'P';
  image[kPeOffset + 1] = 'E';
  Put16(&image, kPeOffset + 4, 0x14C);  // i386
  Put16(&image, kPeOffset + 6, 1);      // one section
  Put16(&image, kPeOffset + 20, 0xE0);  // the optional header's size
  Put16(&image, kPeOffset + 22, 0x102);
  Put16(&image, kOptionalHeader, 0x10B);  // PE32
  WriteLe32(&image[kOptionalHeader + 32], kSectionRva);
  WriteLe32(&image[kOptionalHeader + 36], kFileAlignment);
  WriteLe32(&image[kOptionalHeader + kOptSizeOfImage],
            AlignUp(kSectionRva + sectionSize, kSectionRva));
  WriteLe32(&image[kOptionalHeader + kOptSizeOfHeaders], kFileAlignment);
  WriteLe32(&image[kOptionalHeader + kOptDataDirectoriesPe32 - 4], kDataDirectoryCount);
  const std::uint32_t resourceDirectory =
      kOptionalHeader + kOptDataDirectoriesPe32 + 8 * kResourceDirectoryIndex;
  WriteLe32(&image[resourceDirectory], kSectionRva);
  WriteLe32(&image[resourceDirectory + 4], static_cast<std::uint32_t>(directory.size()));
  std::copy_n(".rsrc", 5, &image[kSectionTable]);
  WriteLe32(&image[kSectionTable + 8], static_cast<std::uint32_t>(sectionSize));
  WriteLe32(&image[kSectionTable + 12], kSectionRva);
  WriteLe32(&image[kSectionTable + 16], rawSize);
  WriteLe32(&image[kSectionTable + 20], kFileAlignment);
  WriteLe32(&image[kSectionTable + 36], 0x40000040);  // initialised data, readable
  std::copy(directory.begin(), directory.end(), image.begin() + kFileAlignment);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::copy(out[i].bytes->begin(), out[i].bytes->end(),
              image.begin() + static_cast<std::ptrdiff_t>(kFileAlignment + offsets[i]));
  }
  return image;
}

// --- the readers ---------------------------------------------------------------------------------

// quillpack verify's judgement: the package's shape, every entry's findings, the names' clashes.
struct Verdict {
  bool whole = false;
  bool namesRefused = false;
  std::map<std::u16string, bool> entryWhole;  // by name: no problem found in it
};

Verdict Verify(const Bytes& image) {
  Verdict verdict;
  const MemorySource source(image);
  std::vector<PackageEntry> entries;
  std::string error;
  SolidLocation solid;
  std::size_t records = 0;
  Check(ReadPackage(source, &entries, &error, nullptr, &solid, &records),
        "the reader refuses an image the writer made");
  const PayloadShape shape = JudgePayload(TracesOf(entries, records, solid));
  bool problems = IsDamaged(shape) || shape == PayloadShape::kNone;
  std::vector<std::u16string> names;
  for (const PackageEntry& e : entries) {
    verdict.namesRefused = verdict.namesRefused || !e.name.isName;
    Bytes bytes(e.size);
    Check(source.Read(e.fileOffset, bytes), "an entry outside the image the writer made");
    bool whole = true;
    for (const EntryFinding& finding : CheckEntry(e, bytes, kMemoryBound)) {
      whole = whole && !finding.problem;
    }
    problems = problems || !whole;
    if (!e.name.isName) continue;
    names.push_back(e.name.name);
    verdict.entryWhole[e.name.name] = whole;
    std::vector<std::u16string> components;
    std::string reason;
    verdict.namesRefused =
        verdict.namesRefused || !SplitEntryName(e.name.name, &components, &reason);
  }
  verdict.namesRefused = verdict.namesRefused || !FindNameClashes(names).empty();
  verdict.whole = !problems && !verdict.namesRefused;
  return verdict;
}

// The launcher over the same image: what Windows' resource calls give it (a name looked up finds
// the first of its languages; the enumeration yields each name once, in the directory's order).
struct Launcher {
  PeImage image;
  const Bytes* bytes = nullptr;
  const ResourceItem* Find(std::u16string_view type, const ResourceKey& name) const {
    for (const ResourceItem& item : image.resources) {
      if (item.type.isName && item.type.name == type && CompareResourceKeys(item.name, name) == 0) {
        return &item;
      }
    }
    return nullptr;
  }
  std::vector<const ResourceItem*> Names(std::u16string_view type) const {
    std::vector<const ResourceItem*> names;
    for (const ResourceItem& item : image.resources) {
      if (item.type.isName && item.type.name == type &&
          (names.empty() || CompareResourceKeys(names.back()->name, item.name) != 0)) {
        names.push_back(&item);
      }
    }
    return names;
  }
  std::span<const std::uint8_t> Data(const ResourceItem& item) const {
    return std::span<const std::uint8_t>(*bytes).subspan(item.fileOffset, item.size);
  }
};

PayloadShape JudgeAsLauncher(const Launcher& launcher) {
  PayloadTraces traces;
  for (const ResourceItem* entry : launcher.Names(kPayloadType)) {
    if (!entry->name.isName) continue;  // not an entry the launcher unpacks
    ++traces.entries;
    if (launcher.Find(kChecksumType, entry->name)) ++traces.entriesWithRecord;
  }
  traces.records = launcher.Names(kChecksumType).size();
  return JudgePayload(traces);
}

// One entry as ExtractEntry unpacks it, each chunk checked as it is written. True when whole.
bool UnpackEntry(const Launcher& launcher, const ResourceItem& entry, const Package& package,
                 const lzma_allocator* allocator) {
  const ResourceItem* record = launcher.Find(kChecksumType, entry.name);
  EntryChecksum sum = {};
  if (record && !ReadEntryChecksum(launcher.Data(*record), &sum)) return false;
  if (!LauncherTakesName(entry.name.name)) return false;
  Bytes written;
  EntryHeader header;
  const EntryOutcome outcome = DecodeEntry(
      launcher.Data(entry), record ? &sum : nullptr, &header,
      [&written](const std::uint8_t* data, std::size_t n) {
        written.insert(written.end(), data, data + n);
        return true;
      },
      [](std::uint32_t) {}, allocator, kMemoryBound);
  if (outcome != EntryOutcome::kComplete) return false;
  Check(written.size() == static_cast<std::uint32_t>(header.outputSize),
        "an entry unpacked whole is not of its size");
  Check(!record || lzma_crc32(written.data(), written.size(), 0) == sum.file,
        "an entry unpacked whole does not match its record");
  Check(record || launcher.Names(kChecksumType).empty(),
        "an entry unpacked unchecked from a package that has records");
  const auto* mine =
      FindResource(const_cast<std::vector<Resource>&>(package.resources), true, entry.name);
  Check(!mine || !mine->honest || written == package.packed.at(entry.name.name),
        "an entry unpacked whole is not the file packed");
  return true;
}

// Whether a file written earlier in the run stands where the name needs a directory.
bool UnderAFile(const std::u16string& name, const std::vector<std::u16string>& written) {
  for (const std::u16string& file : written) {
    if (name.size() > file.size() && name.compare(0, file.size(), file) == 0 &&
        (name[file.size()] == u'\\' || name[file.size()] == u'/')) {
      return true;
    }
  }
  return false;
}

void CheckReaders(const Bytes& image, const Package& package) {
  const Verdict verify = Verify(image);
  Launcher launcher;
  launcher.bytes = &image;
  std::string error;
  Check(ReadPeImage(MemorySource(image), &launcher.image, &error), "the image the writer made");
  CappedHeap heap(kAllocationCap);
  const lzma_allocator allocator = CappedAllocator(&heap);
  const PayloadShape shape = JudgeAsLauncher(launcher);
  const bool refused = IsDamaged(shape) || shape == PayloadShape::kNone;
  std::vector<const ResourceItem*> entries;
  bool dependsOnSystem = false;
  for (const ResourceItem* entry : launcher.Names(kPayloadType)) {
    if (!entry->name.isName) continue;
    entries.push_back(entry);
    dependsOnSystem = dependsOnSystem || DependsOnCodePage(entry->name.name);
  }
  // The whole run: every entry in order, until one fails.
  std::vector<char> reached(entries.size()), whole(entries.size()), clashed(entries.size());
  std::vector<std::u16string> written;
  bool runWhole = !refused;
  for (std::size_t i = 0; runWhole && i < entries.size(); ++i) {
    reached[i] = 1;
    clashed[i] = UnderAFile(entries[i]->name.name, written);
    whole[i] = !clashed[i] && UnpackEntry(launcher, *entries[i], package, &allocator);
    runWhole = whole[i];
    written.push_back(entries[i]->name.name);
  }
  if (!dependsOnSystem) {
    Check(!verify.whole || runWhole, "verify passes a package the launcher fails to unpack");
    Check(verify.whole || verify.namesRefused || !runWhole,
          "the launcher unpacks a package verify refuses");
  }
  // -u NAME for each entry.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool alone = !refused && UnpackEntry(launcher, *entries[i], package, &allocator);
    if (reached[i] && whole[i]) Check(alone, "an entry the whole run unpacked fails alone");
    if (reached[i] && !whole[i] && !clashed[i]) {
      Check(!alone, "an entry the whole run failed in comes out alone");
    }
    if (refused || dependsOnSystem) continue;
    const bool found = verify.entryWhole.at(entries[i]->name.name);
    Check(!found || alone, "an entry verify finds whole fails alone");
    Check(found || !alone || verify.namesRefused, "an entry verify finds damaged comes out alone");
  }
  Check(heap.live == 0, "liblzma memory not given back");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Package package;
  if (!BuildPackage(in, &package)) return 0;
  ApplyEdits(in, &package);
  const Bytes image = WriteImage(package.resources);
  if (image.empty()) return 0;
  if (const char* path = std::getenv("QUILL_FUZZ_PACKAGE")) {
    if (std::FILE* out = std::fopen(path, "wb")) {
      std::fwrite(image.data(), 1, image.size(), out);
      std::fclose(out);
    }
  }
  CheckReaders(image, package);
  return 0;
}
