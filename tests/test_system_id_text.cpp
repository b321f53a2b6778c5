// The system-ID text.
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

// ---- System-ID text ------------------------------------------------------

TEST(system_id_text, three_groups_of_four_lower_case_digits_and_a_blank) {
    // Each byte gives two digits with its leading zero kept: 0a 0b 0c ends as "0a0b0c", not "abc".
    // The dots fall after the second and fourth byte.
    const struct {
        const char *bytes;
        const char *text;
    } cases[] = {
        {"00 00 00 00 00 00", "0000.0000.0000 "}, {"00 1b 54 c2 01 02", "001b.54c2.0102 "},
        {"ff ff ff ff ff ff", "ffff.ffff.ffff "}, {"ab cd ef 0a 0b 0c", "abcd.ef0a.0b0c "},
        {"01 23 45 67 89 9a", "0123.4567.899a "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        kelm_system_id id;
        bytes b = hex(c.bytes);
        // The copy takes sizeof id.id bytes whatever the string's length, so a new case must spell
        // out at least that many.
        std::memcpy(id.id, b.data(), sizeof id.id);
        char buf[32];
        // Filled before the call, so that any byte the function leaves alone still reads '#'.
        std::memset(buf, '#', sizeof buf);
        // 12 digits, 2 dots and the blank make 15; the zero byte is not counted.
        EXPECT_EQ(kelm_system_id_to_string(buf, &id), 15);
        EXPECT_EQ(std::string(buf), c.text);
        // The text takes indexes 0 to 14 and the zero byte 15, so the 16 bytes from index 16 on
        // must still be '#'.
        EXPECT_EQ(std::string(buf + 16, sizeof buf - 16), std::string(sizeof buf - 16, '#'))
            << "nothing written past the zero byte";
    }
}

}  // namespace
