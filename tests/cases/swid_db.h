// Switch-ID lookup and database messages as byte vectors, with what each
// parser makes of them: the tables of the C tests (test_swid_db.cpp) and of
// the C++ interface's (test_cxx.cpp).
#ifndef KELM_TEST_CASES_SWID_DB_H
#define KELM_TEST_CASES_SWID_DB_H

#include <cstdint>
#include <vector>

#include "harness.h"

namespace kelm_test {
namespace swid_db_cases {

// A 24-byte database entry; the bytes nothing reads are set, to show that
// they are carried as they are.
inline bytes entry(const char *system_id, const char *swid, const char *state) {
    return hex(system_id) + hex(swid) + hex("a1a2a3a4") + hex(state) + hex("b1b2b3b4b5b6b7b8");
}

constexpr const char *id_a = "001b54c20102";
constexpr const char *id_b = "000000000000";
constexpr const char *id_c = "ffeeddccbbaa";

struct block_case {
    const char *name;
    bytes payload;
    int32_t result;
    bytes block;  // what is handed over; empty: nothing, pointer untouched
};

// get-swid messages.
inline const std::vector<block_case> &get_swid_msgs() {
    static const std::vector<block_case> cases = {
        {"no switch IDs", hex("001b54c20102 0000"), 0, hex("001b54c20102 0000")},
        {"three switch IDs", hex("001b54c20102 0003 0001 ffff 1234"), 0,
         hex("001b54c20102 0003 0001 ffff 1234")},
        {"trailing bytes ignored", hex("ffeeddccbbaa 0001 00ff 9999 9999"), 0,
         hex("ffeeddccbbaa 0001 00ff")},
        {"count is big-endian", hex("010203040506 0100") + fill(512, 0x5A), 0,
         hex("010203040506 0100") + fill(512, 0x5A)},
        {"count of 65535", hex("010203040506 ffff") + fill(131070, 0x33), 0,
         hex("010203040506 ffff") + fill(131070, 0x33)},
        {"one switch ID short", hex("001b54c20102 0003 0001 ffff"), KELM_ERR_INVALID, {}},
        {"one byte short", hex("001b54c20102 0003 0001 ffff 12"), KELM_ERR_INVALID, {}},
        {"count cut", hex("001b54c20102 00"), KELM_ERR_INVALID, {}},
        {"empty", {}, KELM_ERR_INVALID, {}},
    };
    return cases;
}

// 24 * 0x0AAAAAAB is 0x100000008: 4 + 24 n wraps to 12 in a 32-bit size_t.
constexpr const char *wrapping_count = "0aaaaaab";

// Notifications and database messages (the same layout and results).
inline const std::vector<block_case> &db_msgs() {
    static const std::vector<block_case> cases = {
        {"no entries", hex("00000000"), 0, {}},
        {"no entries, trailing bytes", hex("00000000") + entry(id_a, "0001", "00000001"), 0, {}},
        {"one entry", hex("00000001") + entry(id_a, "0001", "00000002"), 0,
         hex("00000001") + entry(id_a, "0001", "00000002")},
        {"two entries",
         hex("00000002") + entry(id_a, "0001", "00000000") + entry(id_c, "ffff", "ffffffff"), 0,
         hex("00000002") + entry(id_a, "0001", "00000000") + entry(id_c, "ffff", "ffffffff")},
        {"trailing bytes ignored", hex("00000001") + entry(id_b, "0007", "00000000") + hex("ee"), 0,
         hex("00000001") + entry(id_b, "0007", "00000000")},
        {"count of 256", hex("00000100") + fill(256 * 24, 0x42), 0,
         hex("00000100") + fill(256 * 24, 0x42)},
        {"one entry short",
         hex("00000002") + entry(id_a, "0001", "00000000"),
         KELM_ERR_INVALID,
         {}},
        {"one byte short", hex("00000001") + bytes(23, 0x11), KELM_ERR_INVALID, {}},
        {"count wraps a 32-bit size",
         hex(wrapping_count) + entry(id_a, "0001", "00000000"),
         KELM_ERR_INVALID,
         {}},
        {"count ffffffff", hex("ffffffff") + entry(id_a, "0001", "00000000"), KELM_ERR_INVALID, {}},
        {"count cut", hex("000000"), KELM_ERR_INVALID, {}},
        {"empty", {}, KELM_ERR_INVALID, {}},
    };
    return cases;
}

// An info case whose result is the same whether or not the messaging
// library offers the received length.
constexpr int32_t as_with_length = INT32_MIN;

struct info_case {
    const char *name;
    uint16_t expected_swid;
    bytes payload;
    int32_t result;
    size_t block_size;  // 0: nothing handed over
    // Where the messaging library offers no length and the parser reads
    // what the layout states, when that differs from result.
    int32_t result_without_length = as_with_length;
};

// Switch-ID information replies.
inline const std::vector<info_case> &info_replies() {
    static const std::vector<info_case> cases = {
        {"no entries", 5, hex("00000000"), KELM_ERR_NO_ENTRIES, 0},
        {"no entries, trailing bytes", 5, hex("00000000") + entry(id_a, "0005", "00000001"),
         KELM_ERR_NO_ENTRIES, 0},
        {"single entry in state 2", 5, hex("00000001") + entry(id_a, "0005", "00000002"),
         KELM_ERR_ENTRY_STATE, 0},
        {"state before switch ID", 5, hex("00000001") + entry(id_a, "0009", "00000002"),
         KELM_ERR_ENTRY_STATE, 0},
        {"state 1 and the switch ID", 5, hex("00000001") + entry(id_a, "0005", "00000001"), 0, 28},
        {"state 0x102 is not 2", 5, hex("00000001") + entry(id_a, "0005", "00000102"), 0, 28},
        {"state 0x02000000 is not 2", 5, hex("00000001") + entry(id_a, "0005", "02000000"), 0, 28},
        {"another switch ID", 5, hex("00000001") + entry(id_a, "0006", "00000001"),
         KELM_ERR_INVALID, 0},
        {"switch ID 0x0500 is not 5", 5, hex("00000001") + entry(id_a, "0500", "00000000"),
         KELM_ERR_INVALID, 0},
        {"switch ID ffff", 0xFFFF, hex("00000001") + entry(id_c, "ffff", "00000000"), 0, 28},
        {"two entries, no state test", 5,
         hex("00000002") + entry(id_a, "0005", "00000002") + entry(id_b, "0005", "00000002"), 0,
         52},
        {"only entry 0 compared", 5,
         hex("00000003") + entry(id_a, "0005", "00000000") + entry(id_b, "0001", "00000000") +
             entry(id_c, "0002", "00000002"),
         0, 76},
        {"entry 1 about it does not count", 5,
         hex("00000002") + entry(id_a, "0004", "00000000") + entry(id_b, "0005", "00000000"),
         KELM_ERR_INVALID, 0},
        {"trailing bytes ignored", 5,
         hex("00000001") + entry(id_a, "0005", "00000000") + hex("ffff"), 0, 28},
        {"one byte short", 5, hex("00000001") + bytes(23, 0x00), KELM_ERR_INVALID, 0},
        {"state 2 but entry cut", 5, hex("00000001") + hex(id_a) + hex("0005 a1a2a3a4 00000002"),
         KELM_ERR_INVALID, 0, KELM_ERR_ENTRY_STATE},  // the state is read before the rest
        {"count without entries", 5, hex("00000001"), KELM_ERR_INVALID, 0},
        {"one entry of two", 5, hex("00000002") + entry(id_a, "0005", "00000000"), KELM_ERR_INVALID,
         0},
        {"count wraps a 32-bit size", 5, hex(wrapping_count) + entry(id_a, "0005", "00000000"),
         KELM_ERR_INVALID, 0},
        {"count cut", 5, hex("0000"), KELM_ERR_INVALID, 0},
        {"empty", 5, {}, KELM_ERR_INVALID, 0},
    };
    return cases;
}

}  // namespace swid_db_cases
}  // namespace kelm_test

#endif  // KELM_TEST_CASES_SWID_DB_H
