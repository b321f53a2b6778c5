// The debug log's descriptor: the safe opening of the file, the check
// before each line that the descriptor still is that file, the file-size
// limit, and the fork handlers, which hold the lock across fork and leave
// the parent's log in the child.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "debug.h"
#include "debug_log.h"
#include "hestor.h"

namespace kelm::debug_log {

// Writes the n bytes at p after the g_log.size bytes the log holds, as many
// writes as that takes, and counts them in g_log.size; writes nothing when
// they would pass the process's file-size limit (a write that starts at or
// past it gets SIGXFSZ, which kills the process by default).  Whether all
// were written.
bool write_in_room(int fd, const char *p, size_t n) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
        const uint64_t limit = rl.rlim_cur;
        if (g_log.size > limit || n > limit - g_log.size) return false;
    }
    size_t done = 0;
    while (done < n) {
        const ssize_t w = write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    g_log.size += done;
    return done == n;
}

namespace {

constexpr char log_name_format[] = "%s.%d.%d";
constexpr size_t log_name_len = 256;
// What fopen's "w" creates a file with, before the umask.
constexpr mode_t log_mode = 0666;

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
    g_log.size = 0;  // the header goes at the file's start
    if (usable) usable = write_in_room(fd, log_header, log_header_len);
    if (usable && !created) usable = ftruncate(fd, static_cast<off_t>(log_header_len)) == 0;
    if (usable) usable = identify(fd, g_log.file);
    if (usable) return fd;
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

}  // namespace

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

namespace {

// In a forked child, run in the fork: while the number still is the
// parent's log, /dev/null takes its place, so that the child, which may
// return into a line that a signal handler's fork interrupted, writes
// nothing into the parent's file; the child's next line closes it and opens
// a log of its own.  A number that is no longer the log is forgotten, never
// touched.
void leave_parents_log() {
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
}

// The fork handlers.  Fork holds the lock across the copying of the process
// (see log_lock); the child runs in the forking thread alone: nobody waits,
// and it leaves the parent's log.
void fork_prepare() { take(pthread_self()); }
void fork_parent() { release(); }
void fork_child() {
    g_log.lock.waiting.store(0);
    leave_parents_log();
    release();
}

__attribute__((constructor)) void register_fork_handlers() {
    pthread_atfork(fork_prepare, fork_parent, fork_child);
}

}  // namespace

}  // namespace kelm::debug_log
