// The file helpers that differ between systems, for Linux and the other POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pack/file_util.h"

namespace fs = std::filesystem;

namespace {
bool Fail(std::string* reason) {
  *reason = std::strerror(errno);
  return false;
}
}  // namespace

// stat follows links. When `read` is set, files and folders are also opened and measured again
// through fstat, so the facts describe what was actually opened and show that it can be read.
bool ExamineFile(const fs::path& path, bool read, FileFacts* facts, std::string* reason) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Fail(reason);
  // Only files and folders are opened: opening a device or a pipe may wait or have effects.
  if (read && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Fail(reason);
    const int examined = fstat(fd, &st);
    // errno is saved across close so that Fail reports fstat's error rather than whatever close
    // leaves.
    const int error = errno;
    close(fd);
    errno = error;
    if (examined != 0) return Fail(reason);
  }
  // The id is the device and inode pair, which names one file however many paths lead to it.
  facts->id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  facts->size = static_cast<std::uint64_t>(st.st_size);
  facts->directory = S_ISDIR(st.st_mode);
  facts->regular = S_ISREG(st.st_mode);
  return true;
}

// canonical resolves every link and every '.' or '..' component, and it fails when the path does
// not exist.
bool ResolveLink(const fs::path& path, fs::path* target, std::string* reason) {
  std::error_code ec;
  *target = fs::canonical(path, ec);
  if (ec) *reason = ec.message();
  return !ec;
}

std::FILE* CreateNewFile(const fs::path& path, bool unnamed, std::string* reason) {
  // O_CREAT with O_EXCL fails when anything stands at the name, a dangling symlink included.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    Fail(reason);
    return nullptr;
  }
  // The name goes at once, and the open descriptor keeps the data alive until it is closed.
  if (unnamed && unlink(path.c_str()) != 0) {
    Fail(reason);
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "w+b");
  if (!file) {
    Fail(reason);
    close(fd);
    // A named file that cannot become a stream is unlinked, so no empty file stays behind.
    if (!unnamed) unlink(path.c_str());
  }
  return file;
}

bool MoveOver(const fs::path& from, const fs::path& to, std::string* reason) {
  return std::rename(from.c_str(), to.c_str()) == 0 || Fail(reason);
}
