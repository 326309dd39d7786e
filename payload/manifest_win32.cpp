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

// The whole file `path` in `buffer`; false when there is none or it cannot be read whole.
bool ReadManifest(const char* path, UniqueHeap* buffer, std::string_view* text) {
  UniqueFile file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size = {};
  if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > kManifestReadLimit) {
    return false;
  }
  const auto bytes = static_cast<DWORD>(size.QuadPart);
  buffer->reset(std::malloc(bytes ? bytes : 1));
  DWORD got = 0;
  if (!*buffer || !ReadFile(file.get(), buffer->get(), bytes, &got, nullptr) || got != bytes) {
    return false;
  }
  *text = {static_cast<const char*>(buffer->get()), bytes};
  return true;
}

// Opens the manifest anew for this run's lines. One that the pre-clean could not delete keeps the
// lines of the earlier run (they name files it may have left), each key once.
bool OpenManifest() {
  char path[kShortPathBufferSize];
  if (!MakeWorkPath(kManifestName, sizeof path, path)) return false;
  UniqueHeap earlierBuffer;
  std::string_view earlier;
  ReadManifest(path, &earlierBuffer, &earlier);
  UniqueFile file(OpenTargetFile(path));
  if (!file) return false;
  bool written = WriteText(file.get(), kManifestSectionLine);
  ForEachManifestLine(earlier, [&file, &written](std::string_view key, std::string_view line) {
    if (written && RememberKey(key) != NameAdded::kPresent) {
      written = WriteText(file.get(), line) && WriteText(file.get(), "\r\n");
    }
  });
  if (!written) {
    ReleaseNames(&g_keys);
    return false;
  }
  g_manifest = file.release();
  return true;
}
}  // namespace

void RecordInManifest(const char* entryName) {
  // In unpack mode the work directory may not exist, or may not be the launcher's to write in.
  if (!WorkDirIsOurs()) return;
  if (!g_manifest && !OpenManifest()) return;
  // The name of a file that was just created fits its 260-byte path, and so its line here.
  char line[kShortPathBufferSize + kManifestValue.size()];
  if (!CopyBounded(line, entryName) || !AppendBounded(line, kManifestValue)) return;
  // WritePrivateProfileString, which wrote the manifest once, gave a key one line however often
  // it was set; readers find the first line of a key.
  if (RememberKey(entryName) == NameAdded::kPresent) return;
  WriteText(g_manifest, line);
}

void CloseManifest() {
  if (g_manifest) CloseHandle(g_manifest);
  g_manifest = nullptr;
  ReleaseNames(&g_keys);
}

void ForEachRecordedName(void (*visit)(const char* name)) {
  if (!WorkDirIsOurs()) return;
  char path[kShortPathBufferSize];
  if (!MakeWorkPath(kManifestName, sizeof path, path)) return;
  UniqueHeap buffer;
  std::string_view text;
  if (!ReadManifest(path, &buffer, &text)) return;
  ForEachManifestLine(text, [visit](std::string_view key, std::string_view) {
    // A longer name, or one with a zero byte, names no file the launcher unpacked.
    char name[kShortPathBufferSize];
    if (key.find('\0') == std::string_view::npos && CopyBounded(name, key)) visit(name);
  });
}
