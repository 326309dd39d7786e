#include <windows.h>

#include <cstdint>
#include <span>

#include "base/win32_owners.h"
#include "launcher/launcher_state.h"
#include "launcher/messages.h"
#include "payload/entry_decoder.h"
#include "payload/extract.h"
#include "payload/package_check.h"
#include "payload/progress_math.h"
#include "payload/solid_format.h"
#include "payload/unpacked_file.h"
#include "progress/progress_report.h"

namespace {
// The bytes of one resource, locked in place in the mapped image.
struct ResourceBytes {
  UniqueResource loaded;
  std::span<const std::uint8_t> bytes;
};

bool LoadResourceBytes(HMODULE module, LPCSTR type, LPCSTR name, ResourceBytes* resource) {
  HRSRC found = FindResourceA(module, name, type);
  if (!found) return false;
  resource->loaded.reset(LoadResource(module, found));
  if (!resource->loaded) return false;
  const void* data = LockResource(resource->loaded.get());
  if (!data) return false;
  resource->bytes = {static_cast<const std::uint8_t*>(data), SizeofResource(module, found)};
  return true;
}

// The entry's checksum record, when the package has one for it. False when it has one that is
// damaged (or cannot be loaded).
bool FindChecksum(HMODULE module, LPCSTR name, EntryChecksum* checksum, bool* found) {
  *found = FindResourceA(module, name, kChecksumTypeName) != nullptr;
  if (!*found) return true;
  ResourceBytes record;
  return LoadResourceBytes(module, kChecksumTypeName, name, &record) &&
         ReadEntryChecksum(record.bytes, checksum);
}

// The answer once an entry is done: end the enumeration after the one entry -u asked for.
BOOL AnswerAfter(const char* name) {
  if (g_state.unpackName[0] && lstrcmpiA(g_state.unpackName, name) == 0) return FALSE;
  return TRUE;
}

BOOL Fail(unsigned id, const char* name) {
  FailExtraction(id, name);
  return FALSE;
}

unsigned MessageFor(EntryOutcome outcome) {
  switch (outcome) {
    case EntryOutcome::kOutOfMemory:
      return kStringOutOfMemory;
    case EntryOutcome::kWriteFailed:
      return kStringCannotWrite;
    case EntryOutcome::kComplete:
    case EntryOutcome::kBadProperties:
    case EntryOutcome::kCorrupt:
      break;
  }
  return kStringCorrupt;
}

// The enumeration's parameter carries the traces being counted.
BOOL CALLBACK CountEntry(HMODULE module, LPCSTR, LPSTR name, LONG_PTR param) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  auto* traces = reinterpret_cast<PayloadTraces*>(param);
  if (IS_INTRESOURCE(name)) return TRUE;  // not an entry ExtractEntry would unpack
  ++traces->entries;
  if (FindResourceA(module, name, kChecksumTypeName)) ++traces->entriesWithRecord;
  return TRUE;
}

BOOL CALLBACK CountRecord(HMODULE, LPCSTR, LPSTR, LONG_PTR param) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  ++reinterpret_cast<PayloadTraces*>(param)->records;
  return TRUE;
}
}  // namespace

PayloadShape JudgeOwnPayload() {
  PayloadTraces traces;
  HMODULE module = g_state.instance;
  EnumResourceNamesA(module, kPayloadType, CountEntry, reinterpret_cast<LONG_PTR>(&traces));
  EnumResourceNamesA(module, kChecksumTypeName, CountRecord, reinterpret_cast<LONG_PTR>(&traces));
  traces.solidToc = FindResourceA(module, kSolidTocName, kSolidTypeName) != nullptr;
  traces.solidStream = FindResourceA(module, kSolidStreamName, kSolidTypeName) != nullptr;
  return JudgePayload(traces);
}

BOOL CALLBACK AddEntrySize(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR) {
  if (IS_INTRESOURCE(name)) return TRUE;  // not an entry ExtractEntry would unpack
  HRSRC found = FindResourceA(module, name, type);
  if (found) {
    UniqueResource loaded(LoadResource(module, found));
    g_state.totalPayloadBytes += SizeofResource(module, found);
  }
  return TRUE;
}

BOOL CALLBACK ExtractEntry(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR) {
  if (IS_INTRESOURCE(name)) return TRUE;  // payload entries are named; a numbered one is not ours
  ShowUnpackingStatus(name);
  if (g_state.unpackName[0] && lstrcmpiA(g_state.unpackName, name) != 0) return TRUE;
  if (g_state.unpackName[0]) g_state.unpackNameFound = 1;

  // Anything that keeps an entry from being unpacked whole ends the extraction: a package with a
  // file missing or damaged is never handed to its setup program.
  ResourceBytes entry;
  EntryChecksum checksum;
  bool checked = false;
  if (!LoadResourceBytes(module, type, name, &entry) ||
      !FindChecksum(module, name, &checksum, &checked)) {
    return Fail(kStringCorrupt, name);
  }
  UnpackedFile file;
  if (const unsigned refused = OpenUnpackedFile(name, &file)) return Fail(refused, name);

  EntryHeader header = {};
  const EntryOutcome outcome = DecodeEntry(
      entry.bytes, checked ? &checksum : nullptr, &header,
      [&file](const std::uint8_t* data, std::size_t size) {
        return WriteUnpackedFile(&file, data, size);
      },
      [&header](std::uint32_t produced) {
        SetProgress(ExtractionPercent(g_state.doneCompressedBytes, produced, header.streamLength,
                                      static_cast<std::uint32_t>(header.outputSize),
                                      g_state.totalPayloadBytes));
      },
      nullptr, kLauncherDecoderMemoryBound);
  if (outcome == EntryOutcome::kComplete && !CloseUnpackedFile(&file)) {
    DiscardUnpackedFile(&file);
    return Fail(kStringCannotWrite, name);
  }
  if (outcome != EntryOutcome::kComplete) {
    DiscardUnpackedFile(&file);
    return Fail(MessageFor(outcome), name);
  }
  g_state.doneCompressedBytes += header.streamLength;
  return AnswerAfter(name);
}
