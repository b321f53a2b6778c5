// The debug log under threads: whole lines and one header, and the
// file-size limit.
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

// ---- Threads -----------------------------------------------------------------

TEST(debug_log, eight_threads_write_whole_lines_and_one_header) {
    debug_capture cap;  // the marker on, for the lines of the status query
    run_in_child(
        [] {
            constexpr int threads = 8;
            constexpr int lines_each = 400;
            const std::string pad(120, 'x');
            ovani_stub_set(0, 2, 1);
            const std::string status_line =
                "Status of the node is 2, number of ftags being sent is 2 and the ftag status are 1 "
                "and 0";
            std::atomic<int> ready{0};
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t) {
                pool.emplace_back([&, t] {
                    ready.fetch_add(1);
                    while (ready.load() < threads) {
                    }  // all start together, so that the opening is contended
                    for (int i = 0; i < lines_each; ++i) {
                        libkelm_debug_print("thread %d line %d %s\n", t, i, pad.c_str());
                        kelm_rsvd_ftag_status *st = nullptr;
                        kelm_query_kesto_rsvd_ftag_status(&st);
                        std::free(st);
                    }
                });
            }
            for (auto &th : pool) th.join();

            const std::string path = debug_sandbox::log_path();
            std::string text = read_file(path);
            ASSERT_EQ(text.compare(0, header.size(), header), 0) << "the header comes first";
            EXPECT_EQ(text.find(header, 1), std::string::npos) << "and only once";
            text.erase(0, header.size());

            const std::regex own("thread ([0-9]+) line ([0-9]+) " + pad);
            const std::regex time_prefix(prefix);
            std::map<int, int> next;  // per thread, the line number expected next
            int status_lines = 0, other = 0;
            std::istringstream in(text);
            std::string line;
            while (std::getline(in, line)) {
                std::smatch m;
                const std::string rest = line.size() >= 15 ? line.substr(15) : "";
                if (line.size() < 15 || !std::regex_match(line.substr(0, 15), time_prefix)) {
                    ++other;
                } else if (rest == status_line) {
                    ++status_lines;
                } else if (std::regex_match(rest, m, own)) {
                    const int t = std::stoi(m[1]);
                    EXPECT_EQ(std::stoi(m[2]), next[t]) << "thread " << t << " in order";
                    next[t] = std::stoi(m[2]) + 1;
                } else {
                    ++other;
                }
            }
            EXPECT_EQ(other, 0) << "lines that are not whole";
            EXPECT_EQ(status_lines, threads * lines_each);
            ASSERT_EQ(next.size(), static_cast<size_t>(threads));
            for (const auto &[t, n] : next) EXPECT_EQ(n, lines_each) << "thread " << t;
            EXPECT_EQ(text.back(), '\n');
            unlink(path.c_str());
        },
        240);
}

// Under a file-size limit (ulimit -f) the log grows up to the limit and no
// further: a line that would pass it is dropped whole, the ones after it
// too, and the process never gets SIGXFSZ (whose default kills it).  With
// lines of one length L, the file is the header and as many whole lines as
// fit.  A limit below the header opens no log.  Each case is a process of
// its own.
TEST(debug_log, a_file_size_limit_drops_lines_that_would_pass_it_and_never_kills) {
    make_sandbox();
    const std::string line_text = "thread 00 line 0000 " + std::string(30, 'z') + "\n";
    const size_t line_len = 15 + line_text.size();
    const struct {
        const char *name;
        rlim_t limit;
        int threads;
        int lines_each;
    } cases[] = {
        {"below the header", 20, 1, 5},
        {"the header alone", 38, 1, 5},
        {"one byte short of a line", 38 + line_len - 1, 1, 5},
        {"exactly one line", 38 + line_len, 1, 5},
        {"16 threads", 38 + 100 * line_len + 17, 16, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_in_child([&c, line_len] {
            struct rlimit rl;
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &rl), 0);
            rl.rlim_cur = c.limit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &rl), 0);
            std::vector<std::thread> pool;
            for (int t = 0; t < c.threads; ++t) {
                pool.emplace_back([t, &c] {
                    for (int i = 0; i < c.lines_each; ++i) {
                        libkelm_debug_print("thread %02d line %04d %s\n", t, i,
                                            std::string(30, 'z').c_str());
                    }
                });
            }
            for (auto &th : pool) th.join();
            const std::string path = debug_sandbox::log_path();
            if (c.limit < 38) {
                EXPECT_FALSE(exists(path)) << "a log without its header";
                return;
            }
            const size_t fit = std::min<size_t>((c.limit - 38) / line_len,
                                                static_cast<size_t>(c.threads * c.lines_each));
            const std::string text = read_file(path);
            EXPECT_EQ(text.size(), 38 + fit * line_len);
            EXPECT_EQ(text.compare(0, header.size(), header), 0);
            const std::regex one(prefix + "thread [0-9]{2} line [0-9]{4} z{30}");
            std::istringstream in(text.substr(std::min(text.size(), header.size())));
            std::string line;
            size_t whole = 0;
            while (std::getline(in, line)) {
                if (std::regex_match(line, one)) ++whole;
            }
            EXPECT_EQ(whole, fit) << "lines not whole";
            // Lowered below what the file holds: every later line dropped.
            rl.rlim_cur = 10;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &rl), 0);
            libkelm_debug_print("dropped\n");
            EXPECT_EQ(read_file(path), text);
            unlink(path.c_str());
        });
    }
}

}  // namespace
