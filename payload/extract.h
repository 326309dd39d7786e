// Extraction of the payload: resource-enumeration callbacks over the entries (resources of type
// "FILE"), and the solid form (payload/solid_format.h), unpacked after them.
#pragma once

#include <windows.h>

#include "payload/package_check.h"

// Adds the entry's stored size (its resource size) to g_state.totalPayloadBytes. Always continues.
BOOL CALLBACK AddEntrySize(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param);

// Extracts one entry into its target file. Returns TRUE to go on with the next entry, FALSE to end
// the enumeration (after a failure message, or after the one entry that -u asked for).
BOOL CALLBACK ExtractEntry(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param);

// The resource type of payload entries.
inline constexpr char kPayloadType[] = "FILE";

// What the image's own payload comes to (payload/package_check.h), judged before anything of it is
// unpacked: entries and their checksum records, the solid form's two parts.
PayloadShape JudgeOwnPayload();

// Adds the solid stream's stored size to g_state.totalPayloadBytes, when the image holds one.
void AddSolidSize();

// Unpacks the files of the solid form, when the image holds one: every file in the stream's order
// on every core, or the one -u names (decoding only the blocks that hold it). A file that cannot
// be unpacked whole ends the extraction as an entry's does.
void ExtractSolid();

// Holds the solid form's decoding to at most `threads` threads (0: one per processor, the default).
// Only the benchmark's one-thread launcher calls it, to measure what the other cores bring.
void SetSolidThreadLimit(unsigned threads);

// Calls `visit` with the name of each file of the solid form (the cleanup's list); nothing when
// there is none or its table is damaged.
void ForEachSolidName(void (*visit)(const char* name));
