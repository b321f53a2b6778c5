// The server stand-in's writers against the library's parsers: random typed
// values written by a writer and read back by every parser of that layout
// come back unchanged.  A seeded generator and a bounded number of rounds
// keep every run the same.
#include <cstdlib>
#include <cstring>
#include <random>

#include "harness.h"
#include "stub/kelm_server_stub.h"

namespace {

using kelm_test::bytes;
using kelm_test::message;

// The empty-list branches below are reached by chance, so lowering this thins them out: count(60)
// gives 0 in about 1 draw of 61, or some 5 times in 300 rounds.
constexpr int rounds = 300;

// Every call consumes draws from the one generator, so adding, dropping or moving a call in a
// round changes all the values that come after it. The run stays repeatable, but a failure seen
// earlier then shows up in another round or not at all.
class values {
public:
    explicit values(uint32_t seed) : gen_(seed) {}
    uint32_t u32() { return static_cast<uint32_t>(gen_()); }
    // Keeps the low 16 bits of a whole 32-bit draw; u8 does the same with 8, so a narrow value
    // moves the generator on as far as a wide one.
    uint16_t u16() { return static_cast<uint16_t>(gen_()); }
    uint8_t u8() { return static_cast<uint8_t>(gen_()); }
    // Mostly small counts, now and then 0.
    uint16_t count(uint16_t most) { return static_cast<uint16_t>(gen_() % (most + 1u)); }
    // Takes one draw per byte, and none when n is 0.
    void fill(uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) p[i] = u8();
    }
    bytes some(size_t n) {
        bytes b(n);
        fill(b.data(), n);
        return b;
    }

private:
    std::mt19937 gen_;
};

// What a writer writes.  Also checks the bound: asked with one byte too few
// it returns the same length and leaves the buffer alone.
template <class Writer>
bytes written(Writer writer) {
    // The writer runs four times here, so it must give the same answer each time. The lambdas
    // below only read values that were drawn before them.
    const size_t len = writer(nullptr, 0);
    EXPECT_GT(len, 0u);
    EXPECT_EQ(writer(nullptr, len), len) << "a null buffer is only measured, whatever the cap";
    bytes small(len - 1, 0xA5);
    EXPECT_EQ(writer(small.data(), small.size()), len);
    EXPECT_EQ(small, bytes(len - 1, 0xA5)) << "wrote past its bound";
    // One byte more than needed serves as a guard: an 11-byte ftag reply gets 12 bytes, b[11] must
    // still be 0xA5 afterwards, and pop_back then leaves exactly the message.
    bytes b(len + 1, 0xA5);
    EXPECT_EQ(writer(b.data(), b.size()), len);
    EXPECT_EQ(b.back(), 0xA5) << "wrote past its length";
    b.pop_back();
    return b;
}

// The two parsers read one layout differently: the allocate parser returns 0 whatever the status
// and gives the low 16 bits of the ftag, while the delete parser gives all 32 bits and turns a
// nonzero status into -1.
TEST(server_writers, ftag_reply_round_trips_through_both_parsers) {
    values v(1601);
    for (int round = 0; round < rounds; ++round) {
        const uint32_t context = v.u32(), ftag = v.u32();
        // A random status is 0 only once in 65,536 draws, so every fourth round forces it;
        // otherwise the delete parser's success would hardly ever be tested.
        const uint16_t status = round % 4 == 0 ? 0 : v.u16();
        const message msg(written([&](uint8_t *b, size_t c) {
            return kelm_stub_write_ftag_reply(b, c, context, ftag, status);
        }));
        uint32_t got_context = 0, got_ftag32 = 0;
        uint16_t got_ftag16 = 0, got_status = 0;
        ASSERT_EQ(
            ulk_kelm_parse_allocate_ftag_response(0, &got_context, &got_ftag16, &got_status, msg),
            0);
        EXPECT_EQ(got_context, context);
        // Only the low half survives here: 0x1002a comes back as 0x002a.
        EXPECT_EQ(got_ftag16, static_cast<uint16_t>(ftag));
        EXPECT_EQ(got_status, status);
        EXPECT_EQ(
            ulk_kelm_parse_delete_ftag_response(0, &got_context, &got_ftag32, &got_status, msg),
            status == 0 ? 0 : -1);
        // Checked for a nonzero status too: the parser must fill its outputs even when it returns
        // -1.
        EXPECT_EQ(got_ftag32, ftag);
    }
}

TEST(server_writers, swid_list_reply_round_trips_through_both_parsers) {
    values v(1602);
    for (int round = 0; round < rounds; ++round) {
        kelm_system_id sid;
        v.fill(sid.id, 6);
        const uint32_t request_id = v.u32();
        // From 0 to 40 entries of 6 bytes, compared as plain bytes, so entries holds at most 240.
        const uint16_t n = v.count(40);
        const bytes entries = v.some(6u * n);
        const uint16_t param1 = v.u16(), param2 = v.u16();
        const message msg(written([&](uint8_t *b, size_t c) {
            return kelm_stub_write_swid_list_reply(b, c, sid.id, request_id, param1, param2, n,
                                                   entries.data());
        }));
        for (auto parse :
             {ulk_kelm_parse_allocate_swid_response, ulk_kelm_parse_delete_swid_response}) {
            uint16_t got_n = 0;
            uint8_t *got = nullptr;
            ASSERT_EQ(parse(0, &sid, request_id, msg, &got_n, &got), 0);
            EXPECT_EQ(got_n, n);
            // With n at 0 both sides are empty, so this holds without got pointing at an entry.
            EXPECT_EQ(bytes(got, got + 6u * got_n), entries);
            // The parser hands the array over to the caller, who releases it with free. This comes
            // before the refused call below, which is given the same pointer variable.
            std::free(got);
            // A reply to another request must be refused. The sum is unsigned and wraps from
            // 0xFFFFFFFF to 0, so it differs from request_id in every round.
            EXPECT_EQ(parse(0, &sid, request_id + 1, msg, &got_n, &got), KELM_ERR_INVALID);
        }
    }
}

TEST(server_writers, local_swid_messages_round_trip_through_their_parsers) {
    values v(1603);
    for (int round = 0; round < rounds; ++round) {
        uint8_t sid[6];
        v.fill(sid, 6);
        // Swid 0 is the one value that the "only" parser answers with -1, so every fifth round
        // forces it.
        const uint16_t swid = round % 5 == 0 ? 0 : v.u16();
        const int flag = v.u8() & 1;
        const message reply(written([&](uint8_t *b, size_t c) {
            return kelm_stub_write_local_swid_reply(b, c, sid, swid, flag);
        }));
        // Starts at 1, so that in a round with swid 0 a parser that never stored its result would
        // show.
        uint16_t got = 1;
        ASSERT_EQ(ulk_kelm_parse_get_my_local_swid_msg(0, nullptr, &got, reply), 0);
        EXPECT_EQ(got, swid);
        EXPECT_EQ(ulk_kelm_parse_get_my_local_swid_only_msg(0, &got, reply), swid == 0 ? -1 : 0);
        // got already held swid from the call before; this shows that the call, even when it
        // returns -1, does not leave another value there.
        EXPECT_EQ(got, swid);
        kelm_isis_local_swid isis;
        ASSERT_EQ(ulk_kelm_parse_isis_get_my_local_swid_msg(0, nullptr, &isis, reply), 0);
        EXPECT_EQ(kelm_isis_local_swid_swid(&isis), swid);
        EXPECT_EQ(kelm_isis_local_swid_flag(&isis), flag);

        const message note(written([&](uint8_t *b, size_t c) {
            return kelm_stub_write_swid_notification(b, c, sid, swid);
        }));
        ASSERT_EQ(ulk_kelm_parse_swid_notification(0, &got, note), 0);
        EXPECT_EQ(got, swid);
    }
}

TEST(server_writers, get_swid_msg_round_trips) {
    values v(1604);
    for (int round = 0; round < rounds; ++round) {
        uint8_t sid[6];
        v.fill(sid, 6);
        std::vector<uint16_t> swids(v.count(60));
        for (uint16_t &s : swids) s = v.u16();
        const message msg(written([&](uint8_t *b, size_t c) {
            return kelm_stub_write_get_swid_msg(b, c, sid, static_cast<uint16_t>(swids.size()),
                                                swids.data());
        }));
        kelm_get_swid_msg *got = nullptr;
        ASSERT_EQ(ulk_kelm_parse_get_swid_msg(0, &got, msg), 0);
        const kelm_system_id got_sid = kelm_get_swid_msg_system_id(got);
        EXPECT_EQ(std::memcmp(got_sid.id, sid, 6), 0);
        // Stops the test on a mismatch, because the loop indexes got by the size of swids and
        // would read past a shorter block.
        ASSERT_EQ(kelm_get_swid_msg_num_swids(got), swids.size());
        for (uint32_t i = 0; i < swids.size(); ++i) {
            EXPECT_EQ(kelm_get_swid_msg_swid(got, i), swids[i]);
        }
        std::free(got);
    }
}

// A failed ASSERT returns from this helper only, so the calling test goes on and still frees the
// block.
void expect_db_block(const kelm_swid_db_msg *got,
                     const std::vector<kelm_stub_swid_db_entry> &entries) {
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(kelm_swid_db_msg_num_swids(got), entries.size());
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const kelm_stub_swid_db_entry &e = entries[i];
        // The fields without an accessor are compared at their offsets in the 24-byte entry:
        // system id at 0, swid at 6, reserved8 at 8, state at 12, reserved16 at 16.
        const uint8_t *at = kelm_swid_db_msg_entry(got, i);
        EXPECT_EQ(std::memcmp(at, e.system_id, 6), 0);
        EXPECT_EQ(kelm_swid_db_msg_swid(got, i), e.swid);
        EXPECT_EQ(kelm_swid_db_msg_state(got, i), e.state);
        EXPECT_EQ(std::memcmp(at + 8, e.reserved8, 4), 0);
        EXPECT_EQ(std::memcmp(at + 16, e.reserved16, 8), 0);
    }
}

TEST(server_writers, swid_db_msg_round_trips_through_its_three_parsers) {
    values v(1605);
    for (int round = 0; round < rounds; ++round) {
        std::vector<kelm_stub_swid_db_entry> entries(v.count(12));
        for (kelm_stub_swid_db_entry &e : entries) {
            v.fill(e.system_id, 6);
            e.swid = v.u16();
            v.fill(e.reserved8, 4);
            // About a third of the states are 2, since the resp_swid_info parser has a special
            // answer for a lone entry in that state. One entry comes up in about 1 round of 13, so
            // some 8 rounds of 300 reach it.
            e.state = v.u8() % 3 == 0 ? 2 : v.u32();
            v.fill(e.reserved16, 8);
        }
        const uint32_t n = static_cast<uint32_t>(entries.size());
        const message msg(written([&](uint8_t *b, size_t c) {
            return kelm_stub_write_swid_db_msg(b, c, n, entries.data());
        }));
        for (auto parse :
             {ulk_kelm_parse_get_swid_database_req, ulk_kelm_parse_swid_system_id_notification}) {
            kelm_swid_db_msg *got = nullptr;
            ASSERT_EQ(parse(0, &got, msg), 0);
            if (n == 0) {
                // These two parsers take an empty database as success and hand back no block,
                // where the third one below returns KELM_ERR_NO_ENTRIES.
                EXPECT_EQ(got, nullptr);
            } else {
                expect_db_block(got, entries);
            }
            std::free(got);
        }
        kelm_swid_db_msg *got = nullptr;
        // The third parser is given the first entry's swid to expect; an empty vector has no
        // entries[0] to read, hence the 0.
        const uint16_t expected_swid = n == 0 ? 0 : entries[0].swid;
        const int32_t rc = ulk_kelm_parse_resp_swid_info(0, expected_swid, &got, msg);
        if (n == 0) {
            EXPECT_EQ(rc, KELM_ERR_NO_ENTRIES);
        } else if (n == 1 && entries[0].state == 2) {
            // State 2 is an error only for a single entry: with two or more, the block is accepted
            // even if the first entry has it.
            EXPECT_EQ(rc, KELM_ERR_ENTRY_STATE);
        } else {
            ASSERT_EQ(rc, 0);
            expect_db_block(got, entries);
        }
        // got stays null on the outcomes without a block, and free accepts null, so one call
        // serves them all.
        std::free(got);
    }
}

TEST(server_writers, client_remote_msg_round_trips_through_both_parsers) {
    values v(1606);
    for (int round = 0; round < rounds; ++round) {
        std::vector<kelm_stub_client_remote_entry> entries(v.count(8));
        for (kelm_stub_client_remote_entry &e : entries) {
            v.fill(e.system_id, 6);
            e.key = v.u32();
            e.num_peers = v.u16();
            e.rank = v.u16();
            e.swid = v.u16();
            v.fill(e.reserved16, 3);
            e.flags = v.u8();
            v.fill(e.reserved20, 12);
        }
        // The type lies between 0 and 4, so client_type + 1 further down cannot wrap and is sure
        // to be a mismatch.
        const uint32_t client_type = v.u32() % 5, operation = v.u32();
        const uint16_t n = static_cast<uint16_t>(entries.size());
        const message msg(written([&](uint8_t *b, size_t c) {
            return kelm_stub_write_client_remote_msg(b, c, client_type, operation, n,
                                                     entries.data());
        }));
        kelm_client_remote_msg *reply = nullptr, *note = nullptr;
        const int32_t rc = ulk_kelm_parse_resp_client_remote_info(0, client_type, msg, &reply);
        // On an empty list the parsers part ways: the reply parser refuses it, the notification
        // parser returns 0, and both leave their pointer null.
        ASSERT_EQ(rc, n == 0 ? KELM_ERR_INVALID : 0);
        ASSERT_EQ(ulk_kelm_parse_client_remote_swid_notification(0, &note, msg), 0);
        if (n == 0) {
            EXPECT_EQ(reply, nullptr);
            EXPECT_EQ(note, nullptr);
            continue;
        }
        // reply still holds the block from the first call and is read in the loop below, so a
        // refused message must leave the pointer as it was.
        EXPECT_EQ(ulk_kelm_parse_resp_client_remote_info(0, client_type + 1, msg, &reply),
                  KELM_ERR_INVALID);
        for (const kelm_client_remote_msg *got : {reply, note}) {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(kelm_client_remote_msg_num_swids(got), n);
            EXPECT_EQ(kelm_client_remote_msg_client_type(got), client_type);
            EXPECT_EQ(kelm_client_remote_msg_operation(got), operation);
            for (uint32_t i = 0; i < n; ++i) {
                const kelm_stub_client_remote_entry &e = entries[i];
                // Entries are 32 bytes long. The flags byte sits at offset 19, between the 3
                // reserved bytes at 16 and the 12 at 20, which are compared through this pointer.
                const uint8_t *at = kelm_client_remote_msg_entry(got, i);
                EXPECT_EQ(std::memcmp(at, e.system_id, 6), 0);
                EXPECT_EQ(kelm_client_remote_msg_key(got, i), e.key);
                EXPECT_EQ(kelm_client_remote_msg_num_peers(got, i), e.num_peers);
                EXPECT_EQ(kelm_client_remote_msg_rank(got, i), e.rank);
                EXPECT_EQ(kelm_client_remote_msg_swid(got, i), e.swid);
                EXPECT_EQ(kelm_client_remote_msg_flags(got, i), e.flags);
                EXPECT_EQ(std::memcmp(at + 16, e.reserved16, 3), 0);
                EXPECT_EQ(std::memcmp(at + 20, e.reserved20, 12), 0);
            }
        }
        std::free(reply);
        std::free(note);
    }
}

TEST(server_writers, feature_cap_and_es_remote_notifications_round_trip) {
    values v(1607);
    for (int round = 0; round < rounds; ++round) {
        uint8_t cap[8];
        v.fill(cap, 8);
        const message cap_msg(
            written([&](uint8_t *b, size_t c) { return kelm_stub_write_feature_cap(b, c, cap); }));
        kelm_feature_cap got_cap;
        ASSERT_EQ(ulk_kelm_parse_feature_cap_notification(0, &got_cap, cap_msg), 0);
        EXPECT_EQ(std::memcmp(got_cap.bytes, cap, 8), 0);

        const uint32_t value32 = v.u32();
        const uint16_t value16 = v.u16(), n = v.count(30);
        const bytes entries = v.some(6u * n);
        const message es(written([&](uint8_t *b, size_t c) {
            return kelm_stub_write_es_remote_swid_msg(b, c, value32, value16, n, entries.data());
        }));
        kelm_es_remote_swid_msg *got = nullptr;
        ASSERT_EQ(ulk_kelm_parse_es_remote_swid_notification(0, &got, es), 0);
        // An empty list counts as success without a block, so there is nothing to compare or free.
        if (n == 0) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(kelm_es_remote_swid_msg_value32(got), value32);
        EXPECT_EQ(kelm_es_remote_swid_msg_value16(got), value16);
        ASSERT_EQ(kelm_es_remote_swid_msg_num_entries(got), n);
        // Entries lie back to back, so the pointer to entry 0 reaches all 6 * n bytes in one
        // comparison; n is at least 1 here.
        EXPECT_EQ(bytes(kelm_es_remote_swid_msg_entry(got, 0),
                        kelm_es_remote_swid_msg_entry(got, 0) + 6u * n),
                  entries);
        std::free(got);
    }
}

// The documented layouts, byte for byte, for one value each: the round
// trips above cannot see two fields swapped in both writer and reader.
TEST(server_writers, layouts_byte_for_byte) {
    const uint8_t sid[6] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02};
    const uint16_t swids[2] = {0x002a, 0xfffe};
    // Zeroed first, then marked at the first byte of reserved8 and the last of reserved16, so that
    // a field shifted or cut short shows in the expected bytes.
    kelm_stub_swid_db_entry db{};
    std::memcpy(db.system_id, sid, 6);
    db.swid = 0x0102;
    db.state = 1;
    db.reserved8[0] = 0xAA;
    db.reserved16[7] = 0xBB;
    kelm_stub_client_remote_entry cr{};
    std::memcpy(cr.system_id, sid, 6);
    cr.key = 0x10004;
    cr.num_peers = 1;
    cr.rank = 1;
    cr.swid = 5;
    cr.flags = 0x80;
    cr.reserved16[0] = 0xCC;
    cr.reserved20[11] = 0xDD;
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct layout_case {
        const char *name;
        // Each lambda has a type of its own; std::function lets them share one table and still be
        // passed to written.
        std::function<size_t(uint8_t *, size_t)> writer;
        bytes expected;
    };
    const std::vector<layout_case> cases = {
        {"ftag reply",
         [&](uint8_t *b, size_t c) { return kelm_stub_write_ftag_reply(b, c, 7, 0x1002a, 5); },
         kelm_test::hex("00000007 0001002a 0005 00")},
        {"switch-ID list reply",
         [&](uint8_t *b, size_t c) {
             // The layout has a zero byte between the second parameter and the count that no
             // argument supplies, which makes 23 bytes with one entry.
             return kelm_stub_write_swid_list_reply(b, c, sid, 9, 1, 2, 1, six);
         },
         kelm_test::hex("001b54c20102 00000009 0001 0002 00 0001 010203040506")},
        {"local switch-ID reply",
         [&](uint8_t *b, size_t c) { return kelm_stub_write_local_swid_reply(b, c, sid, 42, 1); },
         kelm_test::hex("001b54c20102 002a 000000 01")},
        {"switch-ID notification",
         [&](uint8_t *b, size_t c) { return kelm_stub_write_swid_notification(b, c, sid, 42); },
         kelm_test::hex("001b54c20102 002a")},
        {"get-swid message",
         [&](uint8_t *b, size_t c) { return kelm_stub_write_get_swid_msg(b, c, sid, 2, swids); },
         kelm_test::hex("001b54c20102 0002 002a fffe")},
        {"database message",
         [&](uint8_t *b, size_t c) { return kelm_stub_write_swid_db_msg(b, c, 1, &db); },
         kelm_test::hex("00000001 001b54c20102 0102 aa000000 00000001 00000000000000bb")},
        {"client-remote record",
         [&](uint8_t *b, size_t c) {
             // The count is passed after the type and operation but comes first in the message:
             // 0001, then 00000002 and 00000004.
             return kelm_stub_write_client_remote_msg(b, c, 2, 4, 1, &cr);
         },
         kelm_test::hex("0001 00000002 00000004 001b54c20102 00010004 0001 0001 0005 cc0000 80"
                        "0000000000000000000000dd")},
        {"feature capability",
         [&](uint8_t *b, size_t c) { return kelm_stub_write_feature_cap(b, c, eight); },
         kelm_test::hex("0102030405060708")},
        {"emulated-switch notification",
         [&](uint8_t *b, size_t c) {
             return kelm_stub_write_es_remote_swid_msg(b, c, 7, 1, 1, six);
         },
         kelm_test::hex("00000007 0001 0001 010203040506")},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as hex text, so that a failure prints both messages readably; going through
        // written also applies its bound checks to every layout here.
        EXPECT_EQ(kelm_test::to_hex(written(c.writer)), kelm_test::to_hex(c.expected));
    }
}

TEST(server_writers, database_length_that_no_size_holds_is_zero) {
    if (sizeof(size_t) > 4) GTEST_SKIP() << "every 32-bit count fits in this host's size_t";
    // The length is 4 + 24 * count, here 103,079,215,084, far above what 32 bits hold. A wrapped
    // product would pass for a real length, whereas 0 cannot be one, as even an empty database
    // takes 4 bytes. The null entries must not be read.
    EXPECT_EQ(kelm_stub_write_swid_db_msg(nullptr, 0, 0xFFFFFFFFu, nullptr), 0u);
}

}  // namespace
