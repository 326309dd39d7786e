/*
 * Upcases one UTF-16 code unit through range tests taken in order, each applying a fixed offset or
 * a low-bit change; HasKnownCase marks the ranges these cover plus caseless ones.
 */
#include "base/text_case.h"

bool HasKnownCase(char16_t c) {
  return c < 0x250 || (c >= 0x370 && c < 0x460) || (c >= 0x2E80 && c < 0xA000) ||
         (c >= 0xAC00 && c < 0xD7A4) || (c >= 0xF900 && c < 0xFB00) || (c >= 0xFF00 && c < 0xFFF0);
}

char16_t UpcaseUtf16(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - 0x20;
  if (c < 0x80) return c;
  // Skips 0xF7, which has no case.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c == 0xB5) return 0x39C;
  if (c >= 0x100 && c < 0x138 && c != 0x131) return c & ~1;  // Latin Extended-A, even = upper
  // In this range odd is upper, so 0x13A becomes 0x139.
  if (c >= 0x139 && c < 0x149) return (c & 1) ? c : c - 1;
  if (c >= 0x14A && c < 0x178) return c & ~1;
  if (c == 0x17A || c == 0x17C || c == 0x17E) return c - 1;
  // Final sigma 0x3C2 joins 0x3A3; the others shift, as 0x3B1 becomes 0x391.
  if (c >= 0x3B1 && c <= 0x3CB) return c == 0x3C2 ? 0x3A3 : c - 0x20;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
  if (c >= 0x430 && c < 0x450) return c - 0x20;
  if (c >= 0x450 && c < 0x460) return c - 0x50;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
  return c;
}
