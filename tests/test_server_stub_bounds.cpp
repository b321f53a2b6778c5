// The server stand-in at the edges of what its header promises: the
// largest pools and lists it accepts and the first it refuses, requests one
// byte too short, and what its calls write into a caller's buffer.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "debug_sandbox.h"
#include "harness.h"
#include "server_fixture.h"
#include "stub/kelm_server_stub.h"

namespace {

using kelm_test::bytes;

// The tests' default requester. Its bytes reappear as 001b54c20102 in expected hex strings and
// once more in a local array further down, so a change here has to be made in those places too.
const kelm_system_id sid_a = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02}};

using kelm_test::received;

// The tests share one rhythm: send a request through ep, take the reply with next(), and compare
// it or the server's log entry with what was expected. A null from next() means that nothing is
// queued, which is why it also serves to show that a call produced no further message.
class server_bounds : public kelm_test::server_test {
protected:
    // The reply's entries, as (switch ID, status), to one allocation (or
    // release) request by sid_a asking for these switch IDs (0: any).
    using list = std::vector<std::pair<int, int>>;
    // Builds the entry list by hand, sends it and turns the reply back into pairs in request
    // order. Asking for {6, 5} writes 00 06 and 00 05 at the starts of two entries and leaves
    // their other bytes 0. The helper returns a value, so it has to use EXPECT_EQ: the ASSERT
    // macros work only in functions returning void.
    list swid_list(const std::vector<uint16_t> &asked, bool allocate = true) {
        bytes entries(asked.size() * KELM_SWID_LIST_ENTRY_LEN, 0);
        for (size_t i = 0; i < asked.size(); ++i) {
            entries[i * KELM_SWID_LIST_ENTRY_LEN] = static_cast<uint8_t>(asked[i] >> 8);
            entries[i * KELM_SWID_LIST_ENTRY_LEN + 1] = static_cast<uint8_t>(asked[i]);
        }
        // The request takes its count as 16 bits, so a caller must not ask for more than 65,535
        // IDs at once.
        const auto n = static_cast<uint16_t>(asked.size());
        EXPECT_EQ(allocate ? ulk_kelm_allocate_swid(ep, &sid_a, 1, 0, 0, 0, n, entries.data())
                           : ulk_kelm_delete_swid(ep, &sid_a, 1, 0, n, entries.data()),
                  0);
        received r = next();
        // Both halves of a real pair come from 16-bit reads and lie between 0 and 65535, so -1
        // cannot be mistaken for an answer and the caller's comparison fails.
        if (r == nullptr) return {{-1, -1}};
        list out;
        const uint8_t *p = ulk_payload_get(r.get()) + KELM_SWID_LIST_HEADER_LEN;
        for (uint16_t i = 0; i < n; ++i, p += KELM_SWID_LIST_ENTRY_LEN) {
            out.emplace_back(kelm_read_be16(p), kelm_read_be16(p + 2));
        }
        return out;
    }
    // Zeros stand for "any", so the server picks the IDs itself. The caller learns from the reply
    // which ones it chose and in what order.
    list allocate_any(uint16_t n) { return swid_list(std::vector<uint16_t>(n, 0)); }
};

// ---- The header's names --------------------------------------------------------------

TEST(server_stub_names, notifications_and_statuses_are_told_apart_by_their_values) {
    // A process tells a notification from a reply by its opcode, and a
    // refusal by its status.
    const uint32_t opcodes[] = {
        KELM_STUB_OPC_SWID_NOTIFICATION,
        KELM_STUB_OPC_SWID_SYSTEM_ID_NOTIFICATION,
        KELM_STUB_OPC_CLIENT_REMOTE_NOTIFICATION,
        KELM_STUB_OPC_FEATURE_CAP_NOTIFICATION,
        KELM_STUB_OPC_ES_REMOTE_NOTIFICATION,
        KELM_OPC_ALLOCATE_FTAG,
        KELM_OPC_DELETE_FTAG,
        KELM_OPC_ALLOCATE_SWID,
        KELM_OPC_DELETE_SWID,
        KELM_OPC_GET_MY_LOCAL_SWID,
        KELM_OPC_GET_MY_LOCAL_SWID_ONLY,
        KELM_OPC_GET_SWID,
        KELM_OPC_GET_SWID_DATABASE,
        KELM_OPC_ALLOCATE_ANYCAST_SWID,
        KELM_OPC_DELETE_ANYCAST_SWID,
        KELM_OPC_CLIENT_REMOTE_QUERY,
    };
    const uint32_t statuses[] = {KELM_STUB_STATUS_OK, KELM_STUB_STATUS_EXHAUSTED,
                                 KELM_STUB_STATUS_NOT_ALLOCATED, KELM_STUB_STATUS_UNKNOWN_CONTEXT,
                                 KELM_STUB_STATUS_TAKEN};
    // Opcodes and statuses are checked as two separate sets, because a status may well have the
    // same number as some opcode without confusing a process.
    for (const auto &values : {std::vector<uint32_t>(std::begin(opcodes), std::end(opcodes)),
                               std::vector<uint32_t>(std::begin(statuses), std::end(statuses))}) {
        for (size_t i = 0; i < values.size(); ++i) {
            // Starting at i + 1 compares each pair once and never a value with itself; five
            // statuses give ten comparisons. The two indexes in the failure message lead back to
            // the clashing names in the array.
            for (size_t j = i + 1; j < values.size(); ++j) {
                EXPECT_NE(values[i], values[j]) << i << " and " << j;
            }
        }
    }
}

// ---- Building and delivering ------------------------------------------------------

TEST_F(server_bounds, delivered_bytes_arrive_as_a_message_of_exactly_their_length) {
    const bytes payload = kelm_test::hex("01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11");
    // Lengths 0, 1 and 17. The empty message matters most: it must still be queued with its
    // opcode, not dropped as if there were nothing to send.
    for (size_t len : {size_t{0}, size_t{1}, payload.size()}) {
        SCOPED_TRACE(len);
        ASSERT_EQ(kelm_stub_deliver_bytes(ep, 0x1234, payload.data(), len), 0);
        received r = next();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(ulk_opc_get(r.get()), 0x1234u);
        // This has to be an ASSERT, because the next check reads len bytes from the payload and
        // would run past the end of a shorter one.
        ASSERT_EQ(ulk_payload_len_get(r.get()), len);
        EXPECT_EQ(kelm_test::to_hex(ulk_payload_get(r.get()), len),
                  kelm_test::to_hex(payload.data(), len));
        EXPECT_EQ(next(), nullptr) << "one message per call";
    }
}

// Each deliver function is compared with the write function for the same layout, given the same
// arguments. The expected bytes come from the writer itself, so this shows that the two agree and
// that the opcode is carried along; it does not pin the layout.
TEST_F(server_bounds, each_delivery_queues_its_writers_message_with_the_opcode) {
    const uint8_t id[6] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02};
    // Two entries of six bytes each: switch ID 5 with 1 in the next field, then switch ID 6 with
    // 2. It is already in wire order, unlike the swids array below, which holds host integers.
    const uint8_t list[12] = {0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x02, 0, 0};
    const uint16_t swids[3] = {0x0102, 0x0304, 0x0506};
    // The two entries set different fields, and the second touches only reserved bytes, including
    // the last element of an array. A delivery that lost an entry or left out the reserved parts
    // would therefore differ from the writer's output.
    kelm_stub_swid_db_entry db[2] = {};
    std::memcpy(db[0].system_id, id, 6);
    db[0].swid = 0x0a0b;
    db[0].state = 0x01020304;
    db[1].reserved8[1] = 0x77;
    db[1].reserved16[7] = 0x88;
    kelm_stub_client_remote_entry cr[2] = {};
    cr[0].key = 0x0c0d0e0f;
    cr[0].num_peers = 3;
    cr[1].rank = 1;
    cr[1].swid = 0x1112;
    cr[1].flags = 0x80;
    const uint8_t cap_bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    using writer = std::function<size_t(uint8_t *, size_t)>;
    // One message kind. The two callables must be given the same values, so an argument changed in
    // one lambda has to be changed in its partner.
    struct delivery_case {
        const char *name;
        std::function<int(ulk_endpoint *, uint32_t)> deliver;
        writer write;
    };
    const std::vector<delivery_case> cases = {
        {"ftag reply",
         [&](ulk_endpoint *e, uint32_t o) {
             return kelm_stub_deliver_ftag_reply(e, o, 7, 0x10001, 3);
         },
         [&](uint8_t *b, size_t c) { return kelm_stub_write_ftag_reply(b, c, 7, 0x10001, 3); }},
        {"switch-ID list reply",
         [&](ulk_endpoint *e, uint32_t o) {
             return kelm_stub_deliver_swid_list_reply(e, o, id, 0x01020304, 5, 6, 2, list);
         },
         [&](uint8_t *b, size_t c) {
             return kelm_stub_write_swid_list_reply(b, c, id, 0x01020304, 5, 6, 2, list);
         }},
        {"local switch-ID reply",
         [&](ulk_endpoint *e, uint32_t o) {
             return kelm_stub_deliver_local_swid_reply(e, o, id, 0x0203, 1);
         },
         [&](uint8_t *b, size_t c) {
             return kelm_stub_write_local_swid_reply(b, c, id, 0x0203, 1);
         }},
        {"switch-ID notification",
         [&](ulk_endpoint *e, uint32_t o) {
             return kelm_stub_deliver_swid_notification(e, o, id, 0x0405);
         },
         [&](uint8_t *b, size_t c) { return kelm_stub_write_swid_notification(b, c, id, 0x0405); }},
        {"get-swid message",
         [&](ulk_endpoint *e, uint32_t o) {
             return kelm_stub_deliver_get_swid_msg(e, o, id, 3, swids);
         },
         [&](uint8_t *b, size_t c) { return kelm_stub_write_get_swid_msg(b, c, id, 3, swids); }},
        {"database message",
         [&](ulk_endpoint *e, uint32_t o) { return kelm_stub_deliver_swid_db_msg(e, o, 2, db); },
         [&](uint8_t *b, size_t c) { return kelm_stub_write_swid_db_msg(b, c, 2, db); }},
        {"client-remote message",
         [&](ulk_endpoint *e, uint32_t o) {
             return kelm_stub_deliver_client_remote_msg(e, o, 2, 3, 2, cr);
         },
         [&](uint8_t *b, size_t c) {
             return kelm_stub_write_client_remote_msg(b, c, 2, 3, 2, cr);
         }},
        {"feature capability",
         [&](ulk_endpoint *e, uint32_t o) {
             return kelm_stub_deliver_feature_cap(e, o, cap_bytes);
         },
         [&](uint8_t *b, size_t c) { return kelm_stub_write_feature_cap(b, c, cap_bytes); }},
        {"emulated-switch remote switch IDs",
         [&](ulk_endpoint *e, uint32_t o) {
             return kelm_stub_deliver_es_remote_swid_msg(e, o, 0x01020304, 0x0506, 2, list);
         },
         [&](uint8_t *b, size_t c) {
             return kelm_stub_write_es_remote_swid_msg(b, c, 0x01020304, 0x0506, 2, list);
         }},
    };
    // Incremented before each delivery, so the cases use 0x15481, 0x15482 and so on. A message
    // left over from an earlier case would then show up as a wrong opcode.
    uint32_t opcode = 0x15480;
    for (const delivery_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Called with a null buffer and capacity 0, a writer only reports the length it needs.
        // That sizes the buffer for the second call, which must return the same number. A length
        // of 0 is the writers' answer for a message that cannot be measured, hence the check that
        // follows.
        bytes expected(c.write(nullptr, 0));
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(c.write(expected.data(), expected.size()), expected.size());
        ASSERT_EQ(c.deliver(ep, ++opcode), 0);
        received r = next();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(ulk_opc_get(r.get()), opcode);
        ASSERT_EQ(ulk_payload_len_get(r.get()), expected.size());
        EXPECT_EQ(kelm_test::to_hex(ulk_payload_get(r.get()), expected.size()),
                  kelm_test::to_hex(expected));
        EXPECT_EQ(next(), nullptr) << "one message per call";
    }
}

// Covers two ways for a delivery to fail, running out of memory and a length that cannot be
// represented. After either one the queue must be empty, with no partly built message in it.
TEST_F(server_bounds, a_delivery_that_gets_no_memory_or_does_not_fit_queues_nothing) {
    const uint8_t payload[3] = {1, 2, 3};
    kelm_test::malloc_fail_everyone(true);
    // The results are kept in locals and checked only after allocation works again, so that the
    // assertions themselves do not run while malloc is failing. One call hands over raw bytes and
    // the other builds its message first, so both routes are tried.
    const int bytes_rc = kelm_stub_deliver_bytes(ep, 1, payload, sizeof payload);
    const int built_rc = kelm_stub_deliver_ftag_reply(ep, 1, 7, 8, 0);
    kelm_test::malloc_fail_everyone(false);
    EXPECT_EQ(bytes_rc, -1);
    EXPECT_EQ(built_rc, -1);
    EXPECT_EQ(next(), nullptr);

    // The branch depends on the host. With a 32-bit size_t, UINT32_MAX + 1 would wrap to 0 and
    // turn into a valid empty message, so a database of 0xFFFFFFFF entries is used there instead.
    // Its null entry pointer is acceptable because the length is refused before an entry is read.
    if (sizeof(size_t) > 4) {
        // A message's length is 32 bits: more is refused before anything is read.
        EXPECT_EQ(kelm_stub_deliver_bytes(ep, 1, payload, size_t{UINT32_MAX} + 1), -1);
    } else {
        // A database whose length no size_t holds.
        EXPECT_EQ(kelm_stub_deliver_swid_db_msg(ep, 1, 0xFFFFFFFFu, nullptr), -1);
    }
    EXPECT_EQ(next(), nullptr);
}

TEST_F(server_bounds, the_longest_32_bit_payload_is_asked_for_and_one_byte_more_is_not) {
    using kelm_test::from;
    // The payload's block is asked for before a byte of it is read, and here
    // it is refused: one byte stands in for the 4 GiB.
    const uint8_t payload[1] = {7};
    // Both lengths end in -1, so the return value cannot tell them apart. What separates them is
    // whether the stub ever asked for a block of that size.
    struct length_case {
        const char *name;
        size_t len;
        bool asked;  // for a block of the length
    };
    std::vector<length_case> cases = {{"4 GiB less one byte", UINT32_MAX, true}};
    // Only a size_t wider than 32 bits can hold 4 GiB, so this case is left out on other hosts.
    if (sizeof(size_t) > 4) cases.push_back({"4 GiB", size_t{UINT32_MAX} + 1, false});
    for (const length_case &c : cases) {
        SCOPED_TRACE(c.name);
        kelm_test::malloc_scope scope;
        // Refusing exactly this size stops the delivery before it copies. Without it, a host with
        // enough memory would go on to read 4 GiB from a one-byte array.
        kelm_test::malloc_fail_size_in(from::messaging_stub, UINT32_MAX);
        EXPECT_EQ(kelm_stub_deliver_bytes(ep, 1, payload, c.len), -1);
        EXPECT_EQ(next(), nullptr);
        const std::vector<size_t> sizes = kelm_test::malloc_sizes_in(from::messaging_stub);
        if (c.asked) {
            ASSERT_FALSE(sizes.empty());
            // The last size is the one to look at: smaller blocks may be asked for earlier, but
            // nothing may follow the refusal.
            EXPECT_EQ(sizes.back(), size_t{UINT32_MAX}) << "the payload's block";
        } else {
            EXPECT_TRUE(sizes.empty()) << "refused before any allocation";
        }
        // A block obtained before the refusal must have been given back, so the failed delivery
        // leaves nothing allocated.
        EXPECT_EQ(kelm_test::malloc_held_in(from::messaging_stub), 0u);
    }
}

TEST(server_writer_bounds, the_largest_database_a_size_holds_is_measured_exactly) {
    // With a 64-bit size_t even 0xFFFFFFFF entries come to about 103 GB, which is representable,
    // so there is no limit to test.
    if (sizeof(size_t) > 4) GTEST_SKIP() << "every 32-bit count fits in this host's size_t";
    // 4 + 24 n bytes: the largest n whose length a size_t holds, and one more.
    const auto largest =
        static_cast<uint32_t>((SIZE_MAX - KELM_SWID_DB_HEADER_LEN) / KELM_SWID_DB_ENTRY_LEN);
    // For a 32-bit size_t, largest is (4294967295 - 4) / 24 = 178956970, and the length is
    // 4294967284. The null buffer and null entries are fine because the call only measures.
    EXPECT_EQ(kelm_stub_write_swid_db_msg(nullptr, 0, largest, nullptr),
              KELM_SWID_DB_HEADER_LEN + size_t{largest} * KELM_SWID_DB_ENTRY_LEN);
    // One entry more makes 4294967308 bytes, which would wrap to 12 in 32 bits. A caller would
    // then allocate 12 bytes for the whole database, so the writer has to answer 0.
    EXPECT_EQ(kelm_stub_write_swid_db_msg(nullptr, 0, largest + 1, nullptr), 0u);
}

// ---- Forwarding-tag pools ------------------------------------------------------------

TEST_F(server_bounds, pool_holds_at_most_1048576_tags_and_hands_out_its_last_one) {
    struct pool_case {
        const char *name;
        uint32_t first, last;
        int expected;
    };
    // The size of a pool is last - first + 1, so 0 to 0xFFFFF is exactly 1,048,576 tags. For 0 to
    // 0xFFFFFFFF that sum wraps to 0 in 32 bits; the case catches a size check that would take the
    // largest pool for an empty one.
    const pool_case cases[] = {
        {"one tag", 5, 5, 0},
        {"1,048,576 tags", 0, 0xFFFFF, 0},
        {"1,048,577 tags", 0, 0x100000, -1},
        {"1,048,576 tags at the top", 0xFFF00000u, 0xFFFFFFFFu, 0},
        {"every tag", 0, 0xFFFFFFFFu, -1},
        {"first above last", 6, 5, -1},
    };
    // The cases all use context 1 and run in order: an accepted pool replaces the one before it,
    // while a refused one must leave it alone.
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
    // The steps build on each other. The first takes the tag it asks for, the second finds it
    // taken and gets the lowest free one, and the third finds none and has its own request echoed
    // with the exhausted status. Reordering them would change the expected values.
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

TEST_F(server_bounds, a_tag_just_past_the_pool_is_outside_it_and_a_full_pool_refuses) {
    // 64 tags: the pool's bits fill exactly one word.
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 3, 100, 163), 0);
    // Allocates from context 3 and returns the tag with its status. A missing reply gives status
    // -1, which no 16-bit field can yield. The pair type is spelled out in both returns because a
    // lambda's deduced return type must be the same in each.
    const auto allocate = [&](uint32_t asked) {
        EXPECT_EQ(ulk_kelm_allocate_ftag(ep, 3, asked, 0), 0);
        received r = next();
        if (r == nullptr) return std::pair<uint32_t, int>(0, -1);
        const uint8_t *p = ulk_payload_get(r.get());
        return std::pair<uint32_t, int>(kelm_read_be32(p + KELM_FTAG_FTAG_OFF),
                                        kelm_read_be16(p + KELM_FTAG_STATUS_OFF));
    };
    using got = std::pair<uint32_t, int>;
    // A tag outside the pool is treated as a preference that cannot be met, not as an error, so
    // the lowest free tag is handed out. That makes 100 and then 101, which is why the loop below
    // starts at 102.
    EXPECT_EQ(allocate(164), got(100, KELM_STUB_STATUS_OK)) << "just past the pool: the lowest";
    EXPECT_EQ(allocate(99), got(101, KELM_STUB_STATUS_OK)) << "just below the pool";
    EXPECT_EQ(allocate(163), got(163, KELM_STUB_STATUS_OK)) << "the last tag, asked";
    // Takes tags 102 to 162, which are 61, in ascending order. With the three above that makes 64
    // and the pool is full; the loop stops before 163 because that one is already held.
    for (uint32_t tag = 102; tag < 163; ++tag) ASSERT_EQ(allocate(0), got(tag, 0));
    // When nothing is free the reply carries back the tag that was asked for, here 0 and then 164,
    // so only the status shows that nothing was allocated.
    EXPECT_EQ(allocate(0), got(0, KELM_STUB_STATUS_EXHAUSTED));
    EXPECT_EQ(allocate(164), got(164, KELM_STUB_STATUS_EXHAUSTED));
    struct release_case {
        uint32_t tag;
        uint16_t expected_status;
    };
    // The two tags outside the pool come first and must free nothing. Releasing 163 last leaves
    // exactly one free tag, so the next allocation has only one possible answer.
    const release_case releases[] = {{164, KELM_STUB_STATUS_NOT_ALLOCATED},
                                     {99, KELM_STUB_STATUS_NOT_ALLOCATED},
                                     {163, KELM_STUB_STATUS_OK}};
    for (const release_case &c : releases) {
        SCOPED_TRACE(c.tag);
        ASSERT_EQ(ulk_kelm_delete_ftag(ep, 3, c.tag, 0, 0), 0);
        received r = next();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(kelm_read_be16(ulk_payload_get(r.get()) + KELM_FTAG_STATUS_OFF),
                  c.expected_status);
    }
    EXPECT_EQ(allocate(0), got(163, KELM_STUB_STATUS_OK)) << "the released one";
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 3, 163), 1);
    // Tag 164 is at offset 64 in the pool, and 64 modulo 64 is 0, the position of tag 100, which
    // is held. A lookup that wrapped around within the word would answer 1 here.
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 3, 164), 0) << "just past the pool";
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 3, 99), 0) << "just below the pool";
}

// ---- Switch IDs ------------------------------------------------------------------

TEST_F(server_bounds, refused_switch_id_range_leaves_the_range_in_force) {
    ASSERT_EQ(kelm_stub_server_set_swid_range(server, 5, 6), 0);
    struct range_case {
        uint16_t first, last;
        int expected;
    };
    // Switch ID 0 means "any" in a request, so it cannot belong to a range. For 0xFFFF to 1, last
    // - first + 1 is 3 in 16-bit arithmetic, so a check on the size alone would accept it; first
    // and last have to be compared.
    const range_case refused[] = {{0, 0, -1}, {0, 6, -1}, {7, 6, -1}, {0xFFFF, 1, -1}};
    for (const range_case &c : refused) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        EXPECT_EQ(kelm_stub_server_set_swid_range(server, c.first, c.last), c.expected);
    }
    const int exhausted = KELM_STUB_STATUS_EXHAUSTED;
    // Unlike a forwarding tag, a switch ID outside the range is not replaced by a free one: the
    // entry comes back as 0 and exhausted. This also shows that the range is still 5 to 6 after
    // the refusals.
    EXPECT_EQ(swid_list({4, 7}), (list{{0, exhausted}, {0, exhausted}})) << "either side";
    EXPECT_EQ(swid_list({6, 5}), (list{{6, 0}, {5, 0}})) << "the last and the first, asked";
    // Releases both IDs so that the next request starts with an empty range.
    EXPECT_EQ(swid_list({6, 5}, false), (list{{6, 0}, {5, 0}}));
    // The entries are served one after another, and the third one's failure does not undo the
    // first two: the same reply reports two successes and one exhausted entry.
    EXPECT_EQ(allocate_any(3),
              (std::vector<std::pair<int, int>>{{5, 0}, {6, 0}, {0, KELM_STUB_STATUS_EXHAUSTED}}));

    // One-ID ranges, the lowest and the highest.
    const range_case single[] = {{1, 1, 0}, {0xFFFF, 0xFFFF, 0}};
    for (const range_case &c : single) {
        SCOPED_TRACE(c.first);
        ASSERT_EQ(kelm_stub_server_set_swid_range(server, c.first, c.last), c.expected);
        EXPECT_EQ(allocate_any(2), (std::vector<std::pair<int, int>>{
                                       {c.first, 0}, {0, KELM_STUB_STATUS_EXHAUSTED}}));
    }
}

// A subscriber here is also the requester, so two messages reach the same queue. swid_list() takes
// the first as its reply, so the server has to queue the reply before the notification.
TEST_F(server_bounds, subscribers_see_an_asked_switch_id_bound_and_released) {
    kelm_stub_server_subscribe(server, ep);
    kelm_stub_server_subscribe(server, ep);  // once is enough
    // The order matters: the release in the second pass needs the binding made in the first.
    for (bool allocate : {true, false}) {
        SCOPED_TRACE(allocate ? "bound" : "released");
        EXPECT_EQ(swid_list({7}, allocate), (list{{7, 0}}));
        received r = next();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(ulk_opc_get(r.get()), KELM_STUB_OPC_SWID_SYSTEM_ID_NOTIFICATION);
        // The notification is a database message with one entry: the count, the system ID, switch
        // ID 7, and further on a word that is 1 for a binding and 0 for a release. The remaining
        // bytes must be 0, for 28 bytes in total.
        EXPECT_EQ(kelm_test::to_hex(ulk_payload_get(r.get()), ulk_payload_len_get(r.get())),
                  kelm_test::to_hex(
                      kelm_test::hex(std::string("00000001 001b54c20102 0007 00000000") +
                                     (allocate ? "00000001" : "00000000") + "0000000000000000")));
        EXPECT_EQ(next(), nullptr) << "one notification";
    }
    // One call ends the subscription although it was made twice, so subscriptions are not counted.
    kelm_stub_server_unsubscribe(server, ep);
    EXPECT_EQ(swid_list({7}), (list{{7, 0}}));
    EXPECT_EQ(next(), nullptr) << "unsubscribed";
}

TEST_F(server_bounds, swid_owner_writes_the_six_bytes_of_the_system_id_only) {
    ASSERT_EQ(kelm_stub_server_bind_swid(server, sid_a.id, 9), 0);
    // Repeating a binding to the same system succeeds and adds no second record, as the count of 1
    // shows.
    EXPECT_EQ(kelm_stub_server_bind_swid(server, sid_a.id, 9), 0) << "again, to the same";
    EXPECT_EQ(kelm_stub_server_swid_count(server), 1u);
    // Two bytes longer than a system ID and filled with a marker, so that a write past the sixth
    // byte becomes visible.
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(kelm_stub_server_swid_owner(server, 9, out), 1);
    EXPECT_EQ(kelm_test::to_hex(out, sizeof out), "00 1b 54 c2 01 02 ee ee");
    EXPECT_EQ(kelm_stub_server_swid_owner(server, 9, nullptr), 1) << "bound, system ID not asked";

    // Filled again because the first lookup wrote to it; the marker must now survive whole, since
    // an unbound ID may not touch the caller's buffer.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(kelm_stub_server_swid_owner(server, 10, out), 0);
    EXPECT_EQ(kelm_test::to_hex(out, sizeof out), "ee ee ee ee ee ee ee ee") << "unbound";
}

// ---- Client-remote records ------------------------------------------------------------

TEST_F(server_bounds, a_query_holds_at_most_65535_peers_or_nodes_of_a_kind) {
    kelm_test::debug_quiet quiet;     // no debug line per entry
    const uint32_t key = 5 + 0xFFFF;  // the anycast key of switch ID 5
    kelm_stub_client_remote_entry e{};
    // Adds 65,535 nodes and as many peers, with switch IDs 0 to 0xFFFE. The same entry is changed
    // and passed again each time, so the server must keep a copy; the check of the last ID below
    // depends on it.
    for (uint32_t i = 0; i < 0xFFFF; ++i) {
        e.swid = static_cast<uint16_t>(i);
        ASSERT_EQ(kelm_stub_server_add_node(server, 9, &e), 0) << i;
        ASSERT_EQ(kelm_stub_server_add_peer(server, 2, key, &e), 0) << i;
    }
    EXPECT_EQ(kelm_stub_server_add_node(server, 9, &e), -1) << "the 65,536th node";
    EXPECT_EQ(kelm_stub_server_add_peer(server, 2, key, &e), -1) << "the 65,536th peer";
    EXPECT_EQ(kelm_stub_server_add_node(server, 8, &e), 0) << "another client type";
    EXPECT_EQ(kelm_stub_server_add_peer(server, 2, key + 1, &e), 0) << "another key";
    EXPECT_EQ(kelm_stub_server_add_peer(server, 4, key, &e), 0) << "another client type";
    EXPECT_EQ(kelm_stub_server_peer_count(server, 2, key), 0xFFFFu);
    // An anycast member joins all the same: the key now has 65,536 peers.
    ASSERT_EQ(ulk_kelm_allocate_anycast_swid(ep, &sid_a, 0, 0, 0, 0x80, 0, 5), 0);
    ASSERT_NE(next(), nullptr);
    EXPECT_EQ(kelm_stub_server_peer_count(server, 2, key), 0x10000u);

    struct query_case {
        uint32_t client_type;
        std::function<int32_t()> send;
    };
    // The nodes query stands exactly at the limit and the peers query one past it, yet both must
    // return 65,535 entries. The peers query names switch ID 5, which leads the server to key 5 +
    // 65535 = 65540.
    const query_case queries[] = {
        {9, [&] { return ulk_kelm_query_client_remote_nodes(ep, 9, 0); }},
        {2, [&] { return ulk_kelm_query_client_remote_peers(ep, 5, 0, 2, 0); }},
    };
    for (const query_case &q : queries) {
        SCOPED_TRACE(q.client_type);
        ASSERT_EQ(q.send(), 0);
        received r = next();
        ASSERT_NE(r, nullptr);
        // The header has 10 bytes and an entry 32, so the reply is 10 + 65535 * 32 = 2,097,130
        // bytes. A count cut to 16 bits from 65,536 would have been 0.
        ASSERT_EQ(ulk_payload_len_get(r.get()),
                  KELM_CLIENT_REMOTE_HEADER_LEN + 0xFFFF * KELM_CLIENT_REMOTE_ENTRY_LEN);
        kelm_client_remote_msg *reply = nullptr;
        ASSERT_EQ(ulk_kelm_parse_resp_client_remote_info(0, q.client_type, r.get(), &reply), 0);
        ASSERT_EQ(kelm_client_remote_msg_num_swids(reply), 0xFFFF);
        // Entries keep the order in which they were added, so index 0xFFFE holds ID 0xFFFE. In the
        // peers reply the entry left out is the anycast member, which joined last.
        EXPECT_EQ(kelm_client_remote_msg_swid(reply, 0xFFFE), 0xFFFE) << "the first ones added";
        // The parser returns a block of its own that the caller has to free; it is separate from
        // the message r owns.
        std::free(reply);
    }
}

TEST_F(server_bounds, an_anycast_member_joining_again_replaces_its_entry) {
    ASSERT_EQ(ulk_kelm_allocate_anycast_swid(ep, &sid_a, 0, 0, 0, 0x80, 0, 5), 0);
    ASSERT_NE(next(), nullptr);
    // The same system and switch ID again, but with rank 1 and flags 0x81 instead of 0 and 0x80,
    // so that the entry kept can be told from the one replaced. The first reply was taken off the
    // queue above so that next() returns the second.
    ASSERT_EQ(ulk_kelm_allocate_anycast_swid(ep, &sid_a, 0, 0, 1, 0x81, 0, 5), 0);
    received r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kelm_stub_server_peer_count(server, 2, 5 + 0xFFFF), 1u);
    EXPECT_EQ(kelm_read_be16(ulk_payload_get(r.get()) + KELM_CLIENT_REMOTE_HEADER_LEN +
                             KELM_CLIENT_REMOTE_ENTRY_NUM_PEERS_OFF),
              1)
        << "one member";
    ASSERT_EQ(ulk_kelm_query_client_remote_peers(ep, 5, 0, 2, 0), 0);
    r = next();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(ulk_payload_len_get(r.get()),
              KELM_CLIENT_REMOTE_HEADER_LEN + KELM_CLIENT_REMOTE_ENTRY_LEN);
    const uint8_t *entry = ulk_payload_get(r.get()) + KELM_CLIENT_REMOTE_HEADER_LEN;
    // A peer count of 1 would also result if the second request had been ignored. The rank and
    // flags show that the newer entry took the older one's place.
    EXPECT_EQ(kelm_read_be16(entry + KELM_CLIENT_REMOTE_ENTRY_RANK_OFF), 1) << "the second's";
    EXPECT_EQ(entry[KELM_CLIENT_REMOTE_ENTRY_FLAGS_OFF], 0x81);
}

TEST_F(server_bounds, entries_are_answered_byte_for_byte_as_they_were_given) {
    // A node that a test adds: every field and every unread byte distinct.
    kelm_stub_client_remote_entry node{};
    std::memcpy(node.system_id, sid_a.id, 6);
    node.key = 0x11121314;
    node.num_peers = 0x1516;
    node.rank = 0x1718;
    node.swid = 0x191a;
    node.reserved16[0] = 0x1b;
    node.reserved16[1] = 0x1c;
    node.reserved16[2] = 0x1d;
    node.flags = 0x1e;
    for (uint8_t i = 0; i < sizeof node.reserved20; ++i) node.reserved20[i] = 0x20 + i;
    ASSERT_EQ(kelm_stub_server_add_node(server, 9, &node), 0);
    ASSERT_EQ(ulk_kelm_query_client_remote_nodes(ep, 9, 0), 0);
    received r = next();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(ulk_payload_len_get(r.get()),
              KELM_CLIENT_REMOTE_HEADER_LEN + KELM_CLIENT_REMOTE_ENTRY_LEN);
    EXPECT_EQ(kelm_test::to_hex(ulk_payload_get(r.get()) + KELM_CLIENT_REMOTE_HEADER_LEN,
                                KELM_CLIENT_REMOTE_ENTRY_LEN),
              kelm_test::to_hex(kelm_test::hex("001b54c20102 11121314 1516 1718 191a 1b1c1d 1e"
                                               "202122232425262728292a2b")));

    // A peer that joined by an anycast allocation: the peers query answers
    // the entry of the request as it came (num_peers there is the rank).
    ASSERT_EQ(ulk_kelm_allocate_anycast_swid(ep, &sid_a, 0, 0, 1, 0x81, 0, 0x0102), 0);
    received joined = next();
    ASSERT_NE(joined, nullptr);
    // This pointer is read again after the query below has added its own log entry, so the test
    // relies on the server keeping earlier entries in place as the log grows.
    const kelm_stub_log_entry *sent = last_log();
    ASSERT_NE(sent, nullptr);
    ASSERT_EQ(sent->request_len, KELM_CLIENT_REMOTE_HEADER_LEN + KELM_CLIENT_REMOTE_ENTRY_LEN);
    ASSERT_EQ(ulk_kelm_query_client_remote_peers(ep, 0x0102, 0, 2, 0), 0);
    r = next();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(ulk_payload_len_get(r.get()),
              KELM_CLIENT_REMOTE_HEADER_LEN + KELM_CLIENT_REMOTE_ENTRY_LEN);
    EXPECT_EQ(kelm_test::to_hex(ulk_payload_get(r.get()) + KELM_CLIENT_REMOTE_HEADER_LEN,
                                KELM_CLIENT_REMOTE_ENTRY_LEN),
              kelm_test::to_hex(sent->request + KELM_CLIENT_REMOTE_HEADER_LEN,
                                KELM_CLIENT_REMOTE_ENTRY_LEN));
    EXPECT_EQ(kelm_read_be16(sent->request + KELM_CLIENT_REMOTE_HEADER_LEN +
                             KELM_CLIENT_REMOTE_ENTRY_NUM_PEERS_OFF),
              1);
}

// ---- The log ----------------------------------------------------------------------

TEST_F(server_bounds, log_status_is_the_replys_own_status_or_zero) {
    const kelm_system_id sid_b = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03}};
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 1, 0, 9), 0);
    // Switch ID 5 belongs to another system from the start, so sid_a's request for it is answered
    // as taken.
    ASSERT_EQ(kelm_stub_server_bind_swid(server, sid_b.id, 5), 0);
    // Any switch ID, switch ID 5 (another's), any switch ID.
    const uint8_t three[3 * KELM_SWID_LIST_ENTRY_LEN] = {0x00, 0x00, 0, 0, 0, 0, 0x00, 0x05};
    const uint8_t lookup[KELM_GET_SWID_HEADER_LEN] = {};
    struct status_case {
        const char *name;
        std::function<int32_t()> send;
        uint32_t expected_status;
    };
    // Tag 7 lies in the pool but was never handed out, and context 2 has no pool. For the
    // client-remote messages, which have no status field, the logged value is the operation in the
    // reply, such as 4 for the release.
    const std::vector<status_case> cases = {
        {"ftag allocation", [&] { return ulk_kelm_allocate_ftag(ep, 1, 0, 0); },
         KELM_STUB_STATUS_OK},
        {"ftag allocation, unknown context", [&] { return ulk_kelm_allocate_ftag(ep, 2, 0, 0); },
         KELM_STUB_STATUS_UNKNOWN_CONTEXT},
        {"ftag release of a free tag", [&] { return ulk_kelm_delete_ftag(ep, 1, 7, 0, 0); },
         KELM_STUB_STATUS_NOT_ALLOCATED},
        {"switch-ID list: the first status that is not 0",
         [&] { return ulk_kelm_allocate_swid(ep, &sid_a, 1, 0, 0, 0, 3, three); },
         KELM_STUB_STATUS_TAKEN},
        {"local switch ID", [&] { return ulk_kelm_get_my_local_swid_msg(ep, &sid_a, nullptr, 0); },
         0},
        {"local switch ID only", [&] { return ulk_kelm_get_my_local_swid_only_msg(ep, 0); }, 0},
        {"lookup", [&] { return ulk_kelm_get_swid(ep, lookup, 0); }, 0},
        {"database", [&] { return ulk_kelm_get_swid_database(ep, 0); }, 0},
        {"anycast release of a non-member: the operation",
         [&] { return ulk_kelm_delete_anycast_swid(ep, &sid_a, 0, 0, 5); }, 4},
        {"info for a switch ID: the operation",
         [&] { return ulk_kelm_query_info_for_swid(ep, 5, 0); }, 0},
    };
    for (const status_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.send(), 0);
        received r = next();
        ASSERT_NE(r, nullptr);
        const kelm_stub_log_entry *log = last_log();
        ASSERT_NE(log, nullptr);
        // A refusal under the server's ordinary rules is not a fault; the fault field is only for
        // what a test armed or for a malformed request.
        EXPECT_EQ(log->fault, KELM_STUB_FAULT_NONE);
        EXPECT_EQ(log->status, c.expected_status);
    }
}

// ---- Faults ------------------------------------------------------------------------

TEST_F(server_bounds, a_refused_reply_carries_the_requests_own_values) {
    const kelm_system_id sid_b = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03}};
    // Gives the server normal answers that differ from the refused ones: a local switch ID of 42
    // for another system, and a binding that would fill the lookup and database replies. A refusal
    // that leaked this state would not match the expected hex.
    kelm_stub_server_set_local(server, sid_b.id, 42, 1);
    ASSERT_EQ(kelm_stub_server_bind_swid(server, sid_a.id, 20), 0);
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 7, 0, 9), 0);
    uint8_t lookup[KELM_GET_SWID_HEADER_LEN] = {};
    std::memcpy(lookup, sid_a.id, 6);
    struct refuse_case {
        const char *name;
        std::function<int32_t()> send;
        const char *expected;  // the reply, in hex
    };
    const std::vector<refuse_case> cases = {
        {"ftag allocation", [&] { return ulk_kelm_allocate_ftag(ep, 7, 3, 0); },
         "00000007 00000003 0009 00"},
        {"local switch ID: switch ID 0",
         [&] { return ulk_kelm_get_my_local_swid_msg(ep, &sid_a, nullptr, 0); },
         "001b54c20102 0000 000000 01"},
        {"lookup: no switch IDs", [&] { return ulk_kelm_get_swid(ep, lookup, 0); },
         "001b54c20102 0000"},
        {"database: no entries", [&] { return ulk_kelm_get_swid_database(ep, 0); }, "00000000"},
    };
    for (const refuse_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The 0 makes the fault apply to whichever request comes next, so the same line serves
        // every case. It is used up by that one request and has to be armed again each time.
        ASSERT_EQ(kelm_stub_server_fail_next(server, 0, KELM_STUB_FAULT_REFUSE, 9), 0);
        ASSERT_EQ(c.send(), 0);
        received r = next();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(kelm_test::to_hex(ulk_payload_get(r.get()), ulk_payload_len_get(r.get())),
                  kelm_test::to_hex(kelm_test::hex(c.expected)));
    }
    EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 7, 3), 0) << "nothing changed";
    ASSERT_EQ(kelm_stub_server_fail_next(server, 0, KELM_STUB_FAULT_REFUSE, 9), 0);
    // The IDs that were asked for are not echoed here: each entry gets ID 0 and status 9. The
    // count below stays at 1, the binding made at the start.
    EXPECT_EQ(swid_list({11, 12}), (list{{0, 9}, {0, 9}})) << "switch ID 0 in every entry";
    EXPECT_EQ(kelm_stub_server_swid_count(server), 1u);

    // A client-remote reply echoes the request's entry with the value as
    // its operation.
    ASSERT_EQ(kelm_stub_server_fail_next(server, 0, KELM_STUB_FAULT_REFUSE, 6), 0);
    ASSERT_EQ(ulk_kelm_allocate_anycast_swid(ep, &sid_a, 0, 0, 1, 0x80, 0, 5), 0);
    received r = next();
    ASSERT_NE(r, nullptr);
    const kelm_stub_log_entry *sent = last_log();
    ASSERT_NE(sent, nullptr);
    ASSERT_EQ(ulk_payload_len_get(r.get()),
              KELM_CLIENT_REMOTE_HEADER_LEN + KELM_CLIENT_REMOTE_ENTRY_LEN);
    const uint8_t *p = ulk_payload_get(r.get());
    // One entry, client type 2, and the armed value 6 where the operation goes. The log reports
    // that same 6 as the status.
    EXPECT_EQ(kelm_test::to_hex(p, KELM_CLIENT_REMOTE_HEADER_LEN), "00 01 00 00 00 02 00 00 00 06");
    EXPECT_EQ(kelm_test::to_hex(p + KELM_CLIENT_REMOTE_HEADER_LEN, KELM_CLIENT_REMOTE_ENTRY_LEN),
              kelm_test::to_hex(sent->request + KELM_CLIENT_REMOTE_HEADER_LEN,
                                KELM_CLIENT_REMOTE_ENTRY_LEN));
    EXPECT_EQ(sent->status, 6u);
    // The refused member must not have joined, although its entry was sent back in the reply.
    EXPECT_EQ(kelm_stub_server_peer_count(server, 2, 5 + 0xFFFF), 0u);
}

TEST_F(server_bounds, a_count_fault_raises_the_count_and_nothing_else) {
    ASSERT_EQ(kelm_stub_server_bind_swid(server, sid_a.id, 20), 0);
    kelm_stub_client_remote_entry node{};
    node.swid = 3;
    ASSERT_EQ(kelm_stub_server_add_node(server, 9, &node), 0);
    uint8_t lookup[KELM_GET_SWID_HEADER_LEN] = {};
    std::memcpy(lookup, sid_a.id, 6);
    // sid_a does not hold switch ID 7, so the release fails the same way twice. The cases need
    // such requests because the plain reply is the model for the faulty one.
    const uint8_t not_held[KELM_SWID_LIST_ENTRY_LEN] = {0x00, 0x07};
    struct count_case {
        const char *name;
        std::function<int32_t()> send;  // a request that changes nothing
        size_t count_at, width;
    };
    const std::vector<count_case> cases = {
        {"switch-ID list", [&] { return ulk_kelm_delete_swid(ep, &sid_a, 1, 0, 1, not_held); },
         KELM_SWID_LIST_NUM_ENTRIES_OFF, 2},
        {"lookup", [&] { return ulk_kelm_get_swid(ep, lookup, 0); }, KELM_GET_SWID_NUM_SWIDS_OFF,
         2},
        {"database", [&] { return ulk_kelm_get_swid_database(ep, 0); }, KELM_SWID_DB_NUM_SWIDS_OFF,
         4},
        {"client-remote", [&] { return ulk_kelm_query_client_remote_nodes(ep, 9, 0); },
         KELM_CLIENT_REMOTE_NUM_SWIDS_OFF, 2},
    };
    // Each request is sent twice, first without a fault to get the true reply and then with one.
    // The second reply must be the first with 3 added to its count: same length, same entries.
    for (const count_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.send(), 0);
        received plain = next();
        ASSERT_NE(plain, nullptr);
        bytes expected(ulk_payload_get(plain.get()),
                       ulk_payload_get(plain.get()) + ulk_payload_len_get(plain.get()));
        // Counts are big-endian, so the lowest byte is the last one: a database count of 00 00 00
        // 01 becomes 00 00 00 04. Adding to one byte is enough because these counts are small and
        // cause no carry.
        expected[c.count_at + c.width - 1] =
            static_cast<uint8_t>(expected[c.count_at + c.width - 1] + 3);

        ASSERT_EQ(kelm_stub_server_fail_next(server, 0, KELM_STUB_FAULT_COUNT, 3), 0);
        ASSERT_EQ(c.send(), 0);
        received raised = next();
        ASSERT_NE(raised, nullptr);
        EXPECT_EQ(
            kelm_test::to_hex(ulk_payload_get(raised.get()), ulk_payload_len_get(raised.get())),
            kelm_test::to_hex(expected));
    }
}

TEST_F(server_bounds, a_fault_value_of_0_counts_as_1_and_a_send_fault_logs_its_value) {
    ASSERT_EQ(kelm_stub_server_bind_swid(server, sid_a.id, 20), 0);
    ASSERT_EQ(ulk_kelm_get_swid_database(ep, 0), 0);
    received plain = next();
    ASSERT_NE(plain, nullptr);
    // The length and count of an undisturbed reply are the baseline: with one binding, 4 + 24 = 28
    // bytes and a count of 1. The two faults must then give a count of 2 and a length of 27.
    const uint32_t len = ulk_payload_len_get(plain.get());
    const uint32_t count = kelm_read_be32(ulk_payload_get(plain.get()));

    ASSERT_EQ(kelm_stub_server_fail_next(server, 0, KELM_STUB_FAULT_COUNT, 0), 0);
    ASSERT_EQ(ulk_kelm_get_swid_database(ep, 0), 0);
    received r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(kelm_read_be32(ulk_payload_get(r.get())), count + 1);
    ASSERT_EQ(kelm_stub_server_fail_next(server, 0, KELM_STUB_FAULT_SHORT, 0), 0);
    ASSERT_EQ(ulk_kelm_get_swid_database(ep, 0), 0);
    r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ulk_payload_len_get(r.get()), len - 1);

    // The value is the send call's return code in unsigned form: 0xFFFFFFFB is -5 as a signed
    // 32-bit number. The caller gets -5 and the log keeps the unsigned value, with no reply
    // recorded.
    ASSERT_EQ(kelm_stub_server_fail_next(server, 0, KELM_STUB_FAULT_SEND, 0xFFFFFFFBu), 0);
    EXPECT_EQ(ulk_kelm_get_swid_database(ep, 0), -5);
    const kelm_stub_log_entry *log = last_log();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->fault, KELM_STUB_FAULT_SEND);
    EXPECT_EQ(log->status, 0xFFFFFFFBu);
    EXPECT_EQ(log->reply, nullptr);
}

TEST_F(server_bounds, a_stopped_server_answers_nothing_and_stopping_null_stops_nothing) {
    kelm_stub_server_stop(nullptr);
    ASSERT_EQ(ulk_kelm_get_swid_database(ep, 0), 0);
    EXPECT_NE(next(), nullptr) << "still running";

    kelm_stub_server_stop(server);
    // The old pointer is dead after the stop, so it is cleared until a new server takes its place
    // in the fixture.
    server = nullptr;
    ASSERT_EQ(ulk_kelm_get_swid_database(ep, 0), 0) << "sent to no one";
    EXPECT_EQ(next(), nullptr);
    server = kelm_stub_server_start();
    ASSERT_NE(server, nullptr) << "and another may start";
    // The request sent while no server was running must not turn up later in the new one's log.
    EXPECT_EQ(kelm_stub_server_log_count(server), 0u) << "with a log of its own";
}

TEST_F(server_bounds, only_the_faults_that_replies_take_can_be_armed_and_late_ones_go_once) {
    for (int fault : {KELM_STUB_FAULT_NONE, KELM_STUB_FAULT_MALFORMED_REQUEST, -1, 8}) {
        SCOPED_TRACE(fault);
        EXPECT_EQ(kelm_stub_server_fail_next(server, 0, fault, 0), -1);
        EXPECT_EQ(kelm_stub_server_fail_every(server, 0, fault, 0), -1);
    }
    // Every value from -2 to 9: REFUSE to SEND arm, with no gap and nothing
    // beyond them (7, the log's malformed request, and 8 and 9 among them).
    for (int fault = -2; fault <= 9; ++fault) {
        SCOPED_TRACE(fault);
        const bool known = fault >= KELM_STUB_FAULT_REFUSE && fault <= KELM_STUB_FAULT_SEND;
        EXPECT_EQ(kelm_stub_server_fail_next(server, 0x99999, fault, 0), known ? 0 : -1);
        EXPECT_EQ(kelm_stub_server_fail_every(server, 0x99999, fault, 0), known ? 0 : -1);
    }
    kelm_stub_server_clear_faults(server);

    // A late reply is held back by the server: the send succeeds and the queue stays empty until
    // release_late() delivers it and returns how many were waiting. A second call finds none.
    ASSERT_EQ(kelm_stub_server_fail_next(server, 0, KELM_STUB_FAULT_LATE, 0), 0);
    ASSERT_EQ(ulk_kelm_get_swid_database(ep, 0), 0);
    EXPECT_EQ(next(), nullptr);
    EXPECT_EQ(kelm_stub_server_release_late(server), 1u);
    EXPECT_NE(next(), nullptr);
    EXPECT_EQ(kelm_stub_server_release_late(server), 0u) << "delivered once";
    EXPECT_EQ(next(), nullptr);
}

// ---- Requests too short for their layout ----------------------------------------------

TEST_F(server_bounds, a_request_one_byte_short_of_what_the_server_reads_is_logged_not_answered) {
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 1, 0, 9), 0);
    const uint8_t entry[KELM_SWID_LIST_ENTRY_LEN] = {};
    const uint8_t lookup[KELM_GET_SWID_HEADER_LEN] = {};
    // The request is first sent whole through the library, then its logged bytes are replayed cut
    // to length. The library's functions build only complete requests, so the short ones have to
    // go out through ulk_send().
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
        // Empties the log so that this case's request is found at index 0.
        kelm_stub_server_log_clear(server);
        ASSERT_EQ(c.send(), 0);
        received whole = next();
        ASSERT_NE(whole, nullptr) << "the library's own request is answered";
        const kelm_stub_log_entry *sent = kelm_stub_server_log_get(server, 0);
        ASSERT_NE(sent, nullptr);
        ASSERT_GE(sent->request_len, c.reads);
        // Copied out of the log because the replays below add entries to it, and the copy can be
        // cut at will.
        const bytes request(sent->request, sent->request + sent->request_len);
        const uint32_t opcode = sent->opcode;

        // The request may be longer than what the server reads, so both lengths are prefixes of
        // it. Sending the exact length first shows that the server needs no more than that, which
        // makes the missing byte the only reason for the second to fail.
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
                // The log records the length that arrived, not the one the layout calls for, so a
                // test can see how much was missing.
                EXPECT_EQ(log->request_len, len);
            }
        }
    }
}

}  // namespace
