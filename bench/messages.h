// The messages and arguments of the benchmark cases, built before anything
// runs: both the timed and watched cases (cases.cpp) and the instruction
// counts (icount_main.cpp) call every function on these.
#ifndef KELM_BENCH_MESSAGES_H
#define KELM_BENCH_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "kelmapi.h"
#include "platform.h"

namespace bench {

inline std::deque<std::vector<uint8_t>> g_payloads;
inline std::deque<ulk_msg> g_msgs;

// Keeps bytes for the whole run; where they lie.
inline const uint8_t *keep(std::vector<uint8_t> bytes) {
    g_payloads.push_back(std::move(bytes));
    return g_payloads.back().data();
}

inline const ulk_msg *make_msg(std::vector<uint8_t> bytes) {
    const uint32_t len = static_cast<uint32_t>(bytes.size());
    g_msgs.push_back(ulk_msg{0x15500u, keep(std::move(bytes)), len});
    return &g_msgs.back();
}

inline void put_be16(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x >> 8);
    v[at + 1] = static_cast<uint8_t>(x);
}
inline void put_be32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    put_be16(v, at, x >> 16);
    put_be16(v, at + 2, x);
}

// len bytes of a pattern that no field test happens to match.
inline std::vector<uint8_t> pattern(size_t len, unsigned seed) {
    std::vector<uint8_t> v(len);
    for (size_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>((i * 7 + seed) * 13 + 5);
    return v;
}

struct ulk_endpoint_tag {
    int unused;
};
inline ulk_endpoint_tag g_endpoint_object;
inline kelm_endpoint const g_ep = reinterpret_cast<kelm_endpoint>(&g_endpoint_object);
constexpr uint32_t g_send_opt = 9;
inline const kelm_system_id g_system_id = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02}};
constexpr uint32_t g_request_id = 0x01020304;
constexpr uint16_t g_swid = 0x0102;
constexpr uint32_t g_client_type = 3;
inline const uint8_t g_get_swid_request[8] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02, 0x00, 0x00};
// The arguments of the cases written from the registry (generic_cases.inc),
// by type, and the values of the fields their parsers check.
constexpr uint32_t g_u32 = 7;
constexpr uint16_t g_u16 = g_swid;

// A message of n entries: a head of `head` bytes that holds the count at
// count_at (16 or 32 bits), then n entries of `entry` bytes; the rest is a
// pattern, with the fields the parser tests set by `fields`.
struct list_layout {
    size_t head;
    size_t entry;
    size_t count_at;
    bool count32;
    void (*fields)(std::vector<uint8_t> &v);

    size_t size(unsigned n) const { return head + entry * size_t{n}; }
    const ulk_msg *msg(unsigned n, unsigned seed) const {
        std::vector<uint8_t> v = pattern(size(n), seed);
        if (count32) {
            put_be32(v, count_at, n);
        } else {
            put_be16(v, count_at, n);
        }
        if (fields != nullptr) fields(v);
        return make_msg(std::move(v));
    }
};

// The fields the list parsers test besides the count.
inline void swid_list_reply_fields(std::vector<uint8_t> &v) {  // the request's IDs
    std::memcpy(v.data(), g_system_id.id, 6);
    put_be32(v, 6, g_request_id);
}
inline void swid_db_fields(std::vector<uint8_t> &v) {  // entry 0 is about g_swid in state 1
    put_be16(v, KELM_SWID_DB_HEADER_LEN + KELM_SWID_DB_ENTRY_SWID_OFF, g_swid);
    put_be32(v, KELM_SWID_DB_HEADER_LEN + KELM_SWID_DB_ENTRY_STATE_OFF, 1);
}
// Entry 0 is about g_swid in state 2, which a reply of that entry alone
// has refused: where the library and the baseline read the state apart,
// they part on it.
inline void swid_db_state2_fields(std::vector<uint8_t> &v) {
    put_be16(v, KELM_SWID_DB_HEADER_LEN + KELM_SWID_DB_ENTRY_SWID_OFF, g_swid);
    put_be32(v, KELM_SWID_DB_HEADER_LEN + KELM_SWID_DB_ENTRY_STATE_OFF, 2);
}
inline void client_remote_reply_fields(std::vector<uint8_t> &v) {  // g_client_type, key 0
    put_be32(v, 2, g_client_type);
    put_be32(v, 6, 0);
}

// Each: head, entry, count_at, count32, fields.
constexpr list_layout swid_list_reply = {17, 6, 15, false, swid_list_reply_fields};
constexpr list_layout get_swid_msg = {8, 2, 6, false, nullptr};
constexpr list_layout swid_db_msg = {4, 24, 0, true, swid_db_fields};
constexpr list_layout swid_db_state2_msg = {4, 24, 0, true, swid_db_state2_fields};
constexpr list_layout client_remote_reply = {10, 32, 0, false, client_remote_reply_fields};
constexpr list_layout client_remote_msg = {10, 32, 0, false, nullptr};
constexpr list_layout es_remote_swid_msg = {8, 6, 6, false, nullptr};

}  // namespace bench

#endif  // KELM_BENCH_MESSAGES_H
