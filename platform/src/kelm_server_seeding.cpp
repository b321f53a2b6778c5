// The server stand-in's state, seeded and inspected by a test.
#include <cstring>

#include "kelm_server_state.h"
#include "stub/stub_api.h"

using namespace kelm_stub;

// ---- Seeding and inspecting --------------------------------------------------------

STUB_API int kelm_stub_server_add_ftag_pool(kelm_stub_server *s, uint32_t context, uint32_t first,
                                            uint32_t last) {
    // The order matters: the unsigned subtraction would wrap if first were above last. A pool
    // holds at most max_pool tags.
    if (first > last || last - first >= max_pool) return -1;
    std::lock_guard<std::mutex> g(s->lock);
    // Both ends belong to the pool, hence the + 1: first 100 and last 103 give four flags, all
    // free. A pool already set for the context is replaced, and its allocations are forgotten.
    s->pools[context] = ftag_pool{first, std::vector<bool>(size_t{last - first} + 1, false)};
    return 0;
}

STUB_API int kelm_stub_server_set_entries(kelm_stub_server *s, uint32_t opcode,
                                          const uint8_t *entries, uint32_t n) {
    const generic_layout *g = generic_layout_of(opcode);
    if (g == nullptr || (n != 0 && entries == nullptr)) return -1;
    // The count must fit the layout's count field: with a 2-byte count, 65535 entries pass and
    // 65536 are refused.
    if (n > (g->count_width == 2 ? 0xFFFFu : 0xFFFFFFFFu)) return -1;
    const size_t len = sized(0, n, g->entry);
    // A zero length is accepted only when there are no entries to store.
    if (len == 0 && n != 0) return -1;
    std::lock_guard<std::mutex> g2(s->lock);
    // Replaces the opcode's earlier entries with a copy, so the caller's buffer is not needed
    // afterwards.
    s->entries_of[opcode].assign(entries, entries + len);
    return 0;
}

STUB_API int kelm_stub_server_ftag_allocated(kelm_stub_server *s, uint32_t context, uint32_t ftag) {
    std::lock_guard<std::mutex> g(s->lock);
    auto it = s->pools.find(context);
    if (it == s->pools.end()) return -1;
    const ftag_pool &pool = it->second;
    // Gives 1 for an allocated tag and 0 for one that is free or outside the pool; -1 above means
    // no pool. In a pool of 100 to 103, tag 102 reads flag 2, while 104 gives index 4 and fails
    // the size test.
    return ftag >= pool.first && ftag - pool.first < pool.used.size() &&
           pool.used[ftag - pool.first];
}

STUB_API int kelm_stub_server_set_swid_range(kelm_stub_server *s, uint16_t first, uint16_t last) {
    // Equal ends are accepted as a range of one; existing bindings are not checked against the new
    // range.
    if (first == 0 || first > last) return -1;
    std::lock_guard<std::mutex> g(s->lock);
    s->swid_first = first;
    s->swid_last = last;
    return 0;
}

STUB_API int kelm_stub_server_bind_swid(kelm_stub_server *s, const uint8_t sid[6], uint16_t swid) {
    if (swid == 0) return -1;
    std::lock_guard<std::mutex> g(s->lock);
    const system_id id = to_system_id(sid);
    // emplace never overwrites: repeating the same pair succeeds, while a swid already bound to
    // another system id keeps its owner and gives -1.
    auto [it, added] = s->bindings.emplace(swid, id);
    return added || it->second == id ? 0 : -1;
}

STUB_API int kelm_stub_server_swid_owner(kelm_stub_server *s, uint16_t swid, uint8_t sid[6]) {
    std::lock_guard<std::mutex> g(s->lock);
    auto it = s->bindings.find(swid);
    if (it == s->bindings.end()) return 0;
    // A caller that only asks whether the swid is bound may pass null; sid is left untouched when
    // the result is 0.
    if (sid != nullptr) std::memcpy(sid, it->second.data(), KELM_SYSTEM_ID_LEN);
    return 1;
}

STUB_API uint32_t kelm_stub_server_swid_count(kelm_stub_server *s) {
    std::lock_guard<std::mutex> g(s->lock);
    return static_cast<uint32_t>(s->bindings.size());
}

STUB_API void kelm_stub_server_set_local(kelm_stub_server *s, const uint8_t sid[6], uint16_t swid,
                                         int swid_flag) {
    std::lock_guard<std::mutex> g(s->lock);
    s->local_system_id = to_system_id(sid);
    s->local_swid = swid;
    s->local_flag = swid_flag != 0;
    // Runs on every call, even when the values are unchanged, and after the fields are set, with
    // the lock still held.
    notify_subscribers(*s, KELM_STUB_OPC_SWID_NOTIFICATION, build([&](uint8_t *b, size_t c) {
        return kelm_stub_write_swid_notification(b, c, sid, swid);
    }));
}

STUB_API int kelm_stub_server_add_peer(kelm_stub_server *s, uint32_t client_type, uint32_t key,
                                       const kelm_stub_client_remote_entry *entry) {
    std::lock_guard<std::mutex> g(s->lock);
    // Counting and adding under one lock keeps concurrent callers from passing the limit of 65535
    // peers per client type and key.
    if (peers_under(*s, client_type, key) >= 0xFFFF) return -1;
    s->peers.push_back(peer{client_type, key, *entry});
    return 0;
}

STUB_API int kelm_stub_server_add_node(kelm_stub_server *s, uint32_t client_type,
                                       const kelm_stub_client_remote_entry *entry) {
    std::lock_guard<std::mutex> g(s->lock);
    uint32_t n = 0;
    // Each match adds 1, so the limit applies to each client type separately, not to all nodes
    // together.
    for (const peer &p : s->nodes) n += p.client_type == client_type;
    if (n >= 0xFFFF) return -1;
    s->nodes.push_back(peer{client_type, 0, *entry});
    return 0;
}

STUB_API uint32_t kelm_stub_server_peer_count(kelm_stub_server *s, uint32_t client_type,
                                              uint32_t key) {
    std::lock_guard<std::mutex> g(s->lock);
    return peers_under(*s, client_type, key);
}

STUB_API void kelm_stub_server_subscribe(kelm_stub_server *s, ulk_endpoint *ep) {
    std::lock_guard<std::mutex> g(s->lock);
    for (ulk_endpoint *e : s->subscribers) {
        // An endpoint is listed once however often it subscribes, so one unsubscribe is enough.
        if (e == ep) return;
    }
    s->subscribers.push_back(ep);
}

STUB_API void kelm_stub_server_unsubscribe(kelm_stub_server *s, ulk_endpoint *ep) {
    std::lock_guard<std::mutex> g(s->lock);
    // Does nothing when the endpoint is not subscribed.
    std::erase(s->subscribers, ep);
}
