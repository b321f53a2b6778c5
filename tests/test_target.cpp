// What differs between the host and the 32-bit big-endian target: the byte
// order, the width of size_t and where a payload lies.  Every test holds on
// both; each would fail on one byte order or one word size if the code
// leaned on the host's own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../src/core/frame.h"
#include "../src/core/mem.h"
#include "../src/core/wire.h"
#include "harness.h"
#include "stub/ovani_stub.h"

using namespace kelm_test;

namespace {

constexpr bool size_t_is_32_bit = sizeof(size_t) == 4;
constexpr bool host_is_big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// ---- Block sizes for the largest counts ---------------------------------

struct size_case {
    const char *name;
    size_t header;
    uint32_t count;
    size_t width;
    uint64_t exact;    // header + count * width, without any wrap
    bool fits_32_bit;  // exact <= 0xFFFFFFFF
};

// The counts of the database blocks are 32-bit, so 4 + 24 n outgrows a
// 32-bit size_t; some counts wrap it to a small size, which a 32-bit
// computation that ignored the carry would take for a short block.
const size_case size_cases[] = {
    {"database block, largest count", 4, 0xFFFFFFFF, 24, 103079215084ull, false},
    {"database block, 24 n wraps to 0", 4, 0x20000000, 24, 12884901892ull, false},
    {"database block, 24 n wraps to 8", 4, 0x0AAAAAAB, 24, 4294967308ull, false},
    {"database block, largest count that fits", 4, 178956970, 24, 4294967284ull, true},
    {"product fits, sum wraps", 16, 178956970, 24, 4294967296ull, false},
    {"sum exactly 0xFFFFFFFF", 15, 178956970, 24, 4294967295ull, true},
    {"count 0", 4, 0, 24, 4, true},
    {"client-remote block, 16-bit count", 10, 0xFFFF, 32, 2097130, true},
    {"switch-ID list, 16-bit count", 17, 0xFFFF, 6, 393227, true},
    {"lookup block, 16-bit count", 8, 0xFFFF, 2, 131078, true},
};

TEST(target, block_sizes_for_the_largest_counts) {
    for (const auto &c : size_cases) {
        SCOPED_TRACE(c.name);
        size_t got = 0;
        const bool ok = kelm::block_size(c.header, c.count, c.width, &got);
        if (size_t_is_32_bit && !c.fits_32_bit) {
            EXPECT_FALSE(ok) << "computed " << got << " on a 32-bit size_t";
        } else {
            ASSERT_TRUE(ok);
            EXPECT_EQ(static_cast<uint64_t>(got), c.exact);
        }
    }
}

// ---- Byte order at every address ----------------------------------------

TEST(target, loads_assemble_big_endian_numbers_at_every_address) {
    alignas(8) uint8_t buf[16];
    for (size_t off = 0; off < 8; ++off) {
        SCOPED_TRACE(off);
        std::memset(buf, 0xEE, sizeof buf);
        const uint8_t wire[] = {0x81, 0x92, 0xA3, 0xB4};
        std::memcpy(buf + off, wire, sizeof wire);
        EXPECT_EQ(kelm::load_be16(buf + off), 0x8192u);
        EXPECT_EQ(kelm::load_be16(buf + off + 1), 0x92A3u);
        EXPECT_EQ(kelm::load_be32(buf + off), 0x8192A3B4u);
    }
}

TEST(target, stores_write_wire_order_at_every_address_and_nothing_beside) {
    alignas(8) uint8_t buf[16];
    for (size_t off = 0; off < 8; ++off) {
        SCOPED_TRACE(off);
        std::memset(buf, 0xEE, sizeof buf);
        kelm::store_be32(buf + off, 0x01020304);
        kelm::store_be16(buf + off + 4, 0xA0B0);
        bytes expected = fill(off, 0xEE) + hex("01 02 03 04 a0 b0") + fill(16 - off - 6, 0xEE);
        EXPECT_EQ(to_hex(buf, sizeof buf), to_hex(expected));
    }
}

struct read_step {
    char kind;  // '1' u8, '2' be16, '4' be32
    uint32_t value;
};

TEST(target, reader_decodes_fields_at_odd_addresses) {
    // u8, be32, be16, be32, u8: after the first byte every multi-byte field
    // lies off its natural alignment, whatever the start.
    const bytes payload = hex("7f 01020304 a1b2 fffefdfc 55");
    const read_step steps[] = {
        {'1', 0x7F}, {'4', 0x01020304}, {'2', 0xA1B2}, {'4', 0xFFFEFDFC}, {'1', 0x55}};
    alignas(8) uint8_t buf[32];
    for (size_t off = 0; off < 8; ++off) {
        SCOPED_TRACE(off);
        std::memset(buf, 0xEE, sizeof buf);
        std::memcpy(buf + off, payload.data(), payload.size());
        kelm::reader r(buf + off, payload.size());
        for (const auto &s : steps) {
            uint32_t got = s.kind == '1' ? r.u8() : s.kind == '2' ? r.be16() : r.be32();
            EXPECT_EQ(got, s.value) << "field of width " << s.kind;
        }
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.remaining(), 0u);
        // The byte behind the payload is not the reader's.
        EXPECT_EQ(r.u8(), 0u);
        EXPECT_FALSE(r.ok());
    }
}

// A field that ends exactly where the payload does is read, and has(n)
// holds for exactly the bytes left.
TEST(target, a_field_ending_at_the_payloads_end_is_read) {
    const bytes payload = hex("01020304");
    const struct {
        char kind;  // '1' u8, '2' be16, '4' be32
        size_t len;
        uint32_t value;
    } cases[] = {{'1', 1, 0x01}, {'2', 2, 0x0102}, {'4', 4, 0x01020304}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        kelm::reader r(payload.data(), c.len);
        EXPECT_TRUE(r.has(c.len));
        EXPECT_FALSE(r.has(c.len + 1));
        const uint32_t got = c.kind == '1' ? r.u8() : c.kind == '2' ? r.be16() : r.be32();
        EXPECT_EQ(got, c.value);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.remaining(), 0u);
    }
}

// Fail closed: once a read is short, or the payload is null, every later
// read fails, also one that the bytes left would hold and one of 0 bytes,
// and the reader stays failed with nothing left.
TEST(target, reader_stays_failed_after_a_short_read) {
    const bytes payload = hex("01020304 0506");
    struct start {
        const char *name;
        const uint8_t *p;
        size_t len;
        size_t first;  // the short read: more than len
    };
    const start starts[] = {{"a field past the end", payload.data(), payload.size(), 8},
                            {"a null payload", nullptr, payload.size(), 1}};
    for (const auto &s : starts) {
        SCOPED_TRACE(s.name);
        kelm::reader r(s.p, s.len);
        EXPECT_EQ(r.take(s.first), nullptr);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.remaining(), 0u);
        EXPECT_FALSE(r.has(0));
        EXPECT_EQ(r.take(0), nullptr);
        EXPECT_EQ(r.u8(), 0u);
        EXPECT_EQ(r.be16(), 0u);
        EXPECT_EQ(r.be32(), 0u);
        EXPECT_FALSE(r.ok());
    }
    // After a short field, a field that the two bytes left would hold fails.
    kelm::reader r(payload.data(), payload.size());
    EXPECT_EQ(r.be32(), 0x01020304u);
    EXPECT_EQ(r.be32(), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.be16(), 0u);
}

// A counted block at the reader's position: the count is read where the
// layout puts it, in 16 or 32 bits, and the block is taken whole or not at
// all.  The 32-bit count of 0x0AAAAAAB entries of 24 bytes announces
// 4 + 0x100000008 bytes: on a 32-bit size_t an unchecked sum wraps to 12,
// which the 16-byte payload would seem to hold.
struct counted_case {
    const char *name;
    bytes payload;
    size_t skip;  // bytes read before the block
    bool count32;
    size_t header, count_at, entry;
    bool ok;
    uint32_t count;
    size_t size;       // the block's bytes, from the reader's position
    size_t remaining;  // after the block
};

const counted_case counted_cases[] = {
    {"16-bit count inside the header", hex("a1a2a3a4a5a6 0002 b1b2 c1c2 ff"), 0, false, 8, 6, 2,
     true, 2, 12, 1},
    {"32-bit count at the start", hex("00000001") + fill(24, 0x77), 0, true, 4, 0, 24, true, 1, 28,
     0},
    {"the block starts where the reader stands", hex("ee 0001 010203040506"), 1, false, 2, 0, 6,
     true, 1, 8, 0},
    {"one entry byte short", hex("a1a2a3a4a5a6 0002 b1b2 c1"), 0, false, 8, 6, 2, false, 0, 0, 0},
    {"count itself short", hex("a1a2a3a4a5a6 00"), 0, false, 8, 6, 2, false, 0, 0, 0},
    {"count 0 ends the block after the count", hex("0000 ffff"), 0, false, 10, 0, 32, true, 0, 2,
     2},
    {"count 0 at the end of its header", hex("a1a2a3a4a5a6 0000"), 0, false, 8, 6, 2, true, 0, 8,
     0},
    {"32-bit size that wraps on a 32-bit size_t", hex("0aaaaaab") + fill(12, 0x55), 0, true, 4, 0,
     24, false, 0, 0, 0},
};

TEST(target, reader_takes_a_counted_block_whole_or_not_at_all) {
    for (const auto &c : counted_cases) {
        SCOPED_TRACE(c.name);
        kelm::reader r(c.payload.data(), c.payload.size());
        r.skip(c.skip);
        const kelm::reader::counted got =
            c.count32 ? r.take_counted<uint32_t>(c.header, c.count_at, c.entry)
                      : r.take_counted<uint16_t>(c.header, c.count_at, c.entry);
        EXPECT_EQ(r.ok(), c.ok);
        EXPECT_EQ(got.count, c.count);
        EXPECT_EQ(got.size, c.size);
        EXPECT_EQ(r.remaining(), c.remaining);
        if (c.ok) {
            EXPECT_EQ(got.bytes, c.payload.data() + c.skip);
        } else {
            EXPECT_EQ(got.bytes, nullptr);
        }
    }
}

// The writer appends in wire order at any address and writes nothing past
// its room: a field that does not fit is refused whole, and so is every
// field after it, even one that would fit.
struct write_step {
    char kind;       // '1' u8, '2' be16, '4' be32, 'b' bytes, 'z' zeros
    uint32_t value;  // the number, or the length of bytes and zeros
};
struct write_case {
    const char *name;
    size_t room;
    std::vector<write_step> steps;
    bytes written;  // the room's bytes afterwards; 0xEE where nothing was written
    bool ok, done;
};

const write_case write_cases[] = {
    {"every kind of field, exactly filling the room",
     16,
     {{'1', 0x7F}, {'4', 0x01020304}, {'2', 0xA1B2}, {'b', 3}, {'z', 2}, {'4', 0xFFFEFDFC}},
     hex("7f 01020304 a1b2 c0c1c2 0000 fffefdfc"),
     true,
     true},
    {"room left over", 8, {{'4', 0x01020304}}, hex("01020304 eeeeeeee"), true, false},
    {"an empty copy reads nothing", 2, {{'b', 0}, {'2', 0x0102}}, hex("0102"), true, true},
    {"a field one byte too long",
     5,
     {{'4', 0x01020304}, {'2', 0xA1B2}, {'1', 0x55}},
     hex("01020304 ee"),
     false,
     false},
    {"zeros past the room", 3, {{'z', 4}, {'1', 0x55}}, hex("eeeeee"), false, false},
    {"bytes past the room", 2, {{'b', 3}}, hex("eeee"), false, false},
    {"a copy of one byte", 1, {{'b', 1}}, hex("c0"), true, true},
    {"a 32-bit field past the room", 3, {{'4', 0x01020304}}, hex("eeeeee"), false, false},
};

TEST(target, writer_appends_in_order_and_fails_closed) {
    const uint8_t source[] = {0xC0, 0xC1, 0xC2};
    alignas(8) uint8_t buf[32];
    for (const auto &c : write_cases) {
        for (size_t off = 0; off < 4; ++off) {
            SCOPED_TRACE(std::string(c.name) + ", at offset " + std::to_string(off));
            std::memset(buf, 0xEE, sizeof buf);
            kelm::writer w(buf + off, c.room);
            for (const auto &s : c.steps) {
                switch (s.kind) {
                case '1': w.u8(static_cast<uint8_t>(s.value)); break;
                case '2': w.be16(static_cast<uint16_t>(s.value)); break;
                case '4': w.be32(s.value); break;
                case 'b': w.bytes(s.value == 0 ? nullptr : source, s.value); break;
                default: w.zeros(s.value); break;
                }
            }
            EXPECT_EQ(w.ok(), c.ok);
            EXPECT_EQ(w.done(), c.done);
            EXPECT_EQ(w.data(), buf + off);
            const bytes expected =
                fill(off, 0xEE) + c.written + fill(sizeof buf - off - c.room, 0xEE);
            EXPECT_EQ(to_hex(buf, sizeof buf), to_hex(expected));
        }
    }
}

// A payload is sent only once it is whole: a field refused or a byte left
// unwritten keeps it from the wire.
class target_sends : public stub_test {};

TEST_F(target_sends, only_a_payload_built_whole_is_sent) {
    struct built_case {
        const char *name;
        size_t room;  // bytes 01 02 03 04 are offered
        int result;
        size_t sends;
    };
    const built_case cases[] = {
        {"whole", 4, 0, 1},
        {"a byte left unwritten", 5, -1, 0},
        {"a field refused", 3, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ulk_stub_reset();
        uint8_t buf[8];
        kelm::writer w(buf, c.room);
        w.be16(0x0102);
        w.be16(0x0304);
        EXPECT_EQ(kelm::send_built(ep, KELM_OPC_GET_SWID_DATABASE, w, 9), c.result);
        ASSERT_EQ(ulk_stub_send_count(), c.sends);
        if (c.sends != 0) {
            expect_request(only_send(), KELM_OPC_GET_SWID_DATABASE, hex("01020304"), 9);
        }
    }
}

// A received payload lies wherever the messaging service put it.  The
// guarded message ends its payload at a page boundary, so trailing bytes,
// which the parsers ignore, move its start through all four alignments.
struct aligned_case {
    const char *name;
    bytes payload;
    // Parses msg and checks what it decoded.
    std::function<void(const kelm_msg *)> parse_and_check;
};

const aligned_case aligned_cases[] = {
    {"ftag reply", hex("a1b2c3d4 0102fffe 8001"),
     [](const kelm_msg *msg) {
         uint32_t context = 0, ftag32 = 0;
         uint16_t ftag16 = 0, status = 0;
         EXPECT_EQ(ulk_kelm_parse_allocate_ftag_response(0, &context, &ftag16, &status, msg), 0);
         EXPECT_EQ(context, 0xA1B2C3D4u);
         EXPECT_EQ(ftag16, 0xFFFEu);
         EXPECT_EQ(status, 0x8001u);
         EXPECT_EQ(ulk_kelm_parse_delete_ftag_response(0, &context, &ftag32, &status, msg), -1);
         EXPECT_EQ(ftag32, 0x0102FFFEu);
     }},
    // The 32-bit count, then entry 0's 16-bit switch ID and 32-bit state,
    // each decide the result.
    {"switch-ID information reply, one entry in state 2",
     hex("00000001 0a0b0c0d0e0f 0105 a1a2a3a4 00000002 b1b2b3b4b5b6b7b8"),
     [](const kelm_msg *msg) {
         kelm_swid_db_msg *out = nullptr;
         EXPECT_EQ(ulk_kelm_parse_resp_swid_info(0, 0x0105, &out, msg), KELM_ERR_ENTRY_STATE);
         EXPECT_EQ(out, nullptr);
     }},
    {"switch-ID information reply, two entries",
     hex("00000002 0a0b0c0d0e0f 0105 a1a2a3a4 00000002 b1b2b3b4b5b6b7b8") +
         hex("010203040506 0001 00000000 00000000 0000000000000000"),
     [](const kelm_msg *msg) {
         kelm_swid_db_msg *out = nullptr;
         EXPECT_EQ(ulk_kelm_parse_resp_swid_info(0, 0x0501, &out, msg), KELM_ERR_INVALID);
         ASSERT_EQ(ulk_kelm_parse_resp_swid_info(0, 0x0105, &out, msg), 0);
         const auto *block = reinterpret_cast<const uint8_t *>(out);
         EXPECT_EQ(kelm::load_be32(block + KELM_SWID_DB_NUM_SWIDS_OFF), 2u);
         EXPECT_EQ(kelm::load_be16(block + KELM_SWID_DB_HEADER_LEN + KELM_SWID_DB_ENTRY_SWID_OFF),
                   0x0105u);
         std::free(out);
     }},
};

TEST(target, replies_parse_at_every_payload_alignment) {
    for (const auto &c : aligned_cases) {
        std::vector<bool> seen(4, false);
        for (size_t pad = 0; pad < 4; ++pad) {
            SCOPED_TRACE(std::string(c.name) + ", trailing bytes " + std::to_string(pad));
            message msg(c.payload + fill(pad, 0x5A));
            seen[reinterpret_cast<uintptr_t>(ulk_payload_get(msg)) % 4] = true;
            c.parse_and_check(msg);
        }
        EXPECT_EQ(seen, std::vector<bool>(4, true)) << c.name << ": not every alignment was tried";
    }
}

// ---- The host-order status block beside the wire-order blocks -----------

class target_blocks : public stub_test {
protected:
    void TearDown() override {
        ovani_stub_set(0, 0, 1);
        stub_test::TearDown();
    }
};

// kelm_rsvd_ftag_status is the one block in the host's own order: its bytes
// are the host's image of the numbers, at offsets that are the same on a
// 32-bit and a 64-bit host.  The database block beside it keeps the wire's
// big-endian bytes.  The same count 2 thus has the same four bytes in both
// blocks on a big-endian host only.
TEST_F(target_blocks, reserved_status_is_host_order_beside_a_wire_order_block) {
    ovani_stub_set(0, 2, 1);  // role 2: status 1 for 1020, 0 for 1019
    kelm_rsvd_ftag_status *status = nullptr;
    ASSERT_EQ(kelm_query_kesto_rsvd_ftag_status(&status), 0);
    ASSERT_NE(status, nullptr);
    ASSERT_EQ(sizeof *status, 20u);
    const auto *image = reinterpret_cast<const uint8_t *>(status);
    // num_ftags 0-3, entry 0 status 4-7 and ftag 8-9, entry 1 status 12-15
    // and ftag 16-17; bytes 10-11 and 18-19 are padding.
    const bytes expected = host_is_big_endian ? hex("00000002 00000001 03fc 0000 00000000 03fb")
                                              : hex("02000000 01000000 fc03 0000 00000000 fb03");
    EXPECT_EQ(to_hex(image, 10), to_hex(expected.data(), 10));
    EXPECT_EQ(to_hex(image + 12, 6), to_hex(expected.data() + 12, 6));

    const bytes db = hex("00000002") + hex("0a0b0c0d0e0f 03fc 00000000 00000001 0000000000000000") +
                     hex("010203040506 03fb 00000000 00000000 0000000000000000");
    message msg(db);
    kelm_swid_db_msg *out = nullptr;
    ASSERT_EQ(ulk_kelm_parse_swid_system_id_notification(0, &out, msg), 0);
    ASSERT_NE(out, nullptr);
    const auto *wire = reinterpret_cast<const uint8_t *>(out);
    EXPECT_EQ(to_hex(wire, db.size()), to_hex(db));
    EXPECT_EQ(std::memcmp(image, wire, 4) == 0, host_is_big_endian);
    std::free(status);
    std::free(out);
}

}  // namespace
