#include "payload/solid_format.h"

#include <lzma.h>

#include "payload/entry_format.h"

bool ReadSolidToc(std::span<const std::uint8_t> bytes, SolidToc* toc) {
  if (bytes.size() < kSolidTocHeaderSize + 4) return false;
  const std::size_t body = bytes.size() - 4;
  if (lzma_crc32(bytes.data(), body, 0) != ReadLe32(bytes.data() + body)) return false;
  if (ReadLe32(bytes.data()) != kSolidTocMagic || ReadLe32(bytes.data() + 4) != kSolidTocVersion) {
    return false;
  }
  toc->bytes = bytes.first(body);
  toc->count = ReadLe32(bytes.data() + 8);
  toc->totalSize = ReadLe64(bytes.data() + 12);
  // Every record within the table, every name within its bounds and without a NUL, the sizes adding
  // up to the total without overflowing, and nothing after the last record.
  std::size_t at = kSolidTocHeaderSize;
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < toc->count; ++i) {
    if (body - at < kSolidRecordHeaderSize) return false;
    const std::uint64_t size = ReadLe64(bytes.data() + at);
    const std::size_t units = bytes[at + 12] | static_cast<std::size_t>(bytes[at + 13]) << 8;
    at += kSolidRecordHeaderSize;
    if (units == 0 || units > kSolidNameMaxUnits || body - at < 2 * units) return false;
    // A NUL would end the name early where it becomes a C string: two records, one file.
    for (std::size_t u = 0; u < units; ++u, at += 2) {
      if (bytes[at] == 0 && bytes[at + 1] == 0) return false;
    }
    if (size > toc->totalSize - sum) return false;
    sum += size;
  }
  return at == body && sum == toc->totalSize;
}

SolidFile NextSolidFile(const SolidToc& toc, std::size_t* at, std::uint64_t offset) {
  const std::uint8_t* record = toc.bytes.data() + *at;
  const std::size_t units = record[12] | static_cast<std::size_t>(record[13]) << 8;
  SolidFile file;
  file.size = ReadLe64(record);
  file.crc = ReadLe32(record + 8);
  file.name = toc.bytes.subspan(*at + kSolidRecordHeaderSize, 2 * units);
  file.offset = offset;
  *at += kSolidRecordHeaderSize + 2 * units;
  return file;
}
