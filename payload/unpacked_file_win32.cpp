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

unsigned OpenUnpackedFile(const char* name, UnpackedFile* file) {
  KeepResponsive();
  file->path[0] = '\0';
  // A name that would lead outside the directory (or to a device, or a data stream) is no name a
  // package of ours holds: the package is damaged or was tampered with.
  if (!IsContainedEntryName(name)) return kStringCorrupt;
  // A target that does not fit the buffer stays empty, and so does one in a work directory the
  // launcher does not hold (the instance guard claims it): the file cannot be created.
  if (g_state.unpackMode) {
    if (!CopyBounded(file->path, name)) file->path[0] = '\0';
  } else if (WorkDirIsOurs()) {
    MakeWorkPath(name, sizeof file->path, file->path);  // empty when it does not fit
  }
  if (!file->path[0]) return kStringCannotWrite;
  // The directories the entry's name holds, in the work directory or, in unpack mode, below the
  // current directory, then the file. Nothing is written through a link: not in a directory on
  // the way, not at the target (the work directory itself was judged when it was chosen).
  if (!CreateEntryDirectories(file->path, static_cast<std::size_t>(lstrlenA(name)))) {
    return kStringCannotWrite;
  }
  file->handle.reset(OpenTargetFile(file->path));
  if (!file->handle) return kStringCannotWrite;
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

bool CloseUnpackedFile(UnpackedFile* file) { return CloseHandle(file->handle.release()) != FALSE; }

void DiscardUnpackedFile(UnpackedFile* file) {
  file->handle.reset();
  if (file->path[0]) RemoveFile(file->path);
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
