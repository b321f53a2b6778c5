// ulk_kelm_parse_es_remote_swid_notification: the whole input is the
// notification.  A count (bytes 6-7) of 0 gives 0 and no block; one with the
// 6 n bytes it announces hands over a copy of the first 8 + 6 n bytes.
#include "support/fuzz_support.h"

void kelm_fuzz::target(input &in) {
    const message msg(in.rest());
    const bytes_view &p = msg.payload();

    kelm_es_remote_swid_msg *out;
    prefill(out);
    const int32_t r = ulk_kelm_parse_es_remote_swid_notification(0, &out, msg);

    const uint16_t n = p.be16(6);
    const uint64_t size = 8 + 6ull * n;
    if (!p.has(size)) {
        expect_result(r, {KELM_ERR_INVALID});
    } else if (n == 0) {
        expect_result(r, {0});
    } else {
        expect_result(r, {0, 1});
    }
    if (r != 0 || n == 0) {
        KELM_FUZZ_EXPECT(untouched(out));
        return;
    }
    expect_block(out, size, p, 0);
}
