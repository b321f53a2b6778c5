// Client-remote queries and anycast switch IDs: the five requests, the reply
// and notification parsers and the reply's debug lines.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cases/client_remote.h"
#include "debug_sandbox.h"
#include "guarded.h"
#include "harness.h"

using namespace kelm_test;
using namespace kelm_test::client_remote_cases;

namespace {

// Drives the client-remote requests and parsers through a stubbed send, a counted malloc and a
// captured debug log. The request tests walk one table: a row's lambda makes the call, and what
// the stub recorded is held against the row's bytes, then again with other send results and with
// malloc failing. The parser tests feed built messages to the reply and notification parsers and
// check the result, the out pointer and the lines written. The counters of malloc run on from call
// to call, so a loop resets them before a case whose counts start from zero.
class client_remote : public stub_test {};

// The caller's system IDs end at a guard page: a request that reads a byte
// past them faults.
const kelm_system_id &sys_7 = at_page_end(kelm_system_id{{0x02, 0x00, 0x00, 0x00, 0x00, 0x07}});
// Six different bytes with the top bit set: a swapped or sign-extended byte would show in the
// payload, which must read ffeeddccbbaa.
const kelm_system_id &sys_ff = at_page_end(kelm_system_id{{0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA}});

// ---- requests ------------------------------------------------------------

struct request_case {
    const char *name;
    // Takes just the endpoint and the send option; the other arguments are fixed in the row's
    // lambda, so one loop can run requests of different signatures.
    std::function<int32_t(kelm_endpoint, uint32_t send_opt)> call;
    uint32_t opcode;
    // header: num_swids client_type operation | entry: system_id key
    // num_peers rank swid, 3 bytes, flags, 12 bytes
    const char *payload;
};

const request_case requests[] = {
    {"anycast allocation, the worked example",
     [](kelm_endpoint e, uint32_t o) {
         return ulk_kelm_allocate_anycast_swid(e, &sys_7, 0, 0, 1, 0x80, o, 5);
     },
     KELM_OPC_ALLOCATE_ANYCAST_SWID,
     "0001 00000002 00000000 | 020000000007 00010004 0001 0001 0005 000000 80 000000000000000000000000"},
    {"anycast allocation, rank 0; unread words not sent",
     [](kelm_endpoint e, uint32_t o) {
         // The two words set to ffffffff show up nowhere in the expected payload. Rank 0 gives
         // num_peers 0, where rank 1 gives num_peers 1.
         return ulk_kelm_allocate_anycast_swid(e, &sys_7, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0x80, o, 5);
     },
     KELM_OPC_ALLOCATE_ANYCAST_SWID,
     "0001 00000002 00000000 | 020000000007 00010004 0000 0000 0005 000000 80 000000000000000000000000"},
    {"anycast allocation, flags 0x81 kept",
     [](kelm_endpoint e, uint32_t o) {
         return ulk_kelm_allocate_anycast_swid(e, &sys_ff, 0, 0, 1, 0x81, o, 0x1234);
     },
     KELM_OPC_ALLOCATE_ANYCAST_SWID,
     "0001 00000002 00000000 | ffeeddccbbaa 00011233 0001 0001 1234 000000 81 000000000000000000000000"},
    {"anycast allocation, swid 0 gives key 0000ffff",
     [](kelm_endpoint e, uint32_t o) {
         return ulk_kelm_allocate_anycast_swid(e, &sys_7, 0, 0, 0, 0xFF, o, 0);
     },
     KELM_OPC_ALLOCATE_ANYCAST_SWID,
     "0001 00000002 00000000 | 020000000007 0000ffff 0000 0000 0000 000000 ff 000000000000000000000000"},
    {"anycast allocation, the key sum is not cut to 16 bits",
     [](kelm_endpoint e, uint32_t o) {
         return ulk_kelm_allocate_anycast_swid(e, &sys_7, 0, 0, 0, 0x80, o, 0xFFFF);
     },
     KELM_OPC_ALLOCATE_ANYCAST_SWID,
     "0001 00000002 00000000 | 020000000007 0001fffe 0000 0000 ffff 000000 80 000000000000000000000000"},
    {"anycast release",
     [](kelm_endpoint e, uint32_t o) {
         return ulk_kelm_delete_anycast_swid(e, &sys_7, 0xFFFFFFFF, o, 5);
     },
     KELM_OPC_DELETE_ANYCAST_SWID,
     "0001 00000002 00000001 | 020000000007 00010004 0000 0000 0005 000000 00 000000000000000000000000"},
    {"anycast release, swid ffff",
     [](kelm_endpoint e, uint32_t o) {
         return ulk_kelm_delete_anycast_swid(e, &sys_ff, 0, o, 0xFFFF);
     },
     KELM_OPC_DELETE_ANYCAST_SWID,
     "0001 00000002 00000001 | ffeeddccbbaa 0001fffe 0000 0000 ffff 000000 00 000000000000000000000000"},
    {"peers query, client type 2 sends swid + 0xffff",
     [](kelm_endpoint e, uint32_t o) { return ulk_kelm_query_client_remote_peers(e, 5, 7, 2, o); },
     KELM_OPC_CLIENT_REMOTE_QUERY,
     "0001 00000002 00000003 | 000000000000 00010004 0000 0000 0005 000000 00 000000000000000000000000"},
    {"peers query, client type 2 and swid ffff",
     [](kelm_endpoint e, uint32_t o) {
         return ulk_kelm_query_client_remote_peers(e, 0xFFFF, 7, 2, o);
     },
     KELM_OPC_CLIENT_REMOTE_QUERY,
     "0001 00000002 00000003 | 000000000000 0001fffe 0000 0000 ffff 000000 00 000000000000000000000000"},
    {"peers query, client type 3 sends the caller's key",
     [](kelm_endpoint e, uint32_t o) { return ulk_kelm_query_client_remote_peers(e, 5, 7, 3, o); },
     KELM_OPC_CLIENT_REMOTE_QUERY,
     "0001 00000003 00000003 | 000000000000 00000007 0000 0000 0005 000000 00 000000000000000000000000"},
    {"peers query, client type 0x102 is not 2",
     [](kelm_endpoint e, uint32_t o) {
         return ulk_kelm_query_client_remote_peers(e, 5, 0xA1B2C3D4, 0x102, o);
     },
     KELM_OPC_CLIENT_REMOTE_QUERY,
     "0001 00000102 00000003 | 000000000000 a1b2c3d4 0000 0000 0005 000000 00 000000000000000000000000"},
    {"nodes query",
     [](kelm_endpoint e, uint32_t o) { return ulk_kelm_query_client_remote_nodes(e, 9, o); },
     KELM_OPC_CLIENT_REMOTE_QUERY,
     "0001 00000009 00000002 | 000000000000 00000000 0000 0000 0000 000000 00 000000000000000000000000"},
    {"nodes query, client type ffffffff",
     [](kelm_endpoint e, uint32_t o) {
         return ulk_kelm_query_client_remote_nodes(e, 0xFFFFFFFF, o);
     },
     KELM_OPC_CLIENT_REMOTE_QUERY,
     "0001 ffffffff 00000002 | 000000000000 00000000 0000 0000 0000 000000 00 000000000000000000000000"},
    {"info for swid",
     [](kelm_endpoint e, uint32_t o) { return ulk_kelm_query_info_for_swid(e, 0x1234, o); },
     KELM_OPC_CLIENT_REMOTE_QUERY,
     "0001 00000003 00000005 | 000000000000 00000000 0000 0000 1234 000000 00 000000000000000000000000"},
};

// Turns a row's text into bytes. The bars mark off header and entry for the reader and are blanked
// before hex() gets the text.
bytes wire(const char *text) {
    std::string s(text);
    for (char &c : s) {
        if (c == '|') c = ' ';
    }
    return hex(s);
}

TEST_F(client_remote, requests_go_out_byte_for_byte) {
    for (const auto &c : requests) {
        SCOPED_TRACE(c.name);
        ulk_stub_reset();
        malloc_reset();
        EXPECT_EQ(c.call(ep, 0xC0FFEE01), 0);
        const bytes payload = wire(c.payload);
        // Checks the row itself first: a digit too many or too few in the table stops the test
        // here and is not taken for a wrong request.
        ASSERT_EQ(payload.size(), 42u);
        // The option 0xC0FFEE01 fills all four bytes, so a value cut to 8 or 16 bits on its way to
        // the send would show.
        expect_request(only_send(), c.opcode, payload, 0xC0FFEE01);
        EXPECT_EQ(malloc_sizes(), std::vector<size_t>{42});
        EXPECT_EQ(free_calls(), 1u) << "the payload block is released";
    }
}

TEST_F(client_remote, requests_hand_on_the_send_result) {
    for (const auto &c : requests) {
        // 1 is also what a failed malloc returns, so the result alone does not tell the two apart;
        // the one send and the one free below do.
        for (int send : {-5, -1, 1, 7}) {
            SCOPED_TRACE(std::string(c.name) + ", send " + std::to_string(send));
            ulk_stub_reset();
            malloc_reset();
            ulk_stub_set_next_send_result(send);
            EXPECT_EQ(c.call(ep, 3), send);
            EXPECT_EQ(ulk_stub_send_count(), 1u);
            // The block is freed after a send that failed too, not just after a good one.
            EXPECT_EQ(free_calls(), 1u);
        }
    }
}

TEST_F(client_remote, requests_send_nothing_without_memory) {
    for (const auto &c : requests) {
        SCOPED_TRACE(c.name);
        ulk_stub_reset();
        malloc_reset();
        // The first malloc fails. A failed call is counted as well, so a count of one below means
        // that the request did not try again.
        malloc_fail_call(1);
        EXPECT_EQ(c.call(ep, 0), 1);
        EXPECT_EQ(ulk_stub_send_count(), 0u);
        EXPECT_EQ(malloc_calls(), 1u);
    }
    // The block comes first: arguments that would be refused give 1 as well.
    malloc_reset();
    // Failing by size ties this to the 42-byte block: a request that asked for another size would
    // get its memory and return KELM_ERR_INVALID here.
    malloc_fail_size(42);
    EXPECT_EQ(ulk_kelm_allocate_anycast_swid(ep, &sys_7, 0, 0, 2, 0x7F, 0, 5), 1);
    EXPECT_EQ(ulk_stub_send_count(), 0u);
}

TEST_F(client_remote, anycast_allocation_refuses_flags_without_0x80_and_ranks_above_1) {
    const struct {
        uint16_t rank;
        uint8_t flags;
    } refused[] = {{0, 0x7F}, {1, 0x7F},      {0, 0x00},    {2, 0xFF},
                   {2, 0x80}, {0xFFFF, 0x80}, {0x100, 0x80}};
    for (const auto &c : refused) {
        SCOPED_TRACE(testing::Message() << "rank " << c.rank << " flags " << int{c.flags});
        malloc_reset();
        EXPECT_EQ(ulk_kelm_allocate_anycast_swid(ep, &sys_7, 0, 0, c.rank, c.flags, 0, 5),
                  KELM_ERR_INVALID);
        EXPECT_EQ(ulk_stub_send_count(), 0u);
        EXPECT_EQ(malloc_calls(), 1u);
        EXPECT_EQ(free_calls(), 1u) << "the block is released";
    }
}

// ---- the reply parser -------------------------------------------------------

TEST_F(client_remote, reply_is_checked_copied_and_logged) {
    for (const auto &c : replies()) {
        SCOPED_TRACE(c.name);
        malloc_reset();
        message msg(c.payload, KELM_OPC_CLIENT_REMOTE_QUERY);
        // The pointer starts as a marker value and not as null, so a parser that sets it to null
        // on a refusal is noticed too.
        kelm_client_remote_msg *out = sentinel<kelm_client_remote_msg>();
        // The helper gets the call as a lambda. Where it returns true the case ends here, and the
        // checks below do not run.
        if (reads_on_without_length(c.result, msg, [&] {
                return ulk_kelm_parse_resp_client_remote_info(0, c.expected_type, msg, &out);
            })) {
            continue;
        }
        debug_capture cap;
        EXPECT_EQ(ulk_kelm_parse_resp_client_remote_info(0xFFFFFFFF, c.expected_type, msg, &out),
                  c.result);
        // The whole list is compared, so a line too many or out of order fails just as a missing
        // one does.
        EXPECT_EQ(cap.lines(), c.lines);
        expect_handed_over(out, c.payload, c.block_size);
    }
}

TEST_F(client_remote, reply_lines_need_the_marker) {
    debug_quiet quiet;  // the marker absent, and no other program switches it on meanwhile
    // The log's size is taken before the call and compared after it, so lines already in the log
    // do not matter.
    const size_t before = debug_sandbox::log_size();
    message msg(hex("0001 00000002 00000004") + entry("0001", "0001", "0005"));
    kelm_client_remote_msg *out = nullptr;
    ASSERT_EQ(ulk_kelm_parse_resp_client_remote_info(0, 2, msg, &out), 0);
    ASSERT_NE(out, nullptr);
    // The block handed over is the caller's to free.
    std::free(out);
    EXPECT_EQ(debug_sandbox::log_size(), before);
}

// The marker is tested anew before the second line: removed right after
// the test for the first, only the first is written, and the block is
// handed over in any case.
TEST_F(client_remote, removing_the_marker_between_the_lines_stops_the_second) {
    const bytes payload = hex("0001 00000002 00000004") + entry("0001", "0001", "0005");
    message msg(payload);
    kelm_client_remote_msg *out = sentinel<kelm_client_remote_msg>();
    debug_capture cap;
    // Read after the capture is set up, so that marker tests made during the setup do not count
    // towards the two expected.
    const unsigned long checks = debug_sandbox::marker_checks();
    debug_sandbox::drop_marker_after_check(1);
    // The result is kept and the drop undone before the first check, so the setting does not reach
    // past this one call.
    const int32_t r = ulk_kelm_parse_resp_client_remote_info(0, 2, msg, &out);
    debug_sandbox::drop_marker_after_check(0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(debug_sandbox::marker_checks() - checks, 2u) << "one test per line";
    EXPECT_EQ(cap.lines(), std::vector<std::string>{"Received swid 5 num peers1 and rank1 "});
    expect_handed_over(out, payload);
}

// ---- the notification parser ----------------------------------------------

TEST_F(client_remote, notification_is_copied_whatever_its_type_and_operation) {
    // Unlike the reply parser, this one is given no expected type, so a row needs just the
    // payload, the result and the block's size.
    for (const auto &c : notifications()) {
        SCOPED_TRACE(c.name);
        malloc_reset();
        message msg(c.payload);
        kelm_client_remote_msg *out = sentinel<kelm_client_remote_msg>();
        if (reads_on_without_length(c.result, msg, [&] {
                return ulk_kelm_parse_client_remote_swid_notification(0, &out, msg);
            })) {
            continue;
        }
        debug_capture cap;
        EXPECT_EQ(ulk_kelm_parse_client_remote_swid_notification(0, &out, msg), c.result);
        EXPECT_EQ(cap.lines(), std::vector<std::string>{}) << "the notification writes no line";
        expect_handed_over(out, c.payload, c.block_size);
    }
}

// ---- allocation failures and short payloads ---------------------------------

TEST_F(client_remote, parsers_hand_over_nothing_without_memory) {
    // Count 2 with two entries: 10 + 2 * 32 = 74 bytes, the size for which the by-size run makes
    // malloc fail.
    const bytes payload = hex("0002 00000002 00000000") + entry("0001", "0001", "0005") +
                          entry("0001", "0001", "0006");
    for (bool by_size : {false, true}) {
        SCOPED_TRACE(by_size ? "by size" : "first call");
        // Parser 0 is the reply's, parser 1 the notification's. Both get the same message, whose
        // type 2 is the one the reply parser is told to expect, so it gets as far as the
        // allocation.
        for (int parser = 0; parser < 2; ++parser) {
            malloc_reset();
            if (by_size) {
                malloc_fail_size(74);
            } else {
                malloc_fail_call(1);
            }
            message msg(payload);
            kelm_client_remote_msg *out = sentinel<kelm_client_remote_msg>();
            debug_capture cap;
            EXPECT_EQ(parser == 0 ? ulk_kelm_parse_resp_client_remote_info(0, 2, msg, &out)
                                  : ulk_kelm_parse_client_remote_swid_notification(0, &out, msg),
                      1);
            // On a failure the caller's pointer stays as it was; it is not cleared.
            EXPECT_EQ(out, sentinel<kelm_client_remote_msg>());
            EXPECT_EQ(malloc_sizes(), std::vector<size_t>{74});
            EXPECT_EQ(cap.lines(), std::vector<std::string>{}) << "no line on a failure";
        }
    }
}

// Every prefix of a well-formed record is refused, nothing allocated; the
// guarded message faults on any read past its end.
TEST_F(client_remote, every_shorter_payload_is_refused) {
    const bytes payload = hex("0002 00000002 00000000") + entry("0001", "0001", "0005") +
                          entry("0001", "0001", "0006");
    // Lengths 0 to 73. From 42 on the first entry is whole, yet the count says 2 and asks for 74,
    // so a check of the header or of one entry alone would let these through.
    for (size_t len = 0; len < payload.size(); ++len) {
        SCOPED_TRACE(len);
        malloc_reset();
        message msg(bytes(payload.begin(), payload.begin() + static_cast<long>(len)));
        kelm_client_remote_msg *out = sentinel<kelm_client_remote_msg>();
        EXPECT_EQ(ulk_kelm_parse_resp_client_remote_info(0, 2, msg, &out), KELM_ERR_INVALID);
        EXPECT_EQ(ulk_kelm_parse_client_remote_swid_notification(0, &out, msg), KELM_ERR_INVALID);
        // Both parsers were given the same pointer, so this one check covers the two.
        EXPECT_EQ(out, sentinel<kelm_client_remote_msg>());
        EXPECT_EQ(malloc_calls(), 0u);
    }
}

}  // namespace
