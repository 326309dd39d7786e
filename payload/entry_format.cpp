/*
 * Reads and writes the format's little-endian integers: the 17-byte entry header, and the 8-byte
 * checksum record with the file's CRC before the header's.
 */
#include "payload/entry_format.h"

std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t ReadLe64(const std::uint8_t* p) {
  // The high half is widened to 64 bits before its shift by 32, since that shift on a 32-bit value
  // is undefined.
  return static_cast<std::uint64_t>(ReadLe32(p)) | static_cast<std::uint64_t>(ReadLe32(p + 4))
                                                       << 32;
}

void WriteLe32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void WriteLe64(std::uint8_t* p, std::uint64_t value) {
  WriteLe32(p, static_cast<std::uint32_t>(value));
  WriteLe32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

std::size_t ReadEntryHeader(std::span<const std::uint8_t> entry, EntryHeader* header) {
  // The zeroed copy keeps a short entry from being read past its end: a 10-byte one fills
  // streamLength, properties and dictionarySize, but only outputSize's low byte.
  std::uint8_t bytes[kEntryHeaderSize] = {};
  const std::size_t present = entry.size() < kEntryHeaderSize ? entry.size() : kEntryHeaderSize;
  for (std::size_t i = 0; i < present; ++i) bytes[i] = entry[i];
  header->streamLength = ReadLe32(bytes);
  header->properties = bytes[4];
  header->dictionarySize = ReadLe32(bytes + 5);
  header->outputSize = ReadLe64(bytes + 9);
  return present;
}

bool ReadEntryChecksum(std::span<const std::uint8_t> record, EntryChecksum* checksum) {
  // A record of 7 or 9 bytes is refused rather than read in part.
  if (record.size() != kChecksumRecordSize) return false;
  checksum->file = ReadLe32(record.data());
  checksum->header = ReadLe32(record.data() + 4);
  return true;
}

void WriteEntryChecksum(const EntryChecksum& checksum,
                        std::uint8_t (&record)[kChecksumRecordSize]) {
  WriteLe32(record, checksum.file);
  WriteLe32(record + 4, checksum.header);
}
