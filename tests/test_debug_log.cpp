// The debug log: its header and first line, the time prefix (per TZ, once
// a second, the system's zone file followed), a failed opening, long lines
// and lines written in parts.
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
#include <climits>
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

// ---- Opening and the first line --------------------------------------------

TEST(debug_log, starts_with_the_header_then_the_first_line) {
    make_sandbox();
    run_in_child([] {
        hestor_stub_set_context(7);
        const std::string path = sandbox + "/libkelm.log.7." + std::to_string(getpid());
        const unsigned long asked = hestor_stub_calls();
        libkelm_debug_print("first %d,", 1);  // the printer adds no line end
        libkelm_debug_print("second %s\n", "x");
        libkelm_debug_print("third\n");
        EXPECT_EQ(hestor_stub_calls(), asked + 1) << "the context is asked once, while opening";
        const std::string text = read_file(path);
        ASSERT_GE(text.size(), header.size()) << path;
        EXPECT_EQ(text.substr(0, header.size()), header);
        EXPECT_EQ(text.find(header, 1), std::string::npos) << "one header";
        EXPECT_TRUE(full_match(text.substr(header.size()),
                               prefix + "first 1," + prefix + "second x\n" + prefix + "third\n"))
            << text;
        unlink(path.c_str());
    });
}

// The prefix of the system's zone (TZ unset) for t, as the C library gives it.
std::string system_zone_prefix(time_t t) {
    unsetenv("TZ");
    tzset();
    struct tm local;
    char text[32];
    localtime_r(&t, &local);
    strftime(text, sizeof text, "%m/%d %H:%M:%S ", &local);
    return text;
}

TEST(debug_log, time_prefix_is_local_time_without_year_or_zone) {
    make_sandbox();
    run_in_child([] {
        const auto utc = [](int mon, int mday, int hour, int min, int sec) {
            struct tm when = {};
            when.tm_year = 2026 - 1900;
            when.tm_mon = mon - 1;
            when.tm_mday = mday;
            when.tm_hour = hour;
            when.tm_min = min;
            when.tm_sec = sec;
            return timegm(&when);
        };
        const time_t march = utc(3, 7, 9, 5, 2);  // 03/07 09:05:02 UTC
        const std::string no_tz = system_zone_prefix(march);
        // Each row follows the one before: the printer notices every change
        // of TZ by itself (no tzset() here), to unset and back included.
        const struct {
            const char *tz;  // null: unset
            time_t when;
            std::string prefix;
        } cases[] = {
            {"UTC0", march, "03/07 09:05:02 "},
            {"EAST-2", march, "03/07 11:05:02 "},
            {"WEST+10", march, "03/06 23:05:02 "},
            {nullptr, march, no_tz},
            {nullptr, march, no_tz},
            {"UTC0", utc(12, 31, 23, 59, 59), "12/31 23:59:59 "},
            {"UTC0", utc(1, 1, 0, 0, 0), "01/01 00:00:00 "},
            {"EAST-2", utc(12, 31, 23, 0, 0), "01/01 01:00:00 "},
            {"", march, "03/07 09:05:02 "},  // empty: UTC
        };
        const std::string path = debug_sandbox::log_path();
        size_t at = 0;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.tz == nullptr ? "TZ unset" : c.tz);
            if (c.tz == nullptr) {
                unsetenv("TZ");
            } else {
                setenv("TZ", c.tz, 1);
            }
            debug_sandbox::clock_set(static_cast<long>(c.when));
            libkelm_debug_print("tick\n");
            const std::string text = read_file(path);
            if (at == 0) at = header.size();
            EXPECT_EQ(text.substr(at), c.prefix + "tick\n");
            at = text.size();
        }
        // No local time to be had: the prefix is the blank alone, whatever
        // localtime_r left in its result.  Each probe below comes in a
        // second of its own, since the time is converted once a second.
        time_t second = march + 100;
        debug_sandbox::clock_set(static_cast<long>(second++));
        debug_sandbox::fail_calls(debug_sandbox::call::localtime_r, 1);
        libkelm_debug_print("no time\n");
        EXPECT_EQ(debug_sandbox::failed_calls(debug_sandbox::call::localtime_r), 1u);
        EXPECT_EQ(read_file(path).substr(at), " no time\n");
        at = read_file(path).size();

        // Fields that glibc never gives, out of two digits' range, are left
        // to strftime: its text when it fits the prefix's 50 bytes with its
        // zero byte, else the blank alone.
        const auto fields = [](int mon, int mday, int hour, int min, int sec) {
            struct tm t = {};
            t.tm_year = 126;
            t.tm_mon = mon - 1;
            t.tm_mday = mday;
            t.tm_hour = hour;
            t.tm_min = min;
            t.tm_sec = sec;
            return t;
        };
        const int big = 1000000000;  // ten digits
        const struct {
            const char *name;
            struct tm t;
            std::string prefix;
        } odd[] = {
            {"a day of 100", fields(3, 100, 9, 5, 2), "03/100 09:05:02 "},
            {"a month of 0", fields(0, 7, 9, 5, 2), "00/07 09:05:02 "},
            {"49 characters", fields(big, big, big, big, 10000),
             "1000000000/1000000000 1000000000:1000000000:10000 "},
            {"50 characters", fields(big, big, big, big, 100000), " "},
        };
        for (const auto &c : odd) {
            SCOPED_TRACE(c.name);
            debug_sandbox::clock_set(static_cast<long>(second++));
            debug_sandbox::local_time_set(c.t);
            libkelm_debug_print("odd\n");
            debug_sandbox::local_time_reset();
            const std::string text = read_file(path);
            EXPECT_EQ(text.substr(at), c.prefix + "odd\n");
            at = text.size();
        }
        debug_sandbox::clock_reset();
        unlink(path.c_str());
    });
}

// The local time of a second is converted once: later lines of that
// second, under the same TZ, reuse it.  A new second, or another TZ, is
// converted again, with the zone read anew (tzset), so that while TZ is
// unset the system's zone file is looked at once a second at most.
TEST(debug_log, the_local_time_is_converted_once_a_second_and_per_tz) {
    make_sandbox();
    run_in_child([] {
        const long t0 = 1773000000;
        const struct {
            const char *name;
            const char *tz;  // null: unset
            long when;
            int lines;
            unsigned long conversions;  // localtime_r and tzset calls each
        } steps[] = {
            {"TZ unset, first second", nullptr, t0, 4, 1},
            {"TZ unset, the same second", nullptr, t0, 3, 0},
            {"TZ unset, the next second", nullptr, t0 + 1, 3, 1},
            {"TZ set, the same second", "EAST-2", t0 + 1, 3, 1},
            {"TZ set to the same text again", "EAST-2", t0 + 1, 2, 0},
            {"TZ set to another zone", "WEST+3", t0 + 1, 2, 1},
            {"TZ set, a second back", "WEST+3", t0, 2, 1},
            {"TZ unset again", nullptr, t0, 2, 1},
        };
        for (const auto &c : steps) {
            SCOPED_TRACE(c.name);
            if (c.tz == nullptr) {
                unsetenv("TZ");
            } else {
                setenv("TZ", c.tz, 1);
            }
            debug_sandbox::clock_set(c.when);
            const unsigned long conversions = debug_sandbox::localtime_calls();
            const unsigned long zone_reads = debug_sandbox::tzset_calls();
            for (int i = 0; i < c.lines; ++i) libkelm_debug_print("line %d\n", i);
            EXPECT_EQ(debug_sandbox::localtime_calls() - conversions, c.conversions);
            EXPECT_EQ(debug_sandbox::tzset_calls() - zone_reads, c.conversions);
        }
        debug_sandbox::clock_reset();
        unlink(debug_sandbox::log_path().c_str());
    });
}

TEST(debug_log, failed_opening_writes_nothing_leaves_no_file_and_is_retried) {
    make_sandbox();
    run_in_child([] {
        const std::string path = debug_sandbox::log_path();
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << "a folder in the way of the log";
        const unsigned long asked = hestor_stub_calls();
        for (unsigned long i = 1; i <= 3; ++i) {
            libkelm_debug_print("lost %lu\n", i);
            EXPECT_EQ(hestor_stub_calls(), asked + i) << "each call opens again from the start";
        }
        struct stat sb;
        ASSERT_EQ(lstat(path.c_str(), &sb), 0);
        EXPECT_TRUE(S_ISDIR(sb.st_mode));
        EXPECT_EQ(entries_in(path), 0) << "nothing created inside it";

        ASSERT_EQ(rmdir(path.c_str()), 0);
        libkelm_debug_print("kept %d\n", 4);
        libkelm_debug_print("kept %d\n", 5);
        EXPECT_EQ(hestor_stub_calls(), asked + 4) << "opened once, on the first call that could";
        const std::string text = read_file(path);
        EXPECT_TRUE(full_match(text, header + prefix + "kept 4\n" + prefix + "kept 5\n")) << text;
        unlink(path.c_str());
    });
}

// Lines of every length around the printer's own buffer are written whole,
// each with one write; a long one whose block malloc refuses is lost whole,
// and the next line is written.
TEST(debug_log, long_lines_are_written_whole_or_not_at_all) {
    make_sandbox();
    run_in_child([] {
        const std::string path = debug_sandbox::log_path();
        libkelm_debug_print("open\n");
        size_t at = read_file(path).size();
        // 460 bytes of text, the line end counted, fit the buffer after the
        // room for the prefix; 461 take a block.
        malloc_reset();
        const size_t in_use = mallinfo2().uordblks;
        for (size_t len : {1u, 400u, 460u, 461u, 462u, 480u, 495u, 496u, 497u, 511u, 512u, 600u,
                           5000u, 100000u}) {
            SCOPED_TRACE(len);
            const std::string text(len - 1, static_cast<char>('a' + len % 26));
            libkelm_debug_print("%s\n", text.c_str());
            const std::string now = read_file(path);
            EXPECT_TRUE(is_line(now.substr(at), text + "\n"));
            at = now.size();
        }
        EXPECT_GE(malloc_calls(), 3u) << "the longest lines took blocks";
        // Each freed: the heap holds less than the longest line's block more
        // (under ASan, mallinfo2 tells nothing and the test nothing more).
        EXPECT_LT(mallinfo2().uordblks, in_use + 50000) << "the long lines' blocks kept";
        const std::string text(2000, 'm');
        malloc_reset();
        malloc_fail_everyone(true);
        libkelm_debug_print("%s\n", text.c_str());
        malloc_fail_everyone(false);
        EXPECT_GE(malloc_everyone_refused(), 1u);
        libkelm_debug_print("%s\n", "after");
        EXPECT_TRUE(is_line(read_file(path).substr(at), "after\n")) << "nothing of the lost line";
        unlink(path.c_str());
    });
}

// A text of up to 460 bytes (a line end the format writes counted) is made
// without malloc, so it is written while the library's malloc fails; one of
// 461 bytes takes one block, and without it is lost whole, and the next
// line is written.
TEST(debug_log, texts_of_up_to_460_bytes_are_written_without_malloc) {
    make_sandbox();
    run_in_child([] {
        const std::string path = debug_sandbox::log_path();
        libkelm_debug_print("open\n");
        size_t at = read_file(path).size();
        const struct {
            const char *name;
            std::string text;
            bool failing;  // the library's malloc
            bool written;
            size_t mallocs;
        } rows[] = {
            {"460 bytes, malloc failing", std::string(459, 'a') + "\n", true, true, 0},
            {"461 bytes, malloc failing", std::string(460, 'b') + "\n", true, false, 1},
            {"461 bytes", std::string(460, 'c') + "\n", false, true, 1},
            {"460 bytes", std::string(459, 'd') + "\n", false, true, 0},
            {"460 bytes without a line end, malloc failing", std::string(460, 'e'), true, true, 0},
            {"461 bytes without a line end, malloc failing", std::string(461, 'f'), true, false, 1},
            {"461 bytes without a line end", std::string(461, 'g'), false, true, 1},
            {"a short line, malloc failing", "short\n", true, true, 0},
        };
        for (const auto &row : rows) {
            SCOPED_TRACE(row.name);
            malloc_reset();
            if (row.failing) malloc_fail_call(1);
            libkelm_debug_print("%s", row.text.c_str());
            EXPECT_EQ(malloc_calls(), row.mallocs);
            EXPECT_EQ(free_calls(), row.written ? row.mallocs : 0u);
            const std::string now = read_file(path);
            if (row.written) {
                EXPECT_TRUE(is_line(now.substr(at), row.text)) << now.substr(at);
            } else {
                EXPECT_EQ(now.size(), at) << "a part of the lost line: " << now.substr(at);
            }
            at = now.size();
        }
        malloc_reset();
        unlink(path.c_str());
    });
}

// A line (and the header) that the kernel takes a byte at a time is
// finished whole.  A write that takes nothing ends the line, which is lost,
// rather than being tried again for ever; errno is not read then (it still
// holds the EINTR of an earlier call here).
TEST(debug_log, a_line_written_in_parts_is_finished_and_one_taking_nothing_is_lost) {
    make_sandbox();
    run_in_child([] {
        const std::string path = debug_sandbox::log_path();
        debug_sandbox::short_writes(1, 100000);
        libkelm_debug_print("in parts %d\n", 1);
        debug_sandbox::short_writes(0, 0);
        EXPECT_TRUE(full_match(read_file(path), header + prefix + "in parts 1\n"))
            << read_file(path);
        const size_t at = read_file(path).size();
        debug_sandbox::short_writes(0, 1000);
        libkelm_debug_print("lost\n");
        debug_sandbox::short_writes(0, 0);
        libkelm_debug_print("kept\n");
        EXPECT_TRUE(is_line(read_file(path).substr(at), "kept\n")) << read_file(path).substr(at);
        unlink(path.c_str());
    });
}

// A line of no text is its prefix alone; one that cannot be formatted (a
// wide character that the C locale has no byte for) is lost whole.
TEST(debug_log, an_empty_line_is_its_prefix_and_one_that_cannot_be_formatted_is_lost) {
    make_sandbox();
    run_in_child([] {
        const std::string path = debug_sandbox::log_path();
        libkelm_debug_print("open\n");
        size_t at = read_file(path).size();
        libkelm_debug_print("%s", "");
        EXPECT_TRUE(full_match(read_file(path).substr(at), prefix)) << read_file(path).substr(at);
        at = read_file(path).size();
        const wchar_t euro[] = {0x20AC, 0};
        char probe[8];
        ASSERT_LT(std::snprintf(probe, sizeof probe, "%ls", euro), 0) << "formats in this locale";
        libkelm_debug_print("%ls\n", euro);
        libkelm_debug_print("after\n");
        EXPECT_TRUE(is_line(read_file(path).substr(at), "after\n")) << read_file(path).substr(at);
        unlink(path.c_str());
    });
}

// While TZ is unset the prefix follows the system's zone file, also when it
// is replaced while the process runs: by the next second at the latest.
// Here in a mount namespace of this test's own, where one zone file made
// for the test is bound over the file that the system's zone names, then
// another over that.
TEST(debug_log, with_tz_unset_a_replaced_zone_file_is_followed_within_a_second) {
    make_sandbox();
    if (geteuid() != 0) GTEST_SKIP() << "binding a zone file over the system's needs root";
    char zone[4096];
    if (realpath("/etc/localtime", zone) == nullptr)
        GTEST_SKIP() << "no /etc/localtime to bind over";
    const std::string dir = sandbox + "/zones." + std::to_string(getpid());
    const std::string zic = "/usr/sbin/zic";
    if (!exists(zic)) GTEST_SKIP() << "zic (libc-bin) is not installed to make the zone files";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    write_file(dir + "/zones.txt", "Zone KelmEast 9:00 - KET\nZone KelmWest -5:00 - KWT\n");
    const std::string make = zic + " -d " + dir + " " + dir + "/zones.txt";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    // Whether a process may have a mount namespace of its own here, whose
    // mounts stay its own (not in every container; in a chroot "/" is no
    // mount point to make private).
    const pid_t probe = fork();
    if (probe == 0)
        _exit(unshare(CLONE_NEWNS) == 0 &&
                      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                  ? 0
                  : 1);
    int probed = -1;
    while (probe > 0 && waitpid(probe, &probed, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP()
            << "no private mount namespace here (unshare(CLONE_NEWNS) or making / private refused)";
    }
    run_in_child([&dir, &zone] {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
            << std::strerror(errno);
        unsetenv("TZ");
        const long t0 = 1773000000;  // 03/08 20:00:00 UTC
        const struct {
            const char *file;
            long when;
            const char *prefix;
        } steps[] = {
            {"KelmEast", t0, "03/09 05:00:00 "},
            {"KelmWest", t0 + 1, "03/08 15:00:01 "},
            {"KelmEast", t0 + 2, "03/09 05:00:02 "},
        };
        const std::string path = debug_sandbox::log_path();
        size_t at = 0;
        for (const auto &c : steps) {
            SCOPED_TRACE(c.file);
            const std::string from = dir + "/" + c.file;
            ASSERT_EQ(mount(from.c_str(), zone, nullptr, MS_BIND, nullptr), 0)
                << std::strerror(errno);
            debug_sandbox::clock_set(c.when);
            libkelm_debug_print("tick\n");
            const std::string text = read_file(path);
            if (at == 0) at = header.size();
            EXPECT_EQ(text.substr(std::min(at, text.size())), std::string(c.prefix) + "tick\n");
            at = text.size();
        }
        debug_sandbox::clock_reset();
        unlink(path.c_str());
    });
    std::filesystem::remove_all(dir);
}

// A line's text is what vsnprintf makes of its format and arguments: for
// the formats the printer makes by hand (text, %d, %s, %%) and for those it
// leaves to vsnprintf, in the buffer, at its end and past it (a block).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
template <class... A>
void expect_vsnprintfs_text(const char *fmt, A... a) {
    SCOPED_TRACE(fmt);
    // A format vsnprintf fails on (-1) is a line lost.
    const int want_len = std::snprintf(nullptr, 0, fmt, a...);
    std::string want(want_len < 0 ? 0 : static_cast<size_t>(want_len) + 1, '\0');
    if (want_len >= 0) {
        std::snprintf(want.data(), want.size(), fmt, a...);
        want.pop_back();
    }
    debug_capture cap;
    libkelm_debug_print(fmt, a...);
    EXPECT_EQ(cap.text(), want);
}

TEST(debug_log, a_line_s_text_is_what_vsnprintf_makes_of_it) {
    // Made by hand.
    expect_vsnprintfs_text("plain text\n");
    expect_vsnprintfs_text("");
    expect_vsnprintfs_text("%d|%d|%d|%d|%d|%d", 0, -1, 7, -10, INT_MIN, INT_MAX);
    expect_vsnprintfs_text("%s|%s|%s|", "", "word", "two words");
    expect_vsnprintfs_text("100%% of %d%%%s", 5, "");
    expect_vsnprintfs_text("Received swid %d num peers%d and rank%d \n", 1234, 3, 1);
    // Left to vsnprintf, also after text made by hand.
    expect_vsnprintfs_text("%5d|%-3d|%x|%ld|%u|%c", 1, 2, 255, 3L, 4u, 'c');
    expect_vsnprintfs_text("%d then %.2s and %s", 9, "abc", "rest");
    const char *volatile none = nullptr;  // not known to the compiler
    expect_vsnprintfs_text("%d %s", 1, static_cast<const char *>(none));
    expect_vsnprintfs_text("a lone %");
    expect_vsnprintfs_text("%q is no conversion");
    // Every length around the buffer's 460 bytes, with the text's end made
    // from the format, from a %s, from a %d, and by vsnprintf.
    for (size_t len = 455; len <= 466; ++len) {
        SCOPED_TRACE(len);
        const std::string all(len, 'x'), but3(len - 3, 's'), but4(len - 4, 'y');
        expect_vsnprintfs_text(all.c_str());
        expect_vsnprintfs_text("%s", all.c_str());
        expect_vsnprintfs_text((but3 + "%d").c_str(), -12);
        expect_vsnprintfs_text("%s%d", but4.c_str(), 1234);
        expect_vsnprintfs_text("%s%3d", but3.c_str(), 7);
    }
}
#pragma GCC diagnostic pop

}  // namespace
