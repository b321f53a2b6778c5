// ulk_kelm_parse_resp_swid_info: a marker byte and the expected switch ID
// (2 bytes), then the reply.  Of a reply with the 24 n bytes its count
// (bytes 0-3) announces: n = 0 gives KELM_ERR_NO_ENTRIES; n = 1 with entry 0
// in state 2 (bytes 16-19) KELM_ERR_ENTRY_STATE; entry 0 about another
// switch ID (bytes 10-11) KELM_ERR_INVALID; else a copy of 4 + 24 n bytes.
#include "support/fuzz_support.h"

void kelm_fuzz::target(input &in) {
    debug_marker(in.marker());
    const uint16_t swid = in.be16();
    const message msg(in.rest());
    const bytes_view &p = msg.payload();

    kelm_swid_db_msg *out;
    prefill(out);
    const int32_t r = ulk_kelm_parse_resp_swid_info(0, swid, &out, msg);

    const uint32_t n = p.be32(0);
    const uint64_t size = 4 + 24ull * n;
    if (!p.has(size)) {
        expect_result(r, {KELM_ERR_INVALID});
    } else if (n == 0) {
        expect_result(r, {KELM_ERR_NO_ENTRIES});
    } else if (n == 1 && p.be32(16) == 2) {
        expect_result(r, {KELM_ERR_ENTRY_STATE});
    } else if (p.be16(10) != swid) {
        expect_result(r, {KELM_ERR_INVALID});
    } else {
        expect_result(r, {0, 1});
    }
    if (r != 0) {
        KELM_FUZZ_EXPECT(untouched(out));
        return;
    }
    expect_block(out, size, p, 0);
}
