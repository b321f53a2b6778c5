// ulk_kelm_parse_get_my_local_swid_only_msg: the whole input is the reply;
// bytes 6-7 are the switch ID, stored in any case, and 0 gives -1.  A
// shorter reply is refused as a failure, with switch ID 0.
#include "support/fuzz_support.h"

void kelm_fuzz::target(input &in) {
    const message msg(in.rest());
    const bytes_view &p = msg.payload();

    uint16_t swid;
    prefill(swid);
    const int32_t r = ulk_kelm_parse_get_my_local_swid_only_msg(0, &swid, msg);

    expect_fields_or_failure(r, p.has(8), p.be16(6) == 0 ? -1 : 0);
    KELM_FUZZ_EXPECT(swid == (p.has(8) ? p.be16(6) : 0));
}
