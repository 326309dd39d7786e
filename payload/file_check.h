// What an unpacked file must come to, judged as its chunks are written rather than in a second
// pass over the file: its size and, where the package records one, the CRC32 of its bytes.
// Portable; the CRC is liblzma's, which uses the processor's carry-less multiplication where
// there is one.
#pragma once

#include <cstddef>
#include <cstdint>

struct FileCheck {
  std::uint64_t size = 0;  // bytes the file must hold
  bool hasCrc = false;     // false: the package records no CRC for it
  std::uint32_t crc = 0;   // the CRC32 its bytes must have
  std::uint64_t written = 0;
  std::uint32_t crcSoFar = 0;
};

// Counts a chunk as written.
void CountWritten(FileCheck* check, const std::uint8_t* data, std::size_t size);

// Whether everything written is the whole file: its size and, when recorded, its CRC32.
bool FileIsWhole(const FileCheck& check);
