#include <windows.h>

#include <cstdlib>

#include "base/win32_owners.h"
#include "launcher/launcher_state.h"
#include "launcher/work_path.h"
#include "payload/manifest.h"

namespace {
// The keys of a manifest of thousands of entries fit the first buffer; larger ones grow it up to a
// bound no real package reaches.
constexpr DWORD kFirstKeysBuffer = 64 * 1024;
constexpr DWORD kKeysBufferLimit = 64 * 1024 * 1024;
}  // namespace

void RecordInManifest(const char* entryName) {
  // In unpack mode the work directory may not exist, or may not be the launcher's to write in.
  if (!WorkDirIsOurs()) return;
  char manifest[kShortPathBufferSize];
  if (!MakeWorkPath(kManifestName, sizeof manifest, manifest)) return;
  WritePrivateProfileStringA(kManifestSection, entryName, "TRUE", manifest);
}

void ForEachRecordedName(void (*visit)(const char* name)) {
  if (!WorkDirIsOurs()) return;
  char manifest[kShortPathBufferSize];
  if (!MakeWorkPath(kManifestName, sizeof manifest, manifest)) return;
  // The keys come as a list of zero-terminated names ending in an empty one; a buffer they do not
  // fit is answered with its size less 2.
  for (DWORD size = kFirstKeysBuffer; size <= kKeysBufferLimit; size *= 4) {
    UniqueHeap buffer(std::malloc(size));
    if (!buffer) return;
    auto* keys = static_cast<char*>(buffer.get());
    const DWORD length =
        GetPrivateProfileStringA(kManifestSection, nullptr, "", keys, size, manifest);
    if (length + 2 >= size) continue;
    keys[length] = keys[length + 1] = '\0';  // the list's end, whatever the call left there
    for (const char* name = keys; *name; name += lstrlenA(name) + 1) visit(name);
    return;
  }
}
