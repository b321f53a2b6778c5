// ulk_kelm_parse_get_swid_msg: the whole input is the message.  A message
// with the 2 n bytes its count (bytes 6-7) announces hands over a copy of
// its first 8 + 2 n bytes, also for n = 0.
#include "support/fuzz_support.h"

void kelm_fuzz::target(input &in) {
    const message msg(in.rest());
    const bytes_view &p = msg.payload();

    kelm_get_swid_msg *out;
    prefill(out);
    const int32_t r = ulk_kelm_parse_get_swid_msg(0, &out, msg);

    const uint64_t size = 8 + 2ull * p.be16(6);
    expect_copy_or_refusal(r, out, p, p.has(size) ? copy_of(0, size) : refused(KELM_ERR_INVALID));
}
