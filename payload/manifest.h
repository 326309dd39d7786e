// The extraction manifest Archive.lst in the work directory: section "Archives", one key per
// extracted entry = "TRUE" (payload/manifest_text.h). The launcher keeps it open while it
// extracts and appends one line for each file, so that a package of many files costs each line
// the same; GetPrivateProfileString reads it as the INI file it is.
#pragma once

#include "payload/manifest_text.h"

// Records `entryName` in the manifest of the work directory, once for each key (keys match
// without regard to case, as the INI calls match them); failures are ignored. The first record
// of the run opens the manifest: one an earlier run left in place keeps its keys (they name files
// that run may have left).
void RecordInManifest(const char* entryName);

// Closes the manifest at the end of the extraction, before anything reads or deletes it.
void CloseManifest();

// Calls `visit` with every name the manifest of the work directory records (an earlier run's, at
// the start of this one), in one pass over the file; nothing when there is no manifest or it
// cannot be read.
void ForEachRecordedName(void (*visit)(const char* name));
