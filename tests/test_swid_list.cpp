// Switch-ID allocation and release: requests, replies, and the allocations
// behind both.
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "cases/swid_list.h"
#include "guarded.h"
#include "harness.h"

using namespace kelm_test;
using namespace kelm_test::swid_list_cases;

namespace {

// Adds nothing to stub_test; it only gives these tests their own suite name. Tests that run
// several calls in one body reset the stub and the malloc counters by hand between them, because
// the fixture acts only once per test.
class swid_list : public stub_test {};

constexpr size_t stack_limit = 1024;  // no request buffer above this on the stack

// The header, the entries and one zero slot.
size_t request_len(size_t n) { return header_len + (n + 1) * entry_len; }

// Compares a long payload without printing all of it.
void expect_same_bytes(const uint8_t *got, size_t got_len, const bytes &want) {
    // A failed ASSERT leaves only this helper, not the test that called it, so callers carry on
    // afterwards. The length has to be checked first: the mismatch below walks as many bytes as
    // want holds and would run past a shorter got.
    ASSERT_EQ(got_len, want.size());
    ASSERT_NE(got, nullptr);
    const auto diff = std::mismatch(want.begin(), want.end(), got);
    EXPECT_TRUE(diff.first == want.end())
        << "first difference at byte " << (diff.first - want.begin());
}

// ---- Requests ------------------------------------------------------------

const bytes one_entry = hex("aa bb cc dd ee ff");
// The entry lists sit at namespace scope because the lambdas in the request table capture nothing
// and could not reach locals of the test.
const bytes two_entries = hex("aa bb cc dd ee ff 01 02 03 04 05 06");

TEST_F(swid_list, requests_go_out_byte_for_byte) {
    // Each row gives a name, the call, the opcode, the payload and the send option. The payload
    // groups are the system ID (6 bytes), the request ID (4), two 16-bit fields, a zero byte, the
    // 16-bit count, the entries and one zero slot of 6 bytes. One entry thus makes 17 + 2 * 6 = 29
    // bytes. The send option is checked apart from the payload because it is not part of it.
    expect_requests({
        {"allocation, one entry: 29 bytes",
         [](kelm_endpoint e) {
             return ulk_kelm_allocate_swid(e, &sid_a, 7, 1, 2, 0x11, 1, one_entry.data());
         },
         KELM_OPC_ALLOCATE_SWID,
         hex("001122334455 00000007 0001 0002 00 0001 aabbccddeeff 000000000000"), 0x11},
        {"release without entries: 23 bytes, entries not read",
         [](kelm_endpoint e) { return ulk_kelm_delete_swid(e, &sid_a, 7, 0, 0, nullptr); },
         KELM_OPC_DELETE_SWID, hex("001122334455 00000007") + fill(13, 0), 0},
        {"allocation, two entries: 35 bytes ending in six zeros",
         [](kelm_endpoint e) {
             // Bytes within each number differ where they can, so a value stored in the host's
             // order on a little-endian machine shows up: 0x8001 would go out as 01 80.
             return ulk_kelm_allocate_swid(e, &sid_b, 0xA1B2C3D4, 0xFFFF, 0x8001, 0xDEADBEEF, 2,
                                           two_entries.data());
         },
         KELM_OPC_ALLOCATE_SWID,
         hex("fffefdfcfbfa a1b2c3d4 ffff 8001 00 0002 aabbccddeeff 010203040506 000000000000"),
         0xDEADBEEF},
        {"release, two entries: bytes 10-13 stay zero",
         [](kelm_endpoint e) {
             // A release takes no values for the two 16-bit fields, so they stay zero even though
             // the call passes a send option of 5, which must not leak into them.
             return ulk_kelm_delete_swid(e, &sid_b, 0xFFFFFFFF, 5, 2, two_entries.data());
         },
         KELM_OPC_DELETE_SWID,
         hex("fffefdfcfbfa ffffffff 0000 0000 00 0002 aabbccddeeff 010203040506 000000000000"), 5},
        {"allocation without entries, entries not read",
         [](kelm_endpoint e) {
             return ulk_kelm_allocate_swid(e, &sid_a, 0x01000000, 0x0100, 0x0001, 0, 0, nullptr);
         },
         KELM_OPC_ALLOCATE_SWID, hex("001122334455 01000000 0100 0001 00 0000 000000000000"), 0},
    });
    EXPECT_EQ(malloc_calls(), 0u) << "small requests are built without the heap";
}

// Every count from 0 to 200 puts the right bytes on the wire, and whether a
// count is built on the heap follows one boundary: above 1 KiB it must be,
// and a heap buffer is exactly the payload's size and freed after the send.
TEST_F(swid_list, request_buffers_switch_to_the_heap_once_and_are_freed) {
    // Remembers whether a smaller count has already used the heap. This is how the loop proves a
    // single switch: once set, each later count must use the heap too.
    bool heap_seen = false;
    for (uint16_t n = 0; n <= 200; ++n) {
        SCOPED_TRACE(n);
        ulk_stub_reset();
        malloc_reset();
        const bytes list = entries(n);
        ASSERT_EQ(ulk_kelm_allocate_swid(ep, &sid_a, 9, 3, 4, 1, n, list.data()), 0);
        expect_request(only_send(), KELM_OPC_ALLOCATE_SWID,
                       hex("001122334455 00000009 0003 0004 00") + be16(n) + list + fill(6, 0), 1);

        const bool heap = malloc_calls() != 0;
        if (heap) {
            // Comparing the whole vector checks two things at once: that there was exactly one
            // malloc, and that it asked for the payload's size without slack.
            EXPECT_EQ(malloc_sizes(), std::vector<size_t>{request_len(n)});
            EXPECT_EQ(free_calls(), 1u);
        } else {
            EXPECT_EQ(free_calls(), 0u);
        }
        if (n <= 2) {
            EXPECT_FALSE(heap) << "small counts need no heap";
        }
        // This is an upper limit, not the switching point itself. A count of 166 gives 17 + 167 *
        // 6 = 1019 bytes and may still be on the stack; 167 gives 1025 and may not.
        if (request_len(n) > stack_limit) {
            EXPECT_TRUE(heap) << "stack buffer over 1 KiB";
        }
        if (heap_seen) {
            EXPECT_TRUE(heap) << "a smaller count already needed the heap";
        }
        heap_seen = heap_seen || heap;
    }
    // Guards the range of the loop: if it were cut so short that no count reached the heap, the
    // checks on heap buffers above would pass without having run.
    EXPECT_TRUE(heap_seen);
}

TEST_F(swid_list, large_requests_are_complete_and_free_their_buffer) {
    for (uint16_t n : {uint16_t{258}, uint16_t{65535}}) {
        // Caller bytes in guarded storage: any read past them faults.
        message sid_store(hex("001122334455"));
        message list_store(entries(n));
        const auto *sid = reinterpret_cast<const kelm_system_id *>(ulk_payload_get(sid_store));
        const uint8_t *list = ulk_payload_get(list_store);
        const bytes header_alloc = hex("001122334455 0000a001 1234 5678 00") + be16(n);
        const bytes header_delete = hex("001122334455 0000a001 0000 0000 00") + be16(n);

        const struct {
            const char *name;
            std::function<int32_t()> call;
            uint32_t opcode;
            const bytes &header;
        } calls[] = {
            {"allocation",
             [&] { return ulk_kelm_allocate_swid(ep, sid, 0xA001, 0x1234, 0x5678, 0x77, n, list); },
             KELM_OPC_ALLOCATE_SWID, header_alloc},
            {"release", [&] { return ulk_kelm_delete_swid(ep, sid, 0xA001, 0x77, n, list); },
             KELM_OPC_DELETE_SWID, header_delete},
        };
        for (const auto &c : calls) {
            SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(n));
            ulk_stub_reset();
            malloc_reset();
            ASSERT_EQ(c.call(), 0);
            const ulk_stub_send_record &rec = only_send();
            EXPECT_EQ(rec.endpoint, ep);
            EXPECT_EQ(to_hex(rec.dst, sizeof rec.dst), to_hex(server_addr()));
            EXPECT_EQ(rec.opcode, c.opcode);
            EXPECT_EQ(rec.send_opt, 0x77u);
            EXPECT_EQ(rec.word1, 0u);
            EXPECT_EQ(rec.word2, 0u);
            expect_same_bytes(rec.payload, rec.len, c.header + entries(n) + fill(6, 0));
            EXPECT_EQ(malloc_sizes(), std::vector<size_t>{request_len(n)});
            EXPECT_EQ(free_calls(), 1u);
        }
    }
}

TEST_F(swid_list, count_258_fills_bytes_14_to_16) {
    const bytes list = entries(258);
    ASSERT_EQ(ulk_kelm_delete_swid(ep, &sid_a, 7, 0, 258, list.data()), 0);
    const ulk_stub_send_record &rec = only_send();
    // 17 + 259 * 6 = 1571: the 258 entries and the zero slot after the header. The three bytes
    // checked next are the zero byte at 14 and the count 0x0102, high byte first.
    ASSERT_EQ(rec.len, 1571u);
    EXPECT_EQ(to_hex(rec.payload + 14, 3), "00 01 02");
}

TEST_F(swid_list, requests_hand_back_the_send_result_unchanged) {
    const bytes list = entries(258);
    // Negative, zero and positive results must all come through as they are. The 1 is also what a
    // failed buffer allocation returns, which is why the tests of that failure look at the send
    // count and not at the result alone.
    for (int send : {-5, -1, 0, 1, 7}) {
        for (uint16_t n : {uint16_t{1}, uint16_t{258}}) {
            SCOPED_TRACE(std::to_string(send) + " with " + std::to_string(n) + " entries");
            malloc_reset();
            ulk_stub_set_next_send_result(send);
            EXPECT_EQ(ulk_kelm_allocate_swid(ep, &sid_a, 1, 2, 3, 0, n, list.data()), send);
            // The result is set again for the second call, so that the release is tested against
            // its own prepared send and not against what the first call left behind.
            ulk_stub_set_next_send_result(send);
            EXPECT_EQ(ulk_kelm_delete_swid(ep, &sid_a, 1, 0, n, list.data()), send);
            // Comparing the two counters fits both counts: one entry takes no block, so 0 equals
            // 0, while 258 entries take one block in each of the two calls, so 2 equals 2.
            EXPECT_EQ(free_calls(), malloc_calls()) << "the heap buffer is freed on every result";
        }
    }
}

TEST_F(swid_list, request_buffer_allocation_failure_sends_nothing) {
    for (uint16_t n : {uint16_t{258}, uint16_t{65535}}) {
        const bytes list = entries(n);
        // The first way fails whichever allocation comes first; the second fails only a request
        // for exactly request_len(n) bytes, such as 1571 for 258 entries. The second therefore
        // also proves the size: a buffer of another size would be granted and the request sent.
        const std::function<void()> arms[] = {[] { malloc_fail_call(1); },
                                              [n] { malloc_fail_size(request_len(n)); }};
        for (const auto &arm : arms) {
            SCOPED_TRACE(n);
            ulk_stub_reset();
            malloc_reset();
            arm();
            EXPECT_EQ(ulk_kelm_allocate_swid(ep, &sid_a, 1, 2, 3, 0, n, list.data()), 1);
            // Only the malloc counters start afresh here. The stub is left alone, so the send
            // count of 0 below covers both calls, while the malloc and free counts belong to the
            // release.
            malloc_reset();
            arm();
            EXPECT_EQ(ulk_kelm_delete_swid(ep, &sid_a, 1, 0, n, list.data()), 1);
            EXPECT_EQ(ulk_stub_send_count(), 0u);
            EXPECT_EQ(malloc_calls(), 1u);
            EXPECT_EQ(free_calls(), 0u);
        }
    }
}

// Up to 32 entries (215 bytes) a request is built without malloc, so it is
// sent whole even while the library's malloc fails; from 33 entries on it
// takes one block of exactly 23 + 6 n bytes, and is not sent without it.
TEST_F(swid_list, requests_of_up_to_32_entries_take_no_malloc) {
    const struct {
        const char *name;
        uint16_t n;
        size_t block;  // the size of the one block a clean run takes; 0: none
    } rows[] = {
        {"no entries", 0, 0},
        {"one entry", 1, 0},
        {"31 entries", 31, 0},
        {"32 entries: the most without malloc", 32, 0},
        {"33 entries: the fewest with a block", 33, 221},
        {"65535 entries", 65535, 393233},
    };
    for (const auto &row : rows) {
        const bytes list = entries(row.n);
        const struct {
            const char *name;
            std::function<int32_t()> call;
            uint32_t opcode;
            bytes payload;
        } calls[] = {
            {"allocation",
             [&] {
                 return ulk_kelm_allocate_swid(ep, &sid_a, 0xA001, 0x1234, 0x5678, 0x77, row.n,
                                               list.data());
             },
             KELM_OPC_ALLOCATE_SWID,
             hex("001122334455 0000a001 1234 5678 00") + be16(row.n) + list + fill(6, 0)},
            {"release",
             [&] { return ulk_kelm_delete_swid(ep, &sid_a, 0xA001, 0x77, row.n, list.data()); },
             KELM_OPC_DELETE_SWID,
             hex("001122334455 0000a001 0000 0000 00") + be16(row.n) + list + fill(6, 0)},
        };
        for (const auto &c : calls) {
            for (bool failing : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", " + row.name +
                             (failing ? ", the library's malloc failing" : ""));
                ulk_stub_reset();
                malloc_reset();
                if (failing) malloc_fail_call(1);
                const int32_t result = c.call();
                if (failing && row.block != 0) {
                    EXPECT_EQ(result, 1) << "not sent, for want of memory";
                    EXPECT_EQ(ulk_stub_send_count(), 0u);
                    EXPECT_EQ(malloc_sizes(), std::vector<size_t>{row.block});
                    EXPECT_EQ(free_calls(), 0u);
                    continue;
                }
                ASSERT_EQ(result, 0) << "sent";
                const ulk_stub_send_record &rec = only_send();
                EXPECT_EQ(rec.opcode, c.opcode);
                EXPECT_EQ(rec.send_opt, 0x77u);
                expect_same_bytes(rec.payload, rec.len, c.payload);
                if (row.block == 0) {
                    EXPECT_EQ(malloc_calls(), 0u);
                } else {
                    EXPECT_EQ(malloc_sizes(), std::vector<size_t>{row.block});
                }
                EXPECT_EQ(free_calls(), malloc_calls()) << "the block is freed after the send";
            }
        }
    }
}

// ---- Replies ---------------------------------------------------------------

using parse_fn = int32_t (*)(uint32_t, const kelm_system_id *, uint32_t, const kelm_msg *,
                             uint16_t *, uint8_t **);
// Both parsers have the same signature and are held to the same rules, so the reply tests run
// through this table and a change to one parser alone shows up.
const struct {
    const char *name;
    parse_fn fn;
} parsers[] = {
    {"allocation parser", ulk_kelm_parse_allocate_swid_response},
    {"release parser", ulk_kelm_parse_delete_swid_response},
};

// Only its address matters: it is neither null nor anything malloc can return, so it tells "never
// written" apart from "set to null". It must never be passed to free.
uint8_t sentinel_block[1];

// The outputs start with marker values, so a parser that writes either one before it refuses is
// caught. 0xEEEE is 61166, which is not a count in any of the replies the tests expect to fail.
// result has no marker and is meaningful only after parse() has set it.
struct outcome {
    int32_t result;
    uint16_t count = 0xEEEE;
    uint8_t *block = sentinel_block;
    bool untouched() const { return count == 0xEEEE && block == sentinel_block; }
};

outcome parse(parse_fn fn, const bytes &payload, const kelm_system_id &expect_sid = sid_a,
              uint32_t expect_rid = rid) {
    message msg(payload, 0x99999);  // the opcode is never consulted
    // msg is destroyed when this function returns, so callers that read o.block afterwards also
    // check that it does not depend on the message. On success the caller has to free the block.
    outcome o;
    o.result = fn(0xFFFFFFFF, &expect_sid, expect_rid, msg, &o.count, &o.block);
    return o;
}

TEST_F(swid_list, replies_hand_over_a_copy_of_their_entries) {
    for (const auto &c : accepted()) {
        for (const auto &p : parsers) {
            SCOPED_TRACE(std::string(c.name) + ", " + p.name);
            malloc_reset();
            outcome o = parse(p.fn, c.payload);
            ASSERT_EQ(o.result, 0);
            EXPECT_EQ(o.count, c.count);
            // The marker is ruled out before the block is read or freed, since it is a static
            // array of one byte. These are ASSERTs so that the test stops before it gets there.
            ASSERT_NE(o.block, sentinel_block);
            ASSERT_NE(o.block, nullptr);
            EXPECT_EQ(to_hex(o.block, c.block.size()), to_hex(c.block));
            // The block holds the entries alone, without the header and without the extra zero
            // slot that requests carry.
            EXPECT_EQ(malloc_sizes(), std::vector<size_t>{c.count * entry_len});
            EXPECT_EQ(free_calls(), 0u) << "the block is the caller's";
            std::free(o.block);
        }
    }
}

TEST_F(swid_list, reply_with_65535_entries_hands_over_393210_bytes) {
    const bytes payload = reply(65535);
    // 65535 * 6 = 393210. A product kept in 16 bits would come out as 65530, so this count shows
    // whether the size is computed wide enough.
    ASSERT_EQ(payload.size(), header_len + 393210);
    for (const auto &p : parsers) {
        SCOPED_TRACE(p.name);
        malloc_reset();
        outcome o = parse(p.fn, payload);
        ASSERT_EQ(o.result, 0);
        EXPECT_EQ(o.count, 65535);
        EXPECT_EQ(malloc_sizes(), std::vector<size_t>{393210});
        expect_same_bytes(o.block, 393210, entries(65535));
        std::free(o.block);
    }
}

TEST_F(swid_list, replies_naming_another_system_id_or_request_are_refused) {
    const bytes good = reply(3);
    for (size_t at = 0; at < 10; ++at) {  // bytes 0-5 system_id, 6-9 request_id
        // Flipping the lowest and then the highest bit of each byte catches a comparison that
        // skips a byte or drops one end of it. Each altered reply differs from the good one in a
        // single bit.
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
            bytes bad = good;
            bad[at] ^= flip;
            for (const auto &p : parsers) {
                SCOPED_TRACE(std::string(p.name) + ", byte " + std::to_string(at));
                malloc_reset();
                malloc_fail_call(1);  // a refusal must come before any allocation
                outcome o = parse(p.fn, bad);
                EXPECT_EQ(o.result, KELM_ERR_INVALID);
                EXPECT_TRUE(o.untouched());
                EXPECT_EQ(malloc_calls(), 0u);
            }
        }
    }
    // The expectation side: the same reply against another system ID or
    // request_id, including a request_id whose bytes come in the other order.
    for (const auto &p : parsers) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(parse(p.fn, good, sid_b).result, KELM_ERR_INVALID);
        EXPECT_EQ(parse(p.fn, good, sid_a, 0x0D0C0B0A).result, KELM_ERR_INVALID);
        EXPECT_EQ(parse(p.fn, good, sid_a, rid + 1).result, KELM_ERR_INVALID);
        // The counter is not reset in this loop. It still stands at 0 from the loop above, and
        // refusals must leave it there.
        EXPECT_EQ(malloc_calls(), 0u);
    }
}

TEST_F(swid_list, replies_shorter_than_their_entries_are_refused) {
    for (size_t n : {size_t{0}, size_t{3}}) {
        const bytes full = reply(n, hex("0102030405"));
        // Tries every proper prefix. With no entries a cut loses header bytes, so even an empty
        // list needs its whole header; with three it can also fall between or inside entries.
        for (size_t len = 0; len < full.size(); ++len) {
            for (const auto &p : parsers) {
                SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(len) + " of " +
                             std::to_string(full.size()) + " bytes");
                malloc_reset();
                // The prefix is copied into a message of its own, so the bytes behind the cut are
                // really absent and a parser that reads on cannot find them there.
                outcome o = parse(p.fn, bytes(full.begin(), full.begin() + static_cast<long>(len)));
                EXPECT_EQ(o.result, KELM_ERR_INVALID);
                EXPECT_TRUE(o.untouched());
                EXPECT_EQ(malloc_calls(), 0u);
            }
        }
    }
    // A header that announces the most entries, with one byte of them
    // missing and with none of them present.
    const bytes most = reply(65535);
    // The announced size is 17 + 393210 = 393227 bytes; this payload has 393226. Since no
    // allocation may happen, the length must be compared before the block is requested.
    const bytes one_short(most.begin(), most.end() - 1);
    const bytes header_only(most.begin(), most.begin() + header_len);
    for (const bytes *payload : {&one_short, &header_only}) {
        for (const auto &p : parsers) {
            SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(payload->size()) + " bytes");
            malloc_reset();
            outcome o = parse(p.fn, *payload);
            EXPECT_EQ(o.result, KELM_ERR_INVALID);
            EXPECT_TRUE(o.untouched());
            EXPECT_EQ(malloc_calls(), 0u);
        }
    }
}

// The C standard lets malloc(0) return either null or a pointer that can be freed. The parsers
// still call it for an empty list and take null as a failure, so the same reply gives 0 in one
// case and 1 in the other.
TEST_F(swid_list, no_entries_with_malloc_0_returning_a_pointer_or_null) {
    for (const auto &p : parsers) {
        SCOPED_TRACE(p.name);
        malloc_reset();
        outcome given = parse(p.fn, reply(0));
        EXPECT_EQ(given.result, 0);
        EXPECT_EQ(given.count, 0);
        EXPECT_NE(given.block, sentinel_block);
        EXPECT_NE(given.block, nullptr) << "this C library's malloc(0) gives a pointer";
        EXPECT_EQ(malloc_sizes(), std::vector<size_t>{0});
        std::free(given.block);

        malloc_reset();
        // Imitates a C library whose malloc(0) returns null.
        malloc_fail_size(0);
        outcome refused = parse(p.fn, reply(0));
        EXPECT_EQ(refused.result, 1);
        EXPECT_TRUE(refused.untouched());
        EXPECT_EQ(malloc_calls(), 1u);
    }
}

TEST_F(swid_list, block_allocation_failure_hands_over_nothing) {
    for (size_t n : {size_t{1}, size_t{3}, size_t{65535}}) {
        const bytes payload = reply(n);
        // As with the requests, one way fails the first call and the other fails only the exact
        // size, here 6, 18 or 393210 bytes. The single malloc call expected below also means that
        // a parser does not try again.
        const std::function<void()> arms[] = {[] { malloc_fail_call(1); },
                                              [n] { malloc_fail_size(n * entry_len); }};
        for (const auto &arm : arms) {
            for (const auto &p : parsers) {
                SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(n) + " entries");
                malloc_reset();
                arm();
                outcome o = parse(p.fn, payload);
                EXPECT_EQ(o.result, 1);
                EXPECT_TRUE(o.untouched());
                EXPECT_EQ(malloc_calls(), 1u);
                EXPECT_EQ(free_calls(), 0u);
            }
        }
    }
}

// ---- The allocation harness itself -----------------------------------------
//
// These are the first functions of the library that allocate, so check here
// that the harness counts and fails the library's calls and only those.

// The library finds malloc and free by name at load time; the harness's own
// pair must be what that finds, whatever the compiler's default visibility.
TEST(fail_malloc_harness, its_malloc_and_free_are_the_ones_the_library_binds_to) {
    // If the lookup found the C library's pair instead, the counters would stay at 0 and every
    // check for "no allocation" would pass without testing anything.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "malloc"), reinterpret_cast<void *>(&malloc));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "free"), reinterpret_cast<void *>(&free));
}

// A compiler may drop a malloc and free pair whose memory is not used. Calling through volatile
// pointers forces both calls to take place, so the test below really exercises them.
void *(*volatile test_malloc)(size_t) = std::malloc;
void (*volatile test_free)(void *) = std::free;

TEST_F(swid_list, harness_counts_and_fails_only_the_librarys_allocations) {
    // Armed before the test's own allocations on purpose: neither test_malloc nor building the
    // message may use up the failure or move the counters.
    malloc_fail_call(1);
    void *own = test_malloc(18);
    EXPECT_NE(own, nullptr) << "the test's own malloc is not failed";
    test_free(own);
    message msg(reply(3));  // the stand-in allocates too
    EXPECT_EQ(malloc_calls(), 0u);
    EXPECT_EQ(free_calls(), 0u);

    uint16_t count = 0;
    uint8_t *block = nullptr;
    EXPECT_EQ(ulk_kelm_parse_allocate_swid_response(0, &sid_a, rid, msg, &count, &block), 1)
        << "the armed failure waits for the library's first call";
    EXPECT_EQ(malloc_calls(), 1u);

    // The n-th call from now: here the second one fails, the first does not.
    malloc_fail_call(2);
    // The library has already made one call, yet this one succeeds and the next fails, so counting
    // starts when the failure is armed. The call after that succeeds again: the failure strikes
    // once.
    EXPECT_EQ(ulk_kelm_parse_allocate_swid_response(0, &sid_a, rid, msg, &count, &block), 0);
    std::free(block);
    EXPECT_EQ(ulk_kelm_parse_allocate_swid_response(0, &sid_a, rid, msg, &count, &block), 1);
    EXPECT_EQ(ulk_kelm_parse_allocate_swid_response(0, &sid_a, rid, msg, &count, &block), 0);
    std::free(block);
    // Failed calls count as well: two failures and two successes, each asking for 3 * 6 = 18
    // bytes.
    EXPECT_EQ(malloc_calls(), 4u);
    EXPECT_EQ(malloc_sizes(), (std::vector<size_t>{18, 18, 18, 18}));

    // A failing size fails only that size.
    malloc_reset();
    malloc_fail_size(12);
    message two(reply(2));
    EXPECT_EQ(ulk_kelm_parse_delete_swid_response(0, &sid_a, rid, two, &count, &block), 1);
    // The failure for 12 bytes is still armed here, but msg has three entries and needs 18, so it
    // goes through.
    EXPECT_EQ(ulk_kelm_parse_delete_swid_response(0, &sid_a, rid, msg, &count, &block), 0);
    std::free(block);
    EXPECT_EQ(free_calls(), 0u) << "the test's free of a handed-over block is not the library's";

    // The library's free is counted.
    const bytes list = entries(258);
    // Starts the counters afresh so that the one malloc and one free below belong to this request
    // alone, which has 258 entries and so is built on the heap.
    malloc_reset();
    EXPECT_EQ(ulk_kelm_allocate_swid(ep, &sid_a, 1, 2, 3, 0, 258, list.data()), 0);
    EXPECT_EQ(malloc_calls(), 1u);
    EXPECT_EQ(free_calls(), 1u);
}

}  // namespace
