// What the structure-aware fuzz targets (solid_package_fuzz, entry_package_fuzz) share: failing
// with the property's name, the names they give files, and the launcher's judgement of a name,
// which they compare with quillpack verify's.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "payload/entry_name.h"

namespace package_fuzz {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

inline void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// Contents of up to `maxSize` bytes that the encoders and the branch filters have something to do
// with.
inline Bytes MakeContent(FuzzedDataProvider& in, std::uint32_t maxSize) {
  Bytes bytes(in.ConsumeIntegralInRange<std::uint32_t>(0, maxSize));
  const int kind = in.ConsumeIntegralInRange(0, 3);
  std::uint32_t seed = in.ConsumeIntegral<std::uint32_t>() | 1;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    const auto noise = static_cast<std::uint8_t>(seed);
    switch (kind) {
      case 0:  // text
        bytes[i] = static_cast<std::uint8_t>("setup reads this text "[i % 22]);
        break;
      case 1:  // noise, which LZMA2 stores as it is
        bytes[i] = noise;
        break;
      case 2:  // x86 calls
        bytes[i] = i % 5 == 0 ? 0xE8 : noise & 0x0F;
        break;
      default:  // ARM64 BL instructions
        bytes[i] = i % 4 == 3 ? 0x94 : noise & 0x3F;
        break;
    }
  }
  return bytes;
}

// A file's name: a distinct one unless the input asks for one of a few that collide, nest, or
// that some reader refuses, or spells one unit by unit from characters that matter to names.
inline std::u16string MakeName(FuzzedDataProvider& in, std::size_t position) {
  static const char16_t* const kPool[] = {
      u"SETUP.EXE",     u"setup.exe", u"README.TXT", u"DOCS",     u"DOCS\\README.TXT",
      u"ARCHIVE.LST",   u"..\\UP",    u"A\\\\B",     u"TRAIL.",   u"A/B",
      u"\u00c9T\u00c9", u"NUL.TXT",   u"CONIN$",     u"COM0.TXT", u"LPT9"};
  static const char16_t kUnits[] = u"AB.\\/: $~a?CONIUTLP1";
  const auto choice = in.ConsumeIntegral<std::uint8_t>();
  if (choice < 192)
    return u"F" + std::u16string(1, static_cast<char16_t>(u'0' + position)) + u".BIN";
  if (choice < 224) return kPool[(choice - 192) % (sizeof kPool / sizeof kPool[0])];
  std::u16string name(in.ConsumeIntegralInRange<std::size_t>(1, 10), u'A');
  for (char16_t& unit : name) {
    unit = kUnits[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kUnits / 2 - 2)];
  }
  return name;
}

// Whether the name holds a character the launcher converts through the system's code page: what
// it makes of the name then depends on the system, which a host cannot say.
inline bool DependsOnCodePage(const std::u16string& name) {
  for (char16_t unit : name) {
    if (unit > 0x7E) return true;
  }
  return false;
}

// The launcher's own judgement of a name it is about to create a file under (ASCII names: the
// code page leaves them as they are).
inline bool LauncherTakesName(const std::u16string& name) {
  std::string narrow(name.begin(), name.end());
  return narrow.find('\0') == std::string::npos && IsContainedEntryName(narrow);
}

}  // namespace package_fuzz
