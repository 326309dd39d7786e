// The text of the extraction manifest Archive.lst, an INI file that GetPrivateProfileString reads:
// section [Archives], one "NAME=TRUE" line for each unpacked file (portable: no Win32 call).
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr char kManifestSection[] = "Archives";
inline constexpr std::string_view kManifestSectionLine = "[Archives]\r\n";
inline constexpr std::string_view kManifestValue = "=TRUE\r\n";

// `text` without the blanks around it, which the INI calls pass over around section names, keys
// and values (a line's CR among them).
std::string_view TrimIniBlanks(std::string_view text);

enum class IniLine { kOther, kSection, kKey };

// What the line `line` (trimmed, without its end) is: a section line "[NAME]", whose NAME goes to
// `*name`; a line "KEY=VALUE" with a key that is not empty, whose KEY (as the INI calls read it:
// before the first "=", trimmed) goes to `*name`; or anything else (a comment, a line without
// "=", an empty line).
IniLine ReadIniLine(std::string_view line, std::string_view* name);

// Whether `name` is the manifest's section name, in any letter case.
bool IsManifestSection(std::string_view name);

// Calls visit(key, line) for each key line of every section named "Archives" in the INI text
// `text`, in file order and in one pass: `line` is the whole line, trimmed. Lines end in LF or
// CR LF.
template <typename Visit>
void ForEachManifestLine(std::string_view text, Visit visit) {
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
        if (inSection) visit(name, line);
        break;
      case IniLine::kOther:
        break;
    }
  }
}
