// The debug log's text: a line's format and arguments made into its text
// by hand, as vsnprintf makes it, for the formats of the library's own
// lines.  The printer's alone, and inline in it, so that its once-called
// code pays no call of its own.
#ifndef KELM_CORE_DEBUG_FORMAT_H
#define KELM_CORE_DEBUG_FORMAT_H

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace kelm::debug_log {

// fmt made with the arguments ap at out, at most room bytes (room > 0) with
// the zero byte, and the whole text's length, or -1: vsnprintf's results.
// A format of text, %d, %s and %% is made here, a character at a time; any
// other conversion, a null %s and a text longer than INT_MAX are left to
// vsnprintf, which reads again, a copy of ap that the caller made before
// the first argument.
[[gnu::always_inline]] inline int format_text(char *out, size_t room, const char *fmt, va_list ap,
                                              va_list again) {
    const char *f = fmt;
    size_t n = 0;        // the text's length so far, at most INT_MAX + 1
    const char *s = "";  // the rest of a conversion's text
    char digits[12];     // "-2147483648" and its zero byte
    digits[sizeof digits - 1] = '\0';
    for (;;) {
        char c = *s;
        if (c != '\0') {
            ++s;
        } else {
            c = *f++;
            if (c == '\0') break;
            if (c == '%') {
                c = *f++;
                if (c == 's') {
                    s = va_arg(ap, const char *);
                    if (s == nullptr) goto left_to_vsnprintf;
                    continue;
                }
                if (c == 'd') {
                    const int v = va_arg(ap, int);
                    unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
                    char *p = digits + sizeof digits - 1;
                    do {
                        *--p = static_cast<char>('0' + u % 10);
                        u /= 10;
                    } while (u != 0);
                    if (v < 0) *--p = '-';
                    s = p;
                    continue;
                }
                if (c != '%') goto left_to_vsnprintf;
            }
        }
        if (n < room - 1) out[n] = c;
        if (++n > INT_MAX) goto left_to_vsnprintf;
    }
    out[n < room - 1 ? n : room - 1] = '\0';
    return static_cast<int>(n);
left_to_vsnprintf:
    return vsnprintf(out, room, fmt, again);
}

}  // namespace kelm::debug_log

#endif  // KELM_CORE_DEBUG_FORMAT_H
