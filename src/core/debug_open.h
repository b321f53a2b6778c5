// The debug log's opening: the safe opening of the file, and the descriptor
// of each line, checked to be the log and opened if need be.  The
// printer's alone, and inline in it, so that its once-called code pays no
// call of its own.
#ifndef KELM_CORE_DEBUG_OPEN_H
#define KELM_CORE_DEBUG_OPEN_H

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "debug.h"
#include "debug_log.h"
#include "hestor.h"

namespace kelm::debug_log {

constexpr char log_name_format[] = "%s.%d.%d";
constexpr size_t log_name_len = 256;
// What fopen's "w" creates a file with, before the umask.
constexpr mode_t log_mode = 0666;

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
[[gnu::always_inline]] inline int open_log() {
    char name[log_name_len];
    const int name_len = snprintf(name, sizeof name, log_name_format, KELM_DEBUG_LOG_BASE,
                                  hestor_pik_get(), static_cast<int>(getpid()));
    // A cut name could be another process's log: open none then.
    if (name_len < 0 || static_cast<size_t>(name_len) >= sizeof name) return -1;
    g_log.size = 0;  // the header goes at the file's start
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
        fd = high;  // -1 when it failed: a failed opening below
    }
    // O_NONBLOCK stays set; it has no effect on a regular file.
    struct stat st;
    const bool known = fd >= 0 && fstat(fd, &st) == 0;
    bool usable =
        known && S_ISREG(st.st_mode) && st.st_nlink == 1 && (created || st.st_uid == geteuid());
    // The header goes over the start of a file that was there before it is
    // cut after the header, so that a header that cannot be written leaves
    // that file's content as it was.
    if (usable) usable = write_in_room(fd, log_header, log_header_len);
    if (usable && !created) usable = ftruncate(fd, static_cast<off_t>(log_header_len)) == 0;
    if (usable) usable = identify(fd, g_log.file);
    if (usable) return fd;
    if (fd >= 0) (void)close(fd);
    // A file of this opening's making goes, but only while the name still is
    // that file; one whose fstat failed (or that got no number above 2) is
    // known by its name alone, created (O_EXCL) a moment ago, which in a
    // sticky folder such as /tmp no other user can have replaced since.
    struct stat now;
    if (created && lstat(name, &now) == 0 &&
        (!known || (now.st_dev == st.st_dev && now.st_ino == st.st_ino))) {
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
[[gnu::always_inline]] inline int log_fd() {
    const int fd = g_log.fd;
    if (fd >= 0 && is_log(fd)) {
        if (!g_log.inherited.load(std::memory_order_relaxed)) return fd;
        // The /dev/null that took the parent's log's place in this child.
        (void)close(fd);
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

}  // namespace kelm::debug_log

#endif  // KELM_CORE_DEBUG_OPEN_H
