// Ctrl+C and its kin during a build. The first SIGINT, SIGTERM or SIGHUP (on Windows Ctrl+C,
// Ctrl+Break, or the console closing) only raises a flag: the build's loops look at it, stop, and
// the owners of its work files remove them as the build unwinds, so nothing is left beside the
// output. A second one ends the process at once.
#pragma once

// Takes over those signals for the rest of the process.
void CatchInterruptions();

// Whether one has come. Cheap enough for every loop that reads or writes a block.
bool Interrupted();

// Ends the process the way the interruption would have (on POSIX by the signal itself, so that a
// shell sees it). Call once the build has removed what it made.
[[noreturn]] void EndInterrupted();
