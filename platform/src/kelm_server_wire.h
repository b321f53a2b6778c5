// The server stand-in's wire: the helpers its writers and its answers share
// and the typed entries' writers and readers (their region is written from
// messages/kelm.toml).
#ifndef KELM_SERVER_WIRE_H
#define KELM_SERVER_WIRE_H

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/layouts.h"
#include "core/wire.h"
#include "kelmapi.h"
#include "stub/kelm_server_stub.h"
#include "stub/ulk_stub.h"

namespace kelm_stub {

namespace wire = kelm::layout;
using bytes = std::vector<uint8_t>;
using system_id = std::array<uint8_t, KELM_SYSTEM_ID_LEN>;

// The stand-in's local switch-ID replies reach the flag byte.
inline constexpr size_t local_swid_reply_len = KELM_LOCAL_SWID_FLAGS_OFF + 1;

// header + n * entry, or 0 when that does not fit in a size_t.
inline size_t sized(size_t header, size_t n, size_t entry) {
    if (n > (SIZE_MAX - header) / entry) return 0;
    return header + n * entry;
}

// A writer's frame: the message's length, and the writing itself only when
// it fits in the caller's buffer.
template <class Body>
size_t write_message(uint8_t *buf, size_t cap, size_t len, Body body) {
    if (buf == nullptr || len == 0 || len > cap) return len;
    kelm::writer w(buf, len);
    body(w);
    return w.done() ? len : 0;
}

// n bytes of the reader into dst (left as they were when short).
inline void take_into(kelm::reader &r, uint8_t *dst, size_t n) {
    if (const uint8_t *b = r.take(n)) std::memcpy(dst, b, n);
}

// @generated entries: messages/gen.py writes this from messages/kelm.toml
inline void put_db_entry(kelm::writer &w, const kelm_stub_swid_db_entry &e) {
    w.bytes(e.system_id, KELM_SYSTEM_ID_LEN);
    w.be16(e.swid);
    w.bytes(e.reserved8, sizeof e.reserved8);
    w.be32(e.state);
    w.bytes(e.reserved16, sizeof e.reserved16);
}

inline void put_client_remote_entry(kelm::writer &w, const kelm_stub_client_remote_entry &e) {
    w.bytes(e.system_id, KELM_SYSTEM_ID_LEN);
    w.be32(e.key);
    w.be16(e.num_peers);
    w.be16(e.rank);
    w.be16(e.swid);
    w.bytes(e.reserved16, sizeof e.reserved16);
    w.u8(e.flags);
    w.bytes(e.reserved20, sizeof e.reserved20);
}

// A kelm_client_remote_msg entry as a request carries it, every byte kept.
inline kelm_stub_client_remote_entry read_client_remote_entry(kelm::reader &r) {
    kelm_stub_client_remote_entry e{};
    take_into(r, e.system_id, sizeof e.system_id);
    e.key = r.be32();
    e.num_peers = r.be16();
    e.rank = r.be16();
    e.swid = r.be16();
    take_into(r, e.reserved16, sizeof e.reserved16);
    e.flags = r.u8();
    take_into(r, e.reserved20, sizeof e.reserved20);
    return e;
}
// @end entries

// A message as a vector, written by a writer of the header.
template <class Writer>
bytes build(Writer writer) {
    bytes b(writer(nullptr, 0));
    if (!b.empty()) writer(b.data(), b.size());
    return b;
}

inline int deliver(ulk_endpoint *ep, uint32_t opcode, const bytes &payload) {
    if (payload.size() > UINT32_MAX) return -1;
    ulk_msg *m = ulk_stub_msg_new(opcode, payload.data(), static_cast<uint32_t>(payload.size()));
    if (m == nullptr) return -1;
    ulk_stub_deliver(ep, m);
    return 0;
}

}  // namespace kelm_stub

#endif  // KELM_SERVER_WIRE_H
