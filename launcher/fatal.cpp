#include "launcher/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace {
void ReportToStderr(const FatalEnd& end) {
#ifdef _WIN32
  // The launcher is a GUI program without a console, and installs its own reporter before anything
  // can end it; the C runtime's stderr would add an unwind section of its own to its image.
  static_cast<void>(end);
#else
  std::fputs(end.text, stderr);
  std::fputc('\n', stderr);
#endif
}

FatalReporter g_reportFatal = ReportToStderr;
}  // namespace

void SetFatalReporter(FatalReporter report) { g_reportFatal = report ? report : ReportToStderr; }

void EndWithFatalMessage(const FatalEnd& end) {
  g_reportFatal(end);
  std::exit(kExitFatal);
}
