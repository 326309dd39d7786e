#include "payload/unpacked_file.h"

#include <string_view>

#include "base/bounded_text.h"
#include "base/format_name.h"
#include "fsutil/file_system.h"
#include "payload/entry_dirs.h"
#include "launcher/messages.h"
#include "launcher/work_path.h"
#include "payload/entry_name.h"
#include "payload/manifest.h"
#include "progress/progress_report.h"

namespace {
constexpr std::size_t kStatusBufferSize = 128;
constexpr std::size_t kFormatBufferSize = 4096;
}  // namespace

void ShowUnpackingStatus(const char* name) {
  char format[kFormatBufferSize] = {};
  LoadStringA(g_state.instance, kStringUnpacking, format, sizeof format);
  char status[kStatusBufferSize];
  FormatWithName(format, name, status, sizeof status, IsAnsiLeadByte);
  SetStatusText(status);
}

namespace {
// Unpack mode: the target is the entry's name in the current directory, which may hold a file of
// the user's of that name. Each directory on the way is made and held (OpenEntryDirectory); the
// file is written beside the target and put in its place only when whole.
bool OpenReplacement(const char* name, UnpackedFile* file) {
  if (!CopyBounded(file->path, name)) return false;
  file->directory.reset(OpenEntryDirectory(file->path));
  if (!file->directory || !IsReplaceableTarget(file->path)) return false;
  file->handle.reset(
      CreateFileBeside(file->directory.get(), file->path, file->temporary, sizeof file->temporary));
  return static_cast<bool>(file->handle);
}

// The work directory, held by this run: its files are new (the pre-clean removed what an earlier
// run left), so each is written under its own name; one that fails ends the run, which removes
// the directory's files. The directories the entry's name holds are made below it, then the
// file. Nothing is written through a link: not in a directory on the way, not at the target (the
// work directory itself was judged when it was chosen).
bool OpenInWorkDirectory(const char* name, UnpackedFile* file) {
  // A target that does not fit the buffer stays empty, and so does one in a work directory the
  // launcher does not hold (the instance guard claims it): the file cannot be created.
  if (!WorkDirIsOurs() || !MakeWorkPath(name, sizeof file->path, file->path)) return false;
  if (!CreateEntryDirectories(file->path, static_cast<std::size_t>(lstrlenA(name)))) return false;
  file->handle.reset(OpenTargetFile(file->path));
  return static_cast<bool>(file->handle);
}
}  // namespace

unsigned OpenUnpackedFile(const char* name, UnpackedFile* file) {
  KeepResponsive();
  file->path[0] = '\0';
  file->temporary[0] = '\0';
  // A name that would lead outside the directory (or to a device, or a data stream) is no name a
  // package of ours holds: the package is damaged or was tampered with.
  if (!IsContainedEntryName(name)) return kStringCorrupt;
  const bool opened =
      g_state.unpackMode ? OpenReplacement(name, file) : OpenInWorkDirectory(name, file);
  if (!opened) return kStringCannotWrite;
  RecordInManifest(name);
  return 0;
}

bool WriteUnpackedFile(UnpackedFile* file, const std::uint8_t* data, std::size_t size) {
  KeepResponsive();
  DWORD written = 0;
  return WriteFile(file->handle.get(), data, static_cast<DWORD>(size), &written, nullptr) &&
         written == size;
}

HANDLE ReopenUnpackedFile(const char* name) {
  char path[kShortPathBufferSize];
  if (g_state.unpackMode ? !CopyBounded(path, name)
                         : !WorkDirIsOurs() || !MakeWorkPath(name, sizeof path, path)) {
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

bool CloseUnpackedFile(UnpackedFile* file) {
  // Renamed while still open (it shares nothing but that), so that a rename that fails leaves
  // the handle that deletes it.
  if (file->temporary[0]) {
    if (!ReplaceWithTemporary(file->temporary, file->path)) return false;
    file->temporary[0] = '\0';
  }
  file->directory.reset();
  return CloseHandle(file->handle.release()) != FALSE;
}

void DiscardUnpackedFile(UnpackedFile* file) {
  if (file->handle) DeleteOpenFile(file->handle.get());
  file->handle.reset();
  file->directory.reset();
}

void FailExtraction(unsigned id, const char* name) {
  g_state.extractionFailed = 1;
  g_state.extractionStopped = 1;
  ReportFailure(id, name);
}

void RemoveUnpackedFile(const char* name) {
  // A name that leads outside the work directory was never unpacked; nothing is deleted for it.
  if (!IsContainedEntryName(name)) return;
  char path[kShortPathBufferSize];
  // Nor through a directory that is a link: the file there is not the one unpacked.
  if (MakeWorkPath(name, sizeof path, path) && !LinkOnTheWay(path, lstrlenA(name))) {
    RemoveFile(path);
  }
  // Extraction created them; left behind they would keep the work directory from going.
  ForEachEntryDirectory(name, [&path](std::string_view directory) {
    char nameBuffer[kShortPathBufferSize];
    if (CopyBounded(nameBuffer, directory) && MakeWorkPath(nameBuffer, sizeof path, path) &&
        !IsReparsePoint(path) && !LinkOnTheWay(path, directory.size())) {
      RemoveDirectoryA(path);
    }
  });
}
