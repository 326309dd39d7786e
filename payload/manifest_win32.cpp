#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "base/bounded_text.h"
#include "base/win32_owners.h"
#include "fsutil/file_system.h"
#include "launcher/launcher_state.h"
#include "launcher/work_path.h"
#include "payload/manifest.h"
#include "payload/name_set.h"

namespace {
// A manifest of two million lines, far beyond any package: a larger file is not read.
constexpr DWORD kManifestReadLimit = 64 * 1024 * 1024;

// The manifest this run writes, from its first line to the end of the extraction. Plain globals:
// one with a destructor would need the C runtime's start-up, which the launcher does without.
HANDLE g_manifest = nullptr;
// The keys it holds, folded as the INI calls compare them.
NameSet g_keys;

bool WriteText(HANDLE file, std::string_view text) {
  DWORD written = 0;
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

// Adds `key` to the keys of the manifest. Keys match without regard to case, in the system's code
// page, and without the blanks around them. kNoMemory when that cannot be told: the line is
// written then, since a key twice harms no reader.
NameAdded RememberKey(std::string_view key) {
  char folded[kShortPathBufferSize];
  key = TrimIniBlanks(key);
  if (!CopyBounded(folded, key)) return NameAdded::kNoMemory;  // longer than any file's name
  CharUpperBuffA(folded, static_cast<DWORD>(key.size()));
  return AddName(&g_keys, {folded, key.size()});
}

// The manifest's path into `path` and its whole content, when it has one that can be read, into
// `buffer` and `*text` (else `*text` stays empty); false when no path can be made.
bool ReadManifest(char (&path)[kShortPathBufferSize], UniqueHeap* buffer, std::string_view* text) {
  if (!MakeWorkPath(kManifestName, sizeof path, path)) return false;
  UniqueFile file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size = {};
  if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > kManifestReadLimit) {
    return true;
  }
  const auto bytes = static_cast<DWORD>(size.QuadPart);
  buffer->reset(std::malloc(bytes ? bytes : 1));
  DWORD got = 0;
  if (*buffer && ReadFile(file.get(), buffer->get(), bytes, &got, nullptr) && got == bytes) {
    *text = {static_cast<const char*>(buffer->get()), bytes};
  }
  return true;
}

// Writes the line "KEY=TRUE" for `key` to `file` unless the manifest has the key already:
// WritePrivateProfileString, which wrote the manifest once, gave a key one line however often it
// was set, and readers find the first line of a key.
void RecordKey(HANDLE file, std::string_view key) {
  // The name of a file that was just created fits its 260-byte path, and so its line here.
  char line[kShortPathBufferSize + sizeof kManifestValue];
  if (!CopyBounded(line, key) || !AppendBounded(line, kManifestValue)) return;
  if (RememberKey(key) != NameAdded::kPresent) WriteText(file, line);
}

// Keeps a key of the earlier manifest in the file `context`.
void KeepEarlierKey(std::string_view key, std::string_view, void* context) {
  RecordKey(context, key);
}

// Opens the manifest anew for this run's lines; null when it cannot. One that the pre-clean could
// not delete keeps the lines of the earlier run (they name files it may have left), each key once.
HANDLE OpenManifest() {
  char path[kShortPathBufferSize];
  UniqueHeap earlierBuffer;
  std::string_view earlier;
  if (!ReadManifest(path, &earlierBuffer, &earlier)) return nullptr;
  UniqueFile file(OpenTargetFile(path));
  if (!file || !WriteText(file.get(), kManifestSectionLine)) return nullptr;
  ForEachManifestLine(earlier, KeepEarlierKey, file.get());
  return file.release();
}

// Hands a key of the manifest to the visitor of ForEachRecordedName that `context` points to.
void VisitKey(std::string_view key, std::string_view, void* context) {
  // A longer name, or one with a zero byte, names no file the launcher unpacked.
  char name[kShortPathBufferSize];
  if (key.find('\0') == std::string_view::npos && CopyBounded(name, key)) {
    (*static_cast<void (**)(const char*)>(context))(name);
  }
}
}  // namespace

void RecordInManifest(const char* entryName) {
  // In unpack mode the work directory may not exist, or may not be the launcher's to write in.
  if (!WorkDirIsOurs()) return;
  if (!g_manifest) g_manifest = OpenManifest();
  if (g_manifest) RecordKey(g_manifest, entryName);
}

void CloseManifest() {
  UniqueFile closing(g_manifest);
  g_manifest = nullptr;
  ReleaseNames(&g_keys);
}

void ForEachRecordedName(void (*visit)(const char* name)) {
  if (!WorkDirIsOurs()) return;
  char path[kShortPathBufferSize];
  UniqueHeap buffer;
  std::string_view text;
  if (!ReadManifest(path, &buffer, &text)) return;
  ForEachManifestLine(text, VisitKey, &visit);
}
