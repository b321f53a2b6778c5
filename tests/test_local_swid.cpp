// Local switch-ID queries: the three requests and the four parsers.
#include <cstring>
#include <functional>

#include "cases/local_swid.h"
#include "guarded.h"
#include "harness.h"

using namespace kelm_test;
using namespace kelm_test::local_swid_cases;

namespace {

// Runs the requests against the stub endpoint and the parsers against handmade replies, including
// ones cut short. Requests are judged by the bytes and opcode that the stub recorded, and by how
// the stub's send result is reduced. Three parsers give a bare 16-bit switch ID and leave it alone
// when they refuse a reply, while the IS-IS parser fills a whole block and clears it even then.
// The last test therefore hooks ulk_opc_get to see the block in the middle of a call.
class local_swid : public stub_test {};

// The caller's system IDs and blocks end at a guard page: a call that reads
// or writes a byte past them faults.
const kelm_system_id &sid_a = at_page_end(kelm_system_id{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}});
// Differs from sid_a in every byte, so a request that carried the wrong ID would show.
const kelm_system_id &sid_b = at_page_end(kelm_system_id{{0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA}});

// ---- Requests ------------------------------------------------------------

TEST_F(local_swid, requests_go_out_byte_for_byte) {
    int unread = 0;
    expect_requests({
        {"get my local swid",
         [](kelm_endpoint e) { return ulk_kelm_get_my_local_swid_msg(e, &sid_a, nullptr, 0x11); },
         KELM_OPC_GET_MY_LOCAL_SWID, hex("001122334455 0000"), 0x11},
        {"get my local swid, third argument not read",
         [&](kelm_endpoint e) {
             return ulk_kelm_get_my_local_swid_msg(e, &sid_b, &unread, 0xDEADBEEF);
         },
         KELM_OPC_GET_MY_LOCAL_SWID, hex("fffefdfcfbfa 0000"), 0xDEADBEEF},
        {"IS-IS variant",
         [](kelm_endpoint e) { return ulk_kelm_isis_get_my_local_swid_msg(e, &sid_a, 0, 0, 0x11); },
         KELM_OPC_GET_MY_LOCAL_SWID, hex("001122334455 0000"), 0x11},
        {"IS-IS variant, other words",
         [](kelm_endpoint e) {
             return ulk_kelm_isis_get_my_local_swid_msg(e, &sid_b, 0xFFFFFFFF, 0x12345678,
                                                        0xDEADBEEF);
         },
         KELM_OPC_GET_MY_LOCAL_SWID, hex("fffefdfcfbfa 0000"), 0xDEADBEEF},
        {"get my local swid only",
         [](kelm_endpoint e) { return ulk_kelm_get_my_local_swid_only_msg(e, 0x11); },
         KELM_OPC_GET_MY_LOCAL_SWID_ONLY, hex("000000000000 0000"), 0x11},
    });
    EXPECT_EQ(malloc_calls(), 0u);
}

TEST_F(local_swid, requests_read_only_the_six_system_id_bytes) {
    message store(hex("a1 a2 a3 a4 a5 a6"));  // guarded: a seventh byte would fault
    const auto *sid = reinterpret_cast<const kelm_system_id *>(ulk_payload_get(store));
    EXPECT_EQ(ulk_kelm_get_my_local_swid_msg(ep, sid, nullptr, 0), 0);
    EXPECT_EQ(ulk_kelm_isis_get_my_local_swid_msg(ep, sid, 1, 2, 0), 0);
    ASSERT_EQ(ulk_stub_send_count(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        expect_request(*ulk_stub_send_get(i), KELM_OPC_GET_MY_LOCAL_SWID, hex("a1a2a3a4a5a6 0000"),
                       0);
    }
}

TEST_F(local_swid, requests_reduce_the_send_result) {
    // The three requests take different arguments, so each is wrapped to need only the endpoint
    // and one loop can run them all.
    const std::function<int32_t(kelm_endpoint)> calls[] = {
        [](kelm_endpoint e) { return ulk_kelm_get_my_local_swid_msg(e, &sid_a, nullptr, 0); },
        [](kelm_endpoint e) { return ulk_kelm_isis_get_my_local_swid_msg(e, &sid_a, 7, 8, 0); },
        [](kelm_endpoint e) { return ulk_kelm_get_my_local_swid_only_msg(e, 0); },
    };
    const struct {
        int send;
        int32_t expected;
    } results[] = {{-5, -1}, {-1, -1}, {0, 0}, {1, 0}, {7, 0}};
    for (const auto &r : results) {
        for (size_t i = 0; i < std::size(calls); ++i) {
            SCOPED_TRACE(std::to_string(r.send) + ", request " + std::to_string(i));
            // Armed anew for each request, since one send uses the result up.
            ulk_stub_set_next_send_result(r.send);
            EXPECT_EQ(calls[i](ep), r.expected);
        }
    }
}

// ---- Replies ---------------------------------------------------------------

TEST_F(local_swid, replies_give_the_switch_id) {
    for (const auto &c : replies) {
        SCOPED_TRACE(c.name);
        message msg(hex(c.payload), 0x55555);  // the opcode is never consulted
        uint16_t swid = 0xEEEE;
        // The second argument is the output variable here and null in the short-reply test; the
        // switch ID is expected through the third in either case.
        EXPECT_EQ(ulk_kelm_parse_get_my_local_swid_msg(0xFFFFFFFF, &swid, &swid, msg), 0);
        EXPECT_EQ(swid, c.swid);
        swid = 0xEEEE;
        // The one parser of these three whose result depends on the case; the other two must
        // return 0 for each reply in the table.
        EXPECT_EQ(ulk_kelm_parse_get_my_local_swid_only_msg(0, &swid, msg), c.only_result);
        EXPECT_EQ(swid, c.swid) << "written also when it reports failure";
        swid = 0xEEEE;
        EXPECT_EQ(ulk_kelm_parse_swid_notification(0, &swid, msg), 0);
        EXPECT_EQ(swid, c.swid);
    }
    EXPECT_EQ(malloc_calls(), 0u);
}

TEST_F(local_swid, isis_replies_fill_the_whole_block) {
    for (const auto &c : replies) {
        // Cases without an expected block are not meant for the IS-IS parser.
        if (c.isis_block == nullptr) continue;
        // A byte the parser failed to write would keep its old value. With one filling that value
        // could happen to equal the expected byte; with three different ones it cannot match every
        // time.
        for (uint8_t before : {uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x5A}}) {
            SCOPED_TRACE(std::string(c.name) + ", block held " + std::to_string(before));
            message msg(hex(c.payload));
            guarded<kelm_isis_local_swid> block;
            std::memset(block.get(), before, sizeof *block);
            EXPECT_EQ(ulk_kelm_parse_isis_get_my_local_swid_msg(0, nullptr, block.get(), msg), 0);
            EXPECT_EQ(to_hex(block->bytes, sizeof block->bytes), to_hex(hex(c.isis_block)));
        }
    }
}

// A short notification is refused and leaves the variable alone; the three
// reply parsers refuse a short reply as a failure instead
// (frame.every_parser_failing_with_minus_one_refuses_a_short_reply_as_a_failure).
TEST_F(local_swid, short_notifications_are_refused_and_leave_the_variable_alone) {
    const bytes full = hex("001122334455 1234");
    for (size_t len = 0; len < full.size(); ++len) {
        SCOPED_TRACE(len);
        message msg(bytes(full.begin(), full.begin() + static_cast<long>(len)));
        uint16_t swid = 0xEEEE;
        EXPECT_EQ(ulk_kelm_parse_swid_notification(0, &swid, msg), KELM_ERR_INVALID);
        EXPECT_EQ(swid, 0xEEEE);
    }
}

// The IS-IS parser clears the caller's 14 bytes before it asks the message
// for anything, on every call: the block is all zeros when ulk_opc_get is
// called, and ulk_payload_get has not been called yet.  A reply that is
// then refused (short, or without a payload) leaves the block cleared.
TEST_F(local_swid, isis_parser_clears_the_block_before_the_messaging_calls) {
    struct isis_case {
        const char *name;
        bytes payload;  // empty with null_payload
        bool null_payload;
        int32_t result;
        const char *block;
    };
    const isis_case cases[] = {
        {"a whole reply", hex("001122334455 1234 000000 01"), false, 0,
         "08000000 1234 0000000000000000"},
        {"a reply one byte short", hex("001122334455 1234 000000"), false, -1,
         "00000000 0000 0000000000000000"},
        {"no payload", {}, true, -1, "00000000 0000 0000000000000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.null_payload && c.payload.size() < 12 && !payload_length_offered()) continue;
        guarded<kelm_isis_local_swid> block;
        std::memset(block.get(), 0xFF, sizeof *block);
        std::string at_opc_get;
        size_t payload_calls_at_opc_get = 99;
        set_opc_get_hook([&] {
            at_opc_get = to_hex(block->bytes, sizeof block->bytes);
            payload_calls_at_opc_get = payload_get_calls();
        });
        const size_t payload_calls = payload_get_calls();
        int32_t r = 0;
        if (c.null_payload) {
            null_payload_message msg(0);
            r = ulk_kelm_parse_isis_get_my_local_swid_msg(0, nullptr, block.get(), msg);
        } else {
            message msg(c.payload);
            r = ulk_kelm_parse_isis_get_my_local_swid_msg(0, nullptr, block.get(), msg);
        }
        set_opc_get_hook(nullptr);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(at_opc_get, to_hex(fill(KELM_ISIS_LOCAL_SWID_LEN, 0)))
            << "cleared before ulk_opc_get";
        EXPECT_EQ(payload_calls_at_opc_get, payload_calls) << "ulk_opc_get before ulk_payload_get";
        EXPECT_EQ(payload_get_calls(), payload_calls + 1);
        EXPECT_EQ(to_hex(block->bytes, sizeof block->bytes), to_hex(hex(c.block)));
    }
}

}  // namespace
