// Debug log and system-ID text.
//
// The log is one plain-text file per process, "<base>.<context>.<pid>",
// opened on the first line, emptied when opened, then kept open.  It starts
// with a two-line header; every line after it is prefixed with the local
// time "MM/DD HH:MM:SS " and flushed before the printer returns.
#include "debug.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "hestor.h"

namespace {

constexpr char log_header[] = "KELM debug file \n--------------------\n";
constexpr char log_name_format[] = "%s.%d.%d";
constexpr size_t log_name_len = 256;
constexpr char time_format[] = "%m/%d %H:%M:%S";
constexpr size_t time_text_len = 50;
constexpr char system_id_format[] = "%02x%02x.%02x%02x.%02x%02x ";
constexpr size_t system_id_text_bound = 100;
// What fopen's "w" creates a file with, before the umask.
constexpr mode_t log_mode = 0666;

// The log stream, the only state the library keeps.  The lock serialises the
// opening and every whole line (prefix, text, flush), so that the header is
// written once and lines of concurrent threads never mix.  pid is the
// process the stream was opened for: a child that inherited the stream
// through fork opens a file of its own instead of writing into its parent's.
struct log_stream {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    FILE *file = nullptr;
    pid_t pid = 0;
};

constinit log_stream g_log;

// fork keeps the lock consistent: it is held across the fork, so no other
// thread is half-way through a line in the child's copy (nor through the C
// library's time zone, whose lock a child does not get back), and both
// sides release it afterwards.
void fork_prepare() { pthread_mutex_lock(&g_log.lock); }
void fork_release() { pthread_mutex_unlock(&g_log.lock); }

__attribute__((constructor)) void register_fork_handlers() {
    pthread_atfork(fork_prepare, fork_release, fork_release);
}

// The signals that a fault raises in the thread itself; they cannot wait.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// One line: the lock held, and every other signal of the thread held back
// from before it asks for the lock until after it has released it, so that
// no signal handler runs inside a line.  A handler that forks (and so runs
// fork_prepare) therefore never waits for a lock its own thread holds.
class log_guard {
public:
    log_guard() {
        sigset_t held;
        sigfillset(&held);
        for (int s : fault_signals) sigdelset(&held, s);
        (void)pthread_sigmask(SIG_BLOCK, &held, &before_);
        pthread_mutex_lock(&g_log.lock);
    }
    ~log_guard() {
        pthread_mutex_unlock(&g_log.lock);
        (void)pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    log_guard(const log_guard &) = delete;
    log_guard &operator=(const log_guard &) = delete;

private:
    sigset_t before_;
};

constexpr int log_open_flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens the log as mode "w" would (created, or emptied), but safely for a
// predictable name in a shared folder: a symbolic link is not followed, a
// FIFO or device does not block the caller, the descriptor is not inherited
// across exec, and only a regular file with no other hard link, created now
// or owned by this process's effective user, is emptied and written.
// Anything else is a failed opening, which leaves the name as it found it:
// a file that was there is not emptied, one made by this opening removed.
FILE *open_log(pid_t self) {
    char name[log_name_len];
    const int name_len = snprintf(name, sizeof name, log_name_format, KELM_DEBUG_LOG_BASE,
                                  hestor_pik_get(), static_cast<int>(self));
    // A cut name could be another process's log: open none then.
    if (name_len < 0 || static_cast<size_t>(name_len) >= sizeof name) return nullptr;
    bool created = true;
    int fd = open(name, log_open_flags | O_CREAT | O_EXCL, log_mode);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open(name, log_open_flags);
    }
    if (fd < 0) return nullptr;
    // O_NONBLOCK stays set; it has no effect on a regular file.
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    FILE *file = nullptr;
    if (known && S_ISREG(st.st_mode) && st.st_nlink == 1 && (created || st.st_uid == geteuid())) {
        file = fdopen(fd, "w");
    }
    if (file == nullptr) {
        (void)close(fd);
    } else if (ftruncate(fd, 0) != 0) {
        (void)fclose(file);  // closes fd
        file = nullptr;
    }
    if (file == nullptr) {
        // Only while the name still is the file this opening made.
        struct stat now;
        if (created && known && lstat(name, &now) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino) {
            (void)unlink(name);
        }
        return nullptr;
    }
    return file;
}

// With the lock held: the stream of this process, opened now if need be, or
// null when it cannot be opened (the next line tries again).
FILE *log_file() {
    const pid_t self = getpid();
    if (g_log.file != nullptr && g_log.pid == self) return g_log.file;
    if (g_log.file != nullptr) {
        // Inherited from the parent.  Lines are flushed as they are
        // written, so closing it adds nothing to the parent's file.
        (void)fclose(g_log.file);
        g_log.file = nullptr;
    }
    FILE *file = open_log(self);
    if (file == nullptr) return nullptr;
    // Writing the log is best effort throughout: a caller has no use for a
    // debug line that failed, so the results of the writes are not looked at.
    (void)fwrite(log_header, 1, sizeof log_header - 1, file);
    g_log.file = file;
    g_log.pid = self;
    return file;
}

void vprint(const char *fmt, va_list ap) {
    log_guard hold;
    FILE *file = log_file();
    if (file == nullptr) return;
    char when[time_text_len];
    const time_t now = time(nullptr);
    struct tm local;
    // localtime_r, unlike localtime, need not read TZ again: tzset does, so
    // that the prefix follows a change of the process's time zone.
    tzset();
    if (localtime_r(&now, &local) == nullptr || strftime(when, sizeof when, time_format, &local) == 0) {
        when[0] = '\0';
    }
    (void)fprintf(file, "%s ", when);
    (void)vfprintf(file, fmt, ap);
    (void)fflush(file);
}

}  // namespace

namespace kelm {

bool debug_marker_present() { return access(KELM_DEBUG_MARKER_PATH, F_OK) == 0; }

}  // namespace kelm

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
