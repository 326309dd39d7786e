#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/win32_owners.h"
#include "launcher/launcher_state.h"
#include "launcher/messages.h"
#include "payload/extract.h"
#include "payload/package_check.h"
#include "payload/progress_math.h"
#include "payload/solid_decoder.h"
#include "payload/unpacked_file.h"
#include "progress/progress_report.h"

namespace {
// What one write of an unpacked file takes at most: as large as a stored entry's copy.
constexpr std::size_t kSolidChunkSize = 1 << 20;
// A file's name in the system's code page: longer than any entry name the launcher can unpack.
constexpr int kNameBufferSize = 1024;

// The bytes of one resource of the solid form, locked in place in the mapped image.
bool LoadSolidPart(const char* name, UniqueResource* loaded, std::span<const std::uint8_t>* bytes) {
  HRSRC found = FindResourceA(g_state.instance, name, kSolidTypeName);
  if (!found) return false;
  loaded->reset(LoadResource(g_state.instance, found));
  const void* data = *loaded ? LockResource(loaded->get()) : nullptr;
  if (!data) return false;
  *bytes = {static_cast<const std::uint8_t*>(data), SizeofResource(g_state.instance, found)};
  return true;
}

// The table of contents and the stream, loaded.
struct SolidParts {
  UniqueResource tocResource, streamResource;
  std::span<const std::uint8_t> toc, stream;
  bool present = false;  // the image has a solid form (one part or both)
  bool whole = false;    // both parts loaded
};

void LoadSolidParts(SolidParts* parts) {
  const bool toc = LoadSolidPart(kSolidTocName, &parts->tocResource, &parts->toc);
  const bool stream = LoadSolidPart(kSolidStreamName, &parts->streamResource, &parts->stream);
  // One part without the other is refused before extraction (JudgeOwnPayload): the table found
  // and not loaded is enough to tell a form that is there.
  parts->present = toc || stream || FindResourceA(g_state.instance, kSolidTocName, kSolidTypeName);
  parts->whole = toc && stream;
}

// A file's name from the table (UTF-16LE) in the system's code page, as the resource calls give
// entry names: a character the code page lacks becomes "?" (not a look-alike, which another record
// may spell exactly), and no file name may hold it. False when it does not convert whole (`out`
// then holds the name as far as it goes).
bool AnsiName(const SolidFile& file, char* out, int size) {
  wchar_t wide[kSolidNameMaxUnits];
  const std::size_t units = file.name.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    wide[i] = static_cast<wchar_t>(file.name[2 * i] | file.name[2 * i + 1] << 8);
  }
  BOOL lossy = FALSE;
  // With UTF-8 as the system's code page (a Windows option) every name converts, and the call
  // takes neither flag nor question but the one refusing a lone surrogate.
  const bool utf8 = GetACP() == CP_UTF8;
  const int n =
      WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide,
                          static_cast<int>(units), out, size - 1, nullptr, utf8 ? nullptr : &lossy);
  out[n > 0 ? n : 0] = '\0';
  return n > 0 && !lossy;
}

unsigned g_threadLimit = 0;

// One processor a thread, and memory for the workers' buffers within half of what the process's
// address space and the machine have left: on the x86 launcher the mapped image takes its share
// of the address space first.
SolidLimits LauncherLimits() {
  SolidLimits limits;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  limits.threads = system.dwNumberOfProcessors ? system.dwNumberOfProcessors : 1;
  if (g_threadLimit && limits.threads > g_threadLimit) limits.threads = g_threadLimit;
  MEMORYSTATUSEX memory = {};
  memory.dwLength = sizeof memory;
  if (GlobalMemoryStatusEx(&memory)) {
    const std::uint64_t room =
        memory.ullAvailVirtual < memory.ullTotalPhys ? memory.ullAvailVirtual : memory.ullTotalPhys;
    limits.memlimitThreading = room / 2;
  }
  limits.timeoutMs = kResponsiveIntervalMs;
  limits.memoryBound = kLauncherDecoderMemoryBound;
  return limits;
}

// Where the solid form's files go: the same writer as an entry's.
struct LauncherSink {
  UnpackedFile file;
  char name[kNameBufferSize] = {};  // of the file being written
  bool Begin(const SolidFile& f) {
    const bool whole = AnsiName(f, name, sizeof name);
    ShowUnpackingStatus(name);
    // A name this system's code page cannot spell names no file it can create.
    if (!whole) {
      FailExtraction(kStringCannotWrite, name);
      return false;
    }
    if (const unsigned refused = OpenUnpackedFile(name, &file)) {
      FailExtraction(refused, name);
      return false;
    }
    return true;
  }
  bool Write(const std::uint8_t* data, std::size_t size) {
    return WriteUnpackedFile(&file, data, size);
  }
  // A copy from the file it repeats, as this run wrote it (its name converted then).
  SolidOutcome Copy(const SolidFile& f, std::span<std::uint8_t> buffer) {
    SolidFile repeated = f;
    repeated.name = f.sourceName;
    char source[kNameBufferSize];
    AnsiName(repeated, source, sizeof source);
    UniqueFile input(ReopenUnpackedFile(source));
    if (!input) return SolidOutcome::kWriteFailed;
    return CopySolidFile(
        f, buffer,
        [&input](std::uint8_t* data, std::size_t size) -> std::size_t {
          DWORD got = 0;
          return ReadFile(input.get(), data, static_cast<DWORD>(size), &got, nullptr) ? got : 0;
        },
        [this](const std::uint8_t* data, std::size_t size) { return Write(data, size); });
  }
  bool End() { return CloseUnpackedFile(&file); }
  void Discard() { DiscardUnpackedFile(&file); }
  void Progress(std::uint64_t storedDone) {
    // The stream's stored bytes count after the entries', as each entry's count after those
    // before it.
    const std::uint64_t done = g_state.doneCompressedBytes + storedDone;
    SetProgress(ExtractionPercent(done > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(done),
                                  0, 0, 0, g_state.totalPayloadBytes));
  }
  void Idle() { KeepResponsive(); }
};

unsigned MessageFor(SolidOutcome outcome) {
  switch (outcome) {
    case SolidOutcome::kOutOfMemory:
      return kStringOutOfMemory;
    case SolidOutcome::kWriteFailed:
      return kStringCannotWrite;
    case SolidOutcome::kComplete:
    case SolidOutcome::kCorrupt:
    case SolidOutcome::kRefused:
      break;
  }
  return kStringCorrupt;
}
}  // namespace

void AddSolidSize() {
  SolidParts parts;
  LoadSolidParts(&parts);
  g_state.totalPayloadBytes += static_cast<std::uint32_t>(parts.stream.size());
}

void ExtractSolid() {
  SolidParts parts;
  LoadSolidParts(&parts);
  if (!parts.present) return;
  SolidPackage package;
  const SolidOutcome opened =
      parts.whole ? OpenSolidPackage(parts.toc, parts.stream, &package) : SolidOutcome::kCorrupt;
  if (opened != SolidOutcome::kComplete) {
    FailExtraction(MessageFor(opened), "");
    return;
  }
  // -u NAME: the file of that name, if the table has it, and only the blocks that hold it.
  SolidFile only = {};
  bool found = false;
  if (g_state.unpackName[0]) {
    char name[kNameBufferSize];
    ForEachSolidFile(package.toc, [&](const SolidFile& file) {
      found = AnsiName(file, name, sizeof name) && lstrcmpiA(name, g_state.unpackName) == 0;
      if (found) only = file;
      return !found;
    });
    if (!found) return;
    g_state.unpackNameFound = 1;
  }
  UniqueHeap buffer(std::malloc(kSolidChunkSize));
  if (!buffer) {
    FailExtraction(kStringOutOfMemory, "");
    return;
  }
  LauncherSink sink;
  const SolidOutcome outcome =
      UnpackSolid(package, found ? &only : nullptr, LauncherLimits(),
                  {static_cast<std::uint8_t*>(buffer.get()), kSolidChunkSize}, sink);
  if (outcome == SolidOutcome::kComplete) {
    g_state.doneCompressedBytes += static_cast<std::uint32_t>(parts.stream.size());
  } else if (outcome != SolidOutcome::kRefused) {
    FailExtraction(MessageFor(outcome), sink.name);
  }
}

void SetSolidThreadLimit(unsigned threads) { g_threadLimit = threads; }

void ForEachSolidName(void (*visit)(const char* name)) {
  SolidParts parts;
  LoadSolidParts(&parts);
  SolidToc toc;
  if (!parts.whole || !ReadSolidToc(parts.toc, &toc)) return;
  ForEachSolidFile(toc, [visit](const SolidFile& file) {
    char name[kNameBufferSize];
    if (AnsiName(file, name, sizeof name)) visit(name);
    return true;
  });
}
