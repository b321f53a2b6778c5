// Debug log and system-ID text: the printer.
//
// The log is one plain-text file per process, "<base>.<context>.<pid>",
// opened on the first line, emptied when opened, then kept open.  It starts
// with a two-line header; every line after it is prefixed with the local
// time "MM/DD HH:MM:SS " and reaches the file before the printer returns.
// Its pieces: the lock (debug_lock.cpp), the opening (debug_open.h), the
// descriptor's checks and the fork handlers (debug_open.cpp), the time
// prefix (debug_time.h); this file keeps the stream.
#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "debug.h"
#include "debug_format.h"
#include "debug_log.h"
#include "debug_open.h"
#include "debug_time.h"
#include "mem.h"

namespace kelm::debug_log {

constinit log_stream g_log;

}  // namespace kelm::debug_log

namespace {

using namespace kelm::debug_log;

constexpr char system_id_format[] = "%02x%02x.%02x%02x.%02x%02x ";
constexpr size_t system_id_text_bound = 100;
// A line is made here whole, and written with one write; a longer one in a
// block from malloc.  The header promises the text it holds after the
// prefix's room, so that a line is written even when malloc fails (the
// library's own lines about a failed malloc are such lines).
constexpr size_t line_buffer_len = 512;

// The longest text made without malloc: the buffer after the prefix's room,
// less vsnprintf's zero byte.
static_assert(line_buffer_len - time_room - 1 == 460, "the header promises 460 bytes");

}  // namespace

extern "C" KELM_API void libkelm_debug_print(const char *fmt, ...) {
    // A cancellation point inside the line (open, write) must not end the
    // thread with the lock held: nothing would release it.
    int cancel_state;
    (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    {
        const pthread_t self = pthread_self();
        // The text is made before the lock is taken, after room for the
        // prefix, in the buffer or, when longer, in a block from malloc (the
        // arguments read a second time).  A line that fails to format, or
        // whose block malloc refuses, is lost whole.
        char buf[line_buffer_len];
        static_assert(line_buffer_len > time_room);
        va_list ap, again;
        va_start(ap, fmt);
        va_copy(again, ap);
        const int text = format_text(buf + time_room, sizeof buf - time_room, fmt, ap, again);
        va_end(again);
        va_end(ap);
        char *line = text >= 0 ? buf : nullptr;
        kelm::block longer;
        if (line != nullptr && static_cast<size_t>(text) >= sizeof buf - time_room) {
            // Far below SIZE_MAX (text is an int).
            const size_t len = time_room + static_cast<size_t>(text) + 1;
            longer = kelm::alloc_block(len);
            line = reinterpret_cast<char *>(longer.get());
            if (line != nullptr) {
                va_start(ap, fmt);
                (void)vsnprintf(line + time_room, len - time_room, fmt, ap);
                va_end(ap);
            }
        }
        // A signal handler of a thread inside a line or a fork (which may
        // not call the printer) loses its line rather than waiting for
        // itself.
        if (line != nullptr && !held_by(self)) {
            take();
            const int fd = log_fd();
            if (fd >= 0) {
                const time_text &when = time_prefix();
                const size_t n = when.len;
                char *start = line + time_room - n;
                std::memcpy(start, when.text, n);
                // A line that would pass the file-size limit is dropped
                // whole.  Writing the log is best effort otherwise: a caller
                // has no use for a debug line that failed, so whether it was
                // written is not looked at.  (In a child that a signal
                // handler forked, and that returned into this line, fd is
                // the /dev/null put in the parent's log's place.)
                const size_t len = n + static_cast<size_t>(text);
                (void)write_in_room(fd, start, len);
            }
            release();
        }
    }
    // The printer is a cancellation point, as fprintf is: a cancel that came
    // during the line is acted on now that the line is whole, the lock free
    // and the line's block (of a long line) freed, at the end of the scope
    // above, since the unwinding of a cancel runs no destructor of this
    // library's.
    (void)pthread_setcancelstate(cancel_state, nullptr);
    if (cancel_state == PTHREAD_CANCEL_ENABLE) pthread_testcancel();
}

extern "C" KELM_API int kelm_system_id_to_string(char *buf, const kelm_system_id *system_id) {
    const uint8_t *b = system_id->id;
    return snprintf(buf, system_id_text_bound, system_id_format, b[0], b[1], b[2], b[3], b[4],
                    b[5]);
}
