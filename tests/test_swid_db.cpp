// Switch-ID lookup and database: the two requests, the four parsers and
// their debug lines.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cases/swid_db.h"
#include "debug_sandbox.h"
#include "harness.h"

using namespace kelm_test;
using namespace kelm_test::swid_db_cases;

namespace {

class swid_db : public stub_test {};

// Calls parse with a T* that starts as *out and ends up in it.
template <class T, class F>
int32_t typed(void **out, F parse) {
    // A void ** may not be passed as a T **, so the parser works on a typed local. It starts with
    // the caller's value, so a parser that leaves it alone also leaves the sentinel in place.
    T *p = static_cast<T *>(*out);
    const int32_t r = parse(&p);
    *out = p;
    return r;
}

// ---- requests ----------------------------------------------------------

TEST_F(swid_db, get_swid_sends_the_callers_bytes_where_they_lie) {
    // In read-only storage: a write into them would fault.
    static const uint8_t request[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // The send's result must come back unchanged whether it is zero, positive or negative; a
    // wrapper that folded 7 into 1 or -5 into -1 would fail here.
    for (int send : {0, 1, 7, -1, -5}) {
        SCOPED_TRACE(send);
        // Reset first, then set the result: only_send() expects a single record per round, and the
        // result has to be in place when the request is made.
        ulk_stub_reset();
        ulk_stub_set_next_send_result(send);
        EXPECT_EQ(ulk_kelm_get_swid(ep, request, 0xA5A5A5A5), send);
        const ulk_stub_send_record &rec = only_send();
        // Comparing addresses shows that the caller's buffer itself was passed on; the byte
        // comparison below would pass for a copy as well.
        EXPECT_EQ(rec.payload_ptr, static_cast<const void *>(request));
        expect_request(rec, KELM_OPC_GET_SWID, hex("01 02 03 04 05 06 07 08"), 0xA5A5A5A5);
    }
    EXPECT_EQ(malloc_calls(), 0u);
}

TEST_F(swid_db, get_swid_database_sends_four_zero_bytes) {
    for (int send : {0, 1, 7, -1, -5}) {
        SCOPED_TRACE(send);
        ulk_stub_reset();
        ulk_stub_set_next_send_result(send);
        EXPECT_EQ(ulk_kelm_get_swid_database(ep, 0x11223344), send);
        expect_request(only_send(), KELM_OPC_GET_SWID_DATABASE, hex("00000000"), 0x11223344);
    }
    EXPECT_EQ(malloc_calls(), 0u);
}

// ---- get-swid message ----------------------------------------------------

TEST_F(swid_db, get_swid_msg_copies_the_system_id_and_switch_ids) {
    for (const auto &c : get_swid_msgs()) {
        SCOPED_TRACE(c.name);
        malloc_reset();
        message msg(c.payload, 0x999);  // the opcode is never consulted
        kelm_get_swid_msg *out = sentinel<kelm_get_swid_msg>();
        // A true return settles the case, and the ordinary expectations are skipped. The parse is
        // passed as a callable so that the helper decides how to run it.
        if (reads_on_without_length(c.result, msg,
                                    [&] { return ulk_kelm_parse_get_swid_msg(0, &out, msg); })) {
            continue;
        }
        // The first argument has all its bits set here, while the other parser calls in these
        // tests pass 0: it must not influence the result.
        EXPECT_EQ(ulk_kelm_parse_get_swid_msg(0xFFFFFFFF, &out, msg), c.result);
        expect_handed_over(out, c.block);
    }
}

// ---- the three kelm_swid_db_msg parsers ------------------------------------

using db_parser = std::function<int32_t(kelm_swid_db_msg **, const kelm_msg *)>;

const struct {
    const char *name;
    db_parser parse;
} db_copy_parsers[] = {
    {"notification",
     [](kelm_swid_db_msg **out, const kelm_msg *m) {
         return ulk_kelm_parse_swid_system_id_notification(0, out, m);
     }},
    {"database", [](kelm_swid_db_msg **out,
                    const kelm_msg *m) { return ulk_kelm_parse_get_swid_database_req(0, out, m); }},
};

TEST_F(swid_db, notification_and_database_copy_the_entries) {
    for (const auto &p : db_copy_parsers) {
        for (const auto &c : db_msgs()) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.name);
            malloc_reset();
            message msg(c.payload, KELM_OPC_GET_SWID_DATABASE);
            kelm_swid_db_msg *out = sentinel<kelm_swid_db_msg>();
            if (reads_on_without_length(c.result, msg, [&] { return p.parse(&out, msg); }))
                continue;
            EXPECT_EQ(p.parse(&out, msg), c.result);
            expect_handed_over(out, c.block);
        }
    }
}

TEST_F(swid_db, resp_swid_info_tests_count_then_state_then_switch_id) {
    for (const auto &c : info_replies()) {
        SCOPED_TRACE(c.name);
        malloc_reset();
        message msg(c.payload);
        kelm_swid_db_msg *out = sentinel<kelm_swid_db_msg>();
        // The expected result depends on whether the parser can learn the payload's length. If it
        // can, c.result holds; if not, the case's separate result applies, unless that is
        // as_with_length, which means both are the same.
        const int32_t result = payload_length_offered() || c.result_without_length == as_with_length
                                   ? c.result
                                   : c.result_without_length;
        if (reads_on_without_length(result, msg, [&] {
                return ulk_kelm_parse_resp_swid_info(0, c.expected_swid, &out, msg);
            })) {
            continue;
        }
        debug_capture cap;
        EXPECT_EQ(ulk_kelm_parse_resp_swid_info(0, c.expected_swid, &out, msg), result);
        if (c.block_size == 0) {
            EXPECT_EQ(cap.lines(), std::vector<std::string>{}) << "no line on a failure";
        } else {
            // Byte 3 is the lowest of the four count bytes, most significant first: 00 00 00 01
            // gives "Num Switch-ids sent 1". This is enough only while a case's count stays below
            // 256.
            const std::string count = std::to_string(c.payload.at(3));
            EXPECT_EQ(cap.lines(), std::vector<std::string>{"Num Switch-ids sent " + count});
        }
        expect_handed_over(out, c.payload, c.block_size);
    }
}

// ---- debug lines of the database message -------------------------------

TEST_F(swid_db, database_logs_its_count_and_every_entry) {
    // The entries differ in state, 0 and 2, yet the expected lines show only switch ID and system
    // ID. The switch ID ffff must print as 65535, so it is treated as unsigned.
    const bytes payload =
        hex("00000002") + entry(id_a, "0001", "00000000") + entry(id_b, "ffff", "00000002");
    message msg(payload);
    kelm_swid_db_msg *out = sentinel<kelm_swid_db_msg>();
    std::vector<std::string> lines;
    {
        debug_capture cap;
        ASSERT_EQ(ulk_kelm_parse_get_swid_database_req(0, &out, msg), 0);
        lines = cap.lines();
    }
    // The system-ID text ends in a blank, so each entry line has one before
    // its line end.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Num Switch-ids sent 2",
                         "swids[0] swid = 1 system_id = 001b.54c2.0102 ",
                         "swids[1] swid = 65535 system_id = 0000.0000.0000 ",
                     }));
    expect_handed_over(out, payload);
}

TEST_F(swid_db, nothing_is_logged_without_the_marker) {
    debug_quiet quiet;  // the marker absent, and no other program switches it on meanwhile
    const size_t before = debug_sandbox::log_size();
    const bytes db = hex("00000001") + entry(id_a, "0001", "00000000");
    message msg(db);
    kelm_swid_db_msg *out = nullptr;
    ASSERT_EQ(ulk_kelm_parse_get_swid_database_req(0, &out, msg), 0);
    ASSERT_NE(out, nullptr);
    std::free(out);
    // Back to null, so that the check after the second parse proves that this parser set the
    // pointer, not that the freed address was left over.
    out = nullptr;
    message info(hex("00000001") + entry(id_a, "0001", "00000000"));
    ASSERT_EQ(ulk_kelm_parse_resp_swid_info(0, 1, &out, info), 0);
    ASSERT_NE(out, nullptr);
    std::free(out);
    EXPECT_EQ(debug_sandbox::log_size(), before);
}

TEST_F(swid_db, empty_database_and_notification_log_nothing) {
    message msg(hex("00000000"));
    debug_capture cap;
    kelm_swid_db_msg *out = sentinel<kelm_swid_db_msg>();
    // Success does not imply a block: with a count of 0 both parsers return 0, allocate nothing
    // and leave the pointer as it was.
    EXPECT_EQ(ulk_kelm_parse_get_swid_database_req(0, &out, msg), 0);
    EXPECT_EQ(ulk_kelm_parse_swid_system_id_notification(0, &out, msg), 0);
    EXPECT_EQ(out, sentinel<kelm_swid_db_msg>());
    EXPECT_EQ(cap.lines(), std::vector<std::string>{});
    EXPECT_EQ(malloc_calls(), 0u);
}

TEST_F(swid_db, notification_writes_no_line) {
    // The database parser would log two lines for this same payload, the count and one entry; the
    // notification parser copies it silently.
    message msg(hex("00000001") + entry(id_a, "0001", "00000000"));
    debug_capture cap;
    kelm_swid_db_msg *out = nullptr;
    ASSERT_EQ(ulk_kelm_parse_swid_system_id_notification(0, &out, msg), 0);
    ASSERT_NE(out, nullptr);
    std::free(out);
    EXPECT_EQ(cap.lines(), std::vector<std::string>{});
}

// The marker is tested anew before every line: removed right after the
// test for line `after`, that line is written and the ones that follow are
// not (though each is still tested), and the block is handed over in any
// case.
TEST_F(swid_db, removing_the_marker_between_lines_stops_the_lines_that_follow) {
    const bytes payload = hex("00000003") + entry(id_a, "0001", "00000000") +
                          entry(id_b, "0002", "00000000") + entry(id_c, "0003", "00000000");
    const std::vector<std::string> all = {
        "Num Switch-ids sent 3",
        "swids[0] swid = 1 system_id = 001b.54c2.0102 ",
        "swids[1] swid = 2 system_id = 0000.0000.0000 ",
        "swids[2] swid = 3 system_id = ffee.ddcc.bbaa ",
    };
    for (size_t after = 1; after <= all.size(); ++after) {
        SCOPED_TRACE(after);
        malloc_reset();
        message msg(payload);
        kelm_swid_db_msg *out = sentinel<kelm_swid_db_msg>();
        debug_capture cap;
        const unsigned long checks = debug_sandbox::marker_checks();
        debug_sandbox::drop_marker_after_check(after);
        const int32_t r = ulk_kelm_parse_get_swid_database_req(0, &out, msg);
        debug_sandbox::drop_marker_after_check(0);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(debug_sandbox::marker_checks() - checks, all.size()) << "one test per line";
        EXPECT_EQ(cap.lines(),
                  std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(after)));
        expect_handed_over(out, payload);
    }
}

// ---- allocation failures ------------------------------------------------

TEST_F(swid_db, allocation_failure_hands_over_nothing_and_logs_nothing) {
    const bytes get_swid = hex("001b54c20102 0002 0001 0002");
    const bytes db =
        hex("00000002") + entry(id_a, "0005", "00000000") + entry(id_b, "0006", "00000000");
    const struct {
        const char *name;
        bytes payload;
        size_t size;
        std::function<int32_t(void **, const kelm_msg *)> parse;
    } cases[] = {
        {"get-swid", get_swid, 12,
         [](void **out, const kelm_msg *m) {
             return typed<kelm_get_swid_msg>(
                 out, [m](kelm_get_swid_msg **t) { return ulk_kelm_parse_get_swid_msg(0, t, m); });
         }},
        {"notification", db, 52,
         [](void **out, const kelm_msg *m) {
             return typed<kelm_swid_db_msg>(out, [m](kelm_swid_db_msg **t) {
                 return ulk_kelm_parse_swid_system_id_notification(0, t, m);
             });
         }},
        {"info", db, 52,
         [](void **out, const kelm_msg *m) {
             return typed<kelm_swid_db_msg>(out, [m](kelm_swid_db_msg **t) {
                 return ulk_kelm_parse_resp_swid_info(0, 5, t, m);
             });
         }},
        {"database", db, 52,
         [](void **out, const kelm_msg *m) {
             return typed<kelm_swid_db_msg>(out, [m](kelm_swid_db_msg **t) {
                 return ulk_kelm_parse_get_swid_database_req(0, t, m);
             });
         }},
    };
    for (const auto &c : cases) {
        for (bool by_size : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (by_size ? " (by size)" : " (first call)"));
            malloc_reset();
            if (by_size) {
                malloc_fail_size(c.size);
            } else {
                malloc_fail_call(1);
            }
            message msg(c.payload);
            void *out = sentinel<void>();
            debug_capture cap;
            EXPECT_EQ(c.parse(&out, msg), 1);
            EXPECT_EQ(out, sentinel<void>());
            EXPECT_EQ(malloc_sizes(), std::vector<size_t>{c.size});
            EXPECT_EQ(free_calls(), 0u);
            EXPECT_EQ(cap.lines(), std::vector<std::string>{});
        }
    }
}

// ---- short payloads -------------------------------------------------------

// Every prefix of a well-formed message is refused, nothing allocated; the
// guarded message faults on any read past its end.
TEST_F(swid_db, every_shorter_payload_is_refused) {
    const bytes get_swid = hex("001b54c20102 0002 0001 0002");
    const bytes db =
        hex("00000002") + entry(id_a, "0005", "00000001") + entry(id_b, "0006", "00000002");
    const bytes single = hex("00000001") + entry(id_a, "0005", "00000002");
    for (size_t len = 0; len < db.size(); ++len) {
        SCOPED_TRACE(len);
        malloc_reset();
        const bytes cut(db.begin(), db.begin() + static_cast<long>(len));
        message msg(cut);
        kelm_swid_db_msg *out = sentinel<kelm_swid_db_msg>();
        EXPECT_EQ(ulk_kelm_parse_swid_system_id_notification(0, &out, msg), KELM_ERR_INVALID);
        EXPECT_EQ(ulk_kelm_parse_get_swid_database_req(0, &out, msg), KELM_ERR_INVALID);
        EXPECT_EQ(ulk_kelm_parse_resp_swid_info(0, 5, &out, msg), KELM_ERR_INVALID);
        EXPECT_EQ(out, sentinel<kelm_swid_db_msg>());
        if (len < single.size()) {
            // A single entry in state 2: refused as short, not read as a state.
            message one(bytes(single.begin(), single.begin() + static_cast<long>(len)));
            EXPECT_EQ(ulk_kelm_parse_resp_swid_info(0, 5, &out, one), KELM_ERR_INVALID);
        }
        if (len < get_swid.size()) {
            message g(bytes(get_swid.begin(), get_swid.begin() + static_cast<long>(len)));
            kelm_get_swid_msg *gout = sentinel<kelm_get_swid_msg>();
            EXPECT_EQ(ulk_kelm_parse_get_swid_msg(0, &gout, g), KELM_ERR_INVALID);
            EXPECT_EQ(gout, sentinel<kelm_get_swid_msg>());
        }
        EXPECT_EQ(malloc_calls(), 0u);
    }
}

}  // namespace
