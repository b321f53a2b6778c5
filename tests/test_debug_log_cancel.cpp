// The debug log and cancellation: a thread cancelled inside a line, and one
// that only writes lines.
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
#include <vector>

#include "debug_log_text.h"
#include "debug_sandbox.h"
#include "harness.h"
#include "stub/hestor_stub.h"
#include "stub/ovani_stub.h"
#include "stub/stub_api.h"

using namespace kelm_test;
using namespace kelm_test::log_text;

namespace {

// ---- Cancellation ---------------------------------------------------------

// The lines of the log at path after its header, each without its time
// prefix ("<no header>" alone when the file does not start with it, and a
// line without a whole prefix marked).  The prefix's shape is checked by
// hand: a regular expression per line takes minutes under ThreadSanitizer
// for the hundred thousand lines written here.
std::vector<std::string> lines_after_the_header(const std::string &path) {
    const std::string text = read_file(path);
    if (text.compare(0, header.size(), header) != 0) return {"<no header>"};
    std::vector<std::string> out;
    std::istringstream in(text.substr(header.size()));
    std::string line;
    constexpr char shape[] = "00/00 00:00:00 ";
    while (std::getline(in, line)) {
        bool timed = line.size() >= 15;
        for (size_t i = 0; timed && i < 15; ++i) {
            timed = shape[i] == '0' ? line[i] >= '0' && line[i] <= '9' : line[i] == shape[i];
        }
        out.push_back(timed ? line.substr(15) : "<not a whole line> " + line);
    }
    return out;
}

// How many of the first lines are body.
size_t leading(const std::vector<std::string> &lines, const std::string &body) {
    size_t n = 0;
    while (n < lines.size() && lines[n] == body) ++n;
    return n;
}

// A thread cancelled at a cancellation point inside a line (the write of
// the line, or of the header while the log is opened) finishes the line and
// ends as the printer returns: the log's lock is free, the line is whole,
// and the thread's signal mask is as it was.  The cancel is made from inside
// the line's own write.  A line longer than the printer's buffer, made in
// a block from malloc, gives its block back all the same.
struct cancelled_line {
    const char *text = "cancelled in here";
    bool inside = false;     // the printer was called and has not returned
    bool same_mask = false;  // seen as the thread ended
    sigset_t before;
};

void at_cancel(void *arg) {
    auto *seen = static_cast<cancelled_line *>(arg);
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    seen->same_mask = true;
    for (int sig = 1; sig < 64; ++sig) {
        if (sigismember(&seen->before, sig) != sigismember(&after, sig)) seen->same_mask = false;
    }
}

void *write_a_line_and_be_cancelled(void *arg) {
    auto *seen = static_cast<cancelled_line *>(arg);
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
    pthread_sigmask(SIG_SETMASK, nullptr, &seen->before);
    pthread_cleanup_push(at_cancel, seen);
    debug_sandbox::cancel_in_next_write();
    seen->inside = true;
    libkelm_debug_print("%s %d\n", seen->text, 1);
    seen->inside = false;
    pthread_cleanup_pop(0);
    return nullptr;
}

TEST(debug_log, a_thread_cancelled_inside_a_line_ends_as_the_line_ends_and_leaves_the_log_usable) {
    make_sandbox();
    run_in_child(
        [] {
            constexpr int cancels = 1000;
            int ended_by_cancel = 0;
            for (int i = 0; i < cancels; ++i) {
                cancelled_line seen;
                pthread_t t;
                ASSERT_EQ(pthread_create(&t, nullptr, write_a_line_and_be_cancelled, &seen), 0);
                void *result = nullptr;
                ASSERT_EQ(pthread_join(t, &result), 0);
                ASSERT_EQ(result, PTHREAD_CANCELED) << "cancel " << i;
                ASSERT_TRUE(seen.inside) << "not ended by the printer, cancel " << i;
                ASSERT_TRUE(seen.same_mask) << "cancel " << i;
                ++ended_by_cancel;
            }
            EXPECT_EQ(ended_by_cancel, cancels);
            libkelm_debug_print("after %d\n", cancels);  // the lock is free: returns
            const std::string path = debug_sandbox::log_path();
            const std::vector<std::string> lines = lines_after_the_header(path);
            const size_t whole = leading(lines, "cancelled in here 1");
            EXPECT_EQ(whole, static_cast<size_t>(cancels)) << "every cancelled line written whole";
            EXPECT_EQ(lines.size(), whole + 1);
            EXPECT_EQ(lines.back(), "after 1000");

            const std::string long_text(600, 'L');
            constexpr int long_cancels = 50;
            malloc_reset();
            for (int i = 0; i < long_cancels; ++i) {
                cancelled_line seen;
                seen.text = long_text.c_str();
                pthread_t t;
                ASSERT_EQ(pthread_create(&t, nullptr, write_a_line_and_be_cancelled, &seen), 0);
                void *result = nullptr;
                ASSERT_EQ(pthread_join(t, &result), 0);
                ASSERT_EQ(result, PTHREAD_CANCELED) << "long cancel " << i;
            }
            EXPECT_EQ(malloc_calls(), static_cast<size_t>(long_cancels))
                << "one block per long line";
            EXPECT_EQ(malloc_held_in(from::library), 0u) << "the blocks of cancelled lines kept";
            const std::vector<std::string> after = lines_after_the_header(path);
            ASSERT_EQ(after.size(), lines.size() + long_cancels);
            EXPECT_EQ(after.back(), long_text + " 1") << "the long lines whole";
            malloc_reset();
            unlink(path.c_str());
        },
        120);
}

// The printer is a cancellation point, as fprintf is: a thread whose loop
// only writes lines ends when cancelled.  Each round's thread is cancelled
// once it has written a line, and must be joined within a second.
std::atomic<int> g_loop_lines{0};

void *write_lines_for_ever(void *) {
    for (;;) {
        libkelm_debug_print("looping %d\n", 1);
        g_loop_lines.fetch_add(1);
    }
    return nullptr;
}

TEST(debug_log, a_thread_that_only_writes_lines_ends_when_cancelled) {
    make_sandbox();
    run_in_child(
        [] {
            for (int round = 0; round < 100; ++round) {
                SCOPED_TRACE(round);
                const int before = g_loop_lines.load();
                pthread_t t;
                ASSERT_EQ(pthread_create(&t, nullptr, write_lines_for_ever, nullptr), 0);
                while (g_loop_lines.load() == before) std::this_thread::yield();
                ASSERT_EQ(pthread_cancel(t), 0);
                struct timespec limit;
                clock_gettime(CLOCK_REALTIME, &limit);
                limit.tv_sec += 1;
                void *result = nullptr;
                ASSERT_EQ(pthread_timedjoin_np(t, &result, &limit), 0)
                    << "not ended within a second";
                ASSERT_EQ(result, PTHREAD_CANCELED);
            }
            // Every line whole, and the lock free.
            libkelm_debug_print("after\n");
            const std::string path = debug_sandbox::log_path();
            const std::vector<std::string> lines = lines_after_the_header(path);
            const size_t looping = leading(lines, "looping 1");
            EXPECT_GE(looping, static_cast<size_t>(g_loop_lines.load()));
            EXPECT_EQ(lines.size(), looping + 1) << "a line that is not whole";
            EXPECT_EQ(lines.back(), "after");
            unlink(path.c_str());
        },
        60);
}

}  // namespace
