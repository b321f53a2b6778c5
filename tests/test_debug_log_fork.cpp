// The debug log across fork: a child's own file, a child forked while
// another thread logs, and signal handlers that fork inside a line.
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

// ---- Fork --------------------------------------------------------------------

TEST(debug_log, a_forked_child_writes_a_file_of_its_own) {
    make_sandbox();
    const size_t start = debug_sandbox::log_size();
    libkelm_debug_print("parent before\n");
    const std::string parents = debug_sandbox::log_path();
    const int number = descriptor_of(parents);
    child_result child = run_in_child([&parents, number] {
        // /dev/null in the place of the parent's log, from the fork on.
        EXPECT_EQ(debug_sandbox::descriptors_of(parents), 0) << "the parent's log inherited";
        char target[64] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(number);
        EXPECT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "/dev/null");
        const int descriptors = debug_sandbox::open_descriptors();
        libkelm_debug_print("child %s\n", "line");
        EXPECT_EQ(debug_sandbox::open_descriptors(), descriptors)
            << "the /dev/null closed, its own log open";
        EXPECT_EQ(debug_sandbox::descriptors_of(debug_sandbox::log_path()), 1) << "its own open";
    });
    libkelm_debug_print("parent after\n");

    std::string mine = debug_sandbox::read_log(start);
    if (mine.compare(0, header.size(), header) == 0) mine.erase(0, header.size());
    EXPECT_TRUE(full_match(mine, prefix + "parent before\n" + prefix + "parent after\n")) << mine;

    ASSERT_TRUE(child.ok);
    const std::string theirs = debug_sandbox::log_path_for(child.pid);
    EXPECT_TRUE(full_match(read_file(theirs), header + prefix + "child line\n")) << theirs;
    unlink(theirs.c_str());
}

// A child whose own opening fails has closed what took the parent's log's
// place and holds no log: the number may come back for a file of the
// child's, which later lines, failed or not, never touch.
TEST(debug_log, a_child_whose_opening_fails_leaves_its_own_files_alone) {
    make_sandbox();
    libkelm_debug_print("parent\n");
    const int inherited = descriptor_of(debug_sandbox::log_path());
    ASSERT_GE(inherited, 3);
    run_in_child([inherited] {
        const std::string path = debug_sandbox::log_path();
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << "a folder in the way of the child's log";
        libkelm_debug_print("lost\n");
        EXPECT_EQ(fcntl(inherited, F_GETFD), -1) << "the parent's descriptor closed";

        const std::string own = path + ".own";
        const int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(dup2(fd, inherited), inherited) << "the child's own file at the old number";
        close(fd);
        libkelm_debug_print("lost again\n");
        ASSERT_EQ(rmdir(path.c_str()), 0);
        libkelm_debug_print("kept\n");
        EXPECT_NE(fcntl(inherited, F_GETFD), -1) << "the child's own file still open";
        EXPECT_EQ(read_file(own), "");
        EXPECT_TRUE(full_match(read_file(path), header + prefix + "kept\n")) << read_file(path);
        close(inherited);
        unlink(own.c_str());
        unlink(path.c_str());
    });
}

// A thread may be half-way through a line when another forks.  The child
// must still be able to write, and what the child's copy of the stream holds
// of that line must never reach the parent's file, even when the child
// flushes every stream (as exit does).
TEST(debug_log, a_child_forked_while_another_thread_logs_can_log) {
    make_sandbox();
    const size_t start = debug_sandbox::log_size();
    std::atomic<bool> stop{false};
    std::atomic<int> busy_lines{0};
    const std::string pad(200, 'b');
    std::thread busy([&] {
        while (!stop.load()) {
            libkelm_debug_print("busy %s\n", pad.c_str());
            busy_lines.fetch_add(1);
        }
    });
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        child_result child = run_in_child(
            [] {
                std::fflush(nullptr);
                libkelm_debug_print("child\n");
            },
            3);
        const std::string theirs = debug_sandbox::log_path_for(child.pid);
        EXPECT_TRUE(full_match(read_file(theirs), header + prefix + "child\n"));
        unlink(theirs.c_str());
        if (!child.ok) break;  // one stuck child tells it all
    }
    stop = true;
    busy.join();

    std::string mine = debug_sandbox::read_log(start);
    if (mine.compare(0, header.size(), header) == 0) mine.erase(0, header.size());
    std::istringstream in(mine);
    std::string line;
    int whole = 0;
    const std::regex time_prefix(prefix);
    const std::string text = "busy " + pad;
    while (std::getline(in, line)) {
        if (line.size() == 15 + text.size() && line.compare(15, text.size(), text) == 0 &&
            std::regex_match(line.substr(0, 15), time_prefix)) {
            ++whole;
        } else {
            ADD_FAILURE() << "not a whole line of the parent's: " << line;
        }
    }
    EXPECT_EQ(whole, busy_lines.load());
}

// A signal handler that forks may interrupt a thread inside a line: nothing
// waits for the log's lock then, and the child never writes into the
// parent's file: neither what its copy of the stream holds of the
// interrupted line when it flushes every stream (as exit does) and ends in
// the handler, nor the interrupted line itself when it returns into it and
// ends after it.
//
// The signals come only while the thread writes lines: a handler's fork in a
// process of several threads takes the C library's malloc locks, so a signal
// that landed in a malloc of the test itself (the thread's first steps, the
// making of its text) would hang in the C library with or without the log.
std::atomic<int> g_handler_runs{0};
std::atomic<int> g_handler_forks{0};
std::atomic<bool> g_child_returns{false};
pid_t g_writer_pid = 0;

// In a child that returned from the handler: ends it, with its own log gone.
void end_if_a_child() {
    if (getpid() == g_writer_pid) return;
    unlink(debug_sandbox::log_path().c_str());
    _exit(0);
}

void fork_in_handler(int) {
    const int saved = errno;
    const pid_t pid = fork();
    if (pid == 0) {
        if (g_child_returns.load()) return;
        std::fflush(nullptr);
        _exit(0);
    }
    if (pid > 0) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        g_handler_forks.fetch_add(1);
    }
    g_handler_runs.fetch_add(1);
    errno = saved;
}

TEST(debug_log, a_signal_handler_may_fork_while_its_thread_writes_a_line) {
    make_sandbox();
    for (const bool child_returns : {false, true}) {
        SCOPED_TRACE(child_returns ? "the child returns into the line"
                                   : "the child ends in the handler");
        run_in_child(
            [child_returns] {
                constexpr int signals = 200;
                g_child_returns = child_returns;
                g_writer_pid = getpid();
                struct sigaction sa {};
                sa.sa_handler = fork_in_handler;
                sigemptyset(&sa.sa_mask);
                ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
                const pthread_t writer = pthread_self();
                std::atomic<bool> writing{false};
                std::thread sender([writer, &writing] {
                    while (!writing.load()) std::this_thread::yield();
                    for (int k = 1; k <= signals; ++k) {
                        pthread_kill(writer, SIGUSR1);
                        while (g_handler_runs.load() < k) std::this_thread::yield();
                    }
                });
                const std::string pad(200, 's');
                int written = 0;
                // The first line opens the log (and reads the zone) before the
                // signals come.
                libkelm_debug_print("line %d %s\n", written++, pad.c_str());
                writing = true;
                while (g_handler_runs.load() < signals) {
                    end_if_a_child();
                    libkelm_debug_print("line %d %s\n", written, pad.c_str());
                    end_if_a_child();
                    ++written;
                }
                sender.join();
                EXPECT_EQ(g_handler_forks.load(), signals) << "every handler forked";

                const std::string path = debug_sandbox::log_path();
                std::string text = read_file(path);
                ASSERT_EQ(text.compare(0, header.size(), header), 0);
                text.erase(0, header.size());
                std::istringstream in(text);
                std::string line;
                int n = 0;
                const std::regex time_prefix(prefix);
                while (std::getline(in, line)) {
                    const std::string text = "line " + std::to_string(n) + " " + pad;
                    ASSERT_TRUE(line.size() == 15 + text.size() &&
                                line.compare(15, text.size(), text) == 0 &&
                                std::regex_match(line.substr(0, 15), time_prefix))
                        << line;
                    ++n;
                }
                EXPECT_EQ(n, written) << "every line once, whole, in order";
                unlink(path.c_str());
            },
            60);
        g_handler_runs = 0;
        g_handler_forks = 0;
    }
}

// The same, with the signal placed: a handler forks right before the write
// of a line, or of the header while the log is opened, and the child returns
// into the interrupted line.  The parent's log holds one header and the line
// once; the child's next line goes into a log of its own.
std::atomic<pid_t> g_gap_child{-1};

void fork_and_return(int) {
    const int saved = errno;
    const pid_t pid = fork();
    if (pid > 0) g_gap_child = pid;
    errno = saved;
}

TEST(debug_log, a_child_forked_by_a_handler_right_before_a_write_never_writes_the_parents_log) {
    make_sandbox();
    for (const bool in_the_opening : {false, true}) {
        SCOPED_TRACE(in_the_opening ? "before the header's write" : "before the line's write");
        run_in_child([in_the_opening] {
            struct sigaction sa {};
            sa.sa_handler = fork_and_return;
            sigemptyset(&sa.sa_mask);
            ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
            const pid_t parent = getpid();
            const std::string path = debug_sandbox::log_path();
            if (!in_the_opening) libkelm_debug_print("open\n");
            debug_sandbox::in_next_write([] {
                raise(SIGUSR1);
                return true;
            });
            libkelm_debug_print("interrupted\n");
            if (getpid() != parent) {
                libkelm_debug_print("child\n");
                const std::string own = debug_sandbox::log_path();
                const bool whole = full_match(read_file(own), header + prefix + "child\n");
                unlink(own.c_str());
                _exit(whole ? 0 : 1);
            }
            const pid_t child = g_gap_child.load();
            ASSERT_GT(child, 0) << "the handler forked";
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's own log";
            const std::string lines =
                (in_the_opening ? "" : prefix + "open\n") + prefix + "interrupted\n";
            EXPECT_TRUE(full_match(read_file(path), header + lines)) << read_file(path);
            unlink(path.c_str());
        });
    }
}

}  // namespace
