// SHA-256 (FIPS 180-4), for the installer's digest that `list --json` and `verify --json` give a
// deployment manifest. Written here because liblzma keeps its own SHA-256 internal, and quillpack
// links nothing else that has one on both Linux and Windows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
 public:
  Sha256();
  void Add(const std::uint8_t* data, std::size_t size);
  // The digest as 64 lower-case hexadecimal digits. Call once, after the last Add.
  std::string FinishHex();

 private:
  void Compress(const std::uint8_t* block);
  std::array<std::uint32_t, 8> state_;
  std::uint8_t block_[64] = {};
  std::size_t used_ = 0;
  std::uint64_t bytes_ = 0;
};
