/*
 * Wraps the file calls the tool needs so that one caller runs on POSIX and Windows alike. Paths
 * travel as UTF-8 strings and become std::filesystem paths through u8string, and on Windows files
 * are opened by their wide names. Failures carry the system's reason through Fail, whose false
 * result lets a call end as `ok || Fail(reason)`. CreateNewFile and MoveOver give exclusive
 * creation and a replacing rename. ReadWholeFile reads a file into memory under a limit, while
 * FileSource reads one piece by piece at any offset once Open has measured it.
 */
#include "pack/file_util.h"

#include <cerrno>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  // Each byte of the mode widens to one wchar_t, which holds only because modes such as "rb" are
  // plain ASCII.
  std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wideMode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
  // Going through u8string makes the bytes count as UTF-8 rather than as the system's narrow
  // encoding, so names outside the ANSI code page keep their characters on Windows.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {
// The system's reason for the last failure, in English as strerror gives it.
bool Fail(std::string* reason) {
#ifdef _WIN32
  const DWORD code = GetLastError();
  char text[256] = {};
  // English is asked for so that messages read the same whatever the system's language; when no
  // text exists, the numeric code stands in.
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr)) {
    std::snprintf(text, sizeof text, "Windows error %lu", static_cast<unsigned long>(code));
  }
  *reason = text;
  while (!reason->empty() && std::strchr("\r\n. ", reason->back())) reason->pop_back();
#else
  *reason = std::strerror(errno);
#endif
  // Always false, so that a caller can write `return ok || Fail(reason)`.
  return false;
}
}  // namespace

std::FILE* CreateNewFile(const std::filesystem::path& path, bool unnamed, std::string* reason) {
#ifdef _WIN32
  // Others may rename or delete it while it is open, as on POSIX systems.
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | (unnamed ? FILE_FLAG_DELETE_ON_CLOSE : 0), nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Fail(reason);
    return nullptr;
  }
  // Once the handle has become a descriptor, the descriptor owns it, so each failure path closes
  // only the one object that still owns the file.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  if (fd < 0) CloseHandle(file);
  std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "w+b");
  if (!stream && fd >= 0) _close(fd);
#else
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    Fail(reason);
    return nullptr;
  }
  // The name goes at once while the descriptor keeps the file alive, so nothing is left behind
  // however the process ends.
  if (unnamed) unlink(path.c_str());
  std::FILE* stream = fdopen(fd, "w+b");
  if (!stream) close(fd);
#endif
  if (!stream) {
    *reason = "cannot open it";
    std::error_code ec;
    // A named file that was made but could not be opened as a stream is removed, so no empty file
    // is left at the name.
    if (!unnamed) std::filesystem::remove(path, ec);
  }
  return stream;
}

bool MoveOver(const std::filesystem::path& from, const std::filesystem::path& to,
              std::string* reason) {
#ifdef _WIN32
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) || Fail(reason);
#else
  return std::rename(from.c_str(), to.c_str()) == 0 || Fail(reason);
#endif
}

bool IsLink(const std::filesystem::path& path) {
#ifdef _WIN32
  // MinGW's std::filesystem::symlink_status follows links; Windows' own attributes do not.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  std::error_code ec;
  // A path that cannot be examined sets ec rather than throwing, and its status is not a symlink,
  // so the answer is false.
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
#endif
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error,
                   std::uint64_t limit) {
  std::unique_ptr<std::FILE, FileCloser> f(OpenFile(PathFromUtf8(path), "rb"));
  if (!f) {
    *error = path + ": cannot open it (" + std::strerror(errno) + ")";
    return false;
  }
  bytes->clear();
  std::uint8_t buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0;) {
    // The check runs before appending, so the limit can never be passed. For example, with a limit
    // of 100 and a 150-byte file, the first chunk of 150 fails at once.
    if (bytes->size() + n > limit) {
      *error = path + ": larger than the " + SizeText(limit) + " such a file can be";
      return false;
    }
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  if (std::ferror(f.get())) {
    *error = path + ": cannot read it";
    return false;
  }
  return true;
}

std::string SizeText(std::uint64_t bytes) {
  char text[32];
  const double value = static_cast<double>(bytes);
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < (1u << 20)) {
    std::snprintf(text, sizeof text, "%.1f KiB", value / 1024.0);
  } else if (bytes < (1u << 30)) {
    std::snprintf(text, sizeof text, "%.1f MiB", value / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%.2f GiB", value / (1024.0 * 1024.0 * 1024.0));
  }
  return text;
}

FileSource::~FileSource() {
  if (file_) std::fclose(file_);
}

bool FileSource::Open(const std::string& path, std::string* error) {
  file_ = OpenFile(PathFromUtf8(path), "rb");
  if (!file_) {
    *error = std::strerror(errno);
    return false;
  }
#ifdef _WIN32
  // The size comes from seeking to the end, with 64-bit calls so that files past 2 GiB measure
  // right; the position left there does not matter, because Read seeks before each read.
  const bool ok = _fseeki64(file_, 0, SEEK_END) == 0;
  const long long end = ok ? _ftelli64(file_) : -1;
#else
  const bool ok = fseeko(file_, 0, SEEK_END) == 0;
  const long long end = ok ? static_cast<long long>(ftello(file_)) : -1;
#endif
  if (end < 0) {
    *error = "cannot determine its size";
    return false;
  }
  size_ = static_cast<std::uint64_t>(end);
  return true;
}

bool FileSource::Read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // The second test subtracts rather than adds, so a huge offset cannot overflow. For example,
  // with size 100, offset 90 and 20 bytes asked, 20 > 10 and the read is refused.
  if (offset > size_ || out.size() > size_ - offset) return false;
  // An empty read inside the bounds, even one at offset == size, succeeds without touching the
  // file.
  if (out.empty()) return true;
  return SeekFile(file_, offset) && std::fread(out.data(), 1, out.size(), file_) == out.size();
}
