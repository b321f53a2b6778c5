// The faults that the harness self-test's parser can be asked to make.
#ifndef KELM_FUZZ_SELFTEST_H
#define KELM_FUZZ_SELFTEST_H

#include <cstdint>

#include "kelmapi.h"

enum selftest_fault : uint32_t {
    selftest_none = '0',
    selftest_block_too_large = '1',
    selftest_leak = '2',
    selftest_touch_on_refusal = '3',
    selftest_wrong_bytes = '4',
    selftest_one_without_failure = '5',
    selftest_write_payload = '6',
};

extern "C" int32_t selftest_parse(uint32_t fault, uint8_t **out, const kelm_msg *msg);

#endif  // KELM_FUZZ_SELFTEST_H
