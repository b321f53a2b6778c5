// The debug log (header, time prefix, per-process file, safe opening, failed
// steps of the opening, long lines, threads, the lock's waits, cancellation,
// signals and fork) and the system-ID text.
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

#include "debug_sandbox.h"
#include "harness.h"
#include "stub/hestor_stub.h"
#include "stub/ovani_stub.h"
#include "stub/stub_api.h"

using namespace kelm_test;

namespace {

const std::string header = "KELM debug file \n--------------------\n";
// "MM/DD HH:MM:SS " as a pattern.
const std::string prefix = "[01][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ";

const std::string sandbox = KELM_TEST_DEBUG_SANDBOX;

void make_sandbox() { mkdir(sandbox.c_str(), 0755); }

bool exists(const std::string &path) {
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Names in a folder other than "." and "..".
int entries_in(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    }
    closedir(d);
    return n;
}

bool full_match(const std::string &text, const std::string &pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// Whether text is one line: a time prefix, then body exactly.
bool is_line(const std::string &text, const std::string &body) {
    return text.size() == 15 + body.size() && full_match(text.substr(0, 15), prefix) &&
           text.compare(15, body.size(), body) == 0;
}

// The number of the descriptor open on path (the lowest), or -1.
int descriptor_of(const std::string &path) {
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) return fd;
    }
    return -1;
}

// ---- System-ID text ------------------------------------------------------

TEST(system_id_text, three_groups_of_four_lower_case_digits_and_a_blank) {
    const struct {
        const char *bytes;
        const char *text;
    } cases[] = {
        {"00 00 00 00 00 00", "0000.0000.0000 "},
        {"00 1b 54 c2 01 02", "001b.54c2.0102 "},
        {"ff ff ff ff ff ff", "ffff.ffff.ffff "},
        {"ab cd ef 0a 0b 0c", "abcd.ef0a.0b0c "},
        {"01 23 45 67 89 9a", "0123.4567.899a "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        kelm_system_id id;
        bytes b = hex(c.bytes);
        std::memcpy(id.id, b.data(), sizeof id.id);
        char buf[32];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(kelm_system_id_to_string(buf, &id), 15);
        EXPECT_EQ(std::string(buf), c.text);
        EXPECT_EQ(std::string(buf + 16, sizeof buf - 16), std::string(sizeof buf - 16, '#'))
            << "nothing written past the zero byte";
    }
}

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
        for (size_t len : {1u, 400u, 460u, 461u, 462u, 480u, 495u, 496u, 497u, 511u, 512u, 600u, 5000u, 100000u}) {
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
            {"460 bytes without a line end, malloc failing", std::string(460, 'e'), true, true,
             0},
            {"461 bytes without a line end, malloc failing", std::string(461, 'f'), true, false,
             1},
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
        EXPECT_TRUE(full_match(read_file(path), header + prefix + "in parts 1\n")) << read_file(path);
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

// ---- What may lie in the log's place ---------------------------------------

// Which file holds the precious text afterwards, as it was.
enum class keeps { nothing, target, name };

struct in_the_way {
    const char *name;
    std::function<void(const std::string &path, const std::string &target)> make;
    keeps kept;
    mode_t kind;  // what the name still is afterwards (S_IF...)
    bool needs_root;
};

uid_t nobody_uid() {
    const passwd *pw = getpwnam("nobody");
    return pw != nullptr ? pw->pw_uid : 65534;
}

TEST(debug_log, a_link_fifo_second_hard_link_or_other_users_file_in_place_is_left_alone) {
    make_sandbox();
    run_in_child(
        [] {
            const std::string path = debug_sandbox::log_path();
            const std::string target = path + ".target";
            const std::string precious = "precious\n";
            int reader = -1;
            const in_the_way cases[] = {
                {"symbolic link to a file",
                 [&](const std::string &p, const std::string &t) {
                     write_file(t, precious);
                     ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0);
                 },
                 keeps::target, S_IFLNK, false},
                {"dangling symbolic link",
                 [&](const std::string &p, const std::string &t) {
                     ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0);
                 },
                 keeps::nothing, S_IFLNK, false},
                {"second hard link of a file",
                 [&](const std::string &p, const std::string &t) {
                     write_file(t, precious);
                     ASSERT_EQ(link(t.c_str(), p.c_str()), 0);
                 },
                 keeps::target, S_IFREG, false},
                {"FIFO without a reader",
                 [&](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
                 keeps::nothing, S_IFIFO, false},
                {"FIFO with a reader",
                 [&](const std::string &p, const std::string &) {
                     ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
                     reader = open(p.c_str(), O_RDONLY | O_NONBLOCK);
                     ASSERT_GE(reader, 0);
                 },
                 keeps::nothing, S_IFIFO, false},
                {"file of another user, readable and writable by all",
                 [&](const std::string &p, const std::string &) {
                     write_file(p, precious);
                     ASSERT_EQ(chown(p.c_str(), nobody_uid(), static_cast<gid_t>(-1)), 0);
                     ASSERT_EQ(chmod(p.c_str(), 0666), 0);
                 },
                 keeps::name, S_IFREG, true},
            };
            for (const auto &c : cases) {
                SCOPED_TRACE(c.name);
                if (c.needs_root && geteuid() != 0) {
                    std::printf("skipped without root: %s\n", c.name);
                    continue;
                }
                c.make(path, target);
                const int descriptors = debug_sandbox::open_descriptors();
                const unsigned long asked = hestor_stub_calls();
                libkelm_debug_print("must not land %d\n", 1);  // returns: the alarm did not fire
                libkelm_debug_print("must not land %d\n", 2);
                EXPECT_EQ(hestor_stub_calls(), asked + 2) << "a failed opening, tried again";
                EXPECT_EQ(debug_sandbox::open_descriptors(), descriptors) << "what was opened is closed";
                struct stat sb;
                ASSERT_EQ(lstat(path.c_str(), &sb), 0);
                EXPECT_EQ(sb.st_mode & S_IFMT, c.kind);
                if (c.kept == keeps::target) {
                    EXPECT_EQ(read_file(target), precious) << "target neither emptied nor written";
                } else {
                    EXPECT_FALSE(exists(target)) << "target not created";
                }
                if (c.kept == keeps::name) {
                    EXPECT_EQ(read_file(path), precious) << "neither emptied nor written";
                }
                if (reader >= 0) {
                    char buf[16];
                    EXPECT_LE(read(reader, buf, sizeof buf), 0) << "nothing written into the FIFO";
                    close(reader);
                    reader = -1;
                }
                unlink(path.c_str());
                unlink(target.c_str());
            }
            // The name free again: the next line opens the log.
            libkelm_debug_print("now %s\n", "here");
            EXPECT_TRUE(full_match(read_file(path), header + prefix + "now here\n"));
            unlink(path.c_str());
        },
        10);
}

// What the first line opens: a new file with mode 0666 less the umask, or a
// file of this process's user, left by an earlier process with this ID,
// emptied and reused as it is.  Each case is a process of its own, since a
// process opens its log once.
struct first_opening {
    const char *name;
    std::function<void(const std::string &path)> before;
    mode_t mode;  // the log's permission bits afterwards
};

TEST(debug_log, the_log_is_a_new_file_or_this_users_own_emptied) {
    make_sandbox();
    const first_opening cases[] = {
        {"new, umask 0", [](const std::string &) { umask(0); }, 0666},
        {"new, umask 027", [](const std::string &) { umask(027); }, 0640},
        {"own file left behind",
         [](const std::string &p) {
             write_file(p, "a stale line of an earlier process\n");
             ASSERT_EQ(chmod(p.c_str(), 0600), 0);
         },
         0600},
        // The log's descriptor is then not 0.
        {"standard input closed",
         [](const std::string &) {
             umask(022);
             ASSERT_EQ(close(0), 0);
         },
         0644},
        // A successful open is not told from a failed one by errno.
        {"standard input closed, errno left at EEXIST",
         [](const std::string &) {
             umask(022);
             ASSERT_EQ(close(0), 0);
             errno = EEXIST;
         },
         0644},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_in_child([&c] {
            const std::string path = debug_sandbox::log_path();
            c.before(path);
            libkelm_debug_print("one %d\n", 1);
            libkelm_debug_print("two %d\n", 2);
            EXPECT_TRUE(full_match(read_file(path), header + prefix + "one 1\n" + prefix + "two 2\n"))
                << read_file(path);
            struct stat sb;
            ASSERT_EQ(lstat(path.c_str(), &sb), 0);
            EXPECT_TRUE(S_ISREG(sb.st_mode));
            EXPECT_EQ(sb.st_mode & 07777, c.mode);
            EXPECT_EQ(sb.st_uid, geteuid());
            EXPECT_EQ(debug_sandbox::descriptors_of(path), 1) << "opened once";
            unlink(path.c_str());
        });
    }
}

// An opening that fails after the file was made (its check, its header on a
// full disk, the emptying of a file that was there) writes nothing, leaves
// no descriptor open and the name as it found it: a file of its own making
// removed, one that was there kept.  The next line tries again.  Each case
// is a process of its own, since a process opens its log once.
struct failed_step {
    const char *name;
    debug_sandbox::call step;
    int err;
    bool there_before;
    // What the name holds afterwards, for a file there before: its content
    // from this offset on kept as it was, the header before it.
    size_t header_over;
};

TEST(debug_log, an_opening_failing_after_the_file_was_made_leaves_the_name_as_it_was) {
    make_sandbox();
    const failed_step cases[] = {
        {"fstat fails, the name free", debug_sandbox::call::fstat, EIO, false, 0},
        {"fstat fails, a file there", debug_sandbox::call::fstat, EIO, true, 0},
        {"the header finds the disk full, the name free", debug_sandbox::call::write, ENOSPC, false, 0},
        {"the header finds the disk full, a file there", debug_sandbox::call::write, ENOSPC, true, 0},
        // The header goes over the file's start before the file is cut after
        // it, so a failed cut leaves the header in the first bytes.
        {"emptying a file there fails", debug_sandbox::call::ftruncate, EIO, true, header.size()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_in_child([&c] {
            const std::string path = debug_sandbox::log_path();
            const std::string precious = "an earlier process's line, longer than the header\n";
            if (c.there_before) write_file(path, precious);
            const int descriptors = debug_sandbox::open_descriptors();
            const unsigned long asked = hestor_stub_calls();
            const unsigned long failed = debug_sandbox::failed_calls(c.step);
            debug_sandbox::fail_calls(c.step, 1000, c.err);
            libkelm_debug_print("lost %d\n", 1);
            libkelm_debug_print("lost %d\n", 2);
            debug_sandbox::fail_calls(c.step, 0);
            EXPECT_EQ(debug_sandbox::failed_calls(c.step), failed + 2) << "both openings reached the step";
            EXPECT_EQ(hestor_stub_calls(), asked + 2) << "a failed opening, tried again";
            EXPECT_EQ(debug_sandbox::open_descriptors(), descriptors) << "no descriptor left open";
            if (c.there_before) {
                const std::string kept = header.substr(0, c.header_over) + precious.substr(c.header_over);
                EXPECT_EQ(read_file(path), kept);
            } else {
                EXPECT_FALSE(exists(path)) << "the file this opening made is gone";
            }
            libkelm_debug_print("kept\n");
            EXPECT_TRUE(full_match(read_file(path), header + prefix + "kept\n")) << read_file(path);
            EXPECT_EQ(debug_sandbox::descriptors_of(path), 1);
            unlink(path.c_str());
        });
    }
}

// A file made by an opening that then fails is removed only while the name
// still is that file: one put in its place meanwhile (here while the header
// is written, on a full disk) stays.
TEST(debug_log, a_failed_opening_leaves_a_file_put_in_its_place_meanwhile) {
    make_sandbox();
    run_in_child([] {
        const std::string path = debug_sandbox::log_path();
        const std::string other = path + ".other";
        const std::string precious = "put there meanwhile\n";
        debug_sandbox::in_next_write([&] {
            write_file(other, precious);
            EXPECT_EQ(rename(other.c_str(), path.c_str()), 0);
            return false;
        });
        libkelm_debug_print("lost\n");
        EXPECT_EQ(read_file(path), precious);
        unlink(path.c_str());
    });
}

// ---- Fork --------------------------------------------------------------------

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
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's log took 0, 1 or 2";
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
        SCOPED_TRACE(forked ? "in a child forked after the opening" : "in the process that opened the log");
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
                EXPECT_TRUE(full_match(read_file(own), header + prefix + "after 1\n" + prefix + "after 2\n"))
                    << read_file(own);
                close(number);
                unlink(data.c_str());
                unlink(own.c_str());
            };
            if (forked) {
                const child_result child = run_in_child(as_a_daemon, 10);
                EXPECT_TRUE(child.ok);
                EXPECT_TRUE(full_match(read_file(first), header + prefix + "before\n")) << read_file(first);
                unlink(first.c_str());
            } else {
                as_a_daemon();
            }
        });
    }
}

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
        EXPECT_EQ(debug_sandbox::open_descriptors(), descriptors) << "the /dev/null closed, its own log open";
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
        SCOPED_TRACE(child_returns ? "the child returns into the line" : "the child ends in the handler");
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
                    ASSERT_TRUE(line.size() == 15 + text.size() && line.compare(15, text.size(), text) == 0 &&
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
            const std::string lines = (in_the_opening ? "" : prefix + "open\n") + prefix + "interrupted\n";
            EXPECT_TRUE(full_match(read_file(path), header + lines)) << read_file(path);
            unlink(path.c_str());
        });
    }
}

// A thread cancelled at a cancellation point inside a line (the write of
// the line, or of the header while the log is opened) finishes the line and
// ends as the printer returns: the log's lock is free, the line is whole,
// and the thread's signal mask is as it was.  The cancel is made from inside
// the line's own write.
struct cancelled_line {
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
    libkelm_debug_print("cancelled in here %d\n", 1);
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
            std::string text = read_file(path);
            ASSERT_EQ(text.compare(0, header.size(), header), 0);
            std::istringstream in(text.substr(header.size()));
            std::string line;
            int whole = 0;
            while (std::getline(in, line) && is_line(line, "cancelled in here 1")) ++whole;
            EXPECT_EQ(whole, cancels) << "every cancelled line written whole";
            EXPECT_TRUE(is_line(line, "after 1000"));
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
                ASSERT_EQ(pthread_timedjoin_np(t, &result, &limit), 0) << "not ended within a second";
                ASSERT_EQ(result, PTHREAD_CANCELED);
            }
            // Every line whole (compared without the time, for speed under
            // ThreadSanitizer), and the lock free.
            libkelm_debug_print("after\n");
            const std::string path = debug_sandbox::log_path();
            std::string text = read_file(path);
            ASSERT_EQ(text.compare(0, header.size(), header), 0);
            std::istringstream in(text.substr(header.size()));
            std::string line;
            int looping = 0;
            const auto body = [&line] { return line.size() > 15 ? line.substr(15) : std::string(); };
            while (std::getline(in, line) && body() == "looping 1") ++looping;
            EXPECT_GE(looping, g_loop_lines.load());
            EXPECT_TRUE(is_line(line, "after")) << line;
            EXPECT_FALSE(std::getline(in, line)) << "a line that is not whole: " << line;
            unlink(path.c_str());
        },
        60);
}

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
    if (number != SYS_futex || !watched) return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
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
            const long r = real_syscall(number, a[0], a[1], a[2], reinterpret_cast<long>(&limit), a[4], a[5]);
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
    int waits;         // the waits the waiting line makes
    bool sleeps;       // the holder ends only once the waiter sleeps
};

TEST(debug_log, a_line_waits_asleep_for_the_line_that_holds_the_log_and_is_woken) {
    make_sandbox();
    run_in_child(
        [] {
            const std::string path = debug_sandbox::log_path();
            lock_watch::reset();
            lock_watch::line("alone");
            EXPECT_EQ(lock_watch::waits + lock_watch::wakes + lock_watch::other, 0) << "no futex call";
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
            EXPECT_EQ(lock_watch::waits + lock_watch::wakes + lock_watch::other, 0) << "no waiter is left counted";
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
                const bool own = full_match(read_file(debug_sandbox::log_path()), header + prefix + "child\n");
                unlink(debug_sandbox::log_path().c_str());
                _exit(quiet && own ? 0 : 1);
            }
            ASSERT_GT(child, 0);
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's line: a futex call, or not its own file";
            waiter.join();
            EXPECT_EQ(lock_watch::wakes.load(), 1) << "the holder's release";
            EXPECT_EQ(lock_watch::slept_through.load(), 0);
            const std::string text = read_file(path).substr(header.size());
            EXPECT_TRUE(full_match(text, prefix + "open\n" + prefix + "holder\n" + prefix + "waiter\n")) << text;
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
                << "a line slept through a release, in round " << last_round.load() << " of " << rounds;
            EXPECT_EQ(lock_watch::refused.load() + lock_watch::other.load(), 0);
            EXPECT_GT(waited_rounds.load(), 0) << "the lines never met";
            EXPECT_LT(waited_rounds.load(), rounds) << "the lines always met";

            const std::string text = read_file(path);
            ASSERT_EQ(text.compare(0, header.size(), header), 0);
            std::istringstream in(text.substr(header.size()));
            std::string line;
            ASSERT_TRUE(std::getline(in, line) && is_line(line, "open"));
            for (int i = 0; i < alone; ++i) ASSERT_TRUE(std::getline(in, line) && is_line(line, "alone")) << line;
            // Each round: the holder's line, then the other's.
            const std::regex time_prefix(prefix);
            int n = 0;
            for (; n < 2 * rounds && std::getline(in, line); ++n) {
                const int r = n / 2;
                const std::string body = "turn " + std::to_string((r + n) % 2) + " " + std::to_string(r);
                ASSERT_TRUE(line.size() == 15 + body.size() && line.compare(15, body.size(), body) == 0 &&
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
    const bool woken = lock_watch::slept_through.load() == 0 && lock_watch::waits.load() == contended &&
                       lock_watch::wakes.load() == contended &&
                       lock_watch::refused.load() + lock_watch::other.load() == 0;
    const std::string path = debug_sandbox::log_path();
    const std::string lines = prefix + "waiter\n" + prefix + "child holder\n" + prefix + "child waiter\n";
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
TEST(debug_log, a_child_forked_by_a_handler_while_its_thread_waited_for_the_log_waits_and_wakes_normally) {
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
            EXPECT_TRUE(full_match(text, prefix + "open\n" + prefix + "holder\n" + prefix + "waiter\n")) << text;
            unlink(path.c_str());
        },
        20);
}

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
                        libkelm_debug_print("thread %02d line %04d %s\n", t, i, std::string(30, 'z').c_str());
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

// While TZ is unset the prefix follows the system's zone file, also when it
// is replaced while the process runs: by the next second at the latest.
// Here in a mount namespace of this test's own, where one zone file made
// for the test is bound over the file that the system's zone names, then
// another over that.
TEST(debug_log, with_tz_unset_a_replaced_zone_file_is_followed_within_a_second) {
    make_sandbox();
    if (geteuid() != 0) GTEST_SKIP() << "binding a zone file over the system's needs root";
    char zone[4096];
    if (realpath("/etc/localtime", zone) == nullptr) GTEST_SKIP() << "no /etc/localtime to bind over";
    const std::string dir = sandbox + "/zones." + std::to_string(getpid());
    const std::string zic = "/usr/sbin/zic";
    if (!exists(zic)) GTEST_SKIP() << "zic (libc-bin) is not installed to make the zone files";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    write_file(dir + "/zones.txt", "Zone KelmEast 9:00 - KET\nZone KelmWest -5:00 - KWT\n");
    const std::string make = zic + " -d " + dir + " " + dir + "/zones.txt";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    // Whether a process may have a mount namespace of its own here (not in
    // every container).
    const pid_t probe = fork();
    if (probe == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int probed = -1;
    while (probe > 0 && waitpid(probe, &probed, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "no mount namespace of its own here (unshare(CLONE_NEWNS) refused)";
    }
    run_in_child([&dir, &zone] {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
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
            ASSERT_EQ(mount(from.c_str(), zone, nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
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

}  // namespace
