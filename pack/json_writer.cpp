/*
 * Builds indented JSON in one string as calls arrive. Open and Close keep a stack with one flag
 * per open container saying whether it has a member yet. BeforeValue reads that flag to place
 * commas, line breaks and two spaces of indent per level. Key sets afterKey_ so that the value
 * after it stays on the key's line.
 */
#include "pack/json_writer.h"

#include <cstdio>

namespace {
// The length of the UTF-8 sequence at `text[i]`, or 0 when it is not a valid one (overlong forms,
// surrogates and values past U+10FFFF included).
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const unsigned char b = static_cast<unsigned char>(text[i]);
  std::size_t extra;
  std::uint32_t c;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b < 0xE0) {
    extra = 1, c = b & 0x1F;
  } else if (b >= 0xE0 && b < 0xF0) {
    extra = 2, c = b & 0x0F;
  } else if (b >= 0xF0 && b < 0xF5) {
    extra = 3, c = b & 0x07;
  } else {
    return 0;
  }
  // The sequence needs `extra` bytes after `i`; for "\xE2\x82" at the end, size - i is 2 and extra
  // is 2, so it is cut short.
  if (text.size() - i <= extra) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    const unsigned char n = static_cast<unsigned char>(text[i + k]);
    if ((n & 0xC0) != 0x80) return 0;
    c = c << 6 | (n & 0x3F);
  }
  // Two-byte overlong forms are already shut out by b >= 0xC2. Lead bytes up to 0xF4 can still
  // reach 0x13FFFF, hence the upper bound.
  const bool bad = (extra == 2 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
                   (extra == 3 && (c < 0x10000 || c > 0x10FFFF));
  return bad ? 0 : extra + 1;
}
}  // namespace

void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // A top-level value gets no separator or indent.
  if (hasMembers_.empty()) return;
  out_ += hasMembers_.back() ? ",\n" : "\n";
  hasMembers_.back() = true;
  out_.append(2 * hasMembers_.size(), ' ');
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  hasMembers_.push_back(false);
}

void JsonWriter::Close(char bracket) {
  const bool members = hasMembers_.back();
  hasMembers_.pop_back();
  // An empty container closes right after its bracket, as {} or [].
  if (members) {
    out_ += '\n';
    out_.append(2 * hasMembers_.size(), ' ');
  }
  out_ += bracket;
}

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  Quoted(name);
  out_ += ": ";
  afterKey_ = true;
}

void JsonWriter::Quoted(std::string_view text) {
  out_ += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8Length(text, i);
    // Only the bad lead byte is skipped, so decoding picks up again at the next byte.
    if (length == 0) {
      out_ += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out_ += '\\';
      out_ += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out_ += escaped;
    } else {
      out_.append(text.substr(i, length));
    }
    i += length;
  }
  out_ += '"';
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  Quoted(text);
}

void JsonWriter::Number(std::uint64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

void JsonWriter::OptionalString(const std::optional<std::string>& text) {
  if (text) {
    String(*text);
  } else {
    Null();
  }
}

void JsonWriter::OptionalNumber(const std::optional<std::uint64_t>& value) {
  if (value) {
    Number(*value);
  } else {
    Null();
  }
}

const std::string& JsonWriter::Text() {
  if (out_.empty() || out_.back() != '\n') out_ += '\n';
  return out_;
}
