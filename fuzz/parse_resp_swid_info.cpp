// ulk_kelm_parse_resp_swid_info: a marker byte and the expected switch ID
// (2 bytes), then the reply.  Of a reply with the 24 n bytes its count
// (bytes 0-3) announces: n = 0 gives KELM_ERR_NO_ENTRIES; n = 1 with entry 0
// in state 2 KELM_ERR_ENTRY_STATE; entry 0 about another switch ID
// KELM_ERR_INVALID; else a copy of 4 + 24 n bytes.  Entry 0's fields are
// read where kelmapi.h's defines put them; the byte vectors of the tests
// spell them out.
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
    const uint64_t state = KELM_SWID_DB_HEADER_LEN + KELM_SWID_DB_ENTRY_STATE_OFF;
    const uint64_t entry_swid = KELM_SWID_DB_HEADER_LEN + KELM_SWID_DB_ENTRY_SWID_OFF;
    const uint64_t size = 4 + 24ull * n;
    expect_copy_or_refusal(r, out, p,
                           !p.has(size)                   ? refused(KELM_ERR_INVALID)
                           : n == 0                       ? refused(KELM_ERR_NO_ENTRIES)
                           : n == 1 && p.be32(state) == 2 ? refused(KELM_ERR_ENTRY_STATE)
                           : p.be16(entry_swid) != swid   ? refused(KELM_ERR_INVALID)
                                                          : copy_of(0, size));
}
