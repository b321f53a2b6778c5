// Capability and emulated-switch notifications as byte vectors, with what
// each parser makes of them: the tables of the C tests
// (test_notifications.cpp) and of the C++ interface's (test_cxx.cpp).
#ifndef KELM_TEST_CASES_NOTIFICATIONS_H
#define KELM_TEST_CASES_NOTIFICATIONS_H

#include <vector>

#include "harness.h"

namespace kelm_test {
namespace notification_cases {

struct cap_case {
    const char *name;
    const char *payload;
    int32_t result;
    const char *after;  // the caller's 12 bytes afterwards
};

// Feature-capability notifications; the caller's 8 bytes are followed by 4
// bytes of 0xee that must stay as they are.
inline const std::vector<cap_case> &feature_caps() {
    static const std::vector<cap_case> cases = {
        {"eight bytes", "0102030405060708", 0, "0102030405060708 eeeeeeee"},
        {"trailing bytes ignored", "ff00ff00a1b2c3d4 5566", 0, "ff00ff00a1b2c3d4 eeeeeeee"},
        {"zeros", "0000000000000000", 0, "0000000000000000 eeeeeeee"},
        {"one byte short", "01020304050607", KELM_ERR_INVALID, "eeeeeeeeeeeeeeee eeeeeeee"},
        {"empty", "", KELM_ERR_INVALID, "eeeeeeeeeeeeeeee eeeeeeee"},
    };
    return cases;
}

struct es_remote_case {
    const char *name;
    bytes payload;
    int32_t result;
    size_t block_size;  // 0: nothing handed over
};

// Emulated-switch remote switch-ID notifications.
inline const std::vector<es_remote_case> &es_remote_msgs() {
    static const std::vector<es_remote_case> cases = {
        {"no entries, values not passed on", hex("a1b2c3d4 e5f6 0000"), 0, 0},
        {"no entries, trailing bytes", hex("00000001 0002 0000 010203040506"), 0, 0},
        {"one entry", hex("a1b2c3d4 e5f6 0001 010203040506"), 0, 14},
        {"three entries", hex("ffffffff ffff 0003 010203040506 0708090a0b0c 0d0e0f101112"), 0, 26},
        {"trailing bytes ignored", hex("00000000 0000 0001 010203040506 ff"), 0, 14},
        {"count is big-endian", hex("00000000 0000 0100") + fill(6 * 256, 0x6B), 0, 8 + 6 * 256},
        {"count of 65535", hex("00000000 0000 ffff") + fill(6 * 65535, 0x6C), 0, 8 + 6 * 65535},
        {"one byte short", hex("a1b2c3d4 e5f6 0003 010203040506 0708090a0b0c 0d0e0f1011"),
         KELM_ERR_INVALID, 0},
        {"one entry of two", hex("a1b2c3d4 e5f6 0002 010203040506"), KELM_ERR_INVALID, 0},
        {"count cut", hex("a1b2c3d4 e5f6 00"), KELM_ERR_INVALID, 0},
        {"empty", {}, KELM_ERR_INVALID, 0},
    };
    return cases;
}

}  // namespace notification_cases
}  // namespace kelm_test

#endif  // KELM_TEST_CASES_NOTIFICATIONS_H
