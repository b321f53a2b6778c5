// The debug log's descriptor: the check before each line that the
// descriptor still is the log's file, the file-size limit, and the fork
// handlers, which hold the lock across fork and leave the parent's log in
// the child.  The opening itself is debug_open.h's.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "debug_log.h"

namespace kelm::debug_log {

// Writes the n bytes at p after the g_log.size bytes the log holds, as many
// writes as that takes, and counts them in g_log.size; writes nothing when
// they would pass the process's file-size limit (a write that starts at or
// past it gets SIGXFSZ, which kills the process by default).  Whether all
// were written.
bool write_in_room(int fd, const char *p, size_t n) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
        const rlim_t limit = rl.rlim_cur;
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

bool identify(int fd, file_id &id) {
    struct statx sx;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_INO, &sx) == 0) {
        id = {sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino};
        return true;
    }
    struct stat st;
    if (errno != ENOSYS || fstat(fd, &st) != 0) return false;
    // major() and minor() by hand: -Os leaves them calls into the C library.
    const uint64_t dev = st.st_dev;
    const auto high = static_cast<unsigned>(dev >> 32);
    const auto low = static_cast<unsigned>(dev);
    id = {((low >> 8) & 0xfffu) | (high & ~0xfffu),
          (low & 0xffu) | ((low >> 12) & 0xfff00u) | (high << 20), st.st_ino};
    return true;
}

// Whether fd is still the file that the log recorded.
bool is_log(int fd) {
    file_id id;
    return identify(fd, id) && id == g_log.file;
}

namespace {

// In a forked child, run in the fork: while the number still is the
// parent's log, /dev/null takes its place, so that the child, which may
// return into a line that a signal handler's fork interrupted, writes
// nothing into the parent's file; the child's next line closes it and opens
// a log of its own.  A number that is no longer the log is forgotten, never
// touched.
void leave_parents_log() {
    g_log.inherited.store(true, std::memory_order_relaxed);
    const int fd = g_log.fd;
    g_log.fd = -1;
    if (fd < 0 || !is_log(fd)) return;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) {
        (void)close(fd);
        return;
    }
    if (dup3(null, fd, O_CLOEXEC) == fd && identify(fd, g_log.file)) {
        g_log.fd = fd;
    } else {
        (void)close(fd);
    }
    (void)close(null);
}

// The fork handlers: take, release and fork_child.  Fork holds the lock
// across the copying of the process (see log_lock); the child runs in the
// forking thread alone: nobody waits, and it leaves the parent's log.
void fork_child() {
    g_log.lock.waiting.store(0);
    leave_parents_log();
    release();
}

__attribute__((constructor)) void register_fork_handlers() {
    pthread_atfork(take, release, fork_child);
}

}  // namespace

}  // namespace kelm::debug_log
