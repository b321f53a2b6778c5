// The check shared by the two parsers of a plain kelm_swid_db_msg (the
// switch-ID / system-ID notification and the database message): the first
// input byte switches the debug marker, the rest is the message.  A count
// (bytes 0-3) of 0 gives 0 and no block; a message with the 24 n bytes its
// count announces hands over a copy of its first 4 + 24 n bytes; a shorter
// one is refused.
#ifndef KELM_FUZZ_SWID_DB_MESSAGE_H
#define KELM_FUZZ_SWID_DB_MESSAGE_H

#include "fuzz_support.h"

namespace kelm_fuzz {

using swid_db_parser = int32_t (*)(uint32_t, kelm_swid_db_msg **, const kelm_msg *);

inline void check_swid_db_message(input &in, swid_db_parser parse) {
    debug_marker(in.marker());
    const message msg(in.rest());
    const bytes_view &p = msg.payload();

    kelm_swid_db_msg *out;
    prefill(out);
    const int32_t r = parse(0, &out, msg);

    const uint32_t n = p.be32(0);
    const uint64_t size = 4 + 24ull * n;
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

}  // namespace kelm_fuzz

#endif  // KELM_FUZZ_SWID_DB_MESSAGE_H
