// ulk_kelm_parse_delete_ftag_response: the whole input is the reply.
// Bytes 0-9 give context, the whole ftag and status; status 0 gives 0.  A
// shorter reply is refused as a failure.
#include "support/fuzz_support.h"

void kelm_fuzz::target(input &in) {
    const message msg(in.rest());
    const bytes_view &p = msg.payload();

    uint32_t context, ftag;
    uint16_t status;
    prefill(context), prefill(ftag), prefill(status);
    const int32_t r = ulk_kelm_parse_delete_ftag_response(0, &context, &ftag, &status, msg);

    const int32_t result = p.be16(8) == 0 ? 0 : -1;
    if (!expect_fields_or_failure(r, p.has(10), result)) {
        KELM_FUZZ_EXPECT(context == 0 && ftag == 0 && status == KELM_FTAG_STATUS_REFUSED);
        return;
    }
    KELM_FUZZ_EXPECT(context == p.be32(0));
    KELM_FUZZ_EXPECT(ftag == p.be32(4));
    KELM_FUZZ_EXPECT(status == p.be16(8));
}
