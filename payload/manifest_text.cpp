#include "payload/manifest_text.h"

namespace {
// Blanks as the INI calls skip them, the end-of-file mark of old editors included.
bool IsIniBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1a'; }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string_view TrimIniBlanks(std::string_view text) {
  while (!text.empty() && IsIniBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsIniBlank(text.back())) text.remove_suffix(1);
  return text;
}

IniLine ReadIniLine(std::string_view line, std::string_view* name) {
  if (line.empty() || line.front() == ';') return IniLine::kOther;
  if (line.front() == '[') {
    const std::size_t close = line.rfind(']');
    if (close == std::string_view::npos) return IniLine::kOther;
    *name = TrimIniBlanks(std::string_view(line.data() + 1, close - 1));
    return IniLine::kSection;
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return IniLine::kOther;
  *name = TrimIniBlanks(std::string_view(line.data(), equals));
  return name->empty() ? IniLine::kOther : IniLine::kKey;
}

bool IsManifestSection(std::string_view name) {
  const std::string_view section = kManifestSection;
  if (name.size() != section.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (UpperAscii(name[i]) != UpperAscii(section[i])) return false;
  }
  return true;
}
