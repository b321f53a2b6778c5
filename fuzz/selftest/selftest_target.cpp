// The harness's self-test: the fault character, then the payload for
// selftest_parse (see broken_parser.cpp).  With no fault every invariant
// holds; each fault must be reported.
#include "selftest.h"
#include "support/fuzz_support.h"

void kelm_fuzz::target(input &in) {
    const uint32_t fault = in.u8();
    const message msg(in.rest());
    const bytes_view &p = msg.payload();

    uint8_t *out;
    prefill(out);
    const int32_t r = selftest_parse(fault, &out, msg);

    const uint64_t n = p.u8(0) & 0x0F;
    expect_copy_or_refusal(r, out, p,
                           p.has(1) && p.has(1 + n) ? copy_of(1, n) : refused(KELM_ERR_INVALID));
}
