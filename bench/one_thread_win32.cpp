// Linked only into the benchmark's one-thread stub (bench/CMakeLists.txt): the solid form is
// decoded on one thread, so that make bench can tell what the other cores bring. The shipped stub
// has no such seam.
#include "payload/extract.h"

namespace {
const bool g_held = (SetSolidThreadLimit(1), true);
}  // namespace
