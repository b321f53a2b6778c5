// The debug log: the marker rule and the printer's paths.
#ifndef KELM_CORE_DEBUG_H
#define KELM_CORE_DEBUG_H

#include <unistd.h>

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

// The test of the marker rule: whether the marker file exists now.  Always
// inline, also at -Os, so that a call site pays the access call alone.
[[gnu::always_inline]] inline bool debug_marker_present() {
    return access(KELM_DEBUG_MARKER_PATH, F_OK) == 0;
}

// The marker rule for a line whose arguments take work to make, such as a
// system ID's text: tests the marker anew and, only if it exists, calls
// write_line(), which makes the arguments and writes the one line with
// libkelm_debug_print.  While the marker is absent the arguments cost
// nothing.
template <class WriteLine>
inline void debug_line_with(WriteLine write_line) {
    if (debug_marker_present()) write_line();
}

}  // namespace kelm

// The marker rule: tests whether the marker file exists at this moment and,
// only if it does, writes one line with the exported libkelm_debug_print, so
// that a process that defines its own printer receives the library's lines.
// Every debug line of the library goes through here or through
// debug_line_with, so the test is made anew per line.  A macro, so that the
// compiler checks each format against its arguments.
#define KELM_DEBUG_LINE(...)                                                \
    do {                                                                    \
        if (kelm::debug_marker_present()) libkelm_debug_print(__VA_ARGS__); \
    } while (0)

#endif  // KELM_CORE_DEBUG_H
