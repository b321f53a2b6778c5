// Debug log and system-ID text.
//
// The log is one plain-text file per process, "<base>.<context>.<pid>",
// opened on the first line, emptied when opened, then kept open.  It starts
// with a two-line header; every line after it is prefixed with the local
// time "MM/DD HH:MM:SS " and reaches the file before the printer returns.
#include "debug.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hestor.h"
#include "mem.h"

namespace {

constexpr char log_header[] = "KELM debug file \n--------------------\n";
constexpr size_t log_header_len = sizeof log_header - 1;
constexpr char log_name_format[] = "%s.%d.%d";
constexpr size_t log_name_len = 256;
constexpr char time_format[] = "%m/%d %H:%M:%S";
constexpr size_t time_text_len = 50;
constexpr char system_id_format[] = "%02x%02x.%02x%02x.%02x%02x ";
constexpr size_t system_id_text_bound = 100;
// What fopen's "w" creates a file with, before the umask.
constexpr mode_t log_mode = 0666;
// A line is made here whole, and written with one write; a longer one in a
// block from malloc.  The header promises the text it holds after the
// prefix's room, so that a line is written even when malloc fails (the
// library's own lines about a failed malloc are such lines).
constexpr size_t line_buffer_len = 512;

// The log's lock.  It serialises the opening and every whole line, so that
// the header is written once and lines of concurrent threads never mix, and
// fork holds it across the copying of the process, so that no other thread
// is half-way through a line (nor through the C library's time zone, whose
// lock a child does not get back) in the child's copy.
//
// Signals are not held back meanwhile, so a signal handler may run in the
// thread that holds the lock, and may fork.  The lock's word therefore
// names the thread that holds it: a fork in that thread takes it again
// (again counts those takings), and only a thread that does not hold it
// waits, for a holder that goes on running and releases it.  Taking and
// releasing are single atomic steps on the word, so a handler finds the
// lock either held by its thread or not, never half-way.  A waiting thread
// sleeps on turn, which every release with waiters moves on.
struct log_lock {
    std::atomic<pthread_t> holder{0};  // 0: free (no thread's pthread_t is 0)
    std::atomic<unsigned> again{0};    // takings by the holder beyond the first
    std::atomic<int> waiting{0};
    std::atomic<int> turn{0};
};

// The file a descriptor is open on: its device and inode.  statx is asked
// for the inode alone: a stat that asks for the file's times makes the
// kernel keep them finer, and every later write to the file then costs
// more.  fstat serves where the kernel has no statx.
struct file_id {
    unsigned major = 0, minor = 0;
    uint64_t ino = 0;
    bool operator==(const file_id &) const = default;
};

// The local time of one second as the prefix shows it, and what it was
// made under: TZ's text (or TZ unset), so that a line in the same second
// under the same TZ copies it instead of converting the time again.
struct time_text {
    bool valid = false;
    time_t second = 0;
    bool tz_set = false;
    char tz[64] = {};  // TZ's text when set; a longer one is converted per line
    size_t len = 0;
    char text[time_text_len] = {};
};

// The log stream, the only state the library keeps: its descriptor (-1
// while no log is open) and the file it was opened on (device and inode),
// the bytes written through it (its offset, for the file-size limit),
// whether it was inherited through fork (a child opens a file of its own
// instead of writing into its parent's), and the time prefix of the last
// line.
struct log_stream {
    log_lock lock;
    int fd = -1;
    file_id file;
    uint64_t size = 0;
    std::atomic<bool> inherited{false};
    time_text time;
};

constinit log_stream g_log;

long futex(std::atomic<int> *word, int op, int value) {
    return syscall(SYS_futex, reinterpret_cast<int *>(word), op, value, nullptr, nullptr, 0);
}

bool held_by(pthread_t self) { return g_log.lock.holder.load(std::memory_order_relaxed) == self; }

void take(pthread_t self) {
    log_lock &l = g_log.lock;
    if (held_by(self)) {
        l.again.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    pthread_t none = 0;
    while (!l.holder.compare_exchange_weak(none, self, std::memory_order_acquire, std::memory_order_relaxed)) {
        l.waiting.fetch_add(1);
        const int seen = l.turn.load();
        // A release after this test moves turn on, and the wait returns at once.
        if (l.holder.load() != 0) (void)futex(&l.turn, FUTEX_WAIT_PRIVATE, seen);
        // Never below 0: a child that a signal handler forked from this wait
        // found the count reset, and returns here.
        int w = l.waiting.load();
        while (w > 0 && !l.waiting.compare_exchange_weak(w, w - 1)) {
        }
        none = 0;
    }
}

void release() {
    log_lock &l = g_log.lock;
    if (l.again.load(std::memory_order_relaxed) > 0) {
        l.again.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    l.holder.store(0);
    if (l.waiting.load() > 0) {
        l.turn.fetch_add(1);
        (void)futex(&l.turn, FUTEX_WAKE_PRIVATE, 1);
    }
}

bool identify(int fd, file_id &id) {
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_INO, &sx) == 0) {
        id = {sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino};
        return true;
    }
    struct stat st;
    if (errno != ENOSYS || fstat(fd, &st) != 0) return false;
    id = {major(st.st_dev), minor(st.st_dev), st.st_ino};
    return true;
}

// Whether fd is still the file that the log recorded.
bool is_log(int fd) {
    file_id id;
    return identify(fd, id) && id == g_log.file;
}

void fork_prepare() { take(pthread_self()); }
void fork_parent() { release(); }
// The child runs in the forking thread alone: nobody waits, and the stream
// is the parent's.  While the number still is the parent's log, /dev/null
// takes its place, so that the child, which may return into a line that a
// signal handler's fork interrupted, writes nothing into the parent's file;
// the child's next line closes it and opens a log of its own.  A number
// that is no longer the log is forgotten, never touched.
void fork_child() {
    g_log.lock.waiting.store(0);
    if (g_log.fd >= 0 && is_log(g_log.fd)) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || dup3(null, g_log.fd, O_CLOEXEC) != g_log.fd || !identify(g_log.fd, g_log.file)) {
            (void)close(g_log.fd);
            g_log.fd = -1;
        }
        if (null >= 0) (void)close(null);
    } else {
        g_log.fd = -1;
    }
    g_log.inherited.store(true, std::memory_order_relaxed);
    release();
}

__attribute__((constructor)) void register_fork_handlers() {
    pthread_atfork(fork_prepare, fork_parent, fork_child);
}

// Writes n bytes at p, as many writes as that takes; how many were written
// (n when all were).
size_t write_all(int fd, const char *p, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    return done;
}

// Whether n more bytes after the first `at` of the file stay within the
// process's file-size limit: a write that starts at or past it gets
// SIGXFSZ, which kills the process by default.
bool room_for(uint64_t at, size_t n) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_FSIZE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return true;
    const uint64_t limit = rl.rlim_cur;
    return at <= limit && n <= limit - at;
}

constexpr int log_open_flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens the log as mode "w" would (created, or emptied) and writes its
// header, but safely for a predictable name in a shared folder: a symbolic
// link is not followed, a FIFO or device does not block the caller, the
// descriptor is not inherited across exec, and only a regular file with no
// other hard link, created now or owned by this process's effective user,
// is emptied and written.  Anything else, and a header that cannot be
// written (a full disk), is a failed opening, which leaves the name as it
// found it: a file that was there keeps its content (only a failed cut
// leaves the header over its first bytes), one made by this opening is
// removed.
int open_log() {
    char name[log_name_len];
    const int name_len =
        snprintf(name, sizeof name, log_name_format, KELM_DEBUG_LOG_BASE, hestor_pik_get(), static_cast<int>(getpid()));
    // A cut name could be another process's log: open none then.
    if (name_len < 0 || static_cast<size_t>(name_len) >= sizeof name) return -1;
    bool created = true;
    int fd = open(name, log_open_flags | O_CREAT | O_EXCL, log_mode);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open(name, log_open_flags);
    }
    if (fd < 0) return -1;
    // Never 0, 1 or 2: a program that closed its standard streams gets them
    // back with its next opens, not the log.
    if (fd <= STDERR_FILENO) {
        const int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        (void)close(fd);
        fd = high;
        if (fd < 0) {
            if (created) (void)unlink(name);
            return -1;
        }
    }
    // O_NONBLOCK stays set; it has no effect on a regular file.
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    bool usable = known && S_ISREG(st.st_mode) && st.st_nlink == 1 && (created || st.st_uid == geteuid());
    // The header goes over the start of a file that was there before it is
    // cut after the header, so that a header that cannot be written leaves
    // that file's content as it was.
    if (usable) usable = room_for(0, log_header_len) && write_all(fd, log_header, log_header_len) == log_header_len;
    if (usable && !created) usable = ftruncate(fd, static_cast<off_t>(log_header_len)) == 0;
    if (usable) usable = identify(fd, g_log.file);
    if (usable) {
        g_log.size = log_header_len;
        return fd;
    }
    (void)close(fd);
    // A file of this opening's making goes, but only while the name still is
    // that file; one whose fstat failed is known by its name alone, created
    // (O_EXCL) a moment ago, which in a sticky folder such as /tmp no other
    // user can have replaced since.
    struct stat now;
    if (created && lstat(name, &now) == 0 && (!known || (now.st_dev == st.st_dev && now.st_ino == st.st_ino))) {
        (void)unlink(name);
    }
    return -1;
}

// With the lock held: the descriptor of this process's log, opened now if
// need be, or -1 when it cannot be opened (the next line tries again).
//
// The number is checked to be the file the log opened before each line: a
// program may have closed it and opened a file of its own at it (as a
// daemon does when it closes every descriptor at start).  Such a number is
// forgotten, never written or closed, and the log opened anew.
int log_fd() {
    if (g_log.fd >= 0 && !is_log(g_log.fd)) g_log.fd = -1;
    if (g_log.fd >= 0 && !g_log.inherited.load(std::memory_order_relaxed)) return g_log.fd;
    if (g_log.fd >= 0) {
        // The /dev/null that took the parent's log's place in this child.
        (void)close(g_log.fd);
    }
    g_log.inherited.store(false, std::memory_order_relaxed);
    // Signals are held back while the log is opened, so that no handler of
    // this thread forks between the opening and the number's being known
    // here: such a child would write its header into this file.
    sigset_t all, caller;
    sigfillset(&all);
    (void)pthread_sigmask(SIG_SETMASK, &all, &caller);
    // Also after a failed opening: the handle never keeps a closed number.
    g_log.fd = open_log();
    (void)pthread_sigmask(SIG_SETMASK, &caller, nullptr);
    return g_log.fd;
}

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
        const bool kept = tz == nullptr || std::strlen(tz) < sizeof c.tz;
        if (tz != nullptr && kept) std::strcpy(c.tz, tz);
        c.valid = c.len > 0 && kept;
    }
    std::memcpy(out, c.text, c.len);
    out[c.len] = ' ';
    return c.len + 1;
}

// The room for the time prefix before a line's text.
constexpr size_t time_room = time_text_len + 1;
// The longest text made without malloc: the buffer after the prefix's room,
// less vsnprintf's zero byte.
static_assert(line_buffer_len - time_room - 1 == 460, "the header promises 460 bytes");

void vprint(const char *fmt, va_list ap) {
    // A cancellation point inside the line (open, write) must not end the
    // thread with the lock held: nothing would release it.
    int cancel_state;
    (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    const pthread_t self = pthread_self();
    // The text is made before the lock is taken, after room for the prefix,
    // in the buffer or, when longer, in a block from malloc.  A line that
    // fails to format, or whose block malloc refuses, is lost whole.
    char buf[line_buffer_len];
    static_assert(line_buffer_len > time_room);
    va_list again;
    va_copy(again, ap);
    const int text = vsnprintf(buf + time_room, sizeof buf - time_room, fmt, ap);
    char *line = text >= 0 ? buf : nullptr;
    kelm::block longer;
    if (line != nullptr && static_cast<size_t>(text) >= sizeof buf - time_room) {
        // Far below SIZE_MAX (text is an int).
        const size_t len = time_room + static_cast<size_t>(text) + 1;
        longer = kelm::alloc_block(len);
        line = reinterpret_cast<char *>(longer.get());
        if (line != nullptr) (void)vsnprintf(line + time_room, len - time_room, fmt, again);
    }
    va_end(again);
    // A signal handler of a thread inside a line or a fork (which may not
    // call the printer) loses its line rather than waiting for itself.
    if (line != nullptr && !held_by(self)) {
        take(self);
        const int fd = log_fd();
        if (fd >= 0) {
            char when[time_room];
            const size_t n = time_prefix(when);
            char *start = line + time_room - n;
            std::memcpy(start, when, n);
            // A line that would pass the file-size limit is dropped whole.
            // Writing the log is best effort otherwise: a caller has no use
            // for a debug line that failed, so whether it was written is not
            // looked at.  (In a child that a signal handler forked, and that
            // returned into this line, fd is the /dev/null put in the
            // parent's log's place.)
            const size_t len = n + static_cast<size_t>(text);
            if (room_for(g_log.size, len)) g_log.size += write_all(fd, start, len);
        }
        release();
    }
    (void)pthread_setcancelstate(cancel_state, nullptr);
    // The printer is a cancellation point, as fprintf is: a cancel that came
    // during the line is acted on now that the line is whole and the lock
    // free.
    if (cancel_state == PTHREAD_CANCEL_ENABLE) pthread_testcancel();
}

}  // namespace

extern "C" KELM_API void libkelm_debug_print(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint(fmt, ap);
    va_end(ap);
}

extern "C" KELM_API int kelm_system_id_to_string(char *buf, const kelm_system_id *system_id) {
    const uint8_t *b = system_id->id;
    return snprintf(buf, system_id_text_bound, system_id_format, b[0], b[1], b[2], b[3], b[4], b[5]);
}
