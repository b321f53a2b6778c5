// A parser that breaks one of the harness's invariants on demand, so that
// each check of the harness is seen to fail.  Built as a library of its own
// (its name starts with libkelmapi so that the test program's malloc counts
// its calls as the library's); never part of libkelmapi.so.
//
// The payload is a count character ('0' + n in its low four bits) and n
// bytes; a correct parse hands over a malloc'd copy of the n bytes.
#include <cstdlib>
#include <cstring>

#include "kelmapi.h"
#include "selftest.h"
#include "ulk.h"

namespace {
void *volatile leaked = nullptr;  // overwritten by the next leak: lost
}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t selftest_parse(uint32_t fault,
                                                                         uint8_t **out,
                                                                         const kelm_msg *msg) {
    const uint8_t *p = ulk_payload_get(msg);
    const uint32_t len = ulk_payload_len_get(msg);
    if (len < 1) return KELM_ERR_INVALID;
    const size_t n = p[0] & 0x0F;
    if (len < 1 + n) {
        if (fault == selftest_touch_on_refusal) *out = nullptr;
        return KELM_ERR_INVALID;
    }
    if (fault == selftest_one_without_failure) return 1;
    auto *block = static_cast<uint8_t *>(std::malloc(n + (fault == selftest_block_too_large)));
    if (block == nullptr) return 1;
    std::memcpy(block, p + 1, n);
    if (fault == selftest_wrong_bytes && n > 0) block[0] ^= 1;
    if (fault == selftest_leak) leaked = std::malloc(1);
    if (fault == selftest_write_payload) const_cast<uint8_t *>(p)[0] ^= 1;
    *out = block;
    return 0;
}
