// The server stand-in's state, which its answers, its seeding, its faults
// and its log share, and the few helpers more than one of them needs.
#ifndef KELM_SERVER_STATE_H
#define KELM_SERVER_STATE_H

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "kelm_server_wire.h"

namespace kelm_stub {

constexpr uint32_t max_pool = 1u << 20;
constexpr uint32_t op_failed = 4;  // a client-remote reply's operation for "nothing"

struct ftag_pool {
    uint32_t first;
    std::vector<bool> used;  // tag first + i
};

struct peer {
    uint32_t client_type;
    uint32_t key;
    kelm_stub_client_remote_entry entry;
};

struct armed_fault {
    uint32_t opcode;
    int fault;
    uint32_t value;
    bool every;
};

struct log_record {
    kelm_stub_log_entry pub;
    bytes request;
    bytes reply;
};

struct held_reply {
    ulk_endpoint *ep;
    uint32_t opcode;
    bytes payload;
};

// What a request is answered with.
struct answer {
    bytes reply;
    uint32_t status = 0;
    size_t count_at = 0;                           // offset of the reply's count
    size_t count_width = 0;                        // 0: the reply has no count
    std::vector<kelm_stub_swid_db_entry> changed;  // bindings to announce
};

}  // namespace kelm_stub

struct kelm_stub_server {
    std::mutex lock;
    std::map<uint32_t, kelm_stub::ftag_pool> pools;
    uint16_t swid_first = 1;
    uint16_t swid_last = 0xFFFF;
    std::map<uint16_t, kelm_stub::system_id> bindings;
    kelm_stub::system_id local_system_id{};
    uint16_t local_swid = 0;
    bool local_flag = false;
    std::vector<kelm_stub::peer> peers;
    std::vector<kelm_stub::peer> nodes;  // key unused
    std::vector<ulk_endpoint *> subscribers;
    std::vector<kelm_stub::armed_fault> faults;
    std::deque<kelm_stub::log_record> log;  // deque: records stay put as it grows
    size_t log_limit = KELM_STUB_LOG_DEFAULT_LIMIT;
    size_t log_dropped = 0;
    std::deque<kelm_stub::held_reply> late;
    std::map<uint32_t, kelm_stub::bytes> entries_of;  // a generic answer's entries, by opcode
};

namespace kelm_stub {

inline system_id to_system_id(const uint8_t *p) {
    system_id id;
    std::memcpy(id.data(), p, id.size());
    return id;
}

inline uint32_t peers_under(const kelm_stub_server &s, uint32_t client_type, uint32_t key) {
    uint32_t n = 0;
    for (const peer &p : s.peers) n += p.client_type == client_type && p.key == key;
    return n;
}

inline void notify_subscribers(kelm_stub_server &s, uint32_t opcode, const bytes &payload) {
    for (ulk_endpoint *ep : s.subscribers) (void)deliver(ep, opcode, payload);
}

// Drops the oldest records until at most keep are left.
inline void trim_log(kelm_stub_server &s, size_t keep) {
    while (s.log.size() > keep) {
        s.log.pop_front();
        ++s.log_dropped;
    }
}

// A request that is a counted layout's header alone.
struct generic_layout {
    uint32_t opcode;
    size_t header, count_at, count_width, entry;
};
inline constexpr generic_layout generic_layouts[] = {
#include "kelm_server_answers.inc"
};

inline const generic_layout *generic_layout_of(uint32_t opcode) {
    for (const generic_layout &g : generic_layouts) {
        if (g.opcode == opcode) return &g;
    }
    return nullptr;
}

}  // namespace kelm_stub

#endif  // KELM_SERVER_STATE_H
