#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/bounded_text.h"
#include "base/win32_owners.h"
#include "fsutil/file_system.h"
#include "fsutil/path_text.h"

namespace {
constexpr std::size_t kBufferSize = 4096;
// Far beyond any real descriptor (an ACL holds at most 64 KiB): a larger answer is not trusted.
constexpr DWORD kMaxDescriptorSize = 0x20000;

// A link is removed itself: RemoveDirectoryA removes a directory link or junction without
// touching what it leads to, DeleteFileA a file link.
void RemoveLink(const char* path, unsigned long attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    RemoveDirectoryA(path);
  } else {
    DeleteFileA(path);
  }
}

// The launcher's token: its user's SID and whether it is elevated.
struct TokenIdentity {
  std::uint8_t sid[kMaxSidSize];
  std::size_t sidLength;
  bool elevated;
};

bool ReadTokenIdentity(TokenIdentity* me) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  UniqueHandle token(raw);
  // TOKEN_USER is a pointer followed by the SID it points to.
  union {
    TOKEN_USER user;
    std::uint8_t bytes[sizeof(TOKEN_USER) + kMaxSidSize];
  } info;
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, &info, sizeof info, &size)) return false;
  const auto* sid = static_cast<const std::uint8_t*>(info.user.User.Sid);
  const auto* end = info.bytes + sizeof info;
  if (sid < info.bytes || sid >= end) return false;
  me->sidLength = SidLength({sid, static_cast<std::size_t>(end - sid)});
  if (me->sidLength == 0) return false;
  std::memcpy(me->sid, sid, me->sidLength);
  TOKEN_ELEVATION elevation = {};
  me->elevated =
      GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
      elevation.TokenIsElevated;
  return true;
}

// Whether `handle` is open on a directory itself, not on a link in its place. (Wine opens what a
// link leads to even when asked for the link itself, and shows the link only by its path:
// IsReparsePoint looks there.)
bool IsPlainDirectory(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The final path of what `handle` holds, every link resolved; false when it does not fit.
// (The wide form: the paths are only compared with each other, and the ANSI form would turn a
// name the code page lacks into "?" and could split a double-byte character at a backslash.)
bool FinalPath(HANDLE handle, wchar_t (&out)[kBufferSize]) {
  const DWORD length =
      GetFinalPathNameByHandleW(handle, out, kBufferSize, FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
  return length > 0 && length < kBufferSize;
}

// Whether what `handle` holds lies directly in the directory open as `directory`.
bool LiesIn(HANDLE handle, HANDLE directory) {
  wchar_t above[kBufferSize];
  wchar_t here[kBufferSize];
  return FinalPath(directory, above) && FinalPath(handle, here) && IsDirectlyInside(above, here);
}

// A directory opened for looking at. Without FILE_SHARE_DELETE in `share` it is held: it can be
// neither removed nor renamed while open.
HANDLE OpenDirectory(const char* path, DWORD share, DWORD flags) {
  return CreateFileA(path, FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}
constexpr DWORD kHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;

// NtCreateFile, which alone creates a directory and opens it in one call. Looked up in ntdll,
// which every process has mapped from System32, so that the import table stays as it is.
using NtCreateFileFn = LONG(WINAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*,
                                     LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
NtCreateFileFn NtCreateFileEntry() {
  return reinterpret_cast<NtCreateFileFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtCreateFile")));
}
}  // namespace

unsigned long FileExists(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
}

bool RemoveFile(const char* path) {
  if (DeleteFileA(path)) return true;
  const DWORD attributes = GetFileAttributesA(path);
  constexpr DWORD kNotAPlainFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      (attributes & kNotAPlainFile)) {
    return false;
  }
  const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
  return SetFileAttributesA(path, writable ? writable : FILE_ATTRIBUTE_NORMAL) && DeleteFileA(path);
}

bool CreateEntryDirectories(const char* path, std::size_t tailLength) {
  char work[kBufferSize] = {};
  if (!CopyBounded(work, path)) return false;  // longer than the buffer: not a path we make
  const std::size_t length = std::strlen(work);
  const std::size_t tail = tailLength < length ? length - tailLength : 0;
  bool linkMet = false;
  ForEachParentCut(work, length, [&work, tail, &linkMet](std::size_t cut) {
    if (cut < tail || linkMet) return;
    const char separator = work[cut];
    work[cut] = '\0';
    // A level that exists already is looked at before anything is created below it: nothing is
    // created through a link.
    if (!CreateDirectoryA(work, nullptr) && IsReparsePoint(work)) linkMet = true;
    work[cut] = separator;
  });
  return !linkMet;
}

HANDLE OpenTargetFile(const char* path) {
  // The link itself, should the name be one, so that it is seen and refused; an existing file is
  // not emptied before it has been looked at.
  UniqueFile file(CreateFileA(path, GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file || GetLastError() != ERROR_ALREADY_EXISTS) return file.release();
  BY_HANDLE_FILE_INFORMATION info;
  constexpr DWORD kNotAPlainFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (!GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & kNotAPlainFile) ||
      info.nNumberOfLinks != 1 || !SetEndOfFile(file.get())) {
    return INVALID_HANDLE_VALUE;
  }
  return file.release();
}

void* OpenEntryDirectory(char* name) {
  // The current directory is the user's choice, link or not; below it nothing is followed.
  UniqueFile level(OpenDirectory(".", kHeld, 0));
  for (char* at = name; level && *at; ++at) {
    const char separator = *at;
    // A doubled separator names no level of its own (a contained name starts with none).
    if ((separator != '\\' && separator != '/') || at == name || at[-1] == '\\' || at[-1] == '/') {
      continue;
    }
    *at = '\0';
    CreateDirectoryA(name, nullptr);
    UniqueFile next(OpenDirectory(name, kHeld, FILE_FLAG_OPEN_REPARSE_POINT));
    if (next && (IsReparsePoint(name) || !IsPlainDirectory(next.get()) ||
                 !LiesIn(next.get(), level.get()))) {
      next.reset();
    }
    *at = separator;
    level = std::move(next);
  }
  return level.release();
}

bool IsReplaceableTarget(const char* path) {
  UniqueFile existing(CreateFileA(
      path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!existing) return GetLastError() == ERROR_FILE_NOT_FOUND;
  BY_HANDLE_FILE_INFORMATION info;
  constexpr DWORD kRefused =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
  return GetFileInformationByHandle(existing.get(), &info) && !(info.dwFileAttributes & kRefused) &&
         info.nNumberOfLinks == 1;
}

void* CreateFileBeside(void* directory, const char* path, char* temporary, std::size_t size) {
  // The target's name and a suffix: unlikely to meet anything of the user's, and CREATE_NEW
  // makes sure of it.
  DWORD unique = GetTickCount();
  for (int attempt = 0; attempt < 16; ++attempt, unique += 0x9E3779B9) {
    char suffix[] = ".~quill00000000";
    for (int i = 0; i < 8; ++i) suffix[14 - i] = "0123456789ABCDEF"[(unique >> (4 * i)) & 0xF];
    if (!CopyBounded(temporary, size, path) || !AppendBounded(temporary, size, suffix)) break;
    UniqueFile file(CreateFileA(temporary, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
    if (!file && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (file && LiesIn(file.get(), directory)) return file.release();
    if (file) DeleteOpenFile(file.get());
    break;
  }
  if (size) temporary[0] = '\0';
  return INVALID_HANDLE_VALUE;
}

bool ReplaceWithTemporary(const char* temporary, const char* path) {
  return MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool DeleteOpenFile(void* file) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         FALSE;
}

void CreateParentDirectories(const char* path) { CreateEntryDirectories(path, std::strlen(path)); }

void DeleteTree(const char* path, int recursive) {
  const unsigned long attributes = FileExists(path);
  if (!attributes) return;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    RemoveLink(path, attributes);
    return;
  }
  if (recursive) {
    char pattern[kBufferSize] = {};
    if (CopyBounded(pattern, path)) {
      AppendBackslash(pattern, sizeof pattern);
      const std::size_t base = std::strlen(pattern);
      if (AppendBounded(pattern, "*")) {
        WIN32_FIND_DATAA found;
        UniqueFind listing(FindFirstFileA(pattern, &found));
        for (bool more = static_cast<bool>(listing); more;
             more = FindNextFileA(listing.get(), &found) != FALSE) {
          if (lstrcmpiA(found.cFileName, ".") == 0 || lstrcmpiA(found.cFileName, "..") == 0) {
            continue;
          }
          pattern[base] = '\0';
          if (!AppendBounded(pattern, found.cFileName)) continue;
          if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            RemoveLink(pattern, found.dwFileAttributes);
          } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            DeleteTree(pattern, 1);
          } else {
            RemoveFile(pattern);
          }
        }
      }
    }
  }
  RemoveDirectoryA(path);
}

bool IsReparsePoint(const char* path) {
  return (FileExists(path) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool LinkOnTheWay(const char* path, std::size_t tailLength) {
  char work[kBufferSize] = {};
  if (!CopyBounded(work, path)) return true;  // not a path this launcher makes: trust nothing
  const std::size_t length = std::strlen(work);
  if (tailLength > length) return true;
  const std::size_t tail = length - tailLength;
  bool link = false;
  ForEachParentCut(work, length, [&](std::size_t cut) {
    if (cut < tail || link) return;
    const char separator = work[cut];
    work[cut] = '\0';
    link = IsReparsePoint(work);
    work[cut] = separator;
  });
  return link;
}

DirVerdict JudgeDirectory(void* handle) {
  DirFacts facts;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return DirVerdict::kUnreadable;
  facts.reparsePoint = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (facts.reparsePoint || !facts.directory) return JudgeWorkDir(facts);
  TokenIdentity me;
  if (!ReadTokenIdentity(&me)) return DirVerdict::kUnreadable;
  facts.selfSid = {me.sid, me.sidLength};
  facts.elevated = me.elevated;
  constexpr SECURITY_INFORMATION kWanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  GetKernelObjectSecurity(handle, kWanted, nullptr, 0, &needed);
  if (needed == 0 || needed > kMaxDescriptorSize) return DirVerdict::kUnreadable;
  UniqueHeap buffer(std::malloc(needed));
  DWORD size = needed;
  if (!buffer || !GetKernelObjectSecurity(handle, kWanted, buffer.get(), size, &needed)) {
    return DirVerdict::kUnreadable;
  }
  facts.descriptor = {static_cast<const std::uint8_t*>(buffer.get()), size};
  return JudgeWorkDir(facts);
}

void* CreateProtectedDirectory(const char* parent, const char* name, unsigned long access) {
  TokenIdentity me;
  alignas(4) std::uint8_t descriptor[kWorkDirDescriptorMax];
  wchar_t wide[MAX_PATH];
  USHORT units = 0;
  for (; units < MAX_PATH && name[units] && !(name[units] & 0x80); ++units) {
    wide[units] = static_cast<wchar_t>(name[units]);
  }
  NtCreateFileFn create = NtCreateFileEntry();
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // NtCreateFile takes the parent's handle and the bare name, so that no path needs the system's
  // own (NT) form.
  UniqueFile directory(units && !name[units] ? OpenDirectory(parent, kShareAll, 0)
                                             : INVALID_HANDLE_VALUE);
  if (!directory || !create || !ReadTokenIdentity(&me) ||
      !BuildWorkDirDescriptor({me.sid, me.sidLength}, me.elevated, descriptor)) {
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING unicode = {static_cast<USHORT>(units * sizeof(wchar_t)),
                            static_cast<USHORT>(units * sizeof(wchar_t)), wide};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, directory.get(),
                             descriptor);
  IO_STATUS_BLOCK status;
  HANDLE made = INVALID_HANDLE_VALUE;
  const LONG result = create(&made, access | SYNCHRONIZE, &attributes, &status, nullptr,
                             FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_CREATE,
                             FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return result >= 0 ? made : INVALID_HANDLE_VALUE;
}
