// What differs between the host and the 32-bit big-endian target: the byte
// order, the width of size_t and where a payload lies.  Every test holds on
// both; each would fail on one byte order or one word size if the code
// leaned on the host's own.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../src/core/mem.h"
#include "../src/core/wire.h"
#include "harness.h"

using namespace kelm_test;

namespace {

constexpr bool size_t_is_32_bit = sizeof(size_t) == 4;

// ---- Block sizes for the largest counts ---------------------------------

struct size_case {
    const char *name;
    size_t header;
    uint32_t count;
    size_t width;
    uint64_t exact;     // header + count * width, without any wrap
    bool fits_32_bit;   // exact <= 0xFFFFFFFF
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
    const read_step steps[] = {{'1', 0x7F}, {'4', 0x01020304}, {'2', 0xA1B2},
                               {'4', 0xFFFEFDFC}, {'1', 0x55}};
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

// A received payload lies wherever the messaging service put it.  The
// guarded message ends its payload at a page boundary, so trailing bytes,
// which the parsers ignore, move its start through all four alignments.
TEST(target, ftag_replies_parse_at_every_payload_alignment) {
    const bytes reply = hex("a1b2c3d4 0102fffe 8001");
    std::vector<bool> seen(4, false);
    for (size_t pad = 0; pad < 4; ++pad) {
        SCOPED_TRACE(pad);
        message msg(reply + fill(pad, 0x5A));
        const auto at = reinterpret_cast<uintptr_t>(ulk_payload_get(msg));
        seen[at % 4] = true;

        uint32_t context = 0, ftag32 = 0;
        uint16_t ftag16 = 0, status = 0;
        EXPECT_EQ(ulk_kelm_parse_allocate_ftag_response(0, &context, &ftag16, &status, msg), 0);
        EXPECT_EQ(context, 0xA1B2C3D4u);
        EXPECT_EQ(ftag16, 0xFFFEu);
        EXPECT_EQ(status, 0x8001u);
        EXPECT_EQ(ulk_kelm_parse_delete_ftag_response(0, &context, &ftag32, &status, msg), -1);
        EXPECT_EQ(ftag32, 0x0102FFFEu);
    }
    EXPECT_EQ(seen, std::vector<bool>(4, true)) << "not every alignment was tried";
}

}  // namespace
