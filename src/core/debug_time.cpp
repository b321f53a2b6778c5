// The debug log's time prefix: the local time "MM/DD HH:MM:SS " of the
// line's second, converted once a second and per TZ.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "debug_log.h"

namespace kelm::debug_log {

namespace {

// Two decimal digits of v (0 to 99) at out.
void two_digits(char *out, int v) {
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
}

// The local time t in time_format at out (time_text_len bytes), and its
// length; 0 when the local time cannot be had.
size_t format_local_time(char *out, time_t t) {
    struct tm lt;
    if (localtime_r(&t, &lt) == nullptr) return 0;
    // time_format by hand, digit by digit, for what strftime costs; any
    // field out of two digits' range is left to strftime.
    const int fields[] = {lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec};
    constexpr char after[] = "/ ::";
    bool two = true;
    for (int v : fields) two = two && v >= 0 && v <= 99;
    if (!two) return strftime(out, time_text_len, time_format, &lt);
    for (size_t i = 0; i < 5; ++i) {
        two_digits(out + 3 * i, fields[i]);
        if (i < 4) out[3 * i + 2] = after[i];
    }
    return 14;
}

// Whether the prefix kept in c was made under TZ as it is now (tz, from
// getenv).
bool same_tz(const time_text &c, const char *tz) {
    if (tz == nullptr) return !c.tz_set;
    return c.tz_set && std::strncmp(c.tz, tz, sizeof c.tz) == 0;
}

}  // namespace

// With the lock held: the time prefix "MM/DD HH:MM:SS " (the local time in
// time_format, then a blank) at out, which holds time_room bytes, and its
// length; only the blank when the local time cannot be had.
//
// The local time of a second is converted once, and kept with the TZ it was
// made under: the lines of that second under the same TZ copy it.  A new
// second or another TZ is converted again, after tzset, which reads TZ anew
// or, while TZ is unset, looks at the system's zone file and reads it again
// when it was replaced.  So the prefix follows every change of TZ at once,
// and the system's zone file by the next second, with that file looked at
// once a second at most.
size_t time_prefix(char *out) {
    time_text &c = g_log.time;
    const time_t now = time(nullptr);
    const char *tz = getenv("TZ");
    if (!c.valid || c.second != now || !same_tz(c, tz)) {
        tzset();
        c.len = format_local_time(c.text, now);
        c.second = now;
        c.tz_set = tz != nullptr;
        // A TZ too long to keep is never found the same: converted per line.
        const size_t tz_len = tz != nullptr ? std::strlen(tz) : 0;
        const bool kept = tz_len < sizeof c.tz;
        if (tz != nullptr && kept) std::memcpy(c.tz, tz, tz_len + 1);
        c.valid = c.len > 0 && kept;
    }
    std::memcpy(out, c.text, c.len);
    out[c.len] = ' ';
    return c.len + 1;
}

}  // namespace kelm::debug_log
