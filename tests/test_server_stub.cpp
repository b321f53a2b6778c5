// The server stand-in answering the library's requests from its state, and
// the controls that make its replies fail.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "debug_sandbox.h"
#include "harness.h"
#include "server_fixture.h"
#include "stub/kelm_server_stub.h"

namespace {

using kelm_test::bytes;

// The two IDs differ in their last byte alone, so a comparison that skips the end of the six bytes
// could not tell them apart.
const kelm_system_id sid_a = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02}};
const kelm_system_id sid_b = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03}};

using kelm_test::received;

// Both helpers send one request through the library, take the next message from the endpoint and
// decode it. They rely on an empty queue: a reply left untaken by an earlier step would be decoded
// in place of the expected one.
class server_test : public kelm_test::server_test {
protected:
    // The tag is held in 16 bits, as the allocation parser hands it out, so these answers suit
    // tags up to 0xFFFF. The test of the whole tag uses the release parser and 32 bits instead.
    struct ftag_answer {
        int32_t result;
        uint32_t context;
        uint16_t ftag;
        uint16_t status;
    };
    // Allocates or releases a tag and decodes the reply.
    ftag_answer ftag(bool allocate, uint32_t context, uint32_t tag) {
        // The starting values stand for a missing reply: -2 and 0xFFFF match nothing that the
        // tests expect, so a lost message cannot pass for an answer of zeros.
        ftag_answer a{-2, 0, 0, 0xFFFF};
        const int32_t sent = allocate ? ulk_kelm_allocate_ftag(ep, context, tag, 0)
                                      : ulk_kelm_delete_ftag(ep, context, tag, 0, 0);
        EXPECT_EQ(sent, 0);
        received r = next();
        if (r == nullptr) return a;
        // Both kinds of reply go through the allocation parser below, so the opcode is the one
        // check that tells a release reply from an allocation reply.
        EXPECT_EQ(ulk_opc_get(r.get()), allocate ? KELM_OPC_ALLOCATE_FTAG : KELM_OPC_DELETE_FTAG);
        a.result =
            ulk_kelm_parse_allocate_ftag_response(0, &a.context, &a.ftag, &a.status, r.get());
        return a;
    }

    // Sends a switch-ID list request with one entry per switch ID and
    // returns the reply's entries as (switch ID, status) pairs; -1 in the
    // first pair when the reply was refused by the parser or missing.
    std::vector<std::pair<int, int>> swid_list(bool allocate, const kelm_system_id &sid,
                                               uint32_t request_id,
                                               const std::vector<uint16_t> &swids) {
        // An entry takes 6 bytes: the switch ID in the first two, high byte first, and zeros in
        // the other four. 0x1234 becomes 12 34 00 00 00 00.
        bytes entries(6 * swids.size(), 0);
        for (size_t i = 0; i < swids.size(); ++i) {
            entries[6 * i] = static_cast<uint8_t>(swids[i] >> 8);
            entries[6 * i + 1] = static_cast<uint8_t>(swids[i]);
        }
        // The count is a 16-bit field, so a list may hold at most 65535 entries; 65536 would be
        // sent as 0.
        const auto n = static_cast<uint16_t>(swids.size());
        const int32_t sent =
            allocate ? ulk_kelm_allocate_swid(ep, &sid, request_id, 1, 2, 0, n, entries.data())
                     : ulk_kelm_delete_swid(ep, &sid, request_id, 0, n, entries.data());
        EXPECT_EQ(sent, 0);
        received r = next();
        if (r == nullptr) return {{-1, -1}};
        uint16_t got_n = 0;
        uint8_t *got = nullptr;
        const int32_t rc =
            ulk_kelm_parse_allocate_swid_response(0, &sid, request_id, r.get(), &got_n, &got);
        // The parser's code goes into the second half of the pair, so that a failed comparison
        // prints why the reply was refused. Nothing is freed on this path; the test of malformed
        // replies checks that a refused list leaves the pointer null.
        if (rc != 0) return {{-1, rc}};
        std::vector<std::pair<int, int>> out;
        // In a reply the second pair of bytes of each entry is its status, which the request left
        // at 0.
        for (uint32_t i = 0; i < got_n; ++i) {
            const uint8_t *e = kelm_swid_list_entry(got, i);
            out.emplace_back(kelm_read_be16(e), kelm_read_be16(e + 2));
        }
        // The entries are a block of their own that belongs to the caller, so it is freed once
        // they have been copied into pairs.
        std::free(got);
        return out;
    }
};

using server_stub = server_test;

// ---- Forwarding tags ------------------------------------------------------------

TEST_F(server_stub, ftag_pool_hands_out_requested_then_lowest_free_and_refuses_the_rest) {
    // Both ends belong to the pool, so context 7 has exactly three tags: 40, 41 and 42.
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 7, 40, 42), 0);
    // The steps share one pool and run in order. Each expected value depends on what the earlier
    // rows left held, so a row cannot be moved or removed alone.
    struct step {
        const char *name;
        bool allocate;
        uint32_t context, ftag;
        uint16_t expected_ftag, expected_status;
    };
    // Tag 0 is not in the pool and gets 40, then 42 is given as asked. Asking for 42 again gets
    // 41, the last one free, so the fourth request finds nothing and is answered with tag 0.
    // Releasing 41 makes it the only free tag, which the later allocation then receives. Refused
    // releases, and requests for an unknown context, are answered with the tag that was asked.
    const step steps[] = {
        {"outside the pool: the lowest", true, 7, 0, 40, KELM_STUB_STATUS_OK},
        {"the requested free tag", true, 7, 42, 42, KELM_STUB_STATUS_OK},
        {"requested but held: the lowest free", true, 7, 42, 41, KELM_STUB_STATUS_OK},
        {"pool exhausted", true, 7, 0, 0, KELM_STUB_STATUS_EXHAUSTED},
        {"release", false, 7, 41, 41, KELM_STUB_STATUS_OK},
        {"double release", false, 7, 41, 41, KELM_STUB_STATUS_NOT_ALLOCATED},
        {"never allocated", false, 7, 99, 99, KELM_STUB_STATUS_NOT_ALLOCATED},
        {"the released tag again", true, 7, 0, 41, KELM_STUB_STATUS_OK},
        {"unknown context, allocation", true, 8, 40, 40, KELM_STUB_STATUS_UNKNOWN_CONTEXT},
        {"unknown context, release", false, 8, 40, 40, KELM_STUB_STATUS_UNKNOWN_CONTEXT},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.name);
        const ftag_answer a = ftag(s.allocate, s.context, s.ftag);
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(a.context, s.context);
        EXPECT_EQ(a.ftag, s.expected_ftag);
        EXPECT_EQ(a.status, s.expected_status);
    }
    // After the last step 40 has been held since the first row and 41 since it was allocated
    // again.
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 7, 40), 1);
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 7, 41), 1);
    // The query keeps two negatives apart: 0 for a tag that is not held in a known context, -1 for
    // a context without a pool.
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 7, 99), 0);
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 8, 40), -1);
    // A range whose first tag lies above its last is refused.
    EXPECT_EQ(kelm_stub_server_add_ftag_pool(server, 9, 5, 4), -1);
}

// 0x10001 needs 17 bits. A reply that kept only the low 16 would give back 1, which the comparison
// at the end would catch.
TEST_F(server_stub, ftag_release_reply_carries_the_whole_tag) {
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 1, 0x10000, 0x10001), 0);
    ASSERT_EQ(ulk_kelm_allocate_ftag(ep, 1, 0x10001, 0), 0);
    // The allocation's reply has to be taken first, or the later call of next() would return it
    // instead of the release reply.
    received r = next();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(ulk_kelm_delete_ftag(ep, 1, 0x10001, 0, 0), 0);
    r = next();
    ASSERT_NE(r, nullptr);
    uint32_t context = 0, tag = 0;
    uint16_t status = 1;
    EXPECT_EQ(ulk_kelm_parse_delete_ftag_response(0, &context, &tag, &status, r.get()), 0);
    EXPECT_EQ(tag, 0x10001u);
}

// ---- Switch IDs -----------------------------------------------------------------

TEST_F(server_stub, swid_lists_bind_release_and_refuse) {
    // Only 10, 11 and 12 can be bound, few enough for the lists below to use them all up.
    ASSERT_EQ(kelm_stub_server_set_swid_range(server, 10, 12), 0);
    using list = std::vector<std::pair<int, int>>;
    const int ok = KELM_STUB_STATUS_OK;
    // Switch ID 0 in a request asks for any. Each such entry gets the lowest free ID, and the
    // second already sees the first one's binding.
    EXPECT_EQ(swid_list(true, sid_a, 1, {0, 0}), (list{{10, ok}, {11, ok}}));
    // An ID bound to another system is refused by name: the reply repeats the ID asked for, in the
    // order of the request.
    EXPECT_EQ(swid_list(true, sid_b, 2, {11, 10}),
              (list{{11, KELM_STUB_STATUS_TAKEN}, {10, KELM_STUB_STATUS_TAKEN}}));
    EXPECT_EQ(swid_list(true, sid_a, 3, {11}), (list{{11, ok}})) << "again: no change";
    // Entries are judged one by one, so a list can succeed in part. The first takes 12, the last
    // free ID, and the second gets ID 0 with the exhausted status.
    EXPECT_EQ(swid_list(true, sid_b, 4, {0, 0}), (list{{12, ok}, {0, KELM_STUB_STATUS_EXHAUSTED}}));
    // 13 lies outside the range and all three IDs are held by now, so the answer is ID 0 and
    // exhausted, not 13 and taken.
    EXPECT_EQ(swid_list(true, sid_b, 5, {13}), (list{{0, KELM_STUB_STATUS_EXHAUSTED}}));
    EXPECT_EQ(swid_list(false, sid_b, 6, {10}), (list{{10, KELM_STUB_STATUS_NOT_ALLOCATED}}))
        << "another's switch ID";
    // The owner can release 10, which sid_b could not do just before. The second release then
    // fails in the same way as one by a stranger.
    EXPECT_EQ(swid_list(false, sid_a, 7, {10}), (list{{10, ok}}));
    EXPECT_EQ(swid_list(false, sid_a, 8, {10}), (list{{10, KELM_STUB_STATUS_NOT_ALLOCATED}}))
        << "double release";
    EXPECT_EQ(swid_list(true, sid_b, 9, {0}), (list{{10, ok}})) << "released one handed out";
    // An empty request still gets a reply, with no entries. The helper would return a pair
    // starting with -1 if none had come.
    EXPECT_EQ(swid_list(true, sid_a, 10, {}), list{});

    uint8_t owner[6];
    // 10 went from sid_a to sid_b through the release, so the owner must be the second holder.
    ASSERT_EQ(kelm_stub_server_swid_owner(server, 10, owner), 1);
    EXPECT_EQ(std::memcmp(owner, sid_b.id, 6), 0);
    // For an ID that nobody holds the result is 0, and the owner's buffer may be null.
    EXPECT_EQ(kelm_stub_server_swid_owner(server, 13, nullptr), 0);
    // Held at the end are 10 and 12 by sid_b and 11 by sid_a.
    EXPECT_EQ(kelm_stub_server_swid_count(server), 3u);
}

TEST_F(server_stub, swid_list_reply_echoes_the_request_header) {
    // The first two bytes, 0, ask for any ID. The other four carry a pattern that must not come
    // back: the expected reply entry has the status and zeros in their place.
    const uint8_t entry[6] = {0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
    ASSERT_EQ(ulk_kelm_allocate_swid(ep, &sid_a, 0x01020304, 0x0506, 0x0708, 0, 1, entry), 0);
    received r = next();
    ASSERT_NE(r, nullptr);
    // The header takes 6 bytes of system ID, 4 of request ID, 2 and 2 for the two numbers passed
    // after it, 1 more byte and 2 of count, 17 in all. One entry of 6 makes 23.
    ASSERT_EQ(ulk_payload_len_get(r.get()), 23u);
    // No range has been set here, and the first ID handed out is 1.
    EXPECT_EQ(kelm_test::to_hex(ulk_payload_get(r.get()), 23),
              kelm_test::to_hex(kelm_test::hex("001b54c20102 01020304 0506 0708 00 0001"
                                               "0001 0000 0000")));
    ASSERT_EQ(ulk_kelm_delete_swid(ep, &sid_a, 9, 0, 1, entry), 0);
    r = next();
    ASSERT_NE(r, nullptr);
    // The release call takes no counterpart of 0x0506 and 0x0708, so those fields come back as 0.
    // Only the 17 header bytes are compared; the entry's own outcome is not part of this check.
    EXPECT_EQ(kelm_test::to_hex(ulk_payload_get(r.get()), 17),
              kelm_test::to_hex(kelm_test::hex("001b54c20102 00000009 0000 0000 00 0001")));
}

// 65535 is both the most that the 16-bit count can announce and the number of switch IDs from 1 to
// 0xFFFF, so a single list can bind them all.
TEST_F(server_stub, the_largest_switch_id_list_binds_and_releases_65535_entries) {
    kelm_test::debug_quiet quiet;  // no debug line per database entry
    const std::vector<uint16_t> any(65535, 0);
    const auto got = swid_list(true, sid_a, 1, any);
    ASSERT_EQ(got.size(), 65535u);
    for (size_t i = 0; i < got.size(); ++i) {
        // Entry i must hold ID i + 1 with status 0. The loop stops at the first mismatch, which
        // keeps a failure from printing tens of thousands of lines.
        ASSERT_EQ(got[i], (std::pair<int, int>(static_cast<int>(i + 1), 0))) << i;
    }
    EXPECT_EQ(kelm_stub_server_swid_count(server), 65535u);
    // Every ID is bound now, so one more request, from the other system, finds none left.
    EXPECT_EQ(swid_list(true, sid_b, 2, {0}),
              (std::vector<std::pair<int, int>>{{0, KELM_STUB_STATUS_EXHAUSTED}}));

    ASSERT_EQ(ulk_kelm_get_swid_database(ep, 0), 0);
    received r = next();
    ASSERT_NE(r, nullptr);
    kelm_swid_db_msg *db = nullptr;
    ASSERT_EQ(ulk_kelm_parse_get_swid_database_req(0, &db, r.get()), 0);
    ASSERT_EQ(kelm_swid_db_msg_num_swids(db), 65535u);
    // Entries count from 0, so the last one, at 65534, holds ID 65535.
    EXPECT_EQ(kelm_swid_db_msg_swid(db, 65534), 65535);
    std::free(db);

    // A release has to name its IDs, since 0 asks for any only in an allocation. Element i
    // therefore names i + 1.
    std::vector<uint16_t> all(65535);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint16_t>(i + 1);
    const auto released = swid_list(false, sid_a, 3, all);
    ASSERT_EQ(released.size(), 65535u);
    EXPECT_EQ(released.back(), (std::pair<int, int>(65535, 0)));
    EXPECT_EQ(kelm_stub_server_swid_count(server), 0u);
}

// ---- Local switch ID, lookup, database --------------------------------------------

TEST_F(server_stub, local_swid_is_zero_until_set_then_answered_by_every_variant) {
    uint16_t swid = 1;
    // Before a local switch ID is set the request is still answered, but the parser refuses that
    // answer with -1.
    ASSERT_EQ(ulk_kelm_get_my_local_swid_only_msg(ep, 0), 0);
    received r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ulk_kelm_parse_get_my_local_swid_only_msg(0, &swid, r.get()), -1);

    // The endpoint has to subscribe before the local ID is set, because the notification is sent
    // when the change is made.
    kelm_stub_server_subscribe(server, ep);
    // The last argument is the flag that the ISIS variant's reply hands back further down.
    kelm_stub_server_set_local(server, sid_b.id, 42, 1);
    r = next();
    ASSERT_NE(r, nullptr) << "no switch-ID notification";
    EXPECT_EQ(ulk_opc_get(r.get()), KELM_STUB_OPC_SWID_NOTIFICATION);
    EXPECT_EQ(ulk_kelm_parse_swid_notification(0, &swid, r.get()), 0);
    EXPECT_EQ(swid, 42);
    // From here on the queue should carry replies only, which the last check of this test relies
    // on.
    kelm_stub_server_unsubscribe(server, ep);

    // The request names sid_a although the local system is sid_b. The reply repeats the ID asked
    // about and still carries the local switch ID, 42.
    ASSERT_EQ(ulk_kelm_get_my_local_swid_msg(ep, &sid_a, nullptr, 0), 0);
    r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ulk_kelm_parse_get_my_local_swid_msg(0, nullptr, &swid, r.get()), 0);
    EXPECT_EQ(swid, 42);
    EXPECT_EQ(std::memcmp(ulk_payload_get(r.get()), sid_a.id, 6), 0) << "the asked system ID";
    ASSERT_EQ(ulk_kelm_isis_get_my_local_swid_msg(ep, &sid_a, 0, 0, 0), 0);
    r = next();
    kelm_isis_local_swid isis;
    // This variant's reply decodes into a structure that carries the flag along with the switch
    // ID, so the 1 given to the setter is checked here.
    ASSERT_EQ(ulk_kelm_parse_isis_get_my_local_swid_msg(0, nullptr, &isis, r.get()), 0);
    EXPECT_EQ(kelm_isis_local_swid_swid(&isis), 42);
    EXPECT_EQ(kelm_isis_local_swid_flag(&isis), 1);
    ASSERT_EQ(ulk_kelm_get_my_local_swid_only_msg(ep, 0), 0);
    r = next();
    EXPECT_EQ(ulk_kelm_parse_get_my_local_swid_only_msg(0, &swid, r.get()), 0);
    EXPECT_EQ(swid, 42);
    EXPECT_EQ(std::memcmp(ulk_payload_get(r.get()), sid_b.id, 6), 0) << "the local system ID";
    EXPECT_EQ(next(), nullptr) << "an unsubscribed endpoint got a notification";
}

TEST_F(server_stub, lookup_and_database_answer_from_the_bindings) {
    // The bindings are made in the order 30, 20, 25 so that replies sorted by switch ID cannot be
    // mistaken for replies in order of arrival.
    ASSERT_EQ(kelm_stub_server_bind_swid(server, sid_b.id, 30), 0);
    ASSERT_EQ(kelm_stub_server_bind_swid(server, sid_a.id, 20), 0);
    ASSERT_EQ(kelm_stub_server_bind_swid(server, sid_a.id, 25), 0);
    // Binding directly refuses an ID that another system holds, and also 0, which means "any" or
    // "none" in the lists.
    EXPECT_EQ(kelm_stub_server_bind_swid(server, sid_b.id, 25), -1);
    EXPECT_EQ(kelm_stub_server_bind_swid(server, sid_b.id, 0), -1);

    // The lookup key is 8 bytes: the six of the system ID, then two that stay 0.
    uint8_t lookup[8] = {};
    std::memcpy(lookup, sid_a.id, 6);
    ASSERT_EQ(ulk_kelm_get_swid(ep, lookup, 0), 0);
    received r = next();
    ASSERT_NE(r, nullptr);
    kelm_get_swid_msg *found = nullptr;
    ASSERT_EQ(ulk_kelm_parse_get_swid_msg(0, &found, r.get()), 0);
    // Only the two IDs of sid_a are returned, in ascending order; 30 belongs to sid_b and must not
    // appear.
    ASSERT_EQ(kelm_get_swid_msg_num_swids(found), 2);
    EXPECT_EQ(kelm_get_swid_msg_swid(found, 0), 20);
    EXPECT_EQ(kelm_get_swid_msg_swid(found, 1), 25);
    std::free(found);

    kelm_test::debug_quiet quiet;
    ASSERT_EQ(ulk_kelm_get_swid_database(ep, 0), 0);
    r = next();
    kelm_swid_db_msg *db = nullptr;
    ASSERT_EQ(ulk_kelm_parse_get_swid_database_req(0, &db, r.get()), 0);
    ASSERT_EQ(kelm_swid_db_msg_num_swids(db), 3u);
    // The database is ordered by switch ID across all systems, so sid_b's 30 comes last although
    // it was bound first.
    const uint16_t order[] = {20, 25, 30};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kelm_swid_db_msg_swid(db, i), order[i]);
        // State 1 marks an ID that is bound; the release notification in the next test carries 0.
        EXPECT_EQ(kelm_swid_db_msg_state(db, i), 1u);
    }
    const kelm_system_id last = kelm_swid_db_msg_system_id(db, 2);
    EXPECT_EQ(std::memcmp(last.id, sid_b.id, 6), 0);
    std::free(db);
}

TEST_F(server_stub, subscribers_follow_every_binding_change) {
    kelm_stub_server_subscribe(server, ep);
    // A list without entries is answered like any other but binds nothing. It shows that
    // notifications follow changes and not requests.
    ASSERT_EQ(ulk_kelm_allocate_swid(ep, &sid_a, 1, 0, 0, 0, 0, nullptr), 0);
    received r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(next(), nullptr) << "nothing changed, nothing announced";

    // Twelve zero bytes are two entries that both ask for any ID, which yields 1 and 2 on a fresh
    // server.
    const uint8_t two[12] = {};
    ASSERT_EQ(ulk_kelm_allocate_swid(ep, &sid_a, 2, 0, 0, 0, 2, two), 0);
    r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ulk_opc_get(r.get()), KELM_OPC_ALLOCATE_SWID) << "the reply first";
    r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ulk_opc_get(r.get()), KELM_STUB_OPC_SWID_SYSTEM_ID_NOTIFICATION);
    kelm_swid_db_msg *note = nullptr;
    // A notification decodes into the same message type as the database reply, but lists only the
    // entries that the request changed.
    ASSERT_EQ(ulk_kelm_parse_swid_system_id_notification(0, &note, r.get()), 0);
    ASSERT_EQ(kelm_swid_db_msg_num_swids(note), 2u);
    EXPECT_EQ(kelm_swid_db_msg_swid(note, 1), 2);
    EXPECT_EQ(kelm_swid_db_msg_state(note, 1), 1u);
    std::free(note);

    // The first two bytes name switch ID 2, high byte first; the rest of the entry stays 0.
    const uint8_t one[6] = {0x00, 0x02};
    ASSERT_EQ(ulk_kelm_delete_swid(ep, &sid_a, 3, 0, 1, one), 0);
    // The reply to the release comes first and is passed over here. The next message is the
    // notification under test.
    r = next();
    r = next();
    ASSERT_NE(r, nullptr);
    note = nullptr;
    ASSERT_EQ(ulk_kelm_parse_swid_system_id_notification(0, &note, r.get()), 0);
    // ID 1 is still bound and is not listed: the note holds only the one entry that changed, with
    // its state now 0.
    ASSERT_EQ(kelm_swid_db_msg_num_swids(note), 1u);
    EXPECT_EQ(kelm_swid_db_msg_swid(note, 0), 2);
    EXPECT_EQ(kelm_swid_db_msg_state(note, 0), 0u) << "released";
    std::free(note);
    kelm_stub_server_unsubscribe(server, ep);
}

// ---- Client-remote records --------------------------------------------------------

TEST_F(server_stub, anycast_members_are_the_peers_under_their_key) {
    kelm_client_remote_msg *reply = nullptr;
    // Takes the next message and decodes it into the shared pointer, which is cleared first so
    // that a missing reply cannot leave it at the block freed by the step before. The caller frees
    // each reply it gets.
    const auto answer = [&](uint32_t client_type) {
        received r = next();
        reply = nullptr;
        return r == nullptr
                   ? -1
                   : ulk_kelm_parse_resp_client_remote_info(0, client_type, r.get(), &reply);
    };
    // The last argument, 5, selects the group. Its members are stored for client type 2 under the
    // key 5 + 0xFFFF, which is 65540.
    ASSERT_EQ(ulk_kelm_allocate_anycast_swid(ep, &sid_a, 0, 0, 1, 0x80, 0, 5), 0);
    ASSERT_EQ(answer(2), 0);
    EXPECT_EQ(kelm_client_remote_msg_operation(reply), 0u);
    EXPECT_EQ(kelm_client_remote_msg_num_peers(reply, 0), 1);
    EXPECT_EQ(kelm_client_remote_msg_key(reply, 0), 5u + 0xFFFFu);
    std::free(reply);
    // sid_b joins the same key with other flags, and the reply now counts both members.
    ASSERT_EQ(ulk_kelm_allocate_anycast_swid(ep, &sid_b, 0, 0, 0, 0x81, 0, 5), 0);
    ASSERT_EQ(answer(2), 0);
    EXPECT_EQ(kelm_client_remote_msg_num_peers(reply, 0), 2);
    std::free(reply);
    EXPECT_EQ(kelm_stub_server_peer_count(server, 2, 5 + 0xFFFF), 2u);

    // For client type 2 the peers are found by the first number, 5, again as key 5 + 0xFFFF. The
    // type 3 queries in the next test find theirs by the second number.
    ASSERT_EQ(ulk_kelm_query_client_remote_peers(ep, 5, 0, 2, 0), 0);
    ASSERT_EQ(answer(2), 0);
    ASSERT_EQ(kelm_client_remote_msg_num_swids(reply), 2);
    // 0x81 is what sid_b joined with, so the second entry is the second member, and flags are kept
    // for each member separately.
    EXPECT_EQ(kelm_client_remote_msg_flags(reply, 1), 0x81);
    const kelm_system_id first = kelm_client_remote_msg_system_id(reply, 0);
    EXPECT_EQ(std::memcmp(first.id, sid_a.id, 6), 0);
    std::free(reply);

    // A successful removal answers with operation 0 and the members that remain, here sid_b alone.
    ASSERT_EQ(ulk_kelm_delete_anycast_swid(ep, &sid_a, 0, 0, 5), 0);
    ASSERT_EQ(answer(2), 0);
    EXPECT_EQ(kelm_client_remote_msg_operation(reply), 0u);
    EXPECT_EQ(kelm_client_remote_msg_num_peers(reply, 0), 1);
    std::free(reply);
    // Removing sid_a a second time finds no such member. The reply still parses, and operation 4
    // reports the failure.
    ASSERT_EQ(ulk_kelm_delete_anycast_swid(ep, &sid_a, 0, 0, 5), 0);
    ASSERT_EQ(answer(2), 0);
    EXPECT_EQ(kelm_client_remote_msg_operation(reply), 4u) << "not a member";
    std::free(reply);
}

TEST_F(server_stub, client_remote_queries_answer_from_configured_peers_nodes_and_bindings) {
    // One entry serves twice, as a node of type 9 and as a peer of type 3 under key 7, so both
    // kinds of query must return switch ID 77.
    kelm_stub_client_remote_entry node{};
    std::memcpy(node.system_id, sid_b.id, 6);
    node.swid = 77;
    // A byte in a reserved field, at offset 20 of the entry, shows at the end of the test whether
    // the whole entry is passed on or only its named fields.
    node.reserved20[0] = 0xEE;
    ASSERT_EQ(kelm_stub_server_add_node(server, 9, &node), 0);
    ASSERT_EQ(kelm_stub_server_add_peer(server, 3, 7, &node), 0);
    ASSERT_EQ(kelm_stub_server_bind_swid(server, sid_a.id, 0x1234), 0);

    // The request is stored as a function, so that building the table sends nothing and each row's
    // reply is taken before the next row is sent.
    struct query_case {
        const char *name;
        std::function<int32_t()> send;
        uint32_t client_type;
        int32_t expected_result;
        uint16_t expected_swid;
    };
    // A query for nodes or peers that finds none is refused by the parser. A query about an
    // unbound switch ID is not: it succeeds and gives back the ID asked for, 9.
    const std::vector<query_case> cases = {
        {"nodes of a type", [&] { return ulk_kelm_query_client_remote_nodes(ep, 9, 0); }, 9, 0, 77},
        {"no nodes of the type", [&] { return ulk_kelm_query_client_remote_nodes(ep, 8, 0); }, 8,
         KELM_ERR_INVALID, 0},
        {"peers under a key", [&] { return ulk_kelm_query_client_remote_peers(ep, 1, 7, 3, 0); }, 3,
         0, 77},
        {"no peers under the key",
         [&] { return ulk_kelm_query_client_remote_peers(ep, 1, 8, 3, 0); }, 3, KELM_ERR_INVALID,
         0},
        {"info for a bound switch ID", [&] { return ulk_kelm_query_info_for_swid(ep, 0x1234, 0); },
         3, 0, 0x1234},
        {"info for an unbound switch ID", [&] { return ulk_kelm_query_info_for_swid(ep, 9, 0); }, 3,
         0, 9},
    };
    for (const query_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.send(), 0);
        received r = next();
        ASSERT_NE(r, nullptr);
        kelm_client_remote_msg *reply = nullptr;
        ASSERT_EQ(ulk_kelm_parse_resp_client_remote_info(0, c.client_type, r.get(), &reply),
                  c.expected_result);
        // For a refused reply there is no decoded message to read, so the operation is taken from
        // the payload itself: 4 bytes, high byte first, after the six bytes at the start.
        if (reply == nullptr) {
            EXPECT_EQ(kelm_read_be32(ulk_payload_get(r.get()) + 6), 4u) << "operation";
            continue;
        }
        EXPECT_EQ(kelm_client_remote_msg_swid(reply, 0), c.expected_swid);
        std::free(reply);
    }
    // The info reply names the binding's system ID; a configured entry is
    // answered byte for byte.
    ASSERT_EQ(ulk_kelm_query_info_for_swid(ep, 0x1234, 0), 0);
    received r = next();
    kelm_client_remote_msg *reply = nullptr;
    ASSERT_EQ(ulk_kelm_parse_resp_client_remote_info(0, 3, r.get(), &reply), 0);
    const kelm_system_id owner = kelm_client_remote_msg_system_id(reply, 0);
    EXPECT_EQ(std::memcmp(owner.id, sid_a.id, 6), 0);
    // The info reply adds the same 0xFFFF to the switch ID: 0x1234 + 0xFFFF is 0x11233.
    EXPECT_EQ(kelm_client_remote_msg_key(reply, 0), 0x1234u + 0xFFFFu);
    std::free(reply);
    ASSERT_EQ(ulk_kelm_query_client_remote_nodes(ep, 9, 0), 0);
    r = next();
    ASSERT_EQ(ulk_kelm_parse_resp_client_remote_info(0, 9, r.get(), &reply), 0);
    EXPECT_EQ(kelm_client_remote_msg_entry(reply, 0)[20], 0xEE);
    std::free(reply);
}

// ---- Faults and the log -----------------------------------------------------------

TEST_F(server_stub, refused_reply_carries_the_status_and_changes_nothing) {
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 7, 40, 41), 0);
    // With this fault the last argument is the status that the refused reply is to carry.
    ASSERT_EQ(kelm_stub_server_fail_next(server, KELM_OPC_ALLOCATE_FTAG, KELM_STUB_FAULT_REFUSE, 9),
              0);
    ftag_answer a = ftag(true, 7, 0);
    EXPECT_EQ(a.status, 9);
    // The refusal must leave the pool untouched. The request that follows proves it again by
    // receiving 40, the lowest tag.
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 7, 40), 0);
    a = ftag(true, 7, 0);
    EXPECT_EQ(a.status, 0) << "only the next reply";
    EXPECT_EQ(a.ftag, 40);

    ASSERT_EQ(kelm_stub_server_fail_next(server, KELM_OPC_ALLOCATE_SWID, KELM_STUB_FAULT_REFUSE, 5),
              0);
    // Every entry of a refused list gets ID 0 and the given status, 5, and no binding is made.
    EXPECT_EQ(swid_list(true, sid_a, 1, {0, 0}),
              (std::vector<std::pair<int, int>>{{0, 5}, {0, 5}}));
    EXPECT_EQ(kelm_stub_server_swid_count(server), 0u);

    // Opcode 0 makes the fault apply to the next request of whatever kind.
    ASSERT_EQ(kelm_stub_server_fail_next(server, 0, KELM_STUB_FAULT_REFUSE, 4), 0);
    ASSERT_EQ(ulk_kelm_allocate_anycast_swid(ep, &sid_a, 0, 0, 0, 0x80, 0, 5), 0);
    received r = next();
    kelm_client_remote_msg *reply = nullptr;
    ASSERT_EQ(ulk_kelm_parse_resp_client_remote_info(0, 2, r.get(), &reply), 0);
    // Client-remote replies report failure in their operation field, so the fault's value, 4,
    // appears there.
    EXPECT_EQ(kelm_client_remote_msg_operation(reply), 4u);
    std::free(reply);
    EXPECT_EQ(kelm_stub_server_peer_count(server, 2, 5 + 0xFFFF), 0u);
}

TEST_F(server_stub, late_and_dropped_replies_change_the_state_all_the_same) {
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 7, 40, 49), 0);
    // Dropping loses the reply only. The request is carried out, so 40 is held although the caller
    // never hears of it.
    ASSERT_EQ(kelm_stub_server_fail_next(server, 0, KELM_STUB_FAULT_DROP, 0), 0);
    ASSERT_EQ(ulk_kelm_allocate_ftag(ep, 7, 0, 0), 0);
    EXPECT_EQ(next(), nullptr);
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 7, 40), 1);

    // Unlike the single fault, this one stays in force until it is cleared. The two allocations
    // take 41 and 42, and their replies are kept back.
    ASSERT_EQ(kelm_stub_server_fail_every(server, KELM_OPC_ALLOCATE_FTAG, KELM_STUB_FAULT_LATE, 0),
              0);
    ASSERT_EQ(ulk_kelm_allocate_ftag(ep, 7, 0, 0), 0);
    ASSERT_EQ(ulk_kelm_allocate_ftag(ep, 7, 0, 0), 0);
    EXPECT_EQ(next(), nullptr);
    // The fault names the allocation opcode only, so this reply arrives at once, ahead of two that
    // were made earlier. It also frees 40.
    ASSERT_EQ(ulk_kelm_delete_ftag(ep, 7, 40, 0, 0), 0);
    received release = next();
    EXPECT_NE(release, nullptr) << "another kind of reply is not held";
    // The result is the number of held replies that were released.
    EXPECT_EQ(kelm_stub_server_release_late(server), 2u);
    const uint16_t expected[] = {41, 42};
    for (uint16_t tag : expected) {
        received r = next();
        ASSERT_NE(r, nullptr);
        uint32_t context = 0;
        uint16_t got = 0, status = 1;
        ASSERT_EQ(ulk_kelm_parse_allocate_ftag_response(0, &context, &got, &status, r.get()), 0);
        EXPECT_EQ(got, tag) << "in the order they were made";
    }
    // Without this the next allocation's reply would be held as well. It receives 40, lowest free
    // again since the release above.
    kelm_stub_server_clear_faults(server);
    EXPECT_EQ(ftag(true, 7, 0).ftag, 40);
}

TEST_F(server_stub, malformed_replies_are_refused_by_the_parsers) {
    // A row pairs a fault with the request that meets it and the parser that must refuse the
    // result. Rows that leave out the last field expect KELM_ERR_INVALID; the two that give -1 use
    // parsers that fail with that code.
    struct fault_case {
        const char *name;
        int fault;
        uint32_t value;
        uint32_t opcode;
        std::function<int32_t()> send;
        std::function<int32_t(const kelm_msg *)> parse;
        uint32_t expected_len;
        int32_t refused = KELM_ERR_INVALID;  // -1: the reply parsers that fail so
    };
    const kelm_system_id sid = sid_a;
    const uint8_t entry[6] = {};
    // The rows' functions write to these shared variables by reference. The pointers start as null
    // and are checked after the loop, so a parser that hands out a block along with a refusal is
    // caught.
    uint8_t *entries = nullptr;
    uint16_t n = 0, swid = 0, status = 0;
    uint32_t context = 0;
    kelm_swid_db_msg *db = nullptr;
    kelm_get_swid_msg *found = nullptr;
    const uint8_t lookup[8] = {};
    // The expected length shows what each fault did. SHORT 1 turns the 23-byte list reply into 22,
    // while a count fault leaves it at 23 and only makes the count wrong. The ftag reply has no
    // count, so there the count fault cuts bytes off instead. SHORT 100 asks for more than the
    // reply holds and stops at 0.
    const std::vector<fault_case> cases = {
        {"database count too large", KELM_STUB_FAULT_COUNT, 0, KELM_OPC_GET_SWID_DATABASE,
         [&] { return ulk_kelm_get_swid_database(ep, 0); },
         [&](const kelm_msg *m) { return ulk_kelm_parse_get_swid_database_req(0, &db, m); }, 4},
        {"get-swid count too large", KELM_STUB_FAULT_COUNT, 0, KELM_OPC_GET_SWID,
         [&] { return ulk_kelm_get_swid(ep, lookup, 0); },
         [&](const kelm_msg *m) { return ulk_kelm_parse_get_swid_msg(0, &found, m); }, 8},
        {"switch-ID list cut short", KELM_STUB_FAULT_SHORT, 1, KELM_OPC_ALLOCATE_SWID,
         [&] { return ulk_kelm_allocate_swid(ep, &sid, 1, 0, 0, 0, 1, entry); },
         [&](const kelm_msg *m) {
             // The parser is given the same system ID and request ID as the request, so the length
             // is the one thing left for it to refuse.
             return ulk_kelm_parse_allocate_swid_response(0, &sid, 1, m, &n, &entries);
         },
         22},
        {"switch-ID list count too large", KELM_STUB_FAULT_COUNT, 2, KELM_OPC_ALLOCATE_SWID,
         [&] { return ulk_kelm_allocate_swid(ep, &sid, 2, 0, 0, 0, 1, entry); },
         [&](const kelm_msg *m) {
             return ulk_kelm_parse_allocate_swid_response(0, &sid, 2, m, &n, &entries);
         },
         23},
        {"ftag reply without a count: cut short", KELM_STUB_FAULT_COUNT, 3, KELM_OPC_ALLOCATE_FTAG,
         [&] { return ulk_kelm_allocate_ftag(ep, 1, 0, 0); },
         [&](const kelm_msg *m) {
             return ulk_kelm_parse_allocate_ftag_response(0, &context, &swid, &status, m);
         },
         8, -1},
        {"local switch-ID reply cut to nothing", KELM_STUB_FAULT_SHORT, 100,
         KELM_OPC_GET_MY_LOCAL_SWID_ONLY,
         [&] { return ulk_kelm_get_my_local_swid_only_msg(ep, 0); },
         [&](const kelm_msg *m) { return ulk_kelm_parse_get_my_local_swid_only_msg(0, &swid, m); },
         0, -1},
    };
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kelm_stub_server_fail_next(server, c.opcode, c.fault, c.value), 0);
        ASSERT_EQ(c.send(), 0);
        received r = next();
        ASSERT_NE(r, nullptr);
        // Checking the length before parsing makes sure that the refusal comes from the intended
        // damage and not from some other reply.
        EXPECT_EQ(ulk_payload_len_get(r.get()), c.expected_len);
        EXPECT_EQ(c.parse(r.get()), c.refused);
        // The newest record is the last one, at count - 1. It must show the fault and the length
        // of the damaged reply as delivered.
        const kelm_stub_log_entry *log =
            kelm_stub_server_log_get(server, kelm_stub_server_log_count(server) - 1);
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->fault, c.fault);
        EXPECT_EQ(log->reply_len, c.expected_len);
    }
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(found, nullptr);
}

TEST_F(server_stub, send_fault_fails_the_send_and_changes_nothing) {
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 7, 40, 49), 0);
    // The value is passed as unsigned, so -5 is cast here and comes back as -5 from the send.
    ASSERT_EQ(kelm_stub_server_fail_next(server, KELM_OPC_ALLOCATE_FTAG, KELM_STUB_FAULT_SEND,
                                         static_cast<uint32_t>(-5)),
              0);
    // This request reports the send's -5 as -1, while the database request below returns it as it
    // is. Both ways are checked, because callers see different codes for one and the same failure.
    EXPECT_EQ(ulk_kelm_allocate_ftag(ep, 7, 0, 0), -1) << "the reducing request";
    EXPECT_EQ(next(), nullptr);
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 7, 40), 0);
    ASSERT_EQ(
        kelm_stub_server_fail_next(server, 0, KELM_STUB_FAULT_SEND, static_cast<uint32_t>(-5)), 0);
    EXPECT_EQ(ulk_kelm_get_swid_database(ep, 0), -5) << "handed on unchanged";
    // An unknown fault number is refused, and so is KELM_STUB_FAULT_NONE: "no fault" cannot be set
    // up as a fault.
    EXPECT_EQ(kelm_stub_server_fail_next(server, 0, 99, 0), -1);
    EXPECT_EQ(kelm_stub_server_fail_next(server, 0, KELM_STUB_FAULT_NONE, 0), -1);
}

TEST_F(server_stub, every_fault_of_one_kind_leaves_other_kinds_alone) {
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 7, 40, 49), 0);
    ASSERT_EQ(kelm_stub_server_fail_every(server, KELM_OPC_DELETE_FTAG, KELM_STUB_FAULT_REFUSE, 6),
              0);
    // Each round allocates one tag and fails to release it, so the rounds receive 40, 41 and 42 in
    // turn.
    for (int i = 0; i < 3; ++i) {
        const ftag_answer got = ftag(true, 7, 0);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(ftag(false, 7, got.ftag).status, 6);
    }
    // The third round's tag is still held, which shows that the refused releases freed nothing.
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 7, 42), 1);
}

TEST_F(server_stub, log_holds_each_request_and_the_reply_delivered) {
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 7, 40, 49), 0);
    // Tag 3 is outside the pool, so the tag in the request differs from the one granted and the
    // log must show the request as it was sent.
    ASSERT_EQ(ulk_kelm_allocate_ftag(ep, 7, 3, 0), 0);
    received r = next();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kelm_stub_server_log_count(server), 1u);
    const kelm_stub_log_entry *log = kelm_stub_server_log_get(server, 0);
    EXPECT_EQ(log->endpoint, ep);
    EXPECT_EQ(log->opcode, KELM_OPC_ALLOCATE_FTAG);
    // The request is 11 bytes: the context and the tag, 4 bytes each with the high byte first,
    // then three zeros.
    EXPECT_EQ(kelm_test::to_hex(log->request, log->request_len),
              "00 00 00 07 00 00 00 03 00 00 00");
    EXPECT_EQ(log->fault, KELM_STUB_FAULT_NONE);
    EXPECT_EQ(log->status, 0u);
    ASSERT_EQ(log->reply_len, ulk_payload_len_get(r.get()));
    EXPECT_EQ(std::memcmp(log->reply, ulk_payload_get(r.get()), log->reply_len), 0);

    // A request too short for its layout is logged and not answered.
    const uint8_t addr[KELM_SERVER_ADDR_LEN] = KELM_SERVER_ADDR;
    const uint8_t three[3] = {};
    // The send itself succeeds, since the message was accepted; the failure shows only in the log
    // and in the missing reply.
    EXPECT_EQ(ulk_send(ep, addr, KELM_OPC_ALLOCATE_FTAG, three, 3, 0, 0, 0), 0);
    EXPECT_EQ(ulk_send(ep, addr, 0x12345, three, 3, 0, 0, 0), 0);
    EXPECT_EQ(next(), nullptr);
    ASSERT_EQ(kelm_stub_server_log_count(server), 3u);
    // Record 0 is the good request from above, so the two bad ones are 1 and 2. Neither has a
    // reply to point at.
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(kelm_stub_server_log_get(server, i)->fault, KELM_STUB_FAULT_MALFORMED_REQUEST);
        EXPECT_EQ(kelm_stub_server_log_get(server, i)->reply, nullptr);
    }
    // An index equal to the count is already past the end and gives null.
    EXPECT_EQ(kelm_stub_server_log_get(server, 3), nullptr);
    kelm_stub_server_log_clear(server);
    EXPECT_EQ(kelm_stub_server_log_count(server), 0u);
}

// Every request of the registry, as its function sends it without entries
// of the caller's (zeros), is answered; the opcodes the stand-in does not
// answer are named here (none).
TEST_F(server_stub, answers_every_request_of_the_registry) {
    struct request {
        const char *function;
        uint32_t opcode;
        size_t len;
    };
    // The table is built from the registry by the macro, which must be defined before the include.
    // A request added to requests.inc is therefore tested without any change here.
    static const request requests[] = {
#define KELM_TEST_REQUEST(FN, OPCODE, LEN) {#FN, OPCODE, LEN},
#include "requests.inc"
#undef KELM_TEST_REQUEST
    };
    // An opcode listed here would turn its row's expectation round: the log must then show a
    // malformed request, and no message may arrive.
    const std::vector<uint32_t> not_answered = {};
    const uint8_t addr[KELM_SERVER_ADDR_LEN] = KELM_SERVER_ADDR;
    for (const request &rq : requests) {
        SCOPED_TRACE(rq.function);
        const bool answers =
            std::find(not_answered.begin(), not_answered.end(), rq.opcode) == not_answered.end();
        const std::vector<uint8_t> zeros(rq.len);
        // The request goes out through the messaging call with an opcode and a length from the
        // registry, so no library function can refuse the zeros beforehand.
        ASSERT_EQ(
            ulk_send(ep, addr, rq.opcode, zeros.data(), static_cast<uint32_t>(rq.len), 0, 0, 0), 0);
        ASSERT_NE(last_log(), nullptr);
        EXPECT_EQ(last_log()->opcode, rq.opcode);
        EXPECT_EQ(last_log()->fault,
                  answers ? KELM_STUB_FAULT_NONE : KELM_STUB_FAULT_MALFORMED_REQUEST)
            << "the stand-in does not answer opcode 0x" << std::hex << rq.opcode;
        // Taking the reply also empties the queue for the next row.
        EXPECT_EQ(next() != nullptr, answers);
    }
}

// A request that is a counted layout's header alone is answered with that
// header and the entries a test sets, its count set, in place of the
// stand-in's own answer; through the parser of its reply.
TEST_F(server_stub, a_header_request_is_answered_with_the_entries_set_for_it) {
    const kelm_system_id owners[] = {sid_a, sid_b};
    bytes entries(2 * KELM_SWID_DB_ENTRY_LEN, 0);
    for (size_t i = 0; i < 2; ++i) {
        // Both numbers are stored high byte first, so the small values go into the last byte:
        // offset 1 of the two-byte switch ID, giving 40 and 41, and offset 3 of the four-byte
        // state, giving 1.
        uint8_t *e = entries.data() + i * KELM_SWID_DB_ENTRY_LEN;
        std::memcpy(e + KELM_SWID_DB_ENTRY_SYSTEM_ID_OFF, owners[i].id, 6);
        e[KELM_SWID_DB_ENTRY_SWID_OFF + 1] = static_cast<uint8_t>(40 + i);
        e[KELM_SWID_DB_ENTRY_STATE_OFF + 3] = 1;
    }
    ASSERT_EQ(kelm_stub_server_bind_swid(server, sid_a.id, 20), 0);  // not answered with
    ASSERT_EQ(kelm_stub_server_set_entries(server, KELM_OPC_GET_SWID_DATABASE, entries.data(), 2),
              0);
    kelm_test::debug_quiet quiet;
    ASSERT_EQ(ulk_kelm_get_swid_database(ep, 0), 0);
    received r = next();
    ASSERT_NE(r, nullptr);
    kelm_swid_db_msg *db = nullptr;
    ASSERT_EQ(ulk_kelm_parse_get_swid_database_req(0, &db, r.get()), 0);
    ASSERT_EQ(kelm_swid_db_msg_num_swids(db), 2u);
    EXPECT_EQ(kelm_swid_db_msg_swid(db, 0), 40);
    EXPECT_EQ(kelm_swid_db_msg_swid(db, 1), 41);
    // Comparing the whole entry also covers the bytes that the accessors above do not read.
    EXPECT_EQ(std::memcmp(kelm_swid_db_msg_entry(db, 1), entries.data() + KELM_SWID_DB_ENTRY_LEN,
                          KELM_SWID_DB_ENTRY_LEN),
              0);
    std::free(db);

    // A refusal answers with the header alone; a count fault reaches it.
    ASSERT_EQ(
        kelm_stub_server_fail_next(server, KELM_OPC_GET_SWID_DATABASE, KELM_STUB_FAULT_REFUSE, 3),
        0);
    // The refused reply drops the two entries set above, so only the header's length is left.
    ASSERT_EQ(ulk_kelm_get_swid_database(ep, 0), 0);
    ASSERT_NE(last_log(), nullptr);
    EXPECT_EQ(last_log()->reply_len, uint32_t{KELM_SWID_DB_HEADER_LEN});
    r = next();
    // The entries set earlier are still in force, and the fault adds its value of 1 to their
    // count.
    ASSERT_EQ(
        kelm_stub_server_fail_next(server, KELM_OPC_GET_SWID_DATABASE, KELM_STUB_FAULT_COUNT, 1),
        0);
    ASSERT_EQ(ulk_kelm_get_swid_database(ep, 0), 0);
    r = next();
    ASSERT_NE(r, nullptr);
    // The pointer still holds the block freed above. It is cleared so that the null check after
    // the refused reply means something.
    db = nullptr;
    EXPECT_EQ(ulk_kelm_parse_get_swid_database_req(0, &db, r.get()), KELM_ERR_INVALID)
        << "3 entries announced, 2 carried";
    EXPECT_EQ(db, nullptr);

    // Only such a request, and no more entries than its count holds.
    EXPECT_EQ(kelm_stub_server_set_entries(server, KELM_OPC_ALLOCATE_FTAG, entries.data(), 1), -1);
    // 0x10000 is one more than a 16-bit count can hold. The buffer has only two entries, so the
    // number must be refused before the entries are read.
    EXPECT_EQ(kelm_stub_server_set_entries(server, KELM_OPC_GET_SWID, entries.data(), 0x10000), -1);
    // A null pointer is refused when the count says that there are entries to read.
    EXPECT_EQ(kelm_stub_server_set_entries(server, KELM_OPC_GET_SWID, nullptr, 1), -1);
}

TEST_F(server_stub, only_one_server_runs_at_a_time) {
    // The fixture's server is already running, so a second start gives null. Stopping the first
    // one makes room for another.
    EXPECT_EQ(kelm_stub_server_start(), nullptr);
    kelm_stub_server_stop(server);
    server = kelm_stub_server_start();
    EXPECT_NE(server, nullptr);
}

// The log keeps the last records only: each request beyond the limit drops
// the oldest, whatever their size, and the count of dropped records says how
// many went.  The limit can be set, 0 keeping none.
TEST_F(server_stub, log_keeps_the_last_records_up_to_its_limit) {
    // The context is the first four bytes of the request, so it serves as a serial number by which
    // a log record can be recognised. No pool exists here, which does not matter: the request is
    // logged all the same. The reply is taken so that the queue does not grow over the long run.
    const auto request_ftag = [&](uint32_t context) {
        ASSERT_EQ(ulk_kelm_allocate_ftag(ep, context, 0, 0), 0);
        (void)next();
    };
    // The default: a long run holds KELM_STUB_LOG_DEFAULT_LIMIT records.
    const size_t limit = KELM_STUB_LOG_DEFAULT_LIMIT;
    // Contexts run from 0 to limit + 4. The five oldest, 0 to 4, are dropped, which leaves context
    // 5 at index 0.
    for (uint32_t i = 0; i < limit + 5; ++i) request_ftag(i);
    EXPECT_EQ(kelm_stub_server_log_count(server), limit);
    EXPECT_EQ(kelm_stub_server_log_dropped(server), 5u);
    EXPECT_EQ(kelm_test::to_hex(kelm_stub_server_log_get(server, 0)->request, 4), "00 00 00 05")
        << "the oldest kept is the sixth request";
    EXPECT_EQ(kelm_stub_server_log_get(server, limit), nullptr);

    // A smaller limit drops the oldest at once.
    kelm_stub_server_set_log_limit(server, 3);
    EXPECT_EQ(kelm_stub_server_log_count(server), 3u);
    // Lowering the limit counts as dropping too: limit - 3 more records go, on top of the five
    // from before.
    EXPECT_EQ(kelm_stub_server_log_dropped(server), 5u + limit - 3);
    request_ftag(0xA1);
    request_ftag(0xA2);
    ASSERT_EQ(kelm_stub_server_log_count(server), 3u);
    // Lowering the limit to 3 kept the contexts limit + 2 to limit + 4, and two new requests
    // pushed out the first two. The one left is limit + 4, which is 0x404 for a default limit of
    // 1024, so this text has to change along with the default.
    const char *kept[] = {"00 00 04 04", "00 00 00 a1", "00 00 00 a2"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kelm_test::to_hex(kelm_stub_server_log_get(server, i)->request, 4), kept[i]);
    }

    // Cleared: nothing kept, nothing dropped; then 0 keeps none.
    kelm_stub_server_log_clear(server);
    EXPECT_EQ(kelm_stub_server_log_dropped(server), 0u);
    kelm_stub_server_set_log_limit(server, 0);
    request_ftag(0xB1);
    EXPECT_EQ(kelm_stub_server_log_count(server), 0u);
    EXPECT_EQ(kelm_stub_server_log_get(server, 0), nullptr);
    // With a limit of 0 the request is still counted: it goes straight to the dropped ones.
    EXPECT_EQ(kelm_stub_server_log_dropped(server), 1u);
}

// ---- Memory -----------------------------------------------------------------------

// A received message as its opcode and payload; a gap in the queue (a
// null taken before later messages) as "(gap)".
std::string describe(const ulk_msg *m) {
    if (m == nullptr) return "(gap)";
    char opcode[16];
    // Eight hex digits, a colon and a blank take 10 characters and the final null, which fits the
    // 16 bytes.
    std::snprintf(opcode, sizeof opcode, "%08x: ", ulk_opc_get(m));
    return opcode + kelm_test::to_hex(ulk_payload_get(m), ulk_payload_len_get(m));
}

// Every block that the stand-ins' code asks for in a short exchange is
// refused in turn: the exchange goes on, the block costs the one message
// that needed it, whole, and the stand-ins give back all they took.
TEST_F(server_stub, a_refused_block_anywhere_in_an_exchange_loses_one_whole_message_only) {
    using kelm_test::from;
    struct exchange_result {
        std::vector<std::string> arrived;
        int built = 0;  // the built message's delivery
        int bytes = 0;  // the last message's delivery
    };
    // Opcodes used by nothing else in the exchange let the last two messages be told from the
    // replies and the notification.
    const uint32_t built_opcode = 0x15490, bytes_opcode = 0x15491;
    // From a fresh server: a reply and the binding it announces to the
    // subscribed endpoint, a reply held late and released, a built message
    // and a message of bytes; then what arrived, until the queue is empty
    // twice in a row.
    const auto exchange = [&](const std::function<void()> &arm, exchange_result &out) {
        // Each run starts from the same state, so it hands out the same switch ID and tag, and its
        // messages can be compared as text with those of the clean run.
        server = kelm_stub_server_start();
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 7, 40, 49), 0);
        kelm_stub_server_subscribe(server, ep);
        // The counting starts after the set-up, so allocation k is the k-th one of the exchange
        // itself. The failure is armed after the reset for the same reason.
        kelm_test::malloc_reset();
        arm();
        const uint8_t any[6] = {};
        EXPECT_EQ(ulk_kelm_allocate_swid(ep, &sid_a, 1, 0, 0, 0, 1, any), 0);
        EXPECT_EQ(
            kelm_stub_server_fail_next(server, KELM_OPC_ALLOCATE_FTAG, KELM_STUB_FAULT_LATE, 0), 0);
        EXPECT_EQ(ulk_kelm_allocate_ftag(ep, 7, 0, 0), 0);
        // One reply is expected here in every run, also in those where a block was refused.
        EXPECT_EQ(kelm_stub_server_release_late(server), 1u);
        // The results of the two direct deliveries are stored and not checked here, because a
        // refused block may make them fail. The caller compares them with what arrived.
        out.built = kelm_stub_deliver_ftag_reply(ep, built_opcode, 7, 0x10001, 3);
        const uint8_t payload[2] = {0xAB, 0xCD};
        out.bytes = kelm_stub_deliver_bytes(ep, bytes_opcode, payload, sizeof payload);
        // The server is stopped before the queue is read: what was delivered must outlast it.
        // Setting the pointer to null keeps the stopped server from being used again.
        kelm_stub_server_stop(server);
        server = nullptr;
        // One null does not end the reading, since a message may follow it. If A, null, B, null,
        // null are taken, the list becomes A, gap, B, gap, gap, and dropping the last two entries
        // leaves A, gap, B.
        for (int empty = 0; empty < 2;) {
            received r = next();
            empty = r == nullptr ? empty + 1 : 0;
            out.arrived.push_back(describe(r.get()));
        }
        out.arrived.resize(out.arrived.size() - 2);
        // By now every message has been taken and released and the server is gone, so whatever is
        // still held was leaked.
        EXPECT_EQ(kelm_test::malloc_held_in(from::messaging_stub), 0u) << "messages given back";
        EXPECT_EQ(kelm_test::malloc_held_in(from::server_stub), 0u) << "buffers given back";
    };
    // Only one server can run at a time, and each exchange starts its own.
    kelm_stub_server_stop(server);

    exchange_result clean;
    exchange([] {}, clean);
    // The counts must be read before the next exchange, which resets them. They set how many runs
    // the loop below makes.
    const size_t messaging_calls = kelm_test::malloc_calls_in(from::messaging_stub);
    const size_t server_calls = kelm_test::malloc_calls_in(from::server_stub);
    const uint32_t opcodes[] = {KELM_OPC_ALLOCATE_SWID, KELM_STUB_OPC_SWID_SYSTEM_ID_NOTIFICATION,
                                KELM_OPC_ALLOCATE_FTAG, built_opcode, bytes_opcode};
    ASSERT_EQ(clean.arrived.size(), std::size(opcodes));
    for (size_t i = 0; i < std::size(opcodes); ++i) {
        char opcode[16];
        std::snprintf(opcode, sizeof opcode, "%08x: ", opcodes[i]);
        // Searching backwards from position 0 can match only at the start of the text, so this
        // tests for the opcode as a prefix.
        EXPECT_EQ(clean.arrived[i].rfind(opcode, 0), 0u) << clean.arrived[i];
    }
    EXPECT_EQ(clean.built, 0);
    EXPECT_EQ(clean.bytes, 0);
    // If a message took no memory of its own, refusing blocks one by one would never reach it, and
    // the loop below would prove less than it seems to.
    EXPECT_GE(messaging_calls, std::size(opcodes)) << "each message takes memory";
    EXPECT_GE(server_calls, 1u) << "the built message's buffer";

    const struct {
        const char *name;
        from code;
        size_t calls;
    } codes[] = {{"messaging stand-in", from::messaging_stub, messaging_calls},
                 {"server stand-in", from::server_stub, server_calls}};
    const auto arrived = [](const exchange_result &r, const std::string &m) {
        return std::find(r.arrived.begin(), r.arrived.end(), m) != r.arrived.end();
    };
    for (const auto &c : codes) {
        // Allocations are numbered from 1, and each run refuses exactly one of them, so every
        // block counted in the clean run is refused once.
        for (size_t k = 1; k <= c.calls; ++k) {
            SCOPED_TRACE(testing::Message() << c.name << ", allocation " << k << " of " << c.calls);
            exchange_result got;
            exchange([&] { kelm_test::malloc_fail_call_in(c.code, k); }, got);
            EXPECT_FALSE(arrived(got, describe(nullptr))) << "a null message in the queue";
            // Whole messages of the clean run's, in its order, all but one.
            size_t at = 0;
            // Checks that what arrived is the clean run's list with some messages left out. If the
            // clean run gave A B C D E and this one A B D E, the search for D passes over C and
            // goes on from there.
            for (const std::string &m : got.arrived) {
                while (at < clean.arrived.size() && clean.arrived[at] != m) ++at;
                // Reaching the end means that the text is not among the remaining messages: it was
                // changed, came twice or came too early.
                if (at == clean.arrived.size()) {
                    ADD_FAILURE() << "not whole, or out of the clean run's order: " << m;
                    break;
                }
                // Stepping past the match keeps one message of the clean run from accounting for
                // two arrivals.
                ++at;
            }
            // Exactly one message is missing. None missing would mean that the refused block went
            // unnoticed, and two that the loss had spread.
            EXPECT_EQ(got.arrived.size() + 1, clean.arrived.size());
            // Places 3 and 4 of the clean run are the built message and the message of bytes.
            // Their delivery must return 0 exactly when the message arrived, so that a loss is
            // reported to the caller.
            EXPECT_EQ(got.built == 0, arrived(got, clean.arrived[3])) << got.built;
            EXPECT_EQ(got.bytes == 0, arrived(got, clean.arrived[4])) << got.bytes;
        }
    }
    // The exchanges leave no server running, so the fixture is given one again, as it had at the
    // start of the test.
    server = kelm_stub_server_start();
}

}  // namespace
