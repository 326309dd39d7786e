// Small file helpers shared by the quillpack commands, for POSIX and Windows alike.
#pragma once

#include <compare>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pe/byte_source.h"

// Opens `path` in `mode` ("rb", "wb", "w+b"); names outside the ANSI code page work on Windows too.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const std::filesystem::path& path);
bool IsTerminal(std::FILE* stream);

// Whether `path` is a symbolic link, junction or other reparse point (not what it leads to).
bool IsLink(const std::filesystem::path& path);

// What a file or folder is, whatever path leads to it: its device and its number there (on Windows
// the volume's serial number and the file index). Two spellings of one file, a link and its target,
// and two hard links have the same identity.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  auto operator<=>(const FileId&) const = default;
};

struct FileFacts {
  FileId id;
  std::uint64_t size = 0;
  bool directory = false;
  bool regular = false;
};

// What `path` leads to, links followed. With `read`, a file or folder must open for reading too,
// which is how an unreadable one is found before anything is encoded. False, with the system's
// reason ("Permission denied"), when it cannot be examined. (file_util_posix.cpp and
// file_util_win32.cpp hold the functions from here to MoveOver.)
bool ExamineFile(const std::filesystem::path& path, bool read, FileFacts* facts,
                 std::string* reason);

// Where the link at `path` finally leads: the real path of what it names, every link resolved.
// False, with the reason, when it leads nowhere.
bool ResolveLink(const std::filesystem::path& path, std::filesystem::path* target,
                 std::string* reason);

// Creates the file `path` for writing and reading: only a new one, never what stands at that name
// already (a file, a link). `unnamed`: the file loses its name at once (POSIX) or when it is closed
// (Windows), so that it is gone however the process ends. Null, with the reason, when it cannot.
std::FILE* CreateNewFile(const std::filesystem::path& path, bool unnamed, std::string* reason);

// Gives the file `from` the name `to`, replacing what has that name in one step. False, with the
// reason, when it cannot.
bool MoveOver(const std::filesystem::path& from, const std::filesystem::path& to,
              std::string* reason);

// Reads the file at `path` (UTF-8) whole, at most `limit` bytes of it. The error text is
// "path: reason".
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error,
                   std::uint64_t limit = UINT64_MAX);

// A size for people, in the unit that fits: "824 bytes", "1.2 KiB", "3.4 MiB", "1.50 GiB".
std::string SizeText(std::uint64_t bytes);

// Owns a FILE*.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// An installer (or any file) read piece by piece, whatever its size.
class FileSource final : public ByteSource {
 public:
  FileSource() = default;
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool Open(const std::string& path, std::string* error);
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};
