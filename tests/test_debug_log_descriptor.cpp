// The debug log's descriptor: never 0, 1 or 2, and a number that is no
// longer the log (a daemon closed it and opened a file of its own there)
// left alone.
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

// ---- The descriptor ---------------------------------------------------------

// With standard input, output and error closed, the log (and a forked
// child's own log) takes a descriptor above them, and they stay closed: the
// program's next open gets 0, and its printf does not go into the log.
TEST(debug_log, the_log_never_takes_descriptors_0_1_or_2) {
    make_sandbox();
    run_in_child([] {
        int saved[3];
        for (int i = 0; i < 3; ++i) saved[i] = fcntl(i, F_DUPFD_CLOEXEC, 10);
        for (int i = 0; i < 3; ++i) close(i);
        libkelm_debug_print("parent\n");
        const std::string parents = debug_sandbox::log_path();
        const int at = descriptor_of(parents);
        bool low_closed = true;
        for (int i = 0; i < 3; ++i) low_closed = low_closed && fcntl(i, F_GETFD) == -1;
        const pid_t pid = fork();
        if (pid == 0) {
            libkelm_debug_print("child\n");
            const std::string own = debug_sandbox::log_path();
            bool closed = true;
            for (int i = 0; i < 3; ++i) closed = closed && fcntl(i, F_GETFD) == -1;
            const bool high = descriptor_of(own) >= 3;
            const bool whole = full_match(read_file(own), header + prefix + "child\n");
            unlink(own.c_str());
            _exit(closed && high && whole ? 0 : 1);
        }
        int status = -1;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const int next = open("/dev/null", O_RDONLY);
        for (int i = 0; i < 3; ++i) dup2(saved[i], i);
        EXPECT_GE(at, 3) << "the log's descriptor";
        EXPECT_TRUE(low_closed) << "0, 1 and 2 stay closed";
        EXPECT_EQ(next, 0) << "the program's next open";
        if (next > 2) close(next);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the child's log took 0, 1 or 2";
        EXPECT_TRUE(full_match(read_file(parents), header + prefix + "parent\n"));
        unlink(parents.c_str());
    });
}

// A daemon closes every descriptor from 3 on and opens a data file, which
// gets the log's old number.  The next line leaves that file alone (neither
// written nor closed) and opens the log anew: in the process that opened the
// log, emptied as an opening does; in a child forked after the opening, the
// child's own log, while the parent's stays as it was.
TEST(debug_log, a_descriptor_that_is_no_longer_the_log_is_left_alone_and_the_log_opened_anew) {
    make_sandbox();
    for (const bool forked : {false, true}) {
        SCOPED_TRACE(forked ? "in a child forked after the opening"
                            : "in the process that opened the log");
        run_in_child([forked] {
            libkelm_debug_print("before\n");
            const std::string first = debug_sandbox::log_path();
            const int number = descriptor_of(first);
            ASSERT_GE(number, 3);
            const auto as_a_daemon = [number] {
                closefrom(3);
                const std::string data = debug_sandbox::log_path() + ".data";
                const int fd = open(data.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
                ASSERT_GE(fd, 0);
                if (fd != number) {
                    ASSERT_EQ(dup2(fd, number), number);
                    close(fd);
                }
                ASSERT_EQ(write(number, "data\n", 5), 5);
                libkelm_debug_print("after %d\n", 1);
                libkelm_debug_print("after %d\n", 2);
                EXPECT_NE(fcntl(number, F_GETFD), -1) << "the data file was closed";
                EXPECT_EQ(descriptor_of(data), number);
                EXPECT_EQ(read_file(data), "data\n") << "a line went into the data file";
                const std::string own = debug_sandbox::log_path();
                EXPECT_TRUE(full_match(read_file(own),
                                       header + prefix + "after 1\n" + prefix + "after 2\n"))
                    << read_file(own);
                close(number);
                unlink(data.c_str());
                unlink(own.c_str());
            };
            if (forked) {
                const child_result child = run_in_child(as_a_daemon, 10);
                EXPECT_TRUE(child.ok);
                EXPECT_TRUE(full_match(read_file(first), header + prefix + "before\n"))
                    << read_file(first);
                unlink(first.c_str());
            } else {
                as_a_daemon();
            }
        });
    }
}

// Where the kernel has no statx (ENOSYS), the descriptor's identity comes
// from fstat: the log is written on as before, one header and every line,
// and a number that is no longer the log is still told apart and left
// alone.
TEST(debug_log, without_statx_the_descriptor_is_checked_with_fstat) {
    make_sandbox();
    run_in_child([] {
        debug_sandbox::fail_calls(debug_sandbox::call::statx, 1000000, ENOSYS);
        const std::string path = debug_sandbox::log_path();
        for (int i = 1; i <= 3; ++i) libkelm_debug_print("line %d\n", i);
        EXPECT_GE(debug_sandbox::failed_calls(debug_sandbox::call::statx), 3u)
            << "statx was not asked";
        EXPECT_TRUE(full_match(read_file(path), header + prefix + "line 1\n" + prefix + "line 2\n" +
                                                    prefix + "line 3\n"))
            << read_file(path);
        const int number = descriptor_of(path);
        ASSERT_GE(number, 3);
        const std::string data = path + ".data";
        ASSERT_EQ(close(number), 0);
        ASSERT_EQ(open(data.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644), number);
        libkelm_debug_print("after\n");
        EXPECT_EQ(read_file(data), "") << "a line went into the data file";
        EXPECT_NE(fcntl(number, F_GETFD), -1) << "the data file was closed";
        EXPECT_TRUE(full_match(read_file(path), header + prefix + "after\n")) << read_file(path);
        debug_sandbox::fail_calls(debug_sandbox::call::statx, 0);
        close(number);
        unlink(data.c_str());
        unlink(path.c_str());
    });
}

}  // namespace
