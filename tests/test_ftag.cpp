// Forwarding-tag requests and replies.
#include <functional>

#include "cases/ftag.h"
#include "harness.h"

using namespace kelm_test;
using namespace kelm_test::ftag_cases;

namespace {

// Sends the allocate and delete requests through the stub endpoint ep and feeds handmade replies
// to the two response parsers. Sent requests are compared by opcode, payload bytes and the call's
// last argument, and the send result is armed in the stub when a test needs one. Before each parse
// the outputs hold a pattern of EE bytes, so that a value left unwritten shows, or, for refused
// replies, a value written by mistake. The expected values differ per parser because allocate
// gives a 16-bit tag and delete a 32-bit one.
class ftag : public stub_test {};

TEST_F(ftag, requests_go_out_byte_for_byte) {
    expect_requests({
        {"allocate ctx 7 ftag 0",
         [](kelm_endpoint e) { return ulk_kelm_allocate_ftag(e, 7, 0, 0x11); },
         KELM_OPC_ALLOCATE_FTAG, hex("00000007 00000000 0000 00"), 0x11},
        {"allocate all fields wide",
         [](kelm_endpoint e) {
             return ulk_kelm_allocate_ftag(e, 0xA1B2C3D4, 0xFFFFFFFF, 0xDEADBEEF);
         },
         KELM_OPC_ALLOCATE_FTAG, hex("a1b2c3d4 ffffffff 0000 00"), 0xDEADBEEF},
        {"delete ctx 1 ftag 300 status 2",
         [](kelm_endpoint e) { return ulk_kelm_delete_ftag(e, 1, 300, 2, 0); },
         KELM_OPC_DELETE_FTAG, hex("00000001 0000012c 0002 00"), 0},
        {"delete status ffff",
         [](kelm_endpoint e) { return ulk_kelm_delete_ftag(e, 0x01020304, 0x05060708, 0xFFFF, 9); },
         KELM_OPC_DELETE_FTAG, hex("01020304 05060708 ffff 00"), 9},
    });
    EXPECT_EQ(malloc_calls(), 0u) << "an 11-byte payload needs no heap";
}

TEST_F(ftag, requests_reduce_the_send_result) {
    const struct {
        int send;
        int32_t expected;
    } results[] = {{-5, -1}, {-3, -1}, {-1, -1}, {0, 0}, {1, 0}, {2, 0}, {7, 0}};
    for (const auto &r : results) {
        SCOPED_TRACE(r.send);
        // An armed result serves one send only, so it is set again before the second call.
        // Negative results become -1 and the rest 0: -5 gives -1, 7 gives 0.
        ulk_stub_set_next_send_result(r.send);
        EXPECT_EQ(ulk_kelm_allocate_ftag(ep, 1, 2, 0), r.expected);
        ulk_stub_set_next_send_result(r.send);
        EXPECT_EQ(ulk_kelm_delete_ftag(ep, 1, 2, 3, 0), r.expected);
    }
}

TEST_F(ftag, replies_decode_into_host_order) {
    for (const auto &c : replies) {
        SCOPED_TRACE(c.name);
        message msg(hex(c.payload), 0x12345);  // the opcode is never consulted
        uint32_t context = 0xEEEEEEEE;
        uint16_t ftag16 = 0xEEEE, status = 0xEEEE;
        EXPECT_EQ(ulk_kelm_parse_allocate_ftag_response(0, &context, &ftag16, &status, msg),
                  c.alloc_result);
        EXPECT_EQ(context, c.context);
        EXPECT_EQ(ftag16, c.alloc_ftag);
        EXPECT_EQ(status, c.status);

        uint32_t ftag32 = 0xEEEEEEEE;
        // Filled again so that values left by the allocate parser cannot pass for the delete
        // parser's.
        context = 0xEEEEEEEE;
        status = 0xEEEE;
        EXPECT_EQ(ulk_kelm_parse_delete_ftag_response(0, &context, &ftag32, &status, msg),
                  c.delete_result);
        EXPECT_EQ(context, c.context);
        EXPECT_EQ(ftag32, c.delete_ftag);
        EXPECT_EQ(status, c.status);
    }
}

}  // namespace
