/*
 * Counts each written chunk and, when a CRC is recorded, extends the running CRC32 that
 * FileIsWhole compares.
 */
#include "payload/file_check.h"

#include <lzma.h>

void CountWritten(FileCheck* check, const std::uint8_t* data, std::size_t size) {
  check->written += size;
  if (check->hasCrc) check->crcSoFar = lzma_crc32(data, size, check->crcSoFar);
}

bool FileIsWhole(const FileCheck& check) {
  return check.written == check.size && (!check.hasCrc || check.crcSoFar == check.crc);
}
