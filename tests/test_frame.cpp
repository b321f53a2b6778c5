// The entry points that do no work, the start of every parse, and the
// harness's own guarantees.
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <functional>

#include "debug_sandbox.h"
#include "harness.h"

using namespace kelm_test;

namespace {

class frame : public stub_test {};

TEST_F(frame, database_update_send_sends_nothing) {
    EXPECT_EQ(ulk_kelm_database_update_send(), 0);
    EXPECT_EQ(ulk_stub_send_count(), 0u);
}

TEST_F(frame, port_bringup_request_sets_exactly_one_byte) {
    for (uint8_t before : {0x00, 0x01, 0x7F, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(before));
        uint8_t bytes3[3] = {0xAA, before, 0xAA};
        EXPECT_EQ(ulk_kelm_port_bringup_request(0xFFFFFFFF, 0, &bytes3[1]), 0);
        EXPECT_EQ(bytes3[0], 0xAA);
        EXPECT_EQ(bytes3[1], 1);
        EXPECT_EQ(bytes3[2], 0xAA);
    }
    EXPECT_EQ(ulk_stub_send_count(), 0u);
}

// Every output a parser may write, filled with one byte value beforehand so
// that any store shows.
struct outputs {
    uint32_t context;
    uint16_t ftag16, status, swid, num_entries;
    uint32_t ftag32;
    uint8_t *entries;
    kelm_isis_local_swid isis;
    kelm_feature_cap cap;
    kelm_get_swid_msg *get_swid;
    kelm_swid_db_msg *swid_db;
    kelm_client_remote_msg *client_remote;
    kelm_es_remote_swid_msg *es_remote;
};

struct parser_case {
    const char *name;
    std::function<int32_t(const kelm_msg *, outputs &)> parse;
    bool clears_first = false;  // clears its output before it reads the message
    // What a message it refuses gives: the result, and what it stores then
    // (null: nothing), with the bytes it reads before it can tell (0: its
    // refusal is KELM_ERR_INVALID and other tables show its lengths).
    int32_t refused = KELM_ERR_INVALID;
    void (*refusal)(outputs &) = nullptr;
    size_t reads = 0;
};

// The forwarding-tag and local switch-ID reply parsers refuse a reply as a
// failure, with the values their callers test for one.
void allocate_ftag_refusal(outputs &o) {
    o.context = 0;
    o.ftag16 = 0;
    o.status = KELM_FTAG_STATUS_REFUSED;
}
void delete_ftag_refusal(outputs &o) {
    o.context = 0;
    o.ftag32 = 0;
    o.status = KELM_FTAG_STATUS_REFUSED;
}
void swid_refusal(outputs &o) { o.swid = 0; }
constexpr size_t ftag_reads = KELM_FTAG_STATUS_OFF + 2;
constexpr size_t isis_reads = KELM_LOCAL_SWID_FLAGS_OFF + 1;

const kelm_system_id any_system_id = {{0, 0, 0, 0, 0, 0}};

const parser_case every_parser[] = {
    {"allocate ftag response",
     [](const kelm_msg *m, outputs &o) {
         return ulk_kelm_parse_allocate_ftag_response(0, &o.context, &o.ftag16, &o.status, m);
     },
     false, -1, allocate_ftag_refusal, ftag_reads},
    {"delete ftag response",
     [](const kelm_msg *m, outputs &o) {
         return ulk_kelm_parse_delete_ftag_response(0, &o.context, &o.ftag32, &o.status, m);
     },
     false, -1, delete_ftag_refusal, ftag_reads},
    {"allocate swid response",
     [](const kelm_msg *m, outputs &o) {
         return ulk_kelm_parse_allocate_swid_response(0, &any_system_id, 0, m, &o.num_entries,
                                                      &o.entries);
     }},
    {"delete swid response",
     [](const kelm_msg *m, outputs &o) {
         return ulk_kelm_parse_delete_swid_response(0, &any_system_id, 0, m, &o.num_entries,
                                                    &o.entries);
     }},
    {"get my local swid",
     [](const kelm_msg *m, outputs &o) {
         return ulk_kelm_parse_get_my_local_swid_msg(0, nullptr, &o.swid, m);
     },
     false, -1, swid_refusal, KELM_LOCAL_SWID_LEN},
    {"get my local swid only",
     [](const kelm_msg *m, outputs &o) {
         return ulk_kelm_parse_get_my_local_swid_only_msg(0, &o.swid, m);
     },
     false, -1, swid_refusal, KELM_LOCAL_SWID_LEN},
    {"isis get my local swid",
     [](const kelm_msg *m, outputs &o) {
         return ulk_kelm_parse_isis_get_my_local_swid_msg(0, nullptr, &o.isis, m);
     },
     true, -1, nullptr, isis_reads},
    {"swid notification",
     [](const kelm_msg *m, outputs &o) { return ulk_kelm_parse_swid_notification(0, &o.swid, m); }},
    {"get swid",
     [](const kelm_msg *m, outputs &o) { return ulk_kelm_parse_get_swid_msg(0, &o.get_swid, m); }},
    {"swid system-id notification",
     [](const kelm_msg *m, outputs &o) {
         return ulk_kelm_parse_swid_system_id_notification(0, &o.swid_db, m);
     }},
    {"resp swid info",
     [](const kelm_msg *m, outputs &o) {
         return ulk_kelm_parse_resp_swid_info(0, 0, &o.swid_db, m);
     }},
    {"get swid database",
     [](const kelm_msg *m, outputs &o) {
         return ulk_kelm_parse_get_swid_database_req(0, &o.swid_db, m);
     }},
    {"resp client remote info",
     [](const kelm_msg *m, outputs &o) {
         return ulk_kelm_parse_resp_client_remote_info(0, 0, m, &o.client_remote);
     }},
    {"client remote notification",
     [](const kelm_msg *m, outputs &o) {
         return ulk_kelm_parse_client_remote_swid_notification(0, &o.client_remote, m);
     }},
    {"feature cap notification",
     [](const kelm_msg *m, outputs &o) {
         return ulk_kelm_parse_feature_cap_notification(0, &o.cap, m);
     }},
    {"es remote notification",
     [](const kelm_msg *m, outputs &o) {
         return ulk_kelm_parse_es_remote_swid_notification(0, &o.es_remote, m);
     }},
};

// The outputs as a refusal by c leaves them, from what they held before.
outputs refused_outputs(const parser_case &c, const outputs &before) {
    outputs after = before;
    if (c.clears_first) std::memset(&after.isis, 0, sizeof after.isis);
    if (c.refusal != nullptr) c.refusal(after);
    return after;
}

// A null payload is no payload, whatever length comes with it: refused
// before anything is read, allocated or logged, and with nothing written
// but the refusal's values (the IS-IS parser's block is cleared first,
// before the message is looked at).
TEST_F(frame, every_parser_refuses_a_null_payload_whatever_its_length) {
    debug_capture cap;  // the marker on: a parser that logs would show it
    for (const uint32_t len : {0u, 1u, 4096u}) {
        null_payload_message msg(len);
        for (const parser_case &c : every_parser) {
            SCOPED_TRACE(std::string(c.name) + ", length " + std::to_string(len));
            malloc_reset();
            outputs before, o;
            std::memset(&before, 0xA5, sizeof before);
            std::memcpy(&o, &before, sizeof o);
            EXPECT_EQ(c.parse(msg, o), c.refused);
            const outputs expected = refused_outputs(c, before);
            EXPECT_EQ(std::memcmp(&o, &expected, sizeof o), 0) << "nothing written but the refusal";
            EXPECT_EQ(malloc_calls(), 0u) << "nothing allocated";
        }
    }
    EXPECT_TRUE(cap.lines().empty()) << "nothing logged";
}

// The guarded message really faults one byte past its payload, so that the
// parsers' tests catch an over-read even without a sanitizer.
sigjmp_buf g_fault;
void on_fault(int) { siglongjmp(g_fault, 1); }

TEST(harness, guarded_message_faults_past_its_end) {
    message msg(hex("01 02 03"));
    const volatile uint8_t *p = ulk_payload_get(msg);
    ASSERT_EQ(msg.end() - ulk_payload_get(msg), 3);
    EXPECT_EQ(p[2], 3);
    struct sigaction sa {
    }, old_segv{}, old_bus{};
    sa.sa_handler = on_fault;
    sigaction(SIGSEGV, &sa, &old_segv);
    sigaction(SIGBUS, &sa, &old_bus);
    volatile bool faulted = false;
    if (sigsetjmp(g_fault, 1) == 0) {
        (void)p[3];
    } else {
        faulted = true;
    }
    sigaction(SIGSEGV, &old_segv, nullptr);
    sigaction(SIGBUS, &old_bus, nullptr);
    EXPECT_TRUE(faulted);
}

// An empty payload, whichever messaging library: where the length is
// offered, every parser refuses it, allocates and logs nothing and writes
// nothing but the refusal's values; where it is not, every parser reads
// its first field, past the end.
TEST_F(frame, every_parser_and_an_empty_payload) {
    debug_capture cap;
    message msg({});
    for (const parser_case &c : every_parser) {
        SCOPED_TRACE(c.name);
        outputs before, o;
        std::memset(&before, 0xA5, sizeof before);
        std::memcpy(&o, &before, sizeof o);
        if (!payload_length_offered()) {
            EXPECT_TRUE(reads_on_without_length(msg, [&] { return c.parse(msg, o); }))
                << "reads its layout past the end";
            continue;
        }
        malloc_reset();
        EXPECT_EQ(c.parse(msg, o), c.refused);
        const outputs expected = refused_outputs(c, before);
        EXPECT_EQ(std::memcmp(&o, &expected, sizeof o), 0) << "nothing written but the refusal";
        EXPECT_EQ(malloc_calls(), 0u) << "nothing allocated";
    }
    EXPECT_TRUE(cap.lines().empty()) << "nothing logged";
}

// The forwarding-tag and local switch-ID reply parsers, whose callers read
// a failure from -1, the status or the switch ID 0, at every length short
// of what they read.  With the length call each refuses the reply as a
// failure, -1 with the refusal's values, whatever the bytes it has: a
// refusal that kept the old outputs, or returned KELM_ERR_INVALID, would
// read as success.  Without it each reads on past the end (the messaging
// service must deliver whole messages there).
TEST_F(frame, every_parser_failing_with_minus_one_refuses_a_short_reply_as_a_failure) {
    const bytes whole = hex("00000007 0000002a 0000 00 01 ffff");  // status 0, swid 0x002a, flag 01
    size_t checked = 0;
    for (const parser_case &c : every_parser) {
        if (c.reads == 0) continue;
        ASSERT_EQ(c.refused, -1) << c.name;
        ASSERT_LE(c.reads, whole.size());
        ++checked;
        for (size_t len = 0; len < c.reads; ++len) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(len) + " bytes");
            message msg(bytes(whole.begin(), whole.begin() + static_cast<long>(len)));
            for (const uint8_t fill_byte : {uint8_t{0x00}, uint8_t{0xA5}}) {
                outputs before, o;
                std::memset(&before, fill_byte, sizeof before);
                std::memcpy(&o, &before, sizeof o);
                if (!payload_length_offered()) {
                    EXPECT_TRUE(reads_on_without_length(msg, [&] { return c.parse(msg, o); }))
                        << "reads its layout past the end";
                    continue;
                }
                EXPECT_EQ(c.parse(msg, o), -1);
                const outputs expected = refused_outputs(c, before);
                EXPECT_EQ(std::memcmp(&o, &expected, sizeof o), 0) << "the refusal's values";
            }
        }
        // The whole reply is read, not refused.
        message msg(bytes(whole.begin(), whole.begin() + static_cast<long>(c.reads)));
        outputs o{};
        EXPECT_EQ(c.parse(msg, o), 0) << c.name;
    }
    EXPECT_EQ(checked, 5u) << "two forwarding-tag and three local switch-ID reply parsers";
}

}  // namespace
