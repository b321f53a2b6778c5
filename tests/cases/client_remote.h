// Client-remote replies and notifications as byte vectors, with what each
// parser makes of them: the tables of the C tests (test_client_remote.cpp)
// and of the C++ interface's (test_cxx.cpp).
#ifndef KELM_TEST_CASES_CLIENT_REMOTE_H
#define KELM_TEST_CASES_CLIENT_REMOTE_H

#include <string>
#include <vector>

#include "harness.h"

namespace kelm_test {
namespace client_remote_cases {

// A 32-byte entry: system_id, key, num_peers, rank, swid, then the bytes that
// nothing reads, set to show that they are carried as they are.
inline bytes entry(const char *num_peers, const char *rank, const char *swid) {
    // The pieces add up to 32 bytes only if num_peers, rank and swid are four hex digits each: 6 +
    // 4 + 2 + 2 + 2 + 16. Nothing here checks that, and a shorter or longer argument would shift
    // the later fields and upset the block sizes in both tables.
    return hex("0a0b0c0d0e0f 11223344") + hex(num_peers) + hex(rank) + hex(swid) +
           hex("c1c2c3 d4 e1e2e3e4e5e6e7e8e9eaebec");
}

// The payload starts with a 10-byte header: a 2-byte count, a 4-byte client type and a 4-byte
// operation, high byte first. A block handed over measures 10 + 32 * count, so 42 for one entry
// and 74 for two, without trailing bytes. Rows that fail expect no block and no lines.
struct reply_case {
    const char *name;
    uint32_t expected_type;
    bytes payload;
    int32_t result;
    size_t block_size;               // 0: nothing handed over
    std::vector<std::string> lines;  // with the marker present
};

// Replies to a query about expected_type.
inline const std::vector<reply_case> &replies() {
    static const std::vector<reply_case> cases = {
        {"one entry",
         2,
         hex("0001 00000002 00000000") + entry("0001", "0001", "0005"),
         0,
         42,
         {"Received swid 5 num peers1 and rank1 ", "Num Switch-ids sent 1 and status was  Pass"}},
        {"two entries, entry 0 shown",
         3,
         hex("0002 00000003 00000005") + entry("0002", "0000", "0100") +
             entry("0009", "0009", "0009"),
         0,
         74,
         {"Received swid 256 num peers2 and rank0 ", "Num Switch-ids sent 2 and status was  Pass"}},
        {"operation 4 reports failure, block handed over",
         2,
         hex("0001 00000002 00000004") + entry("0000", "0000", "0007"),
         0,
         42,
         {"Received swid 7 num peers0 and rank0 ", "Num Switch-ids sent 1 and status was  Fail"}},
        {"operation 0x104 is not 4",
         2,
         hex("0001 00000002 00000104") + entry("0000", "0000", "0007"),
         0,
         42,
         {"Received swid 7 num peers0 and rank0 ", "Num Switch-ids sent 1 and status was  Pass"}},
        {"ffff shown unsigned",
         0xFFFFFFFF,
         hex("0001 ffffffff 00000001") + entry("ffff", "ffff", "ffff"),
         0,
         42,
         {"Received swid 65535 num peers65535 and rank65535 ",
          "Num Switch-ids sent 1 and status was  Pass"}},
        {"trailing bytes ignored",
         2,
         hex("0001 00000002 00000000") + entry("0001", "0000", "0001") + hex("99"),
         0,
         42,
         {"Received swid 1 num peers1 and rank0 ", "Num Switch-ids sent 1 and status was  Pass"}},
        {"no entries", 2, hex("0000 00000002 00000000"), KELM_ERR_INVALID, 0, {}},
        {"no entries, entry bytes follow",
         2,
         hex("0000 00000002 00000000") + entry("0001", "0001", "0005"),
         KELM_ERR_INVALID,
         0,
         {}},
        {"another client type",
         3,
         hex("0001 00000002 00000000") + entry("0001", "0001", "0005"),
         KELM_ERR_INVALID,
         0,
         {}},
        {"client type compared in 32 bits",
         2,
         hex("0001 01000002 00000000") + entry("0001", "0001", "0005"),
         KELM_ERR_INVALID,
         0,
         {}},
        {"one byte short",
         2,
         hex("0001 00000002 00000000") + bytes(31, 0),
         KELM_ERR_INVALID,
         0,
         {}},
        {"one entry of two",
         2,
         hex("0002 00000002 00000000") + entry("0001", "0001", "0005"),
         KELM_ERR_INVALID,
         0,
         {}},
        {"header cut", 2, hex("0001 00000002 000000"), KELM_ERR_INVALID, 0, {}},
        {"empty", 2, {}, KELM_ERR_INVALID, 0, {}},
    };
    return cases;
}

// There is no expected type, because a notification is accepted whatever its type and operation. A
// block_size of 0 does not imply failure: with result 0 it means a valid message without entries.
struct notification_case {
    const char *name;
    bytes payload;
    int32_t result;
    size_t block_size;
};

// Notifications.
inline const std::vector<notification_case> &notifications() {
    static const std::vector<notification_case> cases = {
        {"no entries", hex("0000"), 0, 0},
        {"no entries, a header with values", hex("0000 00000002 00000004"), 0, 0},
        {"one entry, any type and operation",
         hex("0001 a1b2c3d4 00000004") + entry("0001", "0002", "0003"), 0, 42},
        {"two entries",
         hex("0002 00000000 ffffffff") + entry("0001", "0002", "0003") +
             entry("ffff", "ffff", "ffff"),
         0, 74},
        {"trailing bytes ignored",
         hex("0001 00000002 00000000") + entry("0001", "0002", "0003") + hex("77"), 0, 42},
        {"one byte short", hex("0001 00000002 00000000") + bytes(31, 0), KELM_ERR_INVALID, 0},
        {"one entry of two", hex("0002 00000002 00000000") + entry("0001", "0002", "0003"),
         KELM_ERR_INVALID, 0},
        {"header cut", hex("0001 00000002 000000"), KELM_ERR_INVALID, 0},
        {"count cut", hex("00"), KELM_ERR_INVALID, 0},
        {"empty", {}, KELM_ERR_INVALID, 0},
    };
    return cases;
}

}  // namespace client_remote_cases
}  // namespace kelm_test

#endif  // KELM_TEST_CASES_CLIENT_REMOTE_H
