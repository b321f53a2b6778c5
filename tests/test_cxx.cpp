// The C++ interface (kelmapi.hpp): every wrapper on the byte vectors of the C
// tests, the blocks' ownership, the results as error codes, system IDs.
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "cases/client_remote.h"
#include "cases/ftag.h"
#include "cases/local_swid.h"
#include "cases/notifications.h"
#include "cases/swid_db.h"
#include "cases/swid_list.h"
#include "harness.h"
#include "kelmapi.hpp"
#include "stub/ovani_stub.h"

using namespace kelm_test;

namespace {

// Adds nothing to stub_test; deriving only gives these tests a suite name. Tests that parse
// messages, send requests or query the stubs run under it, and most of them hold a wrapper's
// outcome against a table row or against the C call itself. Tests that only build blocks, words,
// spans, codes or system IDs use plain TEST suites instead.
class cxx : public stub_test {};

// Copies the viewed range, so the result no longer depends on the block; an empty view gives empty
// bytes.
bytes to_bytes(kelm::bytes_view v) { return bytes(v.begin(), v.end()); }

// Being no template, this overload wins over the generic one below when both match exactly, so
// expect_block compares status entries by these two fields and needs no operator== for the C
// struct.
bool same(const kelm_rsvd_ftag_entry &a, const kelm_rsvd_ftag_entry &b) {
    return a.status == b.status && a.ftag == b.ftag;
}
// Serves the other entry types, from plain switch IDs to entry6, which must therefore have an
// operator==.
template <class T>
bool same(const T &a, const T &b) {
    return a == b;
}

// What every block shows of itself: its bytes are exactly `expected` (none:
// no block), its count is `count`, and the range yields count entries, each
// the one at() gives.
template <class Block>
void expect_block(const Block &b, const bytes &expected, uint32_t count) {
    EXPECT_EQ(static_cast<bool>(b), !expected.empty());
    EXPECT_EQ(to_hex(to_bytes(b.bytes())), to_hex(expected));
    EXPECT_EQ(b.count(), count);
    EXPECT_EQ(b.empty(), count == 0);
    uint32_t i = 0;
    // An ASSERT in here returns from this helper alone: the calling test runs on, and a helper
    // that uses ASSERT has to return void.
    for (const auto &e : b) {
        auto at = b.at(i);
        ASSERT_TRUE(at.ok()) << "entry " << i;
        EXPECT_TRUE(same(at.value(), e)) << "entry " << i;
        ++i;
    }
    EXPECT_EQ(i, count);
    // The same entries through the iterator's postfix step.
    uint32_t j = 0;
    // The entry at j is fetched before the step, and *it++ must yield the entry the iterator stood
    // on. With two entries, a postfix step that returned the advanced iterator would compare at(0)
    // with entry 1.
    for (auto it = b.begin(); it != b.end(); ++j) {
        auto at = b.at(j);
        ASSERT_TRUE(at.ok()) << "entry " << j;
        EXPECT_TRUE(same(at.value(), *it++)) << "entry " << j;
    }
    EXPECT_EQ(j, count);
    EXPECT_EQ(b.at(count).code(), kelm::errc::invalid) << "an index past the count";
    // The largest index: a bounds check written as i + 1 <= count would wrap to 0 here and let it
    // through.
    EXPECT_EQ(b.at(UINT32_MAX).code(), kelm::errc::invalid);
}

// ---- Parsers on the C tests' tables ------------------------------------------

TEST_F(cxx, ftag_replies) {
    for (const auto &c : ftag_cases::replies) {
        SCOPED_TRACE(c.name);
        message msg(hex(c.payload));
        const auto a = kelm::parse_allocate_ftag_response(msg);
        // One payload can suit one parser and not the other, so a row holds a result and a tag for
        // either of them, while context and status are common to both. The values are read through
        // -> whatever the result says.
        EXPECT_EQ(a.c_result(), c.alloc_result);
        EXPECT_EQ(a->context, c.context);
        EXPECT_EQ(a->ftag, c.alloc_ftag);
        EXPECT_EQ(a->status, c.status);
        const auto d = kelm::parse_delete_ftag_response(msg);
        EXPECT_EQ(d.c_result(), c.delete_result);
        EXPECT_EQ(d->context, c.context) << "stored with a failure too";
        EXPECT_EQ(d->ftag, c.delete_ftag);
        EXPECT_EQ(d->status, c.status);
    }
    // A refused reply is a failure, with the refusal's values.
    message cut(hex("00000007 0000002a 00"));
    const auto a = kelm::parse_allocate_ftag_response(cut);
    EXPECT_EQ(a.code(), kelm::errc::failed);
    EXPECT_FALSE(a.ok());
    // The nine bytes begin with the words 7 and 0x2a (42). Neither number may show through in a
    // refused result: context and tag both read 0.
    EXPECT_EQ(a->context, 0u);
    EXPECT_EQ(a->ftag, 0u);
    EXPECT_EQ(a->status, KELM_FTAG_STATUS_REFUSED);
    const auto d = kelm::parse_delete_ftag_response(cut);
    EXPECT_EQ(d.code(), kelm::errc::failed);
    EXPECT_EQ(d->context, 0u);
    EXPECT_EQ(d->ftag, 0u);
    EXPECT_EQ(d->status, KELM_FTAG_STATUS_REFUSED);
}

TEST_F(cxx, local_swid_replies) {
    for (const auto &c : local_swid_cases::replies) {
        SCOPED_TRACE(c.name);
        message msg(hex(c.payload));
        EXPECT_EQ(kelm::parse_get_my_local_swid_msg(msg).c_result(), 0);
        EXPECT_EQ(kelm::parse_get_my_local_swid_msg(msg).value(), c.swid);
        // The parser above is expected to give 0 for every row, while this one's result depends on
        // the row; the switch ID handed over is the same for both.
        const auto only = kelm::parse_get_my_local_swid_only_msg(msg);
        EXPECT_EQ(only.c_result(), c.only_result);
        EXPECT_EQ(only.value(), c.swid);
        EXPECT_EQ(kelm::parse_swid_notification(msg).value(), c.swid);
        const auto isis = kelm::parse_isis_get_my_local_swid_msg(msg);
        // A null isis_block in the table marks a payload that the IS-IS parser refuses although
        // the others above take it.
        if (c.isis_block == nullptr) {
            EXPECT_EQ(isis.code(), kelm::errc::failed);
        } else {
            const bytes block = hex(c.isis_block);
            EXPECT_TRUE(isis.ok());
            EXPECT_EQ(isis->swid, c.swid);
            // The flag is the bit 0x08 of the block's first byte, turned into a bool: a first byte
            // of 0x0c gives true, 0x04 gives false.
            EXPECT_EQ(isis->swid_flag, (block[0] & 0x08) != 0);
        }
    }
    message cut(hex("001122334455 12"));
    // A refused reply is a failure with switch ID 0; a refused notification
    // is errc::invalid, its value the empty state, 0 too.
    const struct {
        // The whole result is kept, so that code and value are checked on one and the same call.
        // The IS-IS parser has another value type and gets its own test,
        // a_short_isis_reply_gives_the_empty_state.
        kelm::result<std::uint16_t> r;
        kelm::errc code;
    } refused[] = {{kelm::parse_get_my_local_swid_msg(cut), kelm::errc::failed},
                   {kelm::parse_get_my_local_swid_only_msg(cut), kelm::errc::failed},
                   {kelm::parse_swid_notification(cut), kelm::errc::invalid}};
    for (const auto &c : refused) {
        EXPECT_EQ(c.r.code(), c.code);
        EXPECT_EQ(c.r.value(), 0u);
    }
}

TEST_F(cxx, swid_list_replies) {
    using namespace swid_list_cases;
    using parse_fn = kelm::result<kelm::swid_list> (*)(const kelm_msg *, const kelm::system_id &,
                                                       kelm::request_id);
    // Both parsers share one signature and must behave alike on the same replies, so the whole
    // body runs once for either function pointer.
    for (parse_fn parse :
         {&kelm::parse_allocate_swid_response, &kelm::parse_delete_swid_response}) {
        for (const auto &c : accepted()) {
            SCOPED_TRACE(c.name);
            message msg(c.payload);
            // The system ID and request ID are arguments because the parser checks the reply
            // against them; sid_a and rid are the ones the table's replies carry.
            const auto r = parse(msg, sid_a, kelm::request_id{rid});
            ASSERT_TRUE(r.ok());
            // A reply of no entries hands over malloc(0)'s pointer: a block
            // of no bytes.
            EXPECT_TRUE(r.value() || c.count == 0);
            // expect_block cannot serve here: for no expected bytes it demands that there be no
            // block, while a list of no entries may hold a pointer with no bytes behind it.
            EXPECT_EQ(to_hex(to_bytes(r->bytes())), to_hex(c.block));
            EXPECT_EQ(r->count(), c.count);
            size_t i = 0;
            for (const kelm::entry6 &e : r.value()) {
                // Entry i starts at i * entry_len in the block: with 6-byte entries, entry 2
                // covers bytes 12 to 17.
                EXPECT_EQ(to_hex(e.bytes.data(), e.bytes.size()),
                          to_hex(c.block.data() + i * entry_len, entry_len));
                ++i;
            }
            EXPECT_EQ(i, c.count);
            EXPECT_EQ(r->at(static_cast<uint32_t>(c.count)).code(), kelm::errc::invalid);
        }
        message other(reply(3));
        // The reply itself is whole. First only the system ID is wrong, then only the request ID,
        // so either check has to refuse it alone; a refusal leaves the value without a block.
        const auto wrong_id = parse(other, sid_b, kelm::request_id{rid});
        EXPECT_EQ(wrong_id.code(), kelm::errc::invalid);
        EXPECT_FALSE(wrong_id.value());
        EXPECT_EQ(parse(other, sid_a, kelm::request_id{rid + 1}).code(), kelm::errc::invalid);
        const bytes full = reply(3);
        // The same reply without its last byte is refused as a whole, not handed over with those
        // entries that are still complete.
        message cut(bytes(full.begin(), full.end() - 1));
        EXPECT_EQ(parse(cut, sid_a, kelm::request_id{rid}).code(), kelm::errc::invalid);
    }
}

TEST_F(cxx, get_swid_messages) {
    for (const auto &c : swid_db_cases::get_swid_msgs()) {
        SCOPED_TRACE(c.name);
        message msg(c.payload);
        const auto r = kelm::parse_get_swid_msg(msg);
        EXPECT_EQ(r.c_result(), c.result);
        // The block starts with the 6-byte system ID, so its count is the big-endian number at
        // byte 6. An empty expected block has no byte 6 and must not be read; its count is 0.
        const uint32_t count = c.block.empty() ? 0 : kelm_read_be16(c.block.data() + 6);
        expect_block(r.value(), c.block, count);
        if (!c.block.empty()) {
            EXPECT_EQ(r->system_id(), kelm::system_id(kelm_read_system_id(c.block.data())));
            uint32_t i = 0;
            for (uint16_t swid : r.value()) {
                // The switch IDs follow the 8-byte head, two bytes apiece: number 3 lies at byte 8
                // + 2 * 3 = 14.
                EXPECT_EQ(swid, kelm_read_be16(c.block.data() + 8 + 2 * i)) << i;
                ++i;
            }
        }
    }
}

TEST_F(cxx, swid_db_messages) {
    using parse_fn = kelm::result<kelm::swid_db> (*)(const kelm_msg *);
    // Notification and request share one message layout, so one table with the same expected
    // results does for both parsers.
    for (parse_fn parse :
         {&kelm::parse_swid_system_id_notification, &kelm::parse_get_swid_database_req}) {
        for (const auto &c : swid_db_cases::db_msgs()) {
            SCOPED_TRACE(c.name);
            message msg(c.payload);
            const auto r = parse(msg);
            EXPECT_EQ(r.c_result(), c.result);
            // In this block the count is a 32-bit number at the very start, read only if there is
            // a block.
            expect_block(r.value(), c.block, c.block.empty() ? 0 : kelm_read_be32(c.block.data()));
        }
    }
    for (const auto &c : swid_db_cases::info_replies()) {
        SCOPED_TRACE(c.name);
        message msg(c.payload);
        const auto r = kelm::parse_resp_swid_info(msg, kelm::swid{c.expected_swid});
        EXPECT_EQ(r.c_result(), c.result);
        // The expected block is simply the first block_size bytes of the payload, and a size of 0
        // stands for no block at all. The cast makes the offset signed, as iterator arithmetic
        // wants it.
        const bytes block(c.payload.begin(), c.payload.begin() + static_cast<long>(c.block_size));
        expect_block(r.value(), block, c.block_size == 0 ? 0 : kelm_read_be32(block.data()));
    }
}

TEST_F(cxx, swid_db_entries_in_host_order) {
    using namespace swid_db_cases;
    // Two entries whose fields show both byte order and sign. The switch ID bytes 00 01 must read
    // as 1, where an unswapped read on a little-endian machine gives 256; the fields of all ff
    // must come out as 65535 and 4294967295, not as -1.
    message msg(hex("00000002") + entry(id_a, "0001", "00000000") +
                entry(id_c, "ffff", "ffffffff"));
    const auto r = kelm::parse_get_swid_database_req(msg);
    ASSERT_TRUE(r.ok());
    std::vector<std::string> seen;
    for (const kelm::swid_db_entry &e : r.value()) {
        // to_string is found through its argument's namespace. view() gives the ID without the
        // trailing blank of the C text, so the single spaces seen here are the ones added by hand.
        seen.push_back(std::string(to_string(e.system_id).view()) + " " + std::to_string(e.swid) +
                       " " + std::to_string(e.state));
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"001b.54c2.0102 1 0", "ffee.ddcc.bbaa 65535 4294967295"}));
}

TEST_F(cxx, client_remote_messages) {
    for (const auto &c : client_remote_cases::replies()) {
        SCOPED_TRACE(c.name);
        message msg(c.payload);
        // The client type is passed beside the message, and the row says which type to pass and
        // what result that must give.
        const auto r = kelm::parse_resp_client_remote_info(msg, kelm::client_type{c.expected_type});
        EXPECT_EQ(r.c_result(), c.result);
        const bytes block(c.payload.begin(), c.payload.begin() + static_cast<long>(c.block_size));
        expect_block(r.value(), block, c.block_size == 0 ? 0 : kelm_read_be16(block.data()));
        if (c.block_size != 0) {
            EXPECT_EQ(r->client_type(), c.expected_type);
            // operation() is the big-endian 32-bit number at byte 6 of the block; the count read
            // above is the 16-bit number at byte 0.
            EXPECT_EQ(r->operation(), kelm_read_be32(block.data() + 6));
        }
    }
    for (const auto &c : client_remote_cases::notifications()) {
        SCOPED_TRACE(c.name);
        message msg(c.payload);
        const auto r = kelm::parse_client_remote_swid_notification(msg);
        EXPECT_EQ(r.c_result(), c.result);
        const bytes block(c.payload.begin(), c.payload.begin() + static_cast<long>(c.block_size));
        expect_block(r.value(), block, c.block_size == 0 ? 0 : kelm_read_be16(block.data()));
    }
    // The fields of an entry, in host order.
    message msg(hex("0001 00000002 00000000") + client_remote_cases::entry("0102", "0001", "fffe"));
    const auto r = kelm::parse_client_remote_swid_notification(msg);
    const auto e = r->at(0);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->system_id, kelm::system_id(0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f));
    EXPECT_EQ(e->key, 0x11223344u);
    // The next three are the arguments given to entry(): 0102, 0001 and fffe. The two bytes of
    // each differ, so a swapped read would be noticed, as 0x0201, 0x0100 and 0xfeff.
    EXPECT_EQ(e->num_peers, 0x0102);
    EXPECT_EQ(e->rank, 1);
    EXPECT_EQ(e->swid, 0xfffe);
    EXPECT_EQ(e->flags, 0xd4);
}

TEST_F(cxx, capability_and_emulated_switch_notifications) {
    for (const auto &c : notification_cases::feature_caps()) {
        SCOPED_TRACE(c.name);
        message msg(hex(c.payload));
        const auto r = kelm::parse_feature_cap_notification(msg);
        EXPECT_EQ(r.c_result(), c.result);
        if (r.ok()) {
            // The 8 bytes are compared on success only; for a refused message the result code is
            // all that the test asks about.
            const bytes after = hex(c.after);
            EXPECT_EQ(to_hex(r->bytes, 8), to_hex(after.data(), 8));
        }
    }
    for (const auto &c : notification_cases::es_remote_msgs()) {
        SCOPED_TRACE(c.name);
        message msg(c.payload);
        const auto r = kelm::parse_es_remote_swid_notification(msg);
        EXPECT_EQ(r.c_result(), c.result);
        const bytes block(c.payload.begin(), c.payload.begin() + static_cast<long>(c.block_size));
        // The head of this block is a 32-bit value at byte 0, a 16-bit value at byte 4 and the
        // count at byte 6; the 6-byte entries start at byte 8.
        expect_block(r.value(), block, c.block_size == 0 ? 0 : kelm_read_be16(block.data() + 6));
        if (c.block_size != 0) {
            EXPECT_EQ(r->value32(), kelm_read_be32(block.data()));
            EXPECT_EQ(r->value16(), kelm_read_be16(block.data() + 4));
            // Presumes that a row with a block has at least one entry, which then fills bytes 8 to
            // 13. A row with a block of no entries would need a condition of its own here.
            EXPECT_EQ(to_hex(r->at(0)->bytes.data(), 6), to_hex(block.data() + 8, 6));
        }
    }
}

TEST_F(cxx, reserved_ftag_status) {
    ovani_stub_set(0, 2, 1);
    const auto r = kelm::query_kesto_rsvd_ftag_status();
    // Set again before the assertion and not after it: a failed ASSERT_TRUE leaves the test at
    // once and would skip this call.
    ovani_stub_set(0, 0, 1);
    ASSERT_TRUE(r.ok());
    std::vector<std::string> seen;
    for (const kelm_rsvd_ftag_entry &e : r.value()) {
        seen.push_back(std::to_string(e.ftag) + ":" + std::to_string(e.status));
    }
    // The order counts as well as the values: the range has to yield the entries as they lie in
    // the block, here with the higher tag first.
    EXPECT_EQ(seen, (std::vector<std::string>{"1020:1", "1019:0"}));
    // This block is one fixed structure, so its size is the structure's size and does not depend
    // on how many entries are in use.
    EXPECT_EQ(r->bytes().size(), sizeof(kelm_rsvd_ftag_status));
    EXPECT_EQ(r->at(2).code(), kelm::errc::invalid);
}

TEST_F(cxx, entry_points_that_do_no_work) {
    EXPECT_TRUE(kelm::database_update_send().ok());
    // The 1 checked below is the value, not the code. As a C result 1 would mean no_memory, so
    // ok() can hold only because the wrapper keeps the value apart from the code.
    const auto r = kelm::port_bringup_request();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.value(), 1);
    EXPECT_EQ(ulk_stub_send_count(), 0u);
}

// ---- Ownership -------------------------------------------------------------

TEST_F(cxx, blocks_move_and_release_to_c) {
    // Checked while compiling: a copy constructor or copy assignment given to these blocks would
    // break the build. With a copy, two owners would free the same memory.
    static_assert(!std::is_copy_constructible_v<kelm::swid_db>, "a block has one owner");
    static_assert(!std::is_copy_assignable_v<kelm::swid_list>, "a block has one owner");
    static_assert(std::is_nothrow_move_constructible_v<kelm::client_remote>, "moves cannot fail");

    message msg(swid_db_cases::db_msgs()[2].payload);  // one entry
    // value() is called on a temporary result and has to give its block up by move, since the
    // block cannot be copied.
    kelm::swid_db a = kelm::parse_get_swid_database_req(msg).value();
    ASSERT_TRUE(a);
    // Kept to show that moving hands over the very same memory: after two moves and a release the
    // pointer must still be this one.
    const kelm_swid_db_msg *raw = a.get();
    kelm::swid_db b = std::move(a);
    EXPECT_FALSE(a) << "the moved-from block is empty";  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(a.count(), 0u);
    EXPECT_TRUE(a.bytes().empty());
    // Equal ends make a range loop over a moved-from block run zero times instead of reading
    // through null.
    EXPECT_EQ(a.begin(), a.end());
    EXPECT_EQ(b.get(), raw);
    EXPECT_EQ(b.count(), 1u);

    // Moving onto a block frees the one it held (ASan's leak check sees it).
    kelm::swid_db c = kelm::parse_swid_system_id_notification(msg).value();
    // c holds a block of its own at this point, parsed from the same message, so the assignment
    // really has something to free.
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);

    // Released: the C caller's to free.
    kelm_swid_db_msg *mine = c.release();
    EXPECT_EQ(mine, raw);
    EXPECT_FALSE(c);
    // Reading through the pointer after release() shows that the memory is still alive. c has let
    // go of it, so the free below is the only one.
    EXPECT_EQ(kelm_swid_db_msg_num_swids(mine), 1u);
    std::free(mine);

    // A switch-ID list keeps its count beside the block: it goes with it.
    message reply(swid_list_cases::reply(3));
    kelm::swid_list l1 = kelm::parse_allocate_swid_response(reply, swid_list_cases::sid_a,
                                                            kelm::request_id{swid_list_cases::rid})
                             .value();
    kelm::swid_list l2 = std::move(l1);
    // The switch-ID list's bytes contain no count. If a move took the pointer and left the count,
    // l1 would claim 3 entries over a null pointer, and the range below would not be empty.
    EXPECT_EQ(l1.count(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(l1.begin(), l1.end());
    EXPECT_EQ(l2.count(), 3u);
    // Starts out empty to go through move assignment, where l2 went through move construction;
    // both have to carry the count along.
    kelm::swid_list l3;
    l3 = std::move(l2);
    EXPECT_EQ(l2.count(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(l3.count(), 3u);
    uint8_t *entries = l3.release();
    EXPECT_EQ(l3.count(), 0u);
    EXPECT_TRUE(l3.bytes().empty());
    // Three entries of 6 bytes make 18. The released pointer brings no length with it, so a C
    // caller must have asked for the count before release(), which sets it to 0.
    EXPECT_EQ(to_hex(entries, 18), to_hex(swid_list_cases::entries(3)));
    std::free(entries);

    // And taken over from C.
    kelm_swid_db_msg *from_c = nullptr;
    ASSERT_EQ(ulk_kelm_parse_get_swid_database_req(0, &from_c, msg), 0);
    // The constructor takes ownership of the C function's block, and its destructor frees it; a
    // std::free(from_c) in this test would free it twice.
    kelm::swid_db adopted(from_c);
    EXPECT_EQ(adopted.count(), 1u);
}

// A block that holds nothing reads as empty: its fields are zeros, and
// nothing reads through its null pointer.
TEST(cxx_blocks, an_empty_block_reads_as_empty) {
    const kelm::get_swid_list get_swid;
    EXPECT_EQ(get_swid.system_id(), kelm::system_id());
    // With a count of 0, expect_block also asks for at(0), which must be refused and not looked up
    // in a missing block.
    expect_block(get_swid, {}, 0);
    const kelm::client_remote remote;
    EXPECT_EQ(remote.client_type(), 0u);
    EXPECT_EQ(remote.operation(), 0u);
    expect_block(remote, {}, 0);
    const kelm::es_remote_swid es;
    EXPECT_EQ(es.value32(), 0u);
    EXPECT_EQ(es.value16(), 0u);
    expect_block(es, {}, 0);
    expect_block(kelm::swid_db(), {}, 0);
    expect_block(kelm::swid_list(), {}, 0);
    expect_block(kelm::rsvd_ftag_status(), {}, 0);
}

// A status block made by hand: num_ftags above the two entries the
// structure holds counts as two.
TEST(cxx_blocks, reserved_ftag_status_counts_at_most_its_two_entries) {
    // The pairs give the stored number and the count it must read as: 3 is the first number above
    // the limit, and UINT32_MAX would send an unlimited loop far past the structure.
    const struct {
        uint32_t num_ftags, count;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {UINT32_MAX, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.num_ftags);
        // Taken from calloc and not from new, because the wrapper built below becomes the owner
        // and blocks are released with free. The zero fill settles the fields not set here.
        auto *raw = static_cast<kelm_rsvd_ftag_status *>(calloc(1, sizeof(kelm_rsvd_ftag_status)));
        ASSERT_NE(raw, nullptr);
        raw->num_ftags = c.num_ftags;
        // The first number is the status and the second the tag: the tags read back below are 70
        // and 80.
        raw->ftags[0] = {7, 70};
        raw->ftags[1] = {8, 80};
        const kelm::rsvd_ftag_status status(raw);
        EXPECT_EQ(status.count(), c.count);
        EXPECT_EQ(status.empty(), c.count == 0);
        uint16_t ftags[2] = {};
        uint32_t n = 0;
        for (const kelm_rsvd_ftag_entry &e : status) ftags[n++] = e.ftag;
        EXPECT_EQ(n, c.count);
        // A slot the loop did not reach keeps its 0. With num_ftags 1 the array ends as 70 and 0,
        // although the second entry of the structure does hold 80.
        EXPECT_EQ(ftags[0], c.count > 0 ? 70 : 0);
        EXPECT_EQ(ftags[1], c.count > 1 ? 80 : 0);
    }
}

TEST(cxx_blocks, six_byte_entries_compare_by_their_bytes) {
    // b differs from a in the last byte alone, so a comparison that stopped early would call them
    // equal.
    const kelm::entry6 a{{1, 2, 3, 4, 5, 6}}, a2{{1, 2, 3, 4, 5, 6}}, b{{1, 2, 3, 4, 5, 7}};
    EXPECT_TRUE(a == a2);
    EXPECT_FALSE(a != a2);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a == b);
}

// Fills the stack that the next call of the same caller will use with 0xff,
// so that a local the callee leaves unwritten does not read as zeros by
// chance.  (Under ASan's fake stack, detect_stack_use_after_return, the
// callee's frame lies elsewhere and the fill shows nothing.)
[[gnu::noinline]] void paint_stack() {
    // volatile keeps the compiler from dropping the fill, as nothing ever reads the array.
    // noinline gives the function a frame of its own, which is free again on return and lies where
    // the caller's next callee goes.
    volatile uint8_t area[4096];
    for (size_t i = 0; i < sizeof area; ++i) area[i] = 0xff;
}
// Kept out of line so that the parser's locals lie below the test's own frame, in the stretch
// paint_stack() has just filled; inlined, they could sit in the test's frame, which was never
// painted.
[[gnu::noinline]] kelm::result<kelm::isis_local_swid> parse_isis(const kelm_msg *msg) {
    return kelm::parse_isis_get_my_local_swid_msg(msg);
}

// A short IS-IS reply is a failure; the wrapper reads nothing from the C
// function's block and gives the empty state.
TEST_F(cxx, a_short_isis_reply_gives_the_empty_state) {
    message cut(hex("001122334455 ffff 0000 ff"));  // 11 of the 12 bytes
    // Has to stand directly before parse_isis(): another call between the two would write over the
    // fill.
    paint_stack();
    const auto r = parse_isis(cut);
    EXPECT_EQ(r.code(), kelm::errc::failed);
    // Two sources of a wrong value are ruled out at once: the reply itself holds ffff after its
    // first six bytes, and the painted stack is all ff. Either would show as 65535.
    EXPECT_EQ(r->swid, 0);
    EXPECT_FALSE(r->swid_flag);
}

// The failed result's value must be a usable empty block, not just something to be ignored, so it
// goes through all the checks of expect_block.
template <class Block>
void expect_no_memory(const kelm::result<Block> &r) {
    EXPECT_EQ(r.code(), kelm::errc::no_memory);
    expect_block(r.value(), {}, 0);
}

// A failed allocation gives the code for 1 and no block, from every parser
// that allocates.
TEST_F(cxx, failed_allocation_gives_no_memory_and_no_block) {
    using namespace swid_db_cases;
    message list(swid_list_cases::reply(3));
    // The row indexes pick payloads that get as far as the allocation; one refused earlier would
    // give another code and zero mallocs. Whoever reorders or extends the tables has to check
    // these indexes, and the switch ID 5 and client type 2 that go with two of them.
    message get_swid(get_swid_msgs()[1].payload);
    message db(db_msgs()[3].payload);
    message info(info_replies()[4].payload);
    message remote(client_remote_cases::replies()[0].payload);
    message es(notification_cases::es_remote_msgs()[3].payload);
    const kelm::system_id sid = swid_list_cases::sid_a;
    const kelm::request_id rid{swid_list_cases::rid};
    // Each lambda has a type of its own, so std::function is what lets one array hold them. They
    // capture by reference and run only inside this test, while the messages live.
    const std::function<void()> calls[] = {
        [&] { expect_no_memory(kelm::parse_allocate_swid_response(list, sid, rid)); },
        [&] { expect_no_memory(kelm::parse_delete_swid_response(list, sid, rid)); },
        [&] { expect_no_memory(kelm::parse_get_swid_msg(get_swid)); },
        [&] { expect_no_memory(kelm::parse_swid_system_id_notification(db)); },
        [&] { expect_no_memory(kelm::parse_get_swid_database_req(db)); },
        [&] { expect_no_memory(kelm::parse_resp_swid_info(info, kelm::swid{5})); },
        [&] {
            expect_no_memory(kelm::parse_resp_client_remote_info(remote, kelm::client_type{2}));
        },
        [&] { expect_no_memory(kelm::parse_client_remote_swid_notification(remote)); },
        [&] { expect_no_memory(kelm::parse_es_remote_swid_notification(es)); },
        [&] { expect_no_memory(kelm::query_kesto_rsvd_ftag_status()); },
    };
    size_t k = 0;
    for (const auto &call : calls) {
        SCOPED_TRACE(k++);
        // The reset starts the count from zero; then the first malloc after it is told to fail.
        // The index in the trace is what names the failing call.
        malloc_reset();
        malloc_fail_call(1);
        call();
        // Exactly one: the wrapper neither allocates for itself before the C call nor tries again
        // after a failure.
        EXPECT_EQ(malloc_calls(), 1u) << "one C call, one allocation";
    }
}

// ---- Requests: each the C call with the same arguments ------------------------

// The wrappers' calls, each beside the C call with the same arguments.
struct request_pair {
    // Also a key: a_request_was_sent_by_its_familys_rule looks its rows up by this text, and one
    // comparison below picks out "get_swid" by it. Renaming an entry means changing those places
    // too.
    const char *name;
    // The C side is written with bare numbers and the other side with the typed words, so words
    // passed on in the wrong order give a different message.
    std::function<int32_t(kelm_endpoint)> c;
    std::function<kelm::request_result(kelm_endpoint)> cxx;
};

const kelm::system_id g_sid(0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02);
// The same 12 bytes twice: as two entries for the wrappers and, in g_list_bytes, as the flat run
// that the C functions take with a count of 2.
const std::vector<kelm::entry6> g_list = {{{1, 2, 3, 4, 5, 6}}, {{0xa, 0xb, 0xc, 0xd, 0xe, 0xf}}};
const uint8_t g_list_bytes[] = {1, 2, 3, 4, 5, 6, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf};
const std::vector<kelm::entry6> g_many(300, kelm::entry6{{7, 7, 7, 7, 7, 7}});  // a heap buffer
const bytes g_many_bytes = fill(6 * 300, 7);
const uint8_t g_lookup[8] = {1, 2, 3, 4, 5, 6, 7, 8};
// Equal in content to g_lookup, to show that the wrapper accepts a std::array as well as a plain
// array.
const std::array<uint8_t, 8> g_lookup_array = {1, 2, 3, 4, 5, 6, 7, 8};
// This word and the four after it stand for literals in the C calls below: 9, 1, 2, 5 and 0x80. A
// value changed here has to be changed there too, or the two sends no longer match.
const kelm::send_opt g_opt{9};
const kelm::param1 g_p1{1};
const kelm::param2 g_p2{2};
const kelm::swid g_swid{5};
const kelm::anycast_flags g_anycast{0x80};
// The longest list built without malloc, and one entry more.
const kelm::span<const kelm::entry6> g_most_on_stack(g_many.data(),
                                                     KELM_SWID_LIST_NO_MALLOC_ENTRIES);
// Both spans point into g_many, which is defined above them and so initialised first, and they
// stay valid as long as it is not resized. The C calls write these lengths as 32 and 33, so the
// pairs agree only while KELM_SWID_LIST_NO_MALLOC_ENTRIES is 32.
const kelm::span<const kelm::entry6> g_least_in_block(g_many.data(),
                                                      KELM_SWID_LIST_NO_MALLOC_ENTRIES + 1);

const std::vector<request_pair> &request_pairs() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and both tests that use it walk the same list.
    static const std::vector<request_pair> pairs = {
        {"allocate_ftag", [](kelm_endpoint e) { return ulk_kelm_allocate_ftag(e, 7, 42, 9); },
         [](kelm_endpoint e) {
             return kelm::allocate_ftag(e, kelm::context{7}, kelm::ftag{42}, g_opt);
         }},
        {"delete_ftag", [](kelm_endpoint e) { return ulk_kelm_delete_ftag(e, 1, 300, 2, 9); },
         [](kelm_endpoint e) {
             return kelm::delete_ftag(e, kelm::context{1}, kelm::ftag{300}, kelm::ftag_status{2},
                                      g_opt);
         }},
        {"allocate_swid",
         [](kelm_endpoint e) {
             // The C function takes the count 2 and the bytes as separate arguments; the wrapper
             // gets both from the one list, so they cannot disagree.
             return ulk_kelm_allocate_swid(e, &g_sid.c(), 5, 1, 2, 9, 2, g_list_bytes);
         },
         [](kelm_endpoint e) {
             return kelm::allocate_swid(e, g_sid, kelm::request_id{5}, g_p1, g_p2, g_opt, g_list);
         }},
        {"allocate_swid, 300 entries",
         [](kelm_endpoint e) {
             return ulk_kelm_allocate_swid(e, &g_sid.c(), 5, 1, 2, 9, 300, g_many_bytes.data());
         },
         [](kelm_endpoint e) {
             return kelm::allocate_swid(e, g_sid, kelm::request_id{5}, g_p1, g_p2, g_opt, g_many);
         }},
        {"allocate_swid, 32 entries",
         [](kelm_endpoint e) {
             return ulk_kelm_allocate_swid(e, &g_sid.c(), 5, 1, 2, 9, 32, g_many_bytes.data());
         },
         [](kelm_endpoint e) {
             return kelm::allocate_swid(e, g_sid, kelm::request_id{5}, g_p1, g_p2, g_opt,
                                        g_most_on_stack);
         }},
        {"allocate_swid, 33 entries",
         [](kelm_endpoint e) {
             return ulk_kelm_allocate_swid(e, &g_sid.c(), 5, 1, 2, 9, 33, g_many_bytes.data());
         },
         [](kelm_endpoint e) {
             return kelm::allocate_swid(e, g_sid, kelm::request_id{5}, g_p1, g_p2, g_opt,
                                        g_least_in_block);
         }},
        {"allocate_swid, no entries",
         [](kelm_endpoint e) {
             // No entries is a valid request: a null pointer with a count of 0 here, an empty span
             // on the other side, and one message sent by both.
             return ulk_kelm_allocate_swid(e, &g_sid.c(), 5, 1, 2, 9, 0, nullptr);
         },
         [](kelm_endpoint e) {
             return kelm::allocate_swid(e, g_sid, kelm::request_id{5}, g_p1, g_p2, g_opt, {});
         }},
        {"delete_swid",
         [](kelm_endpoint e) { return ulk_kelm_delete_swid(e, &g_sid.c(), 5, 9, 2, g_list_bytes); },
         [](kelm_endpoint e) {
             return kelm::delete_swid(e, g_sid, kelm::request_id{5}, g_opt, g_list);
         }},
        {"delete_swid, 32 entries",
         [](kelm_endpoint e) {
             return ulk_kelm_delete_swid(e, &g_sid.c(), 5, 9, 32, g_many_bytes.data());
         },
         [](kelm_endpoint e) {
             return kelm::delete_swid(e, g_sid, kelm::request_id{5}, g_opt, g_most_on_stack);
         }},
        {"delete_swid, 33 entries",
         [](kelm_endpoint e) {
             return ulk_kelm_delete_swid(e, &g_sid.c(), 5, 9, 33, g_many_bytes.data());
         },
         [](kelm_endpoint e) {
             return kelm::delete_swid(e, g_sid, kelm::request_id{5}, g_opt, g_least_in_block);
         }},
        {"delete_swid, 300 entries",
         [](kelm_endpoint e) {
             return ulk_kelm_delete_swid(e, &g_sid.c(), 5, 9, 300, g_many_bytes.data());
         },
         [](kelm_endpoint e) {
             return kelm::delete_swid(e, g_sid, kelm::request_id{5}, g_opt, g_many);
         }},
        {"get_my_local_swid_msg",
         [](kelm_endpoint e) { return ulk_kelm_get_my_local_swid_msg(e, &g_sid.c(), nullptr, 9); },
         [](kelm_endpoint e) { return kelm::get_my_local_swid_msg(e, g_sid, g_opt); }},
        {"isis_get_my_local_swid_msg",
         [](kelm_endpoint e) {
             // The wrapper has no parameters for the two zeros and the caller need not know of
             // them. The null argument of the call above and the zeros of the two anycast calls
             // below are left out in the same way.
             return ulk_kelm_isis_get_my_local_swid_msg(e, &g_sid.c(), 0, 0, 9);
         },
         [](kelm_endpoint e) { return kelm::isis_get_my_local_swid_msg(e, g_sid, g_opt); }},
        {"get_my_local_swid_only_msg",
         [](kelm_endpoint e) { return ulk_kelm_get_my_local_swid_only_msg(e, 9); },
         [](kelm_endpoint e) { return kelm::get_my_local_swid_only_msg(e, g_opt); }},
        {"get_swid", [](kelm_endpoint e) { return ulk_kelm_get_swid(e, g_lookup, 9); },
         [](kelm_endpoint e) { return kelm::get_swid(e, g_lookup, g_opt); }},
        {"get_swid, std::array",
         [](kelm_endpoint e) { return ulk_kelm_get_swid(e, g_lookup_array.data(), 9); },
         [](kelm_endpoint e) { return kelm::get_swid(e, g_lookup_array, g_opt); }},
        {"get_swid_database", [](kelm_endpoint e) { return ulk_kelm_get_swid_database(e, 9); },
         [](kelm_endpoint e) { return kelm::get_swid_database(e, g_opt); }},
        {"allocate_anycast_swid",
         [](kelm_endpoint e) {
             return ulk_kelm_allocate_anycast_swid(e, &g_sid.c(), 0, 0, 1, 0x80, 9, 5);
         },
         [](kelm_endpoint e) {
             return kelm::allocate_anycast_swid(e, g_sid, kelm::rank{1}, g_anycast, g_opt, g_swid);
         }},
        {"delete_anycast_swid",
         [](kelm_endpoint e) { return ulk_kelm_delete_anycast_swid(e, &g_sid.c(), 0, 9, 5); },
         [](kelm_endpoint e) { return kelm::delete_anycast_swid(e, g_sid, g_opt, g_swid); }},
        {"query_client_remote_peers",
         [](kelm_endpoint e) { return ulk_kelm_query_client_remote_peers(e, 5, 77, 3, 9); },
         [](kelm_endpoint e) {
             return kelm::query_client_remote_peers(e, g_swid, kelm::key{77}, kelm::client_type{3},
                                                    g_opt);
         }},
        {"query_client_remote_nodes",
         [](kelm_endpoint e) { return ulk_kelm_query_client_remote_nodes(e, 3, 9); },
         [](kelm_endpoint e) {
             return kelm::query_client_remote_nodes(e, kelm::client_type{3}, g_opt);
         }},
        {"query_info_for_swid",
         [](kelm_endpoint e) { return ulk_kelm_query_info_for_swid(e, 5, 9); },
         [](kelm_endpoint e) { return kelm::query_info_for_swid(e, g_swid, g_opt); }},
    };
    return pairs;
}

TEST_F(cxx, requests_send_what_the_c_functions_send) {
    for (const auto &c : request_pairs()) {
        // Zero, a negative result, the 1 that malloc failures also use, and a larger positive
        // number: the wrapper's c_result() must equal what the C function makes of each.
        for (int send : {0, -5, 1, 7}) {
            SCOPED_TRACE(std::string(c.name) + ", send result " + std::to_string(send));
            ulk_stub_reset();
            malloc_reset();
            ulk_stub_set_next_send_result(send);
            const int32_t want = c.c(ep);
            ASSERT_EQ(ulk_stub_send_count(), 1u);
            // Record and payload are copied out now, because the stub is reset before the
            // wrapper's turn and its send is compared with them afterwards.
            const ulk_stub_send_record sent = *ulk_stub_send_get(0);
            const bytes payload(sent.payload, sent.payload + sent.len);

            ulk_stub_reset();
            // The setting holds for the next send only, and the C call has used it up.
            ulk_stub_set_next_send_result(send);
            const kelm::request_result got = c.cxx(ep);
            EXPECT_EQ(got.c_result(), want);
            expect_request(only_send(), sent.opcode, payload, sent.send_opt);
            // Only the row with the plain array is checked for the address: its wrapper must pass
            // g_lookup on without copying it. The std::array row has another name and another
            // address.
            if (std::string(c.name) == "get_swid") {
                EXPECT_EQ(ulk_stub_send_get(0)->payload_ptr, static_cast<const void *>(g_lookup))
                    << "the caller's bytes, where they lie";
            }
        }
        SCOPED_TRACE(c.name);
        ulk_stub_reset();
        malloc_reset();
        malloc_fail_call(1);
        // No expected number is written down: a request that allocates gives its malloc failure,
        // one that does not allocate sends as usual, and the wrapper has to follow the C call in
        // either case.
        const int32_t want = c.c(ep);
        malloc_reset();
        // Armed anew, since the C call may already have met the failure meant for the wrapper.
        malloc_fail_call(1);
        EXPECT_EQ(c.cxx(ep).c_result(), want) << "a failed allocation gives what the C call gives";
        // Disarms a failure that was not met, as with get_swid, which makes no malloc; otherwise
        // it would wait for a later allocation.
        malloc_reset();
    }
}

// Whether a request was sent, by its family's rule: the C result and sent()
// for send results -3, -1, 0, 1 and 5, then for a failed malloc (the send,
// if one is made, returning 0).
struct sent_outcome {
    int32_t c_result;
    bool sent;
};
using sent_row = std::array<sent_outcome, 6>;
// Five results for rows of six columns: index 5 of a row has no send result here and is the failed
// malloc.
constexpr int send_results[] = {-3, -1, 0, 1, 5};
// Forwarding-tag and local switch-ID requests: 0 or -1, sent with 0.
constexpr sent_row reduced = {
    {{-1, false}, {-1, false}, {0, true}, {0, true}, {0, true}, {0, true}}};
// get_swid, get_swid_database: no malloc, so 1 is a send result like 5.
constexpr sent_row handed_on = {
    {{-3, false}, {-1, false}, {0, true}, {1, true}, {5, true}, {0, true}}};
// A malloc block: 1 from a failed malloc, and a send result of 1 as well.
constexpr sent_row allocating = {
    {{-3, false}, {-1, false}, {0, true}, {1, false}, {5, true}, {1, false}}};
// A switch-ID list short enough for the stack (up to
// KELM_SWID_LIST_NO_MALLOC_ENTRIES entries): no malloc, so 1 is the send's
// own result, sent, as from get_swid.
constexpr sent_row short_list = handed_on;

TEST_F(cxx, a_request_was_sent_by_its_familys_rule) {
    // The rows are pointers to the four constants above, so requests of one family share one row
    // of expectations.
    const std::map<std::string, const sent_row *> rows = {
        {"allocate_ftag", &reduced},
        {"delete_ftag", &reduced},
        {"allocate_swid", &short_list},
        {"allocate_swid, 32 entries", &short_list},
        {"allocate_swid, 33 entries", &allocating},
        {"allocate_swid, 300 entries", &allocating},
        {"allocate_swid, no entries", &short_list},
        {"delete_swid", &short_list},
        {"delete_swid, 32 entries", &short_list},
        {"delete_swid, 33 entries", &allocating},
        {"delete_swid, 300 entries", &allocating},
        {"get_my_local_swid_msg", &reduced},
        {"isis_get_my_local_swid_msg", &reduced},
        {"get_my_local_swid_only_msg", &reduced},
        {"get_swid", &handed_on},
        {"get_swid, std::array", &handed_on},
        {"get_swid_database", &handed_on},
        {"allocate_anycast_swid", &allocating},
        {"delete_anycast_swid", &allocating},
        {"query_client_remote_peers", &allocating},
        {"query_client_remote_nodes", &allocating},
        {"query_info_for_swid", &allocating},
    };
    // Equal sizes catch a row left over from a removed request, and at() below throws for a
    // request without a row; together they keep the two lists matched.
    ASSERT_EQ(rows.size(), request_pairs().size()) << "a row for every request";
    for (const auto &c : request_pairs()) {
        const sent_row &row = *rows.at(c.name);
        for (size_t k = 0; k < row.size(); ++k) {
            // True for k = 5 alone, one past the last send result. The trace text below relies on
            // it, so that send_results[5] is never read.
            const bool failed_malloc = k == std::size(send_results);
            SCOPED_TRACE(std::string(c.name) +
                         (failed_malloc ? ", failed malloc"
                                        : ", send result " + std::to_string(send_results[k])));
            ulk_stub_reset();
            malloc_reset();
            if (failed_malloc) {
                malloc_fail_call(1);
            } else {
                ulk_stub_set_next_send_result(send_results[k]);
            }
            const kelm::request_result r = c.cxx(ep);
            // Disarmed before the checks, so that a failure the request did not use up cannot hit
            // an allocation made while checking.
            malloc_reset();
            EXPECT_EQ(r.c_result(), row[k].c_result);
            EXPECT_EQ(r.sent(), row[k].sent);
            EXPECT_EQ(r.ok(), row[k].sent);
            EXPECT_EQ(static_cast<bool>(r), row[k].sent);
            EXPECT_EQ(r.code(), static_cast<kelm::errc>(row[k].c_result));
            if (row[k].sent) {
                // For get_swid with a send result of 5, code() is 5, yet error() is empty and
                // sent() is true. A caller who takes a nonzero code() for a failure would be wrong
                // here.
                EXPECT_FALSE(r.error()) << "sent is no error, whatever the send result";
            } else {
                EXPECT_EQ(r.error(), static_cast<kelm::errc>(row[k].c_result));
            }
            // A failed malloc sends nothing; every other path makes the one send.
            EXPECT_EQ(ulk_stub_send_count(), failed_malloc && row[k].c_result == 1 ? 0u : 1u);
        }
    }
}

TEST_F(cxx, an_anycast_allocation_refused_before_sending_was_not_sent) {
    // Both cases differ in one argument from rank 1 with flags 0x80, which request_pairs() does
    // send: the first in the flags, the second in the rank. So either condition has to refuse the
    // request alone.
    for (const auto &[rank, flags] : {std::pair<uint16_t, uint8_t>{1, 0x7f}, {2, 0x80}}) {
        SCOPED_TRACE(std::to_string(rank) + ", " + std::to_string(flags));
        ulk_stub_reset();
        const auto r = kelm::allocate_anycast_swid(ep, g_sid, kelm::rank{rank},
                                                   kelm::anycast_flags{flags}, g_opt, g_swid);
        EXPECT_FALSE(r.sent());
        EXPECT_EQ(r.code(), kelm::errc::invalid);
        EXPECT_EQ(r.error(), kelm::errc::invalid);
        EXPECT_EQ(ulk_stub_send_count(), 0u);
    }
    // A send that returns KELM_ERR_INVALID's value cannot be told from it.
    ulk_stub_reset();
    ulk_stub_set_next_send_result(KELM_ERR_INVALID);
    // Rank 0 with these flags passes the check and the message does go out, as the send count
    // shows. Still sent() answers false, since the number alone leaves the matter open, so false
    // is no proof that nothing was sent.
    EXPECT_FALSE(
        kelm::allocate_anycast_swid(ep, g_sid, kelm::rank{0}, g_anycast, g_opt, g_swid).sent());
    EXPECT_EQ(ulk_stub_send_count(), 1u);
    ulk_stub_reset();
    ulk_stub_set_next_send_result(KELM_ERR_INVALID);
    // With no refusal of its own, the release can take the same number for the send's result and
    // count it as sent, like the 5 in its table row.
    EXPECT_TRUE(kelm::delete_anycast_swid(ep, g_sid, g_opt, g_swid).sent())
        << "the release refuses nothing";
}

TEST(cxx_words, carry_their_number_and_compare_by_it) {
    // Explicit construction and distinct types make the compiler refuse swapped arguments: a
    // request ID given where a send option belongs does not compile, where two bare integers
    // would.
    static_assert(!std::is_convertible_v<uint32_t, kelm::send_opt>, "made explicitly");
    static_assert(!std::is_convertible_v<kelm::send_opt, uint32_t>, "and not a number again");
    static_assert(!std::is_constructible_v<kelm::context, kelm::send_opt>,
                  "one word is not another");
    static_assert(!std::is_constructible_v<kelm::request_id, kelm::client_type>,
                  "one word is not another");
    // A word costs no more than the number it carries: it is copied as plain bytes, and a rank
    // takes up 2 of them.
    static_assert(std::is_trivially_copyable_v<kelm::key> && sizeof(kelm::rank) == 2,
                  "a number's size");
    // A number above INT32_MAX shows that the value stays unsigned, and constexpr that a word can
    // be made while compiling.
    constexpr kelm::request_id a{0xfffffffe};
    EXPECT_EQ(a.value(), 0xfffffffeu);
    EXPECT_TRUE(a == kelm::request_id{0xfffffffe});
    EXPECT_TRUE(a != kelm::request_id{0xffffffff});
    EXPECT_EQ(kelm::rank{0xffff}.value(), 0xffff);
}

TEST_F(cxx, swid_list_requests_refuse_more_entries_than_a_count_holds) {
    const kelm::system_id sid;
    // One more than a 16-bit count can hold. 65536 is 0x10000; cut to 16 bits it would be 0, and
    // the request would go out as one for no entries.
    const std::vector<kelm::entry6> too_many(65536);
    const kelm::request_id rid{1};
    const kelm::param1 p1{2};
    const kelm::param2 p2{3};
    const kelm::send_opt opt{0};
    EXPECT_EQ(kelm::allocate_swid(ep, sid, rid, p1, p2, opt, too_many).code(), kelm::errc::invalid);
    EXPECT_FALSE(kelm::allocate_swid(ep, sid, rid, p1, p2, opt, too_many).sent());
    EXPECT_EQ(kelm::delete_swid(ep, sid, rid, opt, too_many).code(), kelm::errc::invalid);
    EXPECT_EQ(ulk_stub_send_count(), 0u) << "nothing sent";
    // The same vector less its last entry: 65535 is the largest list that is accepted, so together
    // with the refusals above the limit is tested from both sides.
    const kelm::span<const kelm::entry6> most(too_many.data(), 65535);
    EXPECT_TRUE(kelm::delete_swid(ep, sid, rid, opt, most).ok());
    EXPECT_TRUE(kelm::allocate_swid(ep, sid, rid, p1, p2, opt, most).ok());
    EXPECT_EQ(ulk_stub_send_count(), 2u);
}

// ---- Results as error codes ------------------------------------------------

TEST(cxx_errc, codes_convert_to_error_codes_with_name_and_meaning) {
    const struct {
        kelm::errc code;
        int32_t c;
        const char *message_starts;
    } codes[] = {
        {kelm::errc::ok, 0, "success"},
        {kelm::errc::no_memory, 1, "malloc failed: nothing was sent or handed over"},
        {kelm::errc::failed, -1, "failed: "},
        {kelm::errc::invalid, KELM_ERR_INVALID, "KELM_ERR_INVALID: "},
        {kelm::errc::no_entries, KELM_ERR_NO_ENTRIES, "KELM_ERR_NO_ENTRIES: "},
        {kelm::errc::entry_state, KELM_ERR_ENTRY_STATE, "KELM_ERR_ENTRY_STATE: "},
        {static_cast<kelm::errc>(7), 7, "send result 7"},
        {static_cast<kelm::errc>(-5), -5, "send result -5"},
    };
    for (const auto &c : codes) {
        SCOPED_TRACE(c.c);
        // An implicit conversion, which the standard library allows only for an enum registered as
        // an error code enum.
        const std::error_code ec = c.code;
        EXPECT_EQ(ec.value(), c.c);
        // The address is compared because error categories are equal only if they are the same
        // object, so category() must return one shared instance on each call.
        EXPECT_EQ(&ec.category(), &kelm::category());
        EXPECT_STREQ(ec.category().name(), "kelmapi");
        // rfind with position 0 tries the start of the text and nothing else, so this asks whether
        // the message starts with the given words.
        EXPECT_EQ(ec.message().rfind(c.message_starts, 0), 0u) << ec.message();
        const std::string name = kelm::name(c.code);
        // The search begins just past the length of the name, so a name at the front of the
        // message is passed over and only a second one is found.
        EXPECT_EQ(ec.message().find(name, name.size()), std::string::npos)
            << "the name once: " << ec.message();
        EXPECT_EQ(static_cast<bool>(ec), c.c != 0);
        EXPECT_EQ(ec, c.code);
        const kelm::result<void> r(c.c);
        EXPECT_EQ(r.error(), ec);
        // The two bools read in opposite ways: a true error_code is an error, a true result is a
        // success. For C result 0 the first is false and this one true.
        EXPECT_EQ(static_cast<bool>(r), c.c == 0);
        EXPECT_EQ(r.ok(), c.c == 0);
        EXPECT_EQ(r.code(), c.code);
        EXPECT_EQ(r.c_result(), c.c);
    }
    EXPECT_STREQ(kelm::meaning(kelm::errc::ok), "");
    // The same number in another category is a different error, because error codes compare
    // category and value together.
    EXPECT_NE(std::error_code(kelm::errc::invalid),
              std::error_code(KELM_ERR_INVALID, std::generic_category()));
}

// size_bytes() counts bytes, not elements, for elements wider than one.
TEST(cxx_span, counts_its_elements_and_their_bytes) {
    const uint16_t words[3] = {1, 2, 3};
    const kelm::span<const uint16_t> s(words);
    EXPECT_EQ(s.size(), 3u);
    // Three elements of 2 bytes make 6, where a size_bytes() that returned the element count would
    // give 3.
    EXPECT_EQ(s.size_bytes(), 3 * sizeof(uint16_t));
    EXPECT_EQ(s.end() - s.begin(), 3);
    EXPECT_EQ(s[2], 3);
    // The pointer is null on purpose: sizes are worked out from the length alone, without touching
    // the elements.
    const kelm::span<const kelm::entry6> entries(nullptr, 4);
    EXPECT_EQ(entries.size_bytes(), 4 * sizeof(kelm::entry6));
    EXPECT_TRUE(kelm::span<const uint16_t>().empty());
    EXPECT_EQ(kelm::span<const uint16_t>().size_bytes(), 0u);
}

// ---- System IDs ---------------------------------------------------------------

// The one grammar of a system ID's text, kelmctl's too: dotted or twelve
// digits, either case; nothing around it.
TEST(cxx_system_id, parses_the_dotted_and_the_twelve_digit_forms_in_either_case) {
    const struct {
        const char *name;
        // A string_view carries its length, so a row can hold a zero byte: the one below has 12
        // characters, right for the undotted form, and only the digit check can refuse it. Its
        // literal is split because \0 followed by the digits 54 would be read as a single octal
        // escape.
        std::string_view text;
        const char *id;  // the parsed ID's text; null: errc::invalid
    } cases[] = {
        {"dotted, lower case", "001b.54c2.0102", "001b.54c2.0102"},
        {"dotted, upper case", "001B.54C2.0102", "001b.54c2.0102"},
        {"dotted, mixed case", "aBcD.eF01.2345", "abcd.ef01.2345"},
        {"every digit, dotted", "0123.4567.89ab", "0123.4567.89ab"},
        {"every digit, twelve", "89ABcdef0123", "89ab.cdef.0123"},
        {"nines", "9999.9999.9999", "9999.9999.9999"},
        {"twelve digits", "001b54c20102", "001b.54c2.0102"},
        {"twelve digits, upper case", "FFEEDDCCBBAA", "ffee.ddcc.bbaa"},
        {"all zeros", "0000.0000.0000", "0000.0000.0000"},
        {"all ones", "ffffffffffff", "ffff.ffff.ffff"},
        {"the C text, with its blank", "001b.54c2.0102 ", nullptr},
        {"a blank before", " 001b.54c2.0102", nullptr},
        {"twelve digits and a blank", "001b54c20102 ", nullptr},
        {"a group short", "001b.54c2.010", nullptr},
        {"a group long", "001b.54c2.01022", nullptr},
        {"eleven digits", "001b54c2010", nullptr},
        {"thirteen digits", "001b54c201022", nullptr},
        {"colons", "001b:54c2:0102", nullptr},
        {"dots misplaced", "001b..54c20102", nullptr},
        {"one dot", "001b54c2.0102", nullptr},
        {"fourteen digits", "001b54c2010203", nullptr},
        {"not a digit", "001b.54c2.01g2", nullptr},
        {"not a digit, twelve", "001b54c201g2", nullptr},
        {"a hex prefix", "0x1b.54c2.0102", nullptr},
        {"a sign", "+01b54c20102", nullptr},
        {"a zero byte inside",
         std::string_view("001b\0"
                          "54c20102",
                          12),
         nullptr},
        {"empty", "", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = kelm::system_id::parse(c.text);
        if (c.id != nullptr) {
            ASSERT_TRUE(r.ok());
            // Compared in the one form to_string writes, dotted and in lower case, whatever form
            // went in: "FFEEDDCCBBAA" comes back as "ffee.ddcc.bbaa".
            EXPECT_EQ(to_string(r.value()), c.id);
        } else {
            EXPECT_EQ(r.code(), kelm::errc::invalid);
            // A refused text leaves the all-zero ID, which "0000.0000.0000" also gives when
            // accepted. The value cannot tell the two apart; only the code can.
            EXPECT_EQ(r.value(), kelm::system_id()) << "nothing half parsed";
        }
    }
    // The table goes through to_string and would miss a mistake that parsing and printing make
    // alike, so here the bytes are checked directly.
    EXPECT_EQ(kelm::system_id::parse("001b.54c2.0102").value(),
              kelm::system_id(0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02));
    EXPECT_EQ(kelm::system_id::parse("A0B1C2D3E4F5").value(),
              kelm::system_id(0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5));
    auto replaced = kelm::system_id::parse("0000.0000.0009");
    *replaced = kelm::system_id(9, 8, 7, 6, 5, 4);
    EXPECT_EQ(replaced.value(), kelm::system_id(9, 8, 7, 6, 5, 4))
        << "*r is the result's own value";
    // A string_view that is not zero-terminated ends where it ends.
    const std::string_view longer("001b.54c2.0102ff");
    // The first 14 characters are a full dotted ID, and a parser that read on would meet the "ff"
    // behind them. The second view is the 11 characters "54c2.0102ff", which are no ID, whatever
    // precedes them in memory.
    EXPECT_TRUE(kelm::system_id::parse(longer.substr(0, 14)).ok());
    EXPECT_TRUE(kelm::system_id::parse(longer.substr(5, 11)).code() == kelm::errc::invalid);
}

// The text's buffer holds the C text's 16 bytes; a byte short, the C call
// overflows it, which the asan preset's run of this test reports.
TEST(cxx_system_id, text_is_the_c_text_without_its_blank) {
    const kelm_system_id raw = {{0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa}};
    // 14 characters of ID, the trailing blank and the closing zero make 16. The C function returns
    // 15, the length without the zero.
    char c_text[16];
    ASSERT_EQ(kelm_system_id_to_string(c_text, &raw), 15);
    const kelm::system_id_text text = to_string(kelm::system_id(raw));
    EXPECT_EQ(std::string(c_text), std::string(text.c_str()) + " ");
    EXPECT_EQ(text.view(), "ffee.ddcc.bbaa");
    const std::string_view converted = text;
    EXPECT_EQ(converted, "ffee.ddcc.bbaa");
    EXPECT_TRUE(text == "ffee.ddcc.bbaa");
    EXPECT_FALSE(text != "ffee.ddcc.bbaa");
    EXPECT_TRUE(text != "ffee.ddcc.bbab");
    EXPECT_FALSE(text == "ffee.ddcc.bbab");
    const kelm::system_id id(raw);
    // The wrapper keeps a single copy of the ID: data() points into the very structure that c()
    // gives to the C functions.
    EXPECT_EQ(id.data(), id.c().id);
    EXPECT_EQ(std::memcmp(id.data(), raw.id, kelm::system_id::size()), 0);
    EXPECT_EQ(std::strlen(text.c_str()), 14u);
}

TEST(cxx_system_id, compares_and_hashes_as_its_six_bytes) {
    // The 1 moves from the last byte in a to the first byte in c, so the order a, b, c holds only
    // if the first byte counts most. Compared as little-endian integers the three would come out
    // the other way round. a2 is made from the C struct and must equal a.
    const kelm::system_id a(0, 0, 0, 0, 0, 1), b(0, 0, 0, 0, 1, 0), c(1, 0, 0, 0, 0, 0),
        a2 = kelm_system_id{{0, 0, 0, 0, 0, 1}};
    EXPECT_TRUE(a == a2);
    EXPECT_FALSE(a != a2);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a < b && b < c && a < c);
    // Equal IDs must be less in neither direction; std::set below takes two such keys for one.
    EXPECT_FALSE(b < a || a < a2 || a2 < a);
    EXPECT_TRUE(c > b && a <= a2 && a >= a2);
    EXPECT_FALSE(a > a2 || a2 > a || a > b || b <= a || a >= b);
    // Only the first byte differs at its most significant bit: still ordered by it.
    EXPECT_TRUE(kelm::system_id(0x7f, 0xff, 0xff, 0xff, 0xff, 0xff) <
                kelm::system_id(0x80, 0, 0, 0, 0, 0));
    EXPECT_EQ(std::hash<kelm::system_id>{}(a), std::hash<kelm::system_id>{}(a2));
    // Four IDs go in and three remain, because a2 equals a and has the same hash, which the set
    // needs to find the duplicate.
    const std::unordered_set<kelm::system_id> hashed = {a, b, c, a2};
    EXPECT_EQ(hashed.size(), 3u);
    const std::set<kelm::system_id> ordered = {c, a, b};
    EXPECT_EQ(*ordered.begin(), a);
}

// value() is the 6 bytes as one number, the first the most significant;
// IDs that differ in any one byte hash apart, also where size_t has 32 bits.
TEST(cxx_system_id, value_and_hash_are_the_six_bytes_as_a_number) {
    EXPECT_EQ(kelm::system_id(0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02).value(), 0x001b54c20102u);
    EXPECT_EQ(kelm::system_id(0xff, 0xff, 0xff, 0xff, 0xff, 0xff).value(), 0xffffffffffffu);
    EXPECT_EQ(kelm::system_id(0x80, 0, 0, 0, 0, 0x01).value(), 0x800000000001u);
    EXPECT_EQ(kelm::system_id().value(), 0u);
    const std::hash<kelm::system_id> hash;
    // Starts with the all-zero ID, so that a byte the hash ignored would give this same hash again
    // and leave the set short.
    std::set<size_t> hashes = {hash(kelm::system_id())};
    for (size_t i = 0; i < kelm::system_id::size(); ++i) {
        kelm_system_id raw = {};
        // raw is zeroed anew in each round, so the IDs differ from zero in one byte only. A hash
        // that kept just the low 32 bits of the number would lose bytes 0 and 1 and end with five
        // hashes instead of seven.
        raw.id[i] = 0xa5;
        hashes.insert(hash(kelm::system_id(raw)));
    }
    EXPECT_EQ(hashes.size(), 7u) << "seven IDs, seven hashes";
    // Two IDs alike in their last five bytes. The difference, 00 against 02, is in the most
    // significant byte, the part a narrowing to 32 bits would drop.
    EXPECT_NE(hash(kelm::system_id(0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02)),
              hash(kelm::system_id(0x02, 0x1b, 0x54, 0xc2, 0x01, 0x02)))
        << "a locally administered twin";
}

}  // namespace
