// The extraction manifest Archive.lst: section "Archives", one key per extracted entry = "TRUE".
#pragma once

inline constexpr char kManifestSection[] = "Archives";

// Records `entryName` in the manifest of the work directory; failures are ignored.
void RecordInManifest(const char* entryName);

// Calls `visit` with every name the manifest of the work directory records (an earlier run's, at
// the start of this one); nothing when there is no manifest or it cannot be read.
void ForEachRecordedName(void (*visit)(const char* name));
