// The ceiling for the benchmark: the launcher's decoder and nothing around it. Decodes every
// payload entry of an installer in 64 KiB chunks, in the same kind of process as the launcher
// (32- or 64-bit, from the same build) and with the same liblzma build, and throws the output
// away: no files, no manifest, no window. With --write it also writes each entry into a file of
// its name below the current directory, created and written as the launcher does, which tells
// the cost of the files themselves from the launcher's own; with --check it checks every entry
// against its checksum record as the launcher does, which tells what the checks cost. It prints
// how long the decoding took, measured inside the process (a process's whole run under Wine is
// timed in steps of tens of milliseconds, too coarse for that difference).
//   qbench_decode [--write] [--check] INSTALLER.exe
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "payload/entry_decoder.h"

namespace {
std::uint64_t g_decoded = 0;
int g_failures = 0;
bool g_write = false;
bool g_check = false;

// The launcher's way of creating a target: written anew, no sharing, the temporary attribute.
HANDLE CreateTarget(const char* name) {
  if (!g_write) return INVALID_HANDLE_VALUE;
  return CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY,
                     nullptr);
}

BOOL CALLBACK DecodeOne(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR) {
  HRSRC found = FindResourceA(module, name, type);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) {
    ++g_failures;
    return TRUE;
  }
  const std::span<const std::uint8_t> entry(static_cast<const std::uint8_t*>(data),
                                            SizeofResource(module, found));
  const HANDLE file = CreateTarget(name);
  if (g_write && file == INVALID_HANDLE_VALUE) {
    ++g_failures;
    return TRUE;
  }
  // The checksum record, when asked for and the installer has one.
  EntryChecksum checksum;
  HRSRC record = g_check ? FindResourceA(module, name, kChecksumTypeName) : nullptr;
  HGLOBAL recordData = record ? LoadResource(module, record) : nullptr;
  const void* recordBytes = recordData ? LockResource(recordData) : nullptr;
  const bool checked =
      recordBytes && ReadEntryChecksum({static_cast<const std::uint8_t*>(recordBytes),
                                        SizeofResource(module, record)},
                                       &checksum);
  EntryHeader header;
  const EntryOutcome outcome = DecodeEntry(
      entry, checked ? &checksum : nullptr, &header,
      [file](const std::uint8_t* data, std::size_t size) {
        g_decoded += size;
        DWORD written = 0;
        return !g_write || (WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
                            written == size);
      },
      [](std::uint32_t) {});
  if (g_write) CloseHandle(file);
  if (outcome != EntryOutcome::kComplete) ++g_failures;
  return TRUE;
}
}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  for (; at < argc - 1; ++at) {
    if (std::strcmp(argv[at], "--write") == 0) {
      g_write = true;
    } else if (std::strcmp(argv[at], "--check") == 0) {
      g_check = true;
    } else {
      break;
    }
  }
  if (at != argc - 1) {
    std::fprintf(stderr, "usage: qbench_decode [--write] [--check] INSTALLER.exe\n");
    return 2;
  }
  const char* installer = argv[argc - 1];
  HMODULE image = LoadLibraryExA(installer, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!image) {
    std::fprintf(stderr, "qbench_decode: cannot load %s\n", installer);
    return 2;
  }
  LARGE_INTEGER start, end, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  EnumResourceNamesA(image, "FILE", DecodeOne, 0);
  QueryPerformanceCounter(&end);
  std::printf("decoded %llu bytes, %d failures, %lld us\n",
              static_cast<unsigned long long>(g_decoded), g_failures,
              (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
  return g_failures ? 1 : 0;
}
