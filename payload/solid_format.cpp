#include "payload/solid_format.h"

#include <lzma.h>

#include <cstdlib>

#include "base/text_case.h"
#include "payload/entry_format.h"

namespace {
std::size_t NameUnitsAt(const std::uint8_t* record) {
  return (record[12] | static_cast<std::size_t>(record[13]) << 8) & ~std::size_t{kSolidCopyFlag};
}

bool IsCopyAt(const std::uint8_t* record) { return (record[13] << 8 & kSolidCopyFlag) != 0; }

// The record at `cursor`, as far as it reads without its source.
SolidFile RecordAt(const SolidToc& toc, const SolidCursor& cursor) {
  const std::uint8_t* record = toc.bytes.data() + cursor.at;
  SolidFile file;
  file.size = ReadLe64(record);
  file.crc = ReadLe32(record + 8);
  file.name = toc.bytes.subspan(cursor.at + kSolidRecordHeaderSize, 2 * NameUnitsAt(record));
  file.offset = cursor.offset;
  return file;
}

void Advance(SolidCursor* cursor, const SolidFile& file, bool copy) {
  cursor->at += kSolidRecordHeaderSize + file.name.size() + (copy ? kSolidCopySourceSize : 0);
  if (!copy) cursor->offset += file.size;
  ++cursor->position;
}

// A copy's source: a file of the stream (they all come before the copies) at or after where the
// last copy's was, of the copy's size and CRC32. `sources` is moved to it.
bool SourceFits(const SolidToc& toc, const SolidFile& copy, SolidCursor* sources) {
  if (copy.source >= toc.streamFiles || copy.source < sources->position) return false;
  while (sources->position < copy.source) Advance(sources, RecordAt(toc, *sources), false);
  const SolidFile source = RecordAt(toc, *sources);
  return source.size == copy.size && source.crc == copy.crc;
}
}  // namespace

bool ReadSolidToc(std::span<const std::uint8_t> bytes, SolidToc* toc) {
  if (bytes.size() < kSolidTocHeaderSize + 4) return false;
  const std::size_t body = bytes.size() - 4;
  if (lzma_crc32(bytes.data(), body, 0) != ReadLe32(bytes.data() + body)) return false;
  const std::uint32_t version = ReadLe32(bytes.data() + 4);
  if (ReadLe32(bytes.data()) != kSolidTocMagic ||
      (version != kSolidTocVersion && version != kSolidTocVersionCopies)) {
    return false;
  }
  toc->bytes = bytes.first(body);
  toc->count = ReadLe32(bytes.data() + 8);
  toc->streamFiles = 0;
  toc->totalSize = ReadLe64(bytes.data() + 12);
  // Every record within the table, every name within its bounds and without a NUL, the sizes adding
  // up to the total without overflowing, every copy after the stream's files and true to its
  // source, and nothing after the last record.
  SolidCursor cursor, sources;
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < toc->count; ++i) {
    if (body - cursor.at < kSolidRecordHeaderSize) return false;
    const std::uint8_t* record = bytes.data() + cursor.at;
    // (In version 1 the copy flag makes a length beyond the longest name.)
    const bool copy = version == kSolidTocVersionCopies && IsCopyAt(record);
    const std::size_t units = copy ? NameUnitsAt(record) : record[12] | record[13] << 8;
    const std::size_t tail = copy ? kSolidCopySourceSize : 0;
    if (units == 0 || units > kSolidNameMaxUnits ||
        body - cursor.at - kSolidRecordHeaderSize < 2 * units + tail) {
      return false;
    }
    // A NUL would end the name early where it becomes a C string: two records, one file.
    const std::uint8_t* name = record + kSolidRecordHeaderSize;
    for (std::size_t u = 0; u < units; ++u) {
      if (name[2 * u] == 0 && name[2 * u + 1] == 0) return false;
    }
    SolidFile file = RecordAt(*toc, cursor);
    if (copy) {
      file.source = ReadLe32(name + 2 * units);
      if (!SourceFits(*toc, file, &sources)) return false;
    } else {
      if (toc->streamFiles != i || file.size > toc->totalSize - sum) return false;
      sum += file.size;
      ++toc->streamFiles;
    }
    Advance(&cursor, file, copy);
  }
  return cursor.at == body && sum == toc->totalSize;
}

SolidFile NextSolidFile(const SolidToc& toc, SolidCursor* cursor, SolidCursor* sources) {
  SolidFile file = RecordAt(toc, *cursor);
  const bool copy = IsCopyAt(toc.bytes.data() + cursor->at);
  if (copy) {
    file.source =
        ReadLe32(toc.bytes.data() + cursor->at + kSolidRecordHeaderSize + file.name.size());
    while (sources->position < file.source) Advance(sources, RecordAt(toc, *sources), false);
    const SolidFile source = RecordAt(toc, *sources);
    file.offset = source.offset;
    file.sourceName = source.name;
  }
  Advance(cursor, file, copy);
  return file;
}

namespace {
// A name of the table, for sorting: its UTF-16LE units and where its record stands.
struct NameRef {
  const std::uint8_t* units;
  std::size_t length;  // in units
  std::uint32_t position;
};

// Orders names as one directory tells them apart: unit by unit once upper-cased. (qsort and
// bsearch come with the C runtime the launcher imports anyway: no sort of its own in the stub.)
int CompareUpper(const void* left, const void* right) {
  const auto& a = *static_cast<const NameRef*>(left);
  const auto& b = *static_cast<const NameRef*>(right);
  const std::size_t common = a.length < b.length ? a.length : b.length;
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t x = UpcaseUtf16(static_cast<char16_t>(a.units[2 * i] | a.units[2 * i + 1] << 8));
    const char16_t y = UpcaseUtf16(static_cast<char16_t>(b.units[2 * i] | b.units[2 * i + 1] << 8));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.length == b.length ? 0 : a.length < b.length ? -1 : 1;
}

// Two sorted names that are one, or a directory on the way to a name that is itself a file.
bool FindClashIn(const NameRef* sorted, std::size_t count, SolidNameClash* clash) {
  for (std::size_t i = 0; i < count; ++i) {
    const NameRef* other =
        i > 0 && CompareUpper(&sorted[i - 1], &sorted[i]) == 0 ? &sorted[i - 1] : nullptr;
    for (std::size_t cut = 1; !other && cut < sorted[i].length; ++cut) {
      if (sorted[i].units[2 * cut] != '\\' || sorted[i].units[2 * cut + 1] != 0) continue;
      const NameRef directory = {sorted[i].units, cut, 0};
      other = static_cast<const NameRef*>(
          std::bsearch(&directory, sorted, count, sizeof *sorted, CompareUpper));
      clash->directory = other != nullptr;
    }
    if (other) {
      // Either may come first in the table.
      clash->first = other->position < sorted[i].position ? other->position : sorted[i].position;
      clash->second = other->position < sorted[i].position ? sorted[i].position : other->position;
      return true;
    }
  }
  return false;
}
}  // namespace

SolidNames FindSolidNameClash(const SolidToc& toc, SolidNameClash* clash) {
  if (toc.count < 2) return SolidNames::kDistinct;
  // The table's own bytes bound the count (a record takes at least 16), so the array is no
  // larger than the table.
  auto* refs = static_cast<NameRef*>(std::calloc(toc.count, sizeof(NameRef)));
  if (!refs) return SolidNames::kOutOfMemory;
  std::uint32_t n = 0;
  ForEachSolidFile(toc, [&](const SolidFile& file) {
    refs[n] = {file.name.data(), file.name.size() / 2, n};
    ++n;
    return true;
  });
  std::qsort(refs, n, sizeof *refs, CompareUpper);
  *clash = {};
  const bool found = FindClashIn(refs, n, clash);
  std::free(refs);
  return found ? SolidNames::kClash : SolidNames::kDistinct;
}
