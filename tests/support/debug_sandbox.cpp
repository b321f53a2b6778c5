// The debug log's sandbox: the marker and log paths of the test build, the
// folder's lock, captures of what a scope logged, forked children, and the
// program's own access and time, which the library's calls land in.
#include "debug_sandbox.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "stub/hestor_stub.h"
#include "stub/stub_api.h"

namespace kelm_test {
namespace debug_sandbox {

std::string marker_path() {
    return std::string(KELM_TEST_DEBUG_SANDBOX) + "/kelm_debug_print_file";
}

std::string log_path() {
    return std::string(KELM_TEST_DEBUG_SANDBOX) + "/libkelm.log." +
           std::to_string(hestor_pik_get()) + "." + std::to_string(getpid());
}

void set_marker(bool present) {
    if (present) {
        mkdir(KELM_TEST_DEBUG_SANDBOX, 0755);
        std::ofstream(marker_path()).put('\n');
    } else {
        unlink(marker_path().c_str());
    }
}

std::string read_log(size_t offset) {
    std::ifstream in(log_path(), std::ios::binary);
    if (!in) return "";
    std::ostringstream all;
    all << in.rdbuf();
    std::string s = all.str();
    return offset >= s.size() ? "" : s.substr(offset);
}

size_t log_size() {
    struct stat sb;
    return stat(log_path().c_str(), &sb) == 0 ? static_cast<size_t>(sb.st_size) : 0;
}

std::string log_path_for(int pid) {
    return std::string(KELM_TEST_DEBUG_SANDBOX) + "/libkelm.log." +
           std::to_string(hestor_pik_get()) + "." + std::to_string(pid);
}

}  // namespace debug_sandbox

namespace {

// Whether name is a file this process ID's library or test made in the
// sandbox: "libkelm.log.<context>.<pid>", alone or followed by ".<more>".
bool named_for(const std::string &name, pid_t pid) {
    const std::string base = "libkelm.log.";
    if (name.compare(0, base.size(), base) != 0) return false;
    const size_t dot = name.find('.', base.size());
    if (dot == std::string::npos) return false;
    const std::string id = std::to_string(pid);
    if (name.compare(dot + 1, id.size(), id) != 0) return false;
    const size_t end = dot + 1 + id.size();
    return end == name.size() || name[end] == '.';
}

// Removes what is named for pid in the sandbox, folders with their content.
void remove_entries_of(pid_t pid) {
    std::error_code ec;
    std::vector<std::filesystem::path> found;
    for (const auto &e : std::filesystem::directory_iterator(KELM_TEST_DEBUG_SANDBOX, ec)) {
        if (named_for(e.path().filename().string(), pid)) found.push_back(e.path());
    }
    for (const auto &path : found) std::filesystem::remove_all(path, ec);
}

// The process that runs the tests; forked children leave the sandbox to it.
const pid_t g_test_process = getpid();

// The children forked by the test that runs now.
std::mutex g_children_lock;
std::vector<pid_t> g_children;

// After each test, what its children made goes; at the end of the program,
// what the program made itself (its own log stays open until then).  A
// child's ID may come again for a later child, which must not find an
// earlier one's file in its place.
class remove_what_tests_made : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override {
        std::lock_guard<std::mutex> g(g_children_lock);
        for (pid_t pid : g_children) remove_entries_of(pid);
        g_children.clear();
    }
};

struct sandbox_upkeep {
    sandbox_upkeep() {
        // A log left behind by an earlier program that had this process ID
        // would be taken for this program's own (the library empties it
        // only when it opens it), so it goes before any test runs.
        remove_entries_of(g_test_process);
        ::testing::UnitTest::GetInstance()->listeners().Append(new remove_what_tests_made);
    }
    ~sandbox_upkeep() {
        if (getpid() == g_test_process) remove_entries_of(g_test_process);
    }
} g_sandbox_upkeep;

// The lock on the shared sandbox folder, taken once per process.
std::mutex g_hold_lock;
int g_hold_depth = 0;
int g_hold_fd = -1;

void hold_sandbox() {
    std::lock_guard<std::mutex> g(g_hold_lock);
    if (g_hold_depth++ > 0) return;
    mkdir(KELM_TEST_DEBUG_SANDBOX, 0755);
    // The folder itself is locked, so that the lock leaves no file behind.
    g_hold_fd = open(KELM_TEST_DEBUG_SANDBOX, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_hold_fd < 0) throw std::runtime_error("cannot open the sandbox");
    while (flock(g_hold_fd, LOCK_EX) != 0) {
        if (errno != EINTR) throw std::runtime_error("cannot lock the sandbox");
    }
}

void release_sandbox() {
    std::lock_guard<std::mutex> g(g_hold_lock);
    if (--g_hold_depth > 0) return;
    flock(g_hold_fd, LOCK_UN);
    close(g_hold_fd);
    g_hold_fd = -1;
}

}  // namespace

debug_capture::debug_capture() : start_((hold_sandbox(), debug_sandbox::log_size())) {
    debug_sandbox::set_marker(true);
}

debug_capture::~debug_capture() {
    debug_sandbox::set_marker(false);
    release_sandbox();
}

debug_quiet::debug_quiet() {
    hold_sandbox();
    debug_sandbox::set_marker(false);
}

debug_quiet::~debug_quiet() { release_sandbox(); }

std::vector<std::string> debug_capture::lines() const {
    std::string text = debug_sandbox::read_log(start_);
    // The header, written when the log is opened, is not a line of ours.
    const std::string header = "KELM debug file \n--------------------\n";
    if (text.compare(0, header.size(), header) == 0) text.erase(0, header.size());
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    const size_t prefix = 15;  // "MM/DD HH:MM:SS "
    while (std::getline(in, line))
        out.push_back(line.size() >= prefix ? line.substr(prefix) : line);
    return out;
}

std::string debug_capture::text() const {
    std::string text = debug_sandbox::read_log(start_);
    const std::string header = "KELM debug file \n--------------------\n";
    if (text.compare(0, header.size(), header) == 0) text.erase(0, header.size());
    static const std::regex time_prefix("[01][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ");
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        const std::string line = text.substr(at, end - at);
        const bool timed = line.size() >= 15 && std::regex_match(line.substr(0, 15), time_prefix);
        out += timed ? line.substr(15) : line;
        at = end;
    }
    return out;
}

}  // namespace kelm_test

// access and time of the test program: the library's calls land here (the
// program's definitions come first), and are handed on unchanged unless a
// test armed the hooks above.
namespace {

constexpr char marker[] = KELM_TEST_DEBUG_SANDBOX "/kelm_debug_print_file";
std::atomic<unsigned long> g_marker_checks{0};
std::atomic<unsigned long> g_drop_at{0};  // 0: not armed
std::atomic<bool> g_clock_set{false};
std::atomic<long> g_clock{0};

}  // namespace

STUB_API int access(const char *path, int mode) {
    int r = faccessat(AT_FDCWD, path, mode, 0);
    if (std::strcmp(path, marker) == 0) {
        unsigned long n = g_marker_checks.fetch_add(1) + 1;
        unsigned long at = g_drop_at.load();
        if (at != 0 && n == at) {
            unlink(marker);
            g_drop_at = 0;
        }
    }
    return r;
}

// fstat, write, ftruncate, localtime_r and tzset of the test program:
// handed on unchanged unless a test armed a failure (fail_calls), a hook or
// short writes (in_next_write, short_writes) or a local time (tzset is only
// counted).
namespace {

// The failures a test armed, per call (debug_sandbox::call).
constexpr int call_kinds = 5;
std::atomic<unsigned long> g_fail_left[call_kinds];
std::atomic<int> g_fail_errno[call_kinds];
std::atomic<unsigned long> g_failed[call_kinds];
std::atomic<bool> g_cancel_in_write{false};
// What in_next_write armed: set before the flag, taken by the writer.
std::function<bool()> g_in_write;
std::atomic<bool> g_in_write_armed{false};
std::atomic<unsigned long> g_short_left{0};
std::atomic<size_t> g_short_at_most{0};
std::atomic<bool> g_local_time_set{false};
struct tm g_local_time;
std::atomic<unsigned long> g_tzset_calls{0};
std::atomic<unsigned long> g_localtime_calls{0};

// Whether fd is open on a log in the sandbox.
bool is_sandbox_log(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    static const std::string prefix = std::string(KELM_TEST_DEBUG_SANDBOX) + "/libkelm.log.";
    return std::strncmp(target, prefix.c_str(), prefix.size()) == 0;
}

// Whether this call of c is one to fail (and counts it): errno is set then.
bool fails_now(kelm_test::debug_sandbox::call c) {
    const int k = static_cast<int>(c);
    unsigned long left = g_fail_left[k].load();
    while (left > 0) {
        if (g_fail_left[k].compare_exchange_weak(left, left - 1)) {
            g_failed[k].fetch_add(1);
            errno = g_fail_errno[k].load();
            return true;
        }
    }
    return false;
}

using kelm_test::debug_sandbox::call;

bool armed_for_fd(call c, int fd) {
    return g_fail_left[static_cast<int>(c)].load() > 0 && is_sandbox_log(fd);
}

}  // namespace

STUB_API ssize_t write(int fd, const void *buf, size_t n) {
    if ((g_cancel_in_write.load() || g_fail_left[static_cast<int>(call::write)].load() > 0 ||
         g_in_write_armed.load() || g_short_left.load() > 0) &&
        is_sandbox_log(fd)) {
        if (g_cancel_in_write.exchange(false)) {
            pthread_cancel(pthread_self());
            pthread_testcancel();
        }
        if (g_in_write_armed.exchange(false)) {
            const std::function<bool()> f = std::move(g_in_write);
            if (!f()) {
                errno = ENOSPC;
                return -1;
            }
        }
        if (fails_now(call::write)) return -1;
        unsigned long left = g_short_left.load();
        while (left > 0 && !g_short_left.compare_exchange_weak(left, left - 1)) {
        }
        if (left > 0) {
            n = std::min(n, g_short_at_most.load());
            if (n == 0) {
                // errno as an earlier interrupted call may have left it.
                errno = EINTR;
                return 0;
            }
        }
    }
    return syscall(SYS_write, fd, buf, n);
}

STUB_API int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *out) {
    if (armed_for_fd(call::statx, dirfd) && fails_now(call::statx)) return -1;
    using real_t = int (*)(int, const char *, int, unsigned int, struct statx *);
    static const real_t real = reinterpret_cast<real_t>(dlsym(RTLD_NEXT, "statx"));
    return real(dirfd, path, flags, mask, out);
}

STUB_API int fstat(int fd, struct stat *st) {
    if (armed_for_fd(call::fstat, fd) && fails_now(call::fstat)) return -1;
    return fstatat(fd, "", st, AT_EMPTY_PATH);
}

STUB_API int ftruncate(int fd, off_t len) {
    if (armed_for_fd(call::ftruncate, fd) && fails_now(call::ftruncate)) return -1;
    return static_cast<int>(syscall(SYS_ftruncate, fd, len));
}

STUB_API struct tm *localtime_r(const time_t *t, struct tm *out) {
    g_localtime_calls.fetch_add(1);
    if (fails_now(call::localtime_r)) {
        std::memset(out, 0, sizeof *out);
        out->tm_year = 126;
        out->tm_mon = 11;
        out->tm_mday = 31;
        out->tm_hour = 23;
        out->tm_min = 59;
        out->tm_sec = 59;
        return nullptr;
    }
    if (g_local_time_set.load()) {
        *out = g_local_time;
        return out;
    }
    using real_t = struct tm *(*)(const time_t *, struct tm *);
    static const real_t real = reinterpret_cast<real_t>(dlsym(RTLD_NEXT, "localtime_r"));
    return real(t, out);
}

STUB_API void tzset() {
    g_tzset_calls.fetch_add(1);
    using real_t = void (*)();
    static const real_t real = reinterpret_cast<real_t>(dlsym(RTLD_NEXT, "tzset"));
    real();
}

STUB_API time_t time(time_t *out) {
    time_t now;
    if (g_clock_set.load()) {
        now = static_cast<time_t>(g_clock.load());
    } else {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
    }
    if (out != nullptr) *out = now;
    return now;
}

namespace kelm_test {
namespace debug_sandbox {

unsigned long marker_checks() { return g_marker_checks.load(); }

void drop_marker_after_check(unsigned long n) {
    g_drop_at = n == 0 ? 0 : g_marker_checks.load() + n;
}

void clock_set(long seconds_since_epoch) {
    g_clock = seconds_since_epoch;
    g_clock_set = true;
}

void clock_reset() { g_clock_set = false; }

void fail_calls(call c, unsigned long n, int err) {
    g_fail_errno[static_cast<int>(c)] = err;
    g_fail_left[static_cast<int>(c)] = n;
}

unsigned long failed_calls(call c) { return g_failed[static_cast<int>(c)].load(); }

void cancel_in_next_write() { g_cancel_in_write = true; }

void in_next_write(std::function<bool()> f) {
    g_in_write = std::move(f);
    g_in_write_armed = true;
}

void short_writes(size_t at_most, unsigned long n) {
    g_short_at_most = at_most;
    g_short_left = n;
}

void local_time_set(const struct tm &t) {
    g_local_time = t;
    g_local_time_set = true;
}

void local_time_reset() { g_local_time_set = false; }

unsigned long tzset_calls() { return g_tzset_calls.load(); }

unsigned long localtime_calls() { return g_localtime_calls.load(); }

namespace {

// The targets of this process's descriptors (the folder's own left out).
std::vector<std::string> descriptor_targets() {
    std::vector<std::string> out;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return out;
    const int own = dirfd(d);
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
        char target[4096];
        const ssize_t n = readlinkat(own, e->d_name, target, sizeof target - 1);
        out.push_back(n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string());
    }
    closedir(d);
    return out;
}

}  // namespace

int open_descriptors() { return static_cast<int>(descriptor_targets().size()); }

int descriptors_of(const std::string &path) {
    int n = 0;
    for (const std::string &t : descriptor_targets()) n += t == path ? 1 : 0;
    return n;
}

}  // namespace debug_sandbox

child_result run_in_child(const std::function<void()> &body, unsigned timeout_s) {
    std::fflush(nullptr);
    child_result res;
    pid_t pid = fork();
    if (pid < 0) return res;
    if (pid == 0) {
        alarm(timeout_s);
        int code = 0;
        try {
            body();
            code = ::testing::Test::HasFailure() ? 1 : 0;
        } catch (...) {
            code = 2;
        }
        std::fflush(nullptr);
        _exit(code);
    }
    {
        std::lock_guard<std::mutex> g(g_children_lock);
        g_children.push_back(pid);
    }
    res.pid = static_cast<int>(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    res.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!res.ok) {
        ADD_FAILURE() << "child " << pid
                      << (WIFSIGNALED(status)
                              ? " killed by signal " + std::to_string(WTERMSIG(status))
                              : " exited with " + std::to_string(WEXITSTATUS(status)));
    }
    return res;
}

}  // namespace kelm_test
