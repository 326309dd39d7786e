/*
 * Converts between UTF-8 and UTF-16 one code point at a time. Reading UTF-8 is strict and stops at
 * the first bad sequence; writing UTF-8 accepts any sequence of UTF-16 units.
 */
#include "pe/utf16.h"

#include <cstdint>

bool Utf8ToUtf16(std::string_view text, std::u16string* out) {
  // Cleared first; on a false return `out` keeps the units decoded before the bad byte.
  out->clear();
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    std::uint32_t c;
    std::size_t extra;
    if (b < 0x80) {
      c = b, extra = 0;
    } else if (b >= 0xC2 && b < 0xE0) {
      c = b & 0x1F, extra = 1;
    } else if (b >= 0xE0 && b < 0xF0) {
      c = b & 0x0F, extra = 2;
    } else if (b >= 0xF0 && b < 0xF5) {
      c = b & 0x07, extra = 3;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so it must fall inside `text`.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char n = static_cast<unsigned char>(text[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      c = c << 6 | (n & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, encoded surrogates and values above U+10FFFF.
    if ((extra == 2 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
        (extra == 3 && (c < 0x10000 || c > 0x10FFFF))) {
      return false;
    }
    if (c >= 0x10000) {
      // For U+1F600, c - 0x10000 is 0xF600, which gives the pair 0xD83D, 0xDE00.
      out->push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
    i += extra + 1;
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    // Only a high unit followed by a low one is joined; a lone surrogate goes out as its own
    // three-byte form, which Utf8ToUtf16 turns away.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
