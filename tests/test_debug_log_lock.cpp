// The debug log's lock: waits asleep, wakes, forks inside a line and from
// a wait.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "debug_log_text.h"
#include "debug_sandbox.h"
#include "harness.h"
#include "stub/hestor_stub.h"
#include "stub/ovani_stub.h"
#include "stub/stub_api.h"

using namespace kelm_test;
using namespace kelm_test::log_text;

namespace {

// ---- The lock's waits --------------------------------------------------------

// The library's futex calls (its only calls of syscall), and the writes
// of the sandbox's write, land in the test program's syscall below.  The
// futex calls made inside a line of a thread marked watched are counted,
// and a wait goes to the kernel with a time limit of its own, so that a
// waiter whom no release wakes shows as a failure rather than a hang.
namespace lock_watch {
thread_local bool watched = false;
std::atomic<int> waits{0};          // FUTEX_WAIT_PRIVATE calls
std::atomic<int> wakes{0};          // FUTEX_WAKE_PRIVATE calls
std::atomic<int> other{0};          // any other futex call
std::atomic<int> slept_through{0};  // waits that only the time limit ended
std::atomic<int> refused{0};        // waits the kernel refused (a bad word, a time limit)
// Run at the k-th wait (from 1) before it goes to the kernel; true: the
// wait returns at once, as a spurious wake does.
std::function<bool(int k)> before_wait;
// Run in this thread after each write of its watched lines, before the
// write returns (so with the log's lock held).
thread_local std::function<void()> after_write;
// The time limit of each wait, in milliseconds.
constexpr long default_limit_ms = 5000;
std::atomic<long> limit_ms{default_limit_ms};

// The counts at 0, no hook, the default limit.
void reset() {
    waits = wakes = other = slept_through = refused = 0;
    before_wait = nullptr;
    limit_ms = default_limit_ms;
}

// One line of text from a watched thread.
void line(const char *text) {
    watched = true;
    libkelm_debug_print("%s\n", text);
    watched = false;
}
}  // namespace lock_watch

using syscall_t = long (*)(long, ...);
// Looked up while the program loads, before any thread runs.
const syscall_t real_syscall = reinterpret_cast<syscall_t>(dlsym(RTLD_NEXT, "syscall"));

}  // namespace

STUB_API long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long &x : a) x = va_arg(ap, long);
    va_end(ap);
    using namespace lock_watch;
    if (number == SYS_write && watched && after_write) {
        const long r = real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
        const int err = errno;
        after_write();
        errno = err;
        return r;
    }
    if (number != SYS_futex || !watched)
        return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    if (a[1] == FUTEX_WAKE_PRIVATE) {
        wakes.fetch_add(1);
    } else if (a[1] != FUTEX_WAIT_PRIVATE) {
        other.fetch_add(1);
    } else {
        const int k = waits.fetch_add(1) + 1;
        if (before_wait && before_wait(k)) {
            errno = EINTR;
            return -1;
        }
        if (a[3] != 0) {
            refused.fetch_add(1);  // the library's waits have no time limit
        } else {
            struct {
                long sec, nsec;  // the kernel's timespec of this syscall
            } limit = {limit_ms.load() / 1000, limit_ms.load() % 1000 * 1000000};
            const long r =
                real_syscall(number, a[0], a[1], a[2], reinterpret_cast<long>(&limit), a[4], a[5]);
            const int err = errno;
            if (r < 0 && err == ETIMEDOUT) slept_through.fetch_add(1);
            if (r < 0 && err != ETIMEDOUT && err != EAGAIN && err != EINTR) refused.fetch_add(1);
            errno = err;
            return r;
        }
    }
    return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace {

// Whether the thread tid sleeps (in the kernel: for a waiter, its futex).
bool asleep(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = all.rfind(')');
    return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] == 'S';
}

// A thread whose line waits for the log, started by a line that holds it
// (from inside the holder's write: debug_sandbox::in_next_write).
struct waiting_thread {
    std::atomic<bool> done{false};  // its body returned
    std::atomic<long> tid{0};
    std::thread thread;

    // Starts the thread, whose body writes its line (and may go on).
    void start(const std::function<void()> &body) {
        thread = std::thread([this, body] {
            tid = static_cast<long>(gettid());
            body();
            done = true;
        });
    }
    // Returns once the watched threads' waits reached waits and, when
    // sleeps, the thread sleeps; or once its body returned.
    void wait_for(int waits, bool sleeps = true) const {
        while (lock_watch::waits.load() < waits && !done.load()) std::this_thread::yield();
        while (sleeps && !done.load() && !asleep(tid.load())) std::this_thread::yield();
    }
    void join() {
        if (thread.joinable()) thread.join();
    }
};

// While one thread's line holds the lock (inside its write), another
// thread's line waits: asleep on the lock's word, woken by the release, and
// after a spurious wake it waits again rather than running beside the
// holder.  A line alone makes no futex call, before and after.
struct contended {
    const char *name;
    std::function<bool(int k)> before_wait;
    int waits;    // the waits the waiting line makes
    bool sleeps;  // the holder ends only once the waiter sleeps
};

TEST(debug_log, a_line_waits_asleep_for_the_line_that_holds_the_log_and_is_woken) {
    make_sandbox();
    run_in_child(
        [] {
            const std::string path = debug_sandbox::log_path();
            lock_watch::reset();
            lock_watch::line("alone");
            EXPECT_EQ(lock_watch::waits + lock_watch::wakes + lock_watch::other, 0)
                << "no futex call";
            std::atomic<bool> holder_done{false};
            const contended cases[] = {
                {"asleep when the holder ends", nullptr, 1, true},
                // The release comes between the waiter's look at the word
                // and its sleep: the word moved on, and the wait returns.
                {"the holder ends before the waiter sleeps",
                 [&](int) {
                     while (!holder_done.load()) std::this_thread::yield();
                     return false;
                 },
                 1, false},
                {"woken early while the holder is inside", [](int k) { return k == 1; }, 2, true},
            };
            for (const auto &c : cases) {
                SCOPED_TRACE(c.name);
                const size_t at = read_file(path).size();
                lock_watch::reset();
                lock_watch::before_wait = c.before_wait;
                holder_done = false;
                waiting_thread waiter;
                debug_sandbox::in_next_write([&] {
                    waiter.start([] { lock_watch::line("waiter"); });
                    waiter.wait_for(c.waits, c.sleeps);
                    EXPECT_FALSE(waiter.done.load()) << "the waiter ran beside the holder";
                    return true;
                });
                lock_watch::line("holder");
                holder_done = true;
                waiter.join();
                EXPECT_EQ(lock_watch::waits.load(), c.waits);
                EXPECT_EQ(lock_watch::wakes.load(), 1) << "the holder's release";
                EXPECT_EQ(lock_watch::slept_through.load(), 0) << "a waiter no release woke";
                EXPECT_EQ(lock_watch::refused.load() + lock_watch::other.load(), 0);
                const std::string text = read_file(path).substr(at);
                EXPECT_TRUE(full_match(text, prefix + "holder\n" + prefix + "waiter\n")) << text;
            }
            lock_watch::reset();
            lock_watch::line("alone again");
            EXPECT_EQ(lock_watch::waits + lock_watch::wakes + lock_watch::other, 0)
                << "no waiter is left counted";
            unlink(path.c_str());
        },
        15);
}

// A fork inside a line (a signal handler's, in the thread that holds the
// lock) keeps the lock held for the line, so a waiting thread goes on
// waiting; the child starts with the lock free and nobody counted waiting,
// so its own lines make no futex call.
TEST(debug_log, a_fork_inside_a_line_keeps_the_lock_held_and_the_child_counts_no_waiter) {
    make_sandbox();
    run_in_child(
        [] {
            const std::string path = debug_sandbox::log_path();
            const pid_t parent = getpid();
            lock_watch::line("open");
            lock_watch::reset();
            waiting_thread waiter;
            pid_t child = -1;
            debug_sandbox::in_next_write([&] {
                waiter.start([] { lock_watch::line("waiter"); });
                waiter.wait_for(1);
                child = fork();
                if (child == 0) return false;  // the child's copy of the line fails
                EXPECT_EQ(lock_watch::wakes.load(), 0) << "the fork let go of the lock";
                EXPECT_FALSE(waiter.done.load()) << "the waiter ran beside the holder";
                return true;
            });
            lock_watch::line("holder");
            if (getpid() != parent) {
                lock_watch::reset();
                lock_watch::line("child");
                const bool quiet = lock_watch::waits + lock_watch::wakes + lock_watch::other == 0;
                const bool own =
                    full_match(read_file(debug_sandbox::log_path()), header + prefix + "child\n");
                unlink(debug_sandbox::log_path().c_str());
                _exit(quiet && own ? 0 : 1);
            }
            ASSERT_GT(child, 0);
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the child's line: a futex call, or not its own file";
            waiter.join();
            EXPECT_EQ(lock_watch::wakes.load(), 1) << "the holder's release";
            EXPECT_EQ(lock_watch::slept_through.load(), 0);
            const std::string text = read_file(path).substr(header.size());
            EXPECT_TRUE(
                full_match(text, prefix + "open\n" + prefix + "holder\n" + prefix + "waiter\n"))
                << text;
            unlink(path.c_str());
        },
        15);
}

// A line that arrives as another line's release is under way never sleeps
// through that release.  Two threads take turns: in each round one holds
// the log and, after its write, announces its release and holds it back a
// while; the other starts its line at the announcement.  The holding back
// follows the moment the other's line tries the lock: a step longer after a
// round in which that line found the lock free, a step shorter after one in
// which it waited, so that the release falls again and again about when the
// other's line tries the lock.  A waiter that went to sleep after the
// release is woken by no one (the holder's next line comes after the
// waiter's), and shows as a wait that only the time limit ended.
TEST(debug_log, a_line_arriving_as_another_releases_the_log_never_sleeps_through_the_release) {
    make_sandbox();
    run_in_child(
        [] {
            constexpr int rounds = 50000;
            using clock = std::chrono::steady_clock;
            const std::string path = debug_sandbox::log_path();
            lock_watch::line("open");
            // The step: a small part of one line's time alone.
            constexpr int alone = 32;
            const clock::time_point before = clock::now();
            for (int i = 0; i < alone; ++i) lock_watch::line("alone");
            const clock::duration step = (clock::now() - before) / alone / 128;
            const clock::duration longest = 256 * step;  // two lines' time
            lock_watch::reset();
            lock_watch::limit_ms = 1000;
            std::atomic<int> releasing{-1};  // the round whose holder has written
            clock::duration hold_back{0};    // set by each round's waiter, for its hold next
            std::atomic<int> waited_rounds{0};
            std::atomic<int> last_round{-1};
            const auto stuck = [] { return lock_watch::slept_through.load() > 0; };
            const auto take_turns = [&](int t) {
                for (int r = 0; r < rounds && !stuck(); ++r) {
                    const std::string text = "turn " + std::to_string(t) + " " + std::to_string(r);
                    if (r % 2 == t) {
                        lock_watch::after_write = [&releasing, r, until = hold_back, longest] {
                            releasing = r;
                            // At the longest hold the lines still miss each
                            // other: the CPUs are busy (or there is one), so
                            // yield, and the other line runs meanwhile.
                            const clock::time_point end = clock::now() + until;
                            while (clock::now() < end) {
                                if (until >= longest) std::this_thread::yield();
                            }
                        };
                        lock_watch::line(text.c_str());
                        lock_watch::after_write = nullptr;
                    } else {
                        // Yield while waiting: on a single core the holder
                        // must run for the round to come.
                        while (releasing.load() != r) {
                            if (stuck()) return;
                            std::this_thread::yield();
                        }
                        const int waits = lock_watch::waits.load();
                        lock_watch::line(text.c_str());
                        // This thread holds the next round.
                        if (lock_watch::waits.load() > waits) {
                            waited_rounds.fetch_add(1);
                            hold_back = hold_back > step ? hold_back - step : clock::duration{0};
                        } else {
                            // At most two lines' time, where the holder
                            // yields instead (above).
                            if (hold_back < longest) hold_back += step;
                        }
                    }
                    last_round = r;
                }
            };
            std::thread other(take_turns, 1);
            take_turns(0);
            other.join();
            EXPECT_EQ(lock_watch::slept_through.load(), 0)
                << "a line slept through a release, in round " << last_round.load() << " of "
                << rounds;
            EXPECT_EQ(lock_watch::refused.load() + lock_watch::other.load(), 0);
            EXPECT_GT(waited_rounds.load(), 0) << "the lines never met";
            EXPECT_LT(waited_rounds.load(), rounds) << "the lines always met";

            const std::string text = read_file(path);
            ASSERT_EQ(text.compare(0, header.size(), header), 0);
            std::istringstream in(text.substr(header.size()));
            std::string line;
            ASSERT_TRUE(std::getline(in, line) && is_line(line, "open"));
            for (int i = 0; i < alone; ++i)
                ASSERT_TRUE(std::getline(in, line) && is_line(line, "alone")) << line;
            // Each round: the holder's line, then the other's.
            const std::regex time_prefix(prefix);
            int n = 0;
            for (; n < 2 * rounds && std::getline(in, line); ++n) {
                const int r = n / 2;
                const std::string body =
                    "turn " + std::to_string((r + n) % 2) + " " + std::to_string(r);
                ASSERT_TRUE(line.size() == 15 + body.size() &&
                            line.compare(15, body.size(), body) == 0 &&
                            std::regex_match(line.substr(0, 15), time_prefix))
                    << line;
            }
            EXPECT_EQ(n, 2 * rounds) << "every line, in its round's order";
            EXPECT_FALSE(std::getline(in, line)) << "nothing more";
            unlink(path.c_str());
        },
        60);
}

// A signal handler that forks, for a thread that waits for the log.  The
// parent gets the child's pid, the child 0.
std::atomic<pid_t> g_fork_in_wait{-1};

void fork_from_the_wait(int) {
    const int saved = errno;
    g_fork_in_wait = fork();
    errno = saved;
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer starts no thread in the child of a process of several
// threads: such a child writes its lines alone.
constexpr bool threads_in_a_forked_child = false;
#else
constexpr bool threads_in_a_forked_child = true;
#endif

// In the child of fork_from_the_wait, after the line that waited: two
// threads of its own contend for the log, one holding it inside its write
// while the other waits; the waiter is woken by the release (without
// threads, the two lines one after the other).  Exits: 0 when so and both
// lines are whole in the child's own log after the waiting line, 1 when the
// waiter was not woken, 2 when the log is not so.
[[noreturn]] void contend_in_the_child_of_a_wait() {
    alarm(10);  // not inherited through fork
    lock_watch::reset();
    lock_watch::limit_ms = 1000;
    const auto waiting_line = [] { lock_watch::line("child waiter"); };
    waiting_thread waiter;
    if (threads_in_a_forked_child) {
        debug_sandbox::in_next_write([&] {
            waiter.start(waiting_line);
            waiter.wait_for(1);
            return true;
        });
    }
    lock_watch::line("child holder");
    if (threads_in_a_forked_child) {
        waiter.join();
    } else {
        waiting_line();
    }
    const int contended = threads_in_a_forked_child ? 1 : 0;
    const bool woken = lock_watch::slept_through.load() == 0 &&
                       lock_watch::waits.load() == contended &&
                       lock_watch::wakes.load() == contended &&
                       lock_watch::refused.load() + lock_watch::other.load() == 0;
    const std::string path = debug_sandbox::log_path();
    const std::string lines =
        prefix + "waiter\n" + prefix + "child holder\n" + prefix + "child waiter\n";
    const bool whole = full_match(read_file(path), header + lines);
    unlink(path.c_str());
    _exit(!woken ? 1 : !whole ? 2 : 0);
}

// A child that a signal handler forks while its thread waits for the log
// works as any process does: the waiting line ends in the child's own log,
// and the child's threads then wait for the log and are woken as those of
// a process just started.  The handler's fork waits for the log too (the
// fork holds it while the process is copied), until the line that holds it
// ends.
TEST(debug_log,
     a_child_forked_by_a_handler_while_its_thread_waited_for_the_log_waits_and_wakes_normally) {
    make_sandbox();
    run_in_child(
        [] {
            const std::string path = debug_sandbox::log_path();
            const pid_t parent = getpid();
            struct sigaction sa {};
            sa.sa_handler = fork_from_the_wait;
            sigemptyset(&sa.sa_mask);
            ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
            lock_watch::line("open");
            lock_watch::reset();
            waiting_thread waiter;
            debug_sandbox::in_next_write([&] {
                waiter.start([parent] {
                    lock_watch::line("waiter");
                    if (getpid() != parent) contend_in_the_child_of_a_wait();
                });
                waiter.wait_for(1);
                pthread_kill(waiter.thread.native_handle(), SIGUSR1);
                // The handler's fork waits for this line.
                waiter.wait_for(2);
                EXPECT_EQ(g_fork_in_wait.load(), -1) << "the fork did not wait for the line";
                EXPECT_FALSE(waiter.done.load()) << "the waiter ran beside the holder";
                return true;
            });
            lock_watch::line("holder");
            waiter.join();
            const pid_t child = g_fork_in_wait.load();
            ASSERT_GT(child, 0);
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            EXPECT_EQ(code, 0) << (code == 1   ? "the child's waiter was not woken"
                                   : code == 2 ? "the child's log is not its lines, whole"
                                               : "the child did not end");
            EXPECT_EQ(lock_watch::slept_through.load(), 0);
            EXPECT_EQ(lock_watch::refused.load() + lock_watch::other.load(), 0);
            const std::string text = read_file(path).substr(header.size());
            EXPECT_TRUE(
                full_match(text, prefix + "open\n" + prefix + "holder\n" + prefix + "waiter\n"))
                << text;
            unlink(path.c_str());
        },
        20);
}

}  // namespace
