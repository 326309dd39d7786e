// The text of the extraction manifest Archive.lst, an INI file that GetPrivateProfileString reads:
// section [Archives], one "NAME=TRUE" line for each unpacked file (portable: no Win32 call).
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr char kManifestSection[] = "Archives";
inline constexpr char kManifestSectionLine[] = "[Archives]\r\n";
inline constexpr char kManifestValue[] = "=TRUE\r\n";

// `text` without the blanks around it, which the INI calls pass over around section names, keys
// and values (a line's CR among them).
std::string_view TrimIniBlanks(std::string_view text);

// Calls visit(key, line, context) for each key line of every section named "Archives" (in any
// letter case) in the INI text `text`, in file order and in one pass: `key` as the INI calls read
// it (before the first "=", trimmed), `line` the whole line, trimmed. Lines end in LF or CR LF;
// comments (";"), lines without "=" and empty keys are passed over.
using ManifestLineVisitor = void (*)(std::string_view key, std::string_view line, void* context);
void ForEachManifestLine(std::string_view text, ManifestLineVisitor visit, void* context);
