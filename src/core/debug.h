// The debug log: the marker rule and the printer's paths.
#ifndef KELM_CORE_DEBUG_H
#define KELM_CORE_DEBUG_H

#include "kelmapi.h"

// The shipped library uses these two paths; test builds point them into a
// folder of their own at build time.
#ifndef KELM_DEBUG_MARKER_PATH
#define KELM_DEBUG_MARKER_PATH "/bootflash/kelm_debug_print_file"
#endif
#ifndef KELM_DEBUG_LOG_BASE
#define KELM_DEBUG_LOG_BASE "/tmp/libkelm.log"
#endif

namespace kelm {

// The marker rule: tests whether the marker file exists at this moment and,
// only if it does, writes one line through libkelm_debug_print.  Every debug
// line of the library goes through here, so the test is made anew per line.
void debug_line(const char *fmt, ...) KELM_PRINTF(1, 2);

}  // namespace kelm

#endif  // KELM_CORE_DEBUG_H
