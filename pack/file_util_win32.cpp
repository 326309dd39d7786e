// The file helpers that differ between systems, for Windows: wide paths throughout, so that names
// outside the ANSI code page work.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string_view>

#include "base/win32_owners.h"
#include "pack/file_util.h"
#include "pe/utf16.h"

namespace fs = std::filesystem;

namespace {
// The system's text for the last error, without its line break and full stop.
bool Fail(std::string* reason) {
  const DWORD error = GetLastError();
  wchar_t text[512];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, text, sizeof text / sizeof text[0], nullptr);
  std::u16string wide(text, text + n);
  while (!wide.empty() && (wide.back() == u'\r' || wide.back() == u'\n' || wide.back() == u'.' ||
                           wide.back() == u' ')) {
    wide.pop_back();
  }
  *reason = wide.empty() ? "error " + std::to_string(error) : Utf16ToUtf8(wide);
  return false;
}

// Opens what `path` leads to, a folder too, without keeping others from using it.
UniqueFile OpenExisting(const fs::path& path, DWORD access) {
  return UniqueFile(CreateFileW(path.c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}
}  // namespace

bool ExamineFile(const fs::path& path, bool read, FileFacts* facts, std::string* reason) {
  const UniqueFile file = OpenExisting(path, read ? GENERIC_READ : FILE_READ_ATTRIBUTES);
  BY_HANDLE_FILE_INFORMATION info;
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return Fail(reason);
  facts->id = {info.dwVolumeSerialNumber,
               std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
  facts->size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  facts->directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts->regular = !facts->directory && GetFileType(file.get()) == FILE_TYPE_DISK;
  return true;
}

bool ResolveLink(const fs::path& path, fs::path* target, std::string* reason) {
  const UniqueFile file = OpenExisting(path, FILE_READ_ATTRIBUTES);
  wchar_t buffer[32768];
  const DWORD n = file ? GetFinalPathNameByHandleW(file.get(), buffer, 32768, 0) : 0;
  if (n == 0 || n >= 32768) return Fail(reason);
  // The final path comes as \\?\C:\... or \\?\UNC\server\share\...: the forms without the prefix
  // take part in path arithmetic as any other path.
  std::wstring_view text(buffer, n);
  if (text.starts_with(L"\\\\?\\UNC\\")) {
    *target = L"\\\\" + std::wstring(text.substr(8));
  } else {
    *target = text.starts_with(L"\\\\?\\") ? text.substr(4) : text;
  }
  return true;
}

std::FILE* CreateNewFile(const fs::path& path, bool unnamed, std::string* reason) {
  // Others may rename or delete it while it is open, as on POSIX systems.
  UniqueFile file(
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | (unnamed ? FILE_FLAG_DELETE_ON_CLOSE : 0), nullptr));
  if (!file) {
    Fail(reason);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    *reason = "cannot open it";
    if (!unnamed) DeleteFileW(path.c_str());
    return nullptr;
  }
  file.release();  // the descriptor owns it now
  std::FILE* stream = _fdopen(fd, "w+b");
  if (!stream) {
    *reason = "cannot open it";
    _close(fd);
    if (!unnamed) DeleteFileW(path.c_str());
  }
  return stream;
}

bool MoveOver(const fs::path& from, const fs::path& to, std::string* reason) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) || Fail(reason);
}
