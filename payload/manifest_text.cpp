#include "payload/manifest_text.h"

namespace {
// Blanks as the INI calls skip them, the end-of-file mark of old editors included.
bool IsIniBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1a'; }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

enum class IniLine { kOther, kSection, kKey };

// What the line `line` (trimmed, without its end) is: a section line "[NAME]", whose NAME goes to
// `*name`; a line "KEY=VALUE" with a key that is not empty, whose KEY goes to `*name`; or anything
// else.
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
}  // namespace

std::string_view TrimIniBlanks(std::string_view text) {
  while (!text.empty() && IsIniBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsIniBlank(text.back())) text.remove_suffix(1);
  return text;
}

void ForEachManifestLine(std::string_view text, ManifestLineVisitor visit, void* context) {
  bool inSection = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    // Plain views rather than substr: the launcher links no exception runtime.
    const std::string_view line = TrimIniBlanks(std::string_view(text.data(), end));
    text.remove_prefix(end < text.size() ? end + 1 : end);
    std::string_view name;
    switch (ReadIniLine(line, &name)) {
      case IniLine::kSection:
        inSection = IsManifestSection(name);
        break;
      case IniLine::kKey:
        if (inSection) visit(name, line, context);
        break;
      case IniLine::kOther:
        break;
    }
  }
}
