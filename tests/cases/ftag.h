// Forwarding-tag replies as byte vectors, with what each parser makes of
// them: the table of the C tests (test_ftag.cpp) and of the C++ interface's
// (test_cxx.cpp).
#ifndef KELM_TEST_CASES_FTAG_H
#define KELM_TEST_CASES_FTAG_H

#include "harness.h"

namespace kelm_test {
namespace ftag_cases {

struct reply_case {
    const char *name;
    const char *payload;
    int32_t alloc_result;  // ulk_kelm_parse_allocate_ftag_response
    uint16_t alloc_ftag;
    int32_t delete_result;  // ulk_kelm_parse_delete_ftag_response
    uint32_t delete_ftag;
    uint32_t context;
    uint16_t status;
};

inline const reply_case replies[] = {
    {"success", "00000007 0000002a 0000 00", 0, 42, 0, 42, 7, 0},
    {"ftag high bytes ignored by allocation", "00000001 0001002a 0000 00", 0, 42, 0, 65578, 1, 0},
    {"status 5", "00000003 00000009 0005 00", 0, 9, -1, 9, 3, 5},
    {"status bytes 01 00", "00000003 00000009 0100 00", 0, 9, -1, 9, 3, 256},
    {"all ones", "ffffffff ffffffff ffff ff", 0, 0xFFFF, -1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF},
    {"reserved byte absent", "a1b2c3d4 01020304 0000", 0, 0x0304, 0, 0x01020304, 0xA1B2C3D4, 0},
    {"trailing bytes ignored", "00000002 00000003 0000 00 ffffffff", 0, 3, 0, 3, 2, 0},
};

}  // namespace ftag_cases
}  // namespace kelm_test

#endif  // KELM_TEST_CASES_FTAG_H
