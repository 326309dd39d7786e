// The two operations through which extraction and hand-off report progress. Both do nothing in
// silent mode and while no progress window exists; callers call them unconditionally.
#pragma once

// Replaces the status line of the progress dialog and repaints it at once.
void SetStatusText(const char* text);

// Shows `percent` (0 to 100) on the gauge; only a higher block count repaints.
void SetProgress(unsigned percent);

// Looks at the message queue, without taking anything from it, when it was last looked at a
// while ago (kResponsiveIntervalMs), so that Windows never marks the progress window
// "Not Responding" (after 5 seconds without a look) and draws its ghost over it. Called on every
// step of the unpacking; costs a clock read otherwise. It is no message loop: nothing is taken
// or dispatched, so the user cannot cancel and the window procedures run only inside the
// launcher's own calls, as before. Does nothing in silent mode or without a window.
void KeepResponsive();
inline constexpr unsigned kResponsiveIntervalMs = 100;
