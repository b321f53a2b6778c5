// The debug log: what may lie in the log's place (links, FIFOs, files of
// others), and openings that fail after the file was made.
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
                 [&](const std::string &p, const std::string &) {
                     ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
                 },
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
                EXPECT_EQ(debug_sandbox::open_descriptors(), descriptors)
                    << "what was opened is closed";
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
            EXPECT_TRUE(
                full_match(read_file(path), header + prefix + "one 1\n" + prefix + "two 2\n"))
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
        {"the header finds the disk full, the name free", debug_sandbox::call::write, ENOSPC, false,
         0},
        {"the header finds the disk full, a file there", debug_sandbox::call::write, ENOSPC, true,
         0},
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
            EXPECT_EQ(debug_sandbox::failed_calls(c.step), failed + 2)
                << "both openings reached the step";
            EXPECT_EQ(hestor_stub_calls(), asked + 2) << "a failed opening, tried again";
            EXPECT_EQ(debug_sandbox::open_descriptors(), descriptors) << "no descriptor left open";
            if (c.there_before) {
                const std::string kept =
                    header.substr(0, c.header_over) + precious.substr(c.header_over);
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

}  // namespace
