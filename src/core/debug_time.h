// The debug log's time prefix: the local time "MM/DD HH:MM:SS " of the
// line's second, converted once a second and per TZ.  The printer's alone,
// and inline in it, so that its once-called code pays no call of its own.
#ifndef KELM_CORE_DEBUG_TIME_H
#define KELM_CORE_DEBUG_TIME_H

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "debug_log.h"

namespace kelm::debug_log {

// The local time t in time_format at out (time_text_len bytes), and its
// length; 0 when the local time cannot be had or its text does not fit.
// Made once a second (and per TZ), so strftime's cost is paid that often.
inline size_t format_local_time(char *out, time_t t) {
    struct tm lt;
    if (localtime_r(&t, &lt) == nullptr) return 0;
    return strftime(out, time_text_len, time_format, &lt);
}

// Whether the prefix kept in c was made under TZ as it is now (tz, from
// getenv).
inline bool same_tz(const time_text &c, const char *tz) {
    if (tz == nullptr) return !c.tz_set;
    return c.tz_set && std::strncmp(c.tz, tz, sizeof c.tz) == 0;
}

// With the lock held: the time prefix "MM/DD HH:MM:SS " (the local time in
// time_format, then a blank) of this second, kept in g_log.time (its text
// and length, at most time_room bytes); only the blank when the local time
// cannot be had.
//
// The local time of a second is converted once, and kept with the TZ it was
// made under: the lines of that second under the same TZ copy it.  A new
// second or another TZ is converted again, after tzset, which reads TZ anew
// or, while TZ is unset, looks at the system's zone file and reads it again
// when it was replaced.  So the prefix follows every change of TZ at once,
// and the system's zone file by the next second, with that file looked at
// once a second at most.
[[gnu::always_inline]] inline const time_text &time_prefix() {
    time_text &c = g_log.time;
    const time_t now = time(nullptr);
    const char *tz = getenv("TZ");
    if (!c.valid || c.second != now || !same_tz(c, tz)) {
        tzset();
        const size_t n = format_local_time(c.text, now);
        c.text[n] = ' ';
        c.len = n + 1;
        c.second = now;
        c.tz_set = tz != nullptr;
        // A TZ too long to keep (no zero byte within c.tz) is never found
        // the same: converted per line.
        const bool kept = tz == nullptr || memccpy(c.tz, tz, '\0', sizeof c.tz) != nullptr;
        c.valid = n > 0 && kept;
    }
    return c;
}

}  // namespace kelm::debug_log

#endif  // KELM_CORE_DEBUG_TIME_H
