// The check shared by the two switch-ID list reply parsers, which behave
// alike: the input starts with the expected system ID (6 bytes) and
// request_id (4 bytes), the rest is the reply.  A reply naming both, with
// the 6 n entry bytes its count (bytes 15-16) announces, hands over a copy
// of the entries from byte 17 on and n; anything else is refused untouched.
#ifndef KELM_FUZZ_SWID_LIST_REPLY_H
#define KELM_FUZZ_SWID_LIST_REPLY_H

#include "fuzz_support.h"

namespace kelm_fuzz {

using swid_list_parser = int32_t (*)(uint32_t, const kelm_system_id *, uint32_t, const kelm_msg *,
                                     uint16_t *, uint8_t **);

inline void check_swid_list_reply(input &in, swid_list_parser parse) {
    const kelm_system_id system_id = in.system_id();
    const uint32_t request_id = in.be32();
    const message msg(in.rest());
    const bytes_view &p = msg.payload();

    uint16_t count;
    uint8_t *entries;
    prefill(count), prefill(entries);
    const int32_t r = parse(0, &system_id, request_id, msg, &count, &entries);

    const uint16_t n = p.be16(15);
    const uint64_t size = 6ull * n;
    const bool accepted =
        p.has(17 + size) && p.equals(0, system_id.id, 6) && p.be32(6) == request_id;
    expect_copy_or_refusal(r, entries, p, accepted ? copy_of(17, size) : refused(KELM_ERR_INVALID));
    KELM_FUZZ_EXPECT(r == 0 ? count == n : untouched(count));  // stored with the entries only
}

}  // namespace kelm_fuzz

#endif  // KELM_FUZZ_SWID_LIST_REPLY_H
