// Local switch-ID replies as byte vectors, with what each parser makes of
// them: the table of the C tests (test_local_swid.cpp) and of the C++
// interface's (test_cxx.cpp).
#ifndef KELM_TEST_CASES_LOCAL_SWID_H
#define KELM_TEST_CASES_LOCAL_SWID_H

#include "harness.h"

namespace kelm_test {
namespace local_swid_cases {

struct reply_case {
    const char *name;
    const char *payload;
    uint16_t swid;
    int32_t only_result;     // ulk_kelm_parse_get_my_local_swid_only_msg
    const char *isis_block;  // nullptr: too short for the IS-IS parser
};

inline const reply_case replies[] = {
    {"switch ID 0", "001122334455 0000 000000 00", 0, -1, "00000000 0000 0000000000000000"},
    {"switch ID 65535", "001122334455 ffff 000000 00", 65535, 0, "00000000 ffff 0000000000000000"},
    {"switch ID 0x1234, flag byte 01", "001122334455 1234 000000 01", 0x1234, 0,
     "08000000 1234 0000000000000000"},
    {"flag byte ff", "ffffffffffff 1234 ffffff ff", 0x1234, 0, "08000000 1234 0000000000000000"},
    {"flag byte fe: only bit 0x01 counts", "ffffffffffff 1234 ffffff fe", 0x1234, 0,
     "00000000 1234 0000000000000000"},
    {"high byte first", "000000000000 0100 000000 00", 256, 0, "00000000 0100 0000000000000000"},
    {"notification 00 2a, system ID not read", "a1b2c3d4e5f6 002a", 42, 0, nullptr},
    {"exactly 8 bytes", "001122334455 8001", 0x8001, 0, nullptr},
    {"trailing bytes ignored", "001122334455 0102 000000 01 ffffffff", 0x0102, 0,
     "08000000 0102 0000000000000000"},
};

}  // namespace local_swid_cases
}  // namespace kelm_test

#endif  // KELM_TEST_CASES_LOCAL_SWID_H
