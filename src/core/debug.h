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
// line of the library goes through here or through debug_line_with, so the
// test is made anew per line.
void debug_line(const char *fmt, ...) KELM_PRINTF(1, 2);

// The test of the marker rule: whether the marker file exists now.
bool debug_marker_present();

// Writes one line without testing the marker: only for the line of
// debug_line_with, right after its test.
void debug_write(const char *fmt, ...) KELM_PRINTF(1, 2);

// The marker rule for a line whose arguments take work to make, such as a
// system ID's text: tests the marker anew and, only if it exists, calls
// write_line(), which makes the arguments and writes the one line with
// debug_write.  While the marker is absent the arguments cost nothing.
template <class WriteLine>
inline void debug_line_with(WriteLine write_line) {
    if (debug_marker_present()) write_line();
}

}  // namespace kelm

#endif  // KELM_CORE_DEBUG_H
