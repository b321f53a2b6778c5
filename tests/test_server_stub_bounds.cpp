// The server stand-in at the edges of what its header promises: the
// largest pools and lists it accepts and the first it refuses, requests one
// byte too short, and what its calls write into a caller's buffer.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "debug_sandbox.h"
#include "harness.h"
#include "stub/kelm_server_stub.h"

namespace {

using kelm_test::bytes;

const kelm_system_id sid_a = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02}};

struct msg_deleter {
    void operator()(ulk_msg *m) const { ulk_stub_msg_free(m); }
};
using received = std::unique_ptr<ulk_msg, msg_deleter>;

class server_bounds : public kelm_test::stub_test {
protected:
    void SetUp() override {
        stub_test::SetUp();
        server = kelm_stub_server_start();
        ASSERT_NE(server, nullptr);
    }
    void TearDown() override {
        kelm_stub_server_stop(server);
        stub_test::TearDown();
    }

    received next() { return received(ulk_stub_receive(ep)); }

    // The switch IDs (and statuses) that one allocation request of n
    // entries "any switch ID" is answered with.
    std::vector<std::pair<int, int>> allocate_any(uint16_t n) {
        const bytes entries(size_t{n} * KELM_SWID_LIST_ENTRY_LEN, 0);
        EXPECT_EQ(ulk_kelm_allocate_swid(ep, &sid_a, 1, 0, 0, 0, n, entries.data()), 0);
        received r = next();
        if (r == nullptr) return {{-1, -1}};
        std::vector<std::pair<int, int>> out;
        const uint8_t *p = ulk_payload_get(r.get()) + KELM_SWID_LIST_HEADER_LEN;
        for (uint16_t i = 0; i < n; ++i, p += KELM_SWID_LIST_ENTRY_LEN) {
            out.emplace_back(kelm_read_be16(p), kelm_read_be16(p + 2));
        }
        return out;
    }

    kelm_stub_server *server = nullptr;
};

// ---- Building and delivering ------------------------------------------------------

TEST_F(server_bounds, delivered_bytes_arrive_as_a_message_of_exactly_their_length) {
    const bytes payload = kelm_test::hex("01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11");
    for (size_t len : {size_t{0}, size_t{1}, payload.size()}) {
        SCOPED_TRACE(len);
        ASSERT_EQ(kelm_stub_deliver_bytes(ep, 0x1234, payload.data(), len), 0);
        received r = next();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(ulk_opc_get(r.get()), 0x1234u);
        ASSERT_EQ(ulk_payload_len_get(r.get()), len);
        EXPECT_EQ(kelm_test::to_hex(ulk_payload_get(r.get()), len),
                  kelm_test::to_hex(payload.data(), len));
        EXPECT_EQ(next(), nullptr) << "one message per call";
    }
}

// ---- Forwarding-tag pools ------------------------------------------------------------

TEST_F(server_bounds, pool_holds_at_most_1048576_tags_and_hands_out_its_last_one) {
    struct pool_case {
        const char *name;
        uint32_t first, last;
        int expected;
    };
    const pool_case cases[] = {
        {"one tag", 5, 5, 0},
        {"1,048,576 tags", 0, 0xFFFFF, 0},
        {"1,048,577 tags", 0, 0x100000, -1},
        {"1,048,576 tags at the top", 0xFFF00000u, 0xFFFFFFFFu, 0},
        {"every tag", 0, 0xFFFFFFFFu, -1},
        {"first above last", 6, 5, -1},
    };
    for (const pool_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kelm_stub_server_add_ftag_pool(server, 1, c.first, c.last), c.expected);
    }
    // The pool in force is the last accepted one: 0xFFF00000 to 0xFFFFFFFF.
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 1, 0xFFFFFFFFu), 0);
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 1, 0xFFEFFFFFu), 0) << "below the pool";

    // A pool of two at the top of the tag space: both handed out, the
    // requested last one first, then none.
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 2, 0xFFFFFFFEu, 0xFFFFFFFFu), 0);
    struct step {
        uint32_t asked, expected_ftag;
        uint16_t expected_status;
    };
    const step steps[] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, KELM_STUB_STATUS_OK},
        {0xFFFFFFFFu, 0xFFFFFFFEu, KELM_STUB_STATUS_OK},
        {0xFFFFFFFFu, 0xFFFFFFFFu, KELM_STUB_STATUS_EXHAUSTED},
    };
    for (const step &s : steps) {
        ASSERT_EQ(ulk_kelm_allocate_ftag(ep, 2, s.asked, 0), 0);
        received r = next();
        ASSERT_NE(r, nullptr);
        const uint8_t *p = ulk_payload_get(r.get());
        EXPECT_EQ(kelm_read_be32(p + KELM_FTAG_FTAG_OFF), s.expected_ftag) << "the whole tag";
        EXPECT_EQ(kelm_read_be16(p + KELM_FTAG_STATUS_OFF), s.expected_status);
    }
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 2, 0xFFFFFFFEu), 1);
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 2, 0xFFFFFFFFu), 1);
}

// ---- Switch IDs ------------------------------------------------------------------

TEST_F(server_bounds, refused_switch_id_range_leaves_the_range_in_force) {
    ASSERT_EQ(kelm_stub_server_set_swid_range(server, 5, 6), 0);
    struct range_case {
        uint16_t first, last;
        int expected;
    };
    const range_case refused[] = {{0, 0, -1}, {0, 6, -1}, {7, 6, -1}, {0xFFFF, 1, -1}};
    for (const range_case &c : refused) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        EXPECT_EQ(kelm_stub_server_set_swid_range(server, c.first, c.last), c.expected);
    }
    EXPECT_EQ(allocate_any(3), (std::vector<std::pair<int, int>>{
                                   {5, 0}, {6, 0}, {0, KELM_STUB_STATUS_EXHAUSTED}}));

    // One-ID ranges, the lowest and the highest.
    const range_case single[] = {{1, 1, 0}, {0xFFFF, 0xFFFF, 0}};
    for (const range_case &c : single) {
        SCOPED_TRACE(c.first);
        ASSERT_EQ(kelm_stub_server_set_swid_range(server, c.first, c.last), c.expected);
        EXPECT_EQ(allocate_any(2), (std::vector<std::pair<int, int>>{
                                       {c.first, 0}, {0, KELM_STUB_STATUS_EXHAUSTED}}));
    }
}

TEST_F(server_bounds, swid_owner_writes_the_six_bytes_of_the_system_id_only) {
    ASSERT_EQ(kelm_stub_server_bind_swid(server, sid_a.id, 9), 0);
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(kelm_stub_server_swid_owner(server, 9, out), 1);
    EXPECT_EQ(kelm_test::to_hex(out, sizeof out), "00 1b 54 c2 01 02 ee ee");
    EXPECT_EQ(kelm_stub_server_swid_owner(server, 9, nullptr), 1) << "bound, system ID not asked";

    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(kelm_stub_server_swid_owner(server, 10, out), 0);
    EXPECT_EQ(kelm_test::to_hex(out, sizeof out), "ee ee ee ee ee ee ee ee") << "unbound";
}

// ---- Client-remote records ------------------------------------------------------------

TEST_F(server_bounds, a_query_holds_at_most_65535_peers_or_nodes_of_a_kind) {
    kelm_test::debug_quiet quiet;  // no debug line per entry
    kelm_stub_client_remote_entry e{};
    for (uint32_t i = 0; i < 0xFFFF; ++i) {
        e.swid = static_cast<uint16_t>(i);
        ASSERT_EQ(kelm_stub_server_add_node(server, 9, &e), 0) << i;
        ASSERT_EQ(kelm_stub_server_add_peer(server, 3, 7, &e), 0) << i;
    }
    EXPECT_EQ(kelm_stub_server_add_node(server, 9, &e), -1) << "the 65,536th node";
    EXPECT_EQ(kelm_stub_server_add_peer(server, 3, 7, &e), -1) << "the 65,536th peer";
    EXPECT_EQ(kelm_stub_server_add_node(server, 8, &e), 0) << "another client type";
    EXPECT_EQ(kelm_stub_server_add_peer(server, 3, 8, &e), 0) << "another key";
    EXPECT_EQ(kelm_stub_server_add_peer(server, 4, 7, &e), 0) << "another client type";
    EXPECT_EQ(kelm_stub_server_peer_count(server, 3, 7), 0xFFFFu);

    struct query_case {
        uint32_t client_type;
        std::function<int32_t()> send;
    };
    const query_case queries[] = {
        {9, [&] { return ulk_kelm_query_client_remote_nodes(ep, 9, 0); }},
        {3, [&] { return ulk_kelm_query_client_remote_peers(ep, 1, 7, 3, 0); }},
    };
    for (const query_case &q : queries) {
        SCOPED_TRACE(q.client_type);
        ASSERT_EQ(q.send(), 0);
        received r = next();
        ASSERT_NE(r, nullptr);
        kelm_client_remote_msg *reply = nullptr;
        ASSERT_EQ(ulk_kelm_parse_resp_client_remote_info(0, q.client_type, r.get(), &reply), 0);
        ASSERT_EQ(kelm_client_remote_msg_num_swids(reply), 0xFFFF);
        EXPECT_EQ(kelm_client_remote_msg_swid(reply, 0xFFFE), 0xFFFE) << "in the order added";
        std::free(reply);
    }
}

// ---- Requests too short for their layout ----------------------------------------------

TEST_F(server_bounds, a_request_one_byte_short_of_what_the_server_reads_is_logged_not_answered) {
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 1, 0, 9), 0);
    const uint8_t entry[KELM_SWID_LIST_ENTRY_LEN] = {};
    const uint8_t lookup[KELM_GET_SWID_HEADER_LEN] = {};
    struct short_case {
        const char *name;
        std::function<int32_t()> send;  // the library's request, whole
        uint32_t reads;                 // the bytes the stand-in reads of it
    };
    const std::vector<short_case> cases = {
        {"ftag allocation", [&] { return ulk_kelm_allocate_ftag(ep, 1, 0, 0); }, KELM_FTAG_LEN},
        {"ftag release", [&] { return ulk_kelm_delete_ftag(ep, 1, 0, 0, 0); }, KELM_FTAG_LEN},
        {"switch-ID allocation",
         [&] { return ulk_kelm_allocate_swid(ep, &sid_a, 1, 0, 0, 0, 1, entry); },
         KELM_SWID_LIST_HEADER_LEN + KELM_SWID_LIST_ENTRY_LEN},
        {"switch-ID release", [&] { return ulk_kelm_delete_swid(ep, &sid_a, 1, 0, 1, entry); },
         KELM_SWID_LIST_HEADER_LEN + KELM_SWID_LIST_ENTRY_LEN},
        {"local switch ID", [&] { return ulk_kelm_get_my_local_swid_msg(ep, &sid_a, nullptr, 0); },
         KELM_LOCAL_SWID_LEN},
        {"local switch ID only", [&] { return ulk_kelm_get_my_local_swid_only_msg(ep, 0); },
         KELM_LOCAL_SWID_LEN},
        {"lookup", [&] { return ulk_kelm_get_swid(ep, lookup, 0); }, KELM_GET_SWID_HEADER_LEN},
        {"database", [&] { return ulk_kelm_get_swid_database(ep, 0); }, KELM_SWID_DB_HEADER_LEN},
        {"anycast allocation",
         [&] { return ulk_kelm_allocate_anycast_swid(ep, &sid_a, 0, 0, 0, 0x80, 0, 5); },
         KELM_CLIENT_REMOTE_HEADER_LEN + KELM_CLIENT_REMOTE_ENTRY_LEN},
        {"anycast release", [&] { return ulk_kelm_delete_anycast_swid(ep, &sid_a, 0, 0, 5); },
         KELM_CLIENT_REMOTE_HEADER_LEN + KELM_CLIENT_REMOTE_ENTRY_LEN},
        {"client-remote query", [&] { return ulk_kelm_query_client_remote_nodes(ep, 9, 0); },
         KELM_CLIENT_REMOTE_HEADER_LEN + KELM_CLIENT_REMOTE_ENTRY_LEN},
    };
    const uint8_t addr[KELM_SERVER_ADDR_LEN] = KELM_SERVER_ADDR;
    for (const short_case &c : cases) {
        SCOPED_TRACE(c.name);
        kelm_stub_server_log_clear(server);
        ASSERT_EQ(c.send(), 0);
        received whole = next();
        ASSERT_NE(whole, nullptr) << "the library's own request is answered";
        const kelm_stub_log_entry *sent = kelm_stub_server_log_get(server, 0);
        ASSERT_NE(sent, nullptr);
        ASSERT_GE(sent->request_len, c.reads);
        const bytes request(sent->request, sent->request + sent->request_len);
        const uint32_t opcode = sent->opcode;

        for (uint32_t len : {c.reads, c.reads - 1}) {
            SCOPED_TRACE(len);
            const size_t before = kelm_stub_server_log_count(server);
            ASSERT_EQ(ulk_send(ep, addr, opcode, request.data(), len, 0, 0, 0), 0);
            received r = next();
            ASSERT_EQ(kelm_stub_server_log_count(server), before + 1);
            const kelm_stub_log_entry *log = kelm_stub_server_log_get(server, before);
            if (len == c.reads) {
                EXPECT_NE(r, nullptr) << "all that is read: answered";
                EXPECT_EQ(log->fault, KELM_STUB_FAULT_NONE);
            } else {
                EXPECT_EQ(r, nullptr) << "one byte short: answered";
                EXPECT_EQ(log->fault, KELM_STUB_FAULT_MALFORMED_REQUEST);
                EXPECT_EQ(log->reply, nullptr);
                EXPECT_EQ(log->request_len, len);
            }
        }
    }
}

}  // namespace
