// Switch-ID list replies as byte vectors, with the entries each hands over:
// the table of the C tests (test_swid_list.cpp) and of the C++ interface's
// (test_cxx.cpp).
#ifndef KELM_TEST_CASES_SWID_LIST_H
#define KELM_TEST_CASES_SWID_LIST_H

#include <vector>

#include "guarded.h"
#include "harness.h"

namespace kelm_test {
namespace swid_list_cases {

constexpr size_t header_len = KELM_SWID_LIST_HEADER_LEN;
constexpr size_t entry_len = KELM_SWID_LIST_ENTRY_LEN;

// The caller's system IDs end at a guard page: a request or a parser that
// reads a byte past them faults.
inline const kelm_system_id &sid_a =
    at_page_end(kelm_system_id{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}});
inline const kelm_system_id &sid_b =
    at_page_end(kelm_system_id{{0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA}});

// n entries whose bytes all differ between neighbours, so a shifted,
// reordered or truncated copy shows.
inline bytes entries(size_t n) {
    bytes out;
    out.reserve(n * entry_len);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t hi = static_cast<uint8_t>(i >> 8), lo = static_cast<uint8_t>(i);
        const uint8_t entry[entry_len] = {
            0xE0, hi, lo, static_cast<uint8_t>(~hi), static_cast<uint8_t>(~lo), 0x5A};
        out.insert(out.end(), entry, entry + entry_len);
    }
    return out;
}

inline bytes be16(size_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

constexpr uint32_t rid = 0x0A0B0C0D;  // every byte distinct, so byte order shows

// A reply to sid_a and rid with n entries and the given bytes 10-14.
inline bytes reply(size_t n, const bytes &bytes10_14 = fill(5, 0)) {
    return hex("001122334455 0a0b0c0d") + bytes10_14 + be16(n) + entries(n);
}

struct reply_case {
    const char *name;
    bytes payload;
    size_t count;
    bytes block;
};

// Replies that both parsers accept.
inline const std::vector<reply_case> &accepted() {
    static const std::vector<reply_case> cases = {
        {"three entries: 18-byte block", reply(3), 3, entries(3)},
        {"one entry", reply(1), 1, entries(1)},
        {"bytes 10-14 not read", reply(2, hex("ffffffffff")), 2, entries(2)},
        {"trailing bytes ignored", reply(2) + hex("01 02 03 04 05 06 07"), 2, entries(2)},
        {"no entries: exactly 17 bytes, a 0-byte block", reply(0), 0, {}},
    };
    return cases;
}

}  // namespace swid_list_cases
}  // namespace kelm_test

#endif  // KELM_TEST_CASES_SWID_LIST_H
