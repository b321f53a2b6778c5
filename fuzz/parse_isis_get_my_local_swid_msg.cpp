// ulk_kelm_parse_isis_get_my_local_swid_msg: the whole input is the reply.
// Of 12 bytes it takes the switch ID (6-7) into block bytes 4-5 and bit 0x01
// of byte 11 as bit 0x08 of block byte 0; every other block byte is 0.  The
// block is cleared first, so a refused reply leaves it all zeros, with -1.
#include "support/fuzz_support.h"

void kelm_fuzz::target(input &in) {
    const message msg(in.rest());
    const bytes_view &p = msg.payload();

    kelm_isis_local_swid out;
    prefill(out);
    const int32_t r = ulk_kelm_parse_isis_get_my_local_swid_msg(0, nullptr, &out, msg);

    uint8_t expected[sizeof out.bytes] = {};
    if (!p.has(12)) {
        expect_result(r, {-1});
        KELM_FUZZ_EXPECT(std::memcmp(out.bytes, expected, sizeof expected) == 0);
        return;
    }
    expect_result(r, {0});
    expected[0] = (p.u8(11) & 0x01) ? 0x08 : 0x00;
    expected[4] = p.u8(6);
    expected[5] = p.u8(7);
    KELM_FUZZ_EXPECT(std::memcmp(out.bytes, expected, sizeof expected) == 0);
}
