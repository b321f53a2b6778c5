// ulk_kelm_parse_resp_client_remote_info: a marker byte and the expected
// client type (4 bytes), then the reply.  A reply with n > 0 entries (count
// in bytes 0-1), the 32 n bytes it announces and the expected client type
// (bytes 2-5) hands over a copy of its first 10 + 32 n bytes; anything else
// is refused.
#include "support/fuzz_support.h"

void kelm_fuzz::target(input &in) {
    debug_marker(in.marker());
    const uint32_t client_type = in.be32();
    const message msg(in.rest());
    const bytes_view &p = msg.payload();

    kelm_client_remote_msg *out;
    prefill(out);
    const int32_t r = ulk_kelm_parse_resp_client_remote_info(0, client_type, msg, &out);

    const uint16_t n = p.be16(0);
    const uint64_t size = 10 + 32ull * n;
    const bool accepted = n != 0 && p.has(size) && p.be32(2) == client_type;
    expect_copy_or_refusal(r, out, p, accepted ? copy_of(0, size) : refused(KELM_ERR_INVALID));
}
