// ulk_kelm_parse_allocate_ftag_response: the whole input is the reply.
// Bytes 0-9 give context, ftag (low 16 bits from bytes 6-7) and status; a
// shorter reply is refused as a failure.
#include "support/fuzz_support.h"

void kelm_fuzz::target(input &in) {
    const message msg(in.rest());
    const bytes_view &p = msg.payload();

    uint32_t context;
    uint16_t ftag, status;
    prefill(context), prefill(ftag), prefill(status);
    const int32_t r = ulk_kelm_parse_allocate_ftag_response(0, &context, &ftag, &status, msg);

    if (!expect_fields_or_failure(r, p.has(10), 0)) {
        KELM_FUZZ_EXPECT(context == 0 && ftag == 0 && status == KELM_FTAG_STATUS_REFUSED);
        return;
    }
    KELM_FUZZ_EXPECT(context == p.be32(0));
    KELM_FUZZ_EXPECT(ftag == p.be16(6));
    KELM_FUZZ_EXPECT(status == p.be16(8));
}
