// The kelm server stand-in: a server on the messaging stand-in that answers
// from state it keeps.  What it answers is written down in
// stub/kelm_server_stub.h; its writers, seeding, faults and log are the
// other kelm_server_*.cpp.
#include "stub/kelm_server_stub.h"

#include <cstring>

#include "kelm_server_state.h"
#include "stub/stub_api.h"

using namespace kelm_stub;

// ---- The server --------------------------------------------------------------------

namespace {

std::mutex running_lock;
kelm_stub_server *running = nullptr;

const uint8_t server_addr[KELM_SERVER_ADDR_LEN] = KELM_SERVER_ADDR;

kelm_stub_swid_db_entry db_entry(const system_id &id, uint16_t swid, uint32_t state) {
    kelm_stub_swid_db_entry e{};
    std::memcpy(e.system_id, id.data(), id.size());
    e.swid = swid;
    e.state = state;
    return e;
}

// ---- Forwarding tags ----

answer ftag_reply(uint32_t context, uint32_t ftag, uint16_t status) {
    answer a;
    a.reply = build([&](uint8_t *b, size_t c) {
        return kelm_stub_write_ftag_reply(b, c, context, ftag, status);
    });
    a.status = status;
    return a;
}

bool answer_ftag(kelm_stub_server &s, const ulk_stub_send_record &rq, const uint32_t *refuse,
                 answer &a) {
    kelm::reader r(rq.payload, rq.len);
    const wire::ftag v = wire::read_ftag(r);  // the status is not looked at
    r.skip(KELM_FTAG_LEN - wire::ftag_read_len);
    if (!r.ok()) return false;
    const uint32_t context = v.context, ftag = v.ftag;
    if (refuse != nullptr) {
        a = ftag_reply(context, ftag, static_cast<uint16_t>(*refuse));
        return true;
    }
    auto it = s.pools.find(context);
    if (it == s.pools.end()) {
        a = ftag_reply(context, ftag, KELM_STUB_STATUS_UNKNOWN_CONTEXT);
        return true;
    }
    ftag_pool &pool = it->second;
    const bool in_pool = ftag >= pool.first && ftag - pool.first < pool.used.size();
    if (rq.opcode == KELM_OPC_DELETE_FTAG) {
        if (!in_pool || !pool.used[ftag - pool.first]) {
            a = ftag_reply(context, ftag, KELM_STUB_STATUS_NOT_ALLOCATED);
        } else {
            pool.used[ftag - pool.first] = false;
            a = ftag_reply(context, ftag, KELM_STUB_STATUS_OK);
        }
        return true;
    }
    size_t i = in_pool && !pool.used[ftag - pool.first] ? ftag - pool.first : 0;
    while (i < pool.used.size() && pool.used[i]) ++i;
    if (i == pool.used.size()) {
        a = ftag_reply(context, ftag, KELM_STUB_STATUS_EXHAUSTED);
        return true;
    }
    pool.used[i] = true;
    a = ftag_reply(context, pool.first + static_cast<uint32_t>(i), KELM_STUB_STATUS_OK);
    return true;
}

// ---- Switch-ID lists ----

bool answer_swid_list(kelm_stub_server &s, const ulk_stub_send_record &rq, const uint32_t *refuse,
                      answer &a) {
    kelm::reader r(rq.payload, rq.len);
    const wire::swid_list_header h = wire::read_swid_list_header(r);
    const uint16_t n = h.num_entries;
    const uint8_t *entries = r.take(size_t{n} * KELM_SWID_LIST_ENTRY_LEN);
    if (!r.ok()) return false;
    const uint32_t request_id = h.request_id;
    const uint16_t param1 = h.param1, param2 = h.param2;
    const system_id sid = to_system_id(h.system_id);
    const bool allocating = rq.opcode == KELM_OPC_ALLOCATE_SWID;

    bytes out_entries(size_t{n} * KELM_SWID_LIST_ENTRY_LEN, 0);
    uint32_t hint = s.swid_first;  // no free switch ID lies below it
    for (size_t i = 0; i < n; ++i) {
        const uint16_t asked = kelm::load_be16(entries + i * KELM_SWID_LIST_ENTRY_LEN);
        uint16_t swid = asked;
        uint16_t status = KELM_STUB_STATUS_OK;
        if (refuse != nullptr) {
            swid = 0;
            status = static_cast<uint16_t>(*refuse);
        } else if (!allocating) {
            auto it = s.bindings.find(asked);
            if (asked == 0 || it == s.bindings.end() || it->second != sid) {
                status = KELM_STUB_STATUS_NOT_ALLOCATED;
            } else {
                s.bindings.erase(it);
                a.changed.push_back(db_entry(sid, asked, 0));
            }
        } else if (asked == 0) {
            while (hint <= s.swid_last && s.bindings.count(static_cast<uint16_t>(hint)) != 0) {
                ++hint;
            }
            if (hint > s.swid_last) {
                status = KELM_STUB_STATUS_EXHAUSTED;
            } else {
                swid = static_cast<uint16_t>(hint);
                s.bindings[swid] = sid;
                a.changed.push_back(db_entry(sid, swid, 1));
            }
        } else if (asked < s.swid_first || asked > s.swid_last) {
            swid = 0;
            status = KELM_STUB_STATUS_EXHAUSTED;
        } else {
            auto it = s.bindings.find(asked);
            if (it == s.bindings.end()) {
                s.bindings[asked] = sid;
                a.changed.push_back(db_entry(sid, asked, 1));
            } else if (it->second != sid) {
                status = KELM_STUB_STATUS_TAKEN;
            }
        }
        uint8_t *e = out_entries.data() + i * KELM_SWID_LIST_ENTRY_LEN;
        kelm::store_be16(e, swid);
        kelm::store_be16(e + 2, status);
        if (a.status == 0) a.status = status;
    }
    a.reply = build([&](uint8_t *b, size_t c) {
        return kelm_stub_write_swid_list_reply(b, c, sid.data(), request_id,
                                               allocating ? param1 : 0, allocating ? param2 : 0, n,
                                               out_entries.data());
    });
    a.count_at = KELM_SWID_LIST_NUM_ENTRIES_OFF;
    a.count_width = 2;
    return true;
}

// ---- Local switch ID, lookup, database ----

bool answer_local_swid(kelm_stub_server &s, const ulk_stub_send_record &rq, const uint32_t *refuse,
                       answer &a) {
    kelm::reader r(rq.payload, rq.len);
    const uint8_t *asked = wire::read_local_swid(r).system_id;
    if (!r.ok()) return false;
    const uint8_t *sid = rq.opcode == KELM_OPC_GET_MY_LOCAL_SWID ? asked : s.local_system_id.data();
    const uint16_t swid = refuse != nullptr ? 0 : s.local_swid;
    a.reply = build([&](uint8_t *b, size_t c) {
        return kelm_stub_write_local_swid_reply(b, c, sid, swid, s.local_flag);
    });
    return true;
}

bool answer_get_swid(kelm_stub_server &s, const ulk_stub_send_record &rq, const uint32_t *refuse,
                     answer &a) {
    kelm::reader r(rq.payload, rq.len);
    const uint8_t *p = r.take(KELM_GET_SWID_HEADER_LEN);  // the stand-in reads bytes 0-5
    if (!r.ok()) return false;
    const system_id sid = to_system_id(p + KELM_GET_SWID_SYSTEM_ID_OFF);
    std::vector<uint16_t> swids;
    if (refuse == nullptr) {
        for (const auto &[swid, owner] : s.bindings) {
            if (owner == sid) swids.push_back(swid);
        }
    }
    a.reply = build([&](uint8_t *b, size_t c) {
        return kelm_stub_write_get_swid_msg(b, c, sid.data(), static_cast<uint16_t>(swids.size()),
                                            swids.data());
    });
    a.count_at = KELM_GET_SWID_NUM_SWIDS_OFF;
    a.count_width = 2;
    return true;
}

bytes db_message(const std::vector<kelm_stub_swid_db_entry> &entries) {
    return build([&](uint8_t *b, size_t c) {
        return kelm_stub_write_swid_db_msg(b, c, static_cast<uint32_t>(entries.size()),
                                           entries.data());
    });
}

bool answer_database(kelm_stub_server &s, const ulk_stub_send_record &rq, const uint32_t *refuse,
                     answer &a) {
    kelm::reader r(rq.payload, rq.len);
    r.skip(KELM_SWID_DB_HEADER_LEN);
    if (!r.ok()) return false;
    std::vector<kelm_stub_swid_db_entry> entries;
    if (refuse == nullptr) {
        for (const auto &[swid, owner] : s.bindings) entries.push_back(db_entry(owner, swid, 1));
    }
    a.reply = db_message(entries);
    a.count_at = KELM_SWID_DB_NUM_SWIDS_OFF;
    a.count_width = 4;
    return true;
}

// ---- Client-remote records ----

answer client_remote_reply(uint32_t client_type, uint32_t operation,
                           const std::vector<kelm_stub_client_remote_entry> &entries) {
    answer a;
    a.reply = build([&](uint8_t *b, size_t c) {
        return kelm_stub_write_client_remote_msg(
            b, c, client_type, operation, static_cast<uint16_t>(entries.size()), entries.data());
    });
    a.status = operation;
    a.count_at = KELM_CLIENT_REMOTE_NUM_SWIDS_OFF;
    a.count_width = 2;
    return a;
}

bool answer_client_remote(kelm_stub_server &s, const ulk_stub_send_record &rq,
                          const uint32_t *refuse, answer &a) {
    kelm::reader r(rq.payload, rq.len);
    // num_swids is not looked at: every request carries one entry.
    const wire::client_remote_header h = wire::read_client_remote_header(r);
    kelm_stub_client_remote_entry e = read_client_remote_entry(r);
    const uint32_t client_type = h.client_type, operation = h.operation;
    if (!r.ok()) return false;
    if (refuse != nullptr) {
        a = client_remote_reply(client_type, *refuse, {e});
        return true;
    }
    const auto same_member = [&](const peer &p) {
        return p.client_type == 2 && p.key == e.key &&
               std::memcmp(p.entry.system_id, e.system_id, KELM_SYSTEM_ID_LEN) == 0;
    };
    std::vector<kelm_stub_client_remote_entry> entries;
    uint32_t result = 0;
    if (rq.opcode == KELM_OPC_ALLOCATE_ANYCAST_SWID) {
        bool replaced = false;
        for (peer &p : s.peers) {
            if (same_member(p)) {
                p.entry = e;
                replaced = true;
            }
        }
        if (!replaced) s.peers.push_back(peer{2, e.key, e});
        e.num_peers = static_cast<uint16_t>(peers_under(s, 2, e.key));
        entries.push_back(e);
    } else if (rq.opcode == KELM_OPC_DELETE_ANYCAST_SWID) {
        const size_t before = s.peers.size();
        std::erase_if(s.peers, same_member);
        result = s.peers.size() == before ? op_failed : 0;
        e.num_peers = static_cast<uint16_t>(peers_under(s, 2, e.key));
        entries.push_back(e);
    } else if (operation == 3) {
        for (const peer &p : s.peers) {
            if (p.client_type == client_type && p.key == e.key) entries.push_back(p.entry);
        }
    } else if (operation == 2) {
        for (const peer &p : s.nodes) {
            if (p.client_type == client_type) entries.push_back(p.entry);
        }
    } else if (operation == 5) {
        kelm_stub_client_remote_entry info{};
        auto it = s.bindings.find(e.swid);
        if (it != s.bindings.end()) {
            std::memcpy(info.system_id, it->second.data(), KELM_SYSTEM_ID_LEN);
        }
        info.key = uint32_t{e.swid} + 0xFFFFu;
        info.swid = e.swid;
        entries.push_back(info);
    }
    if (entries.empty()) result = op_failed;
    if (entries.size() > 0xFFFF) entries.resize(0xFFFF);
    a = client_remote_reply(client_type, result, entries);
    return true;
}

// ---- Generic answers ----

// The request's header with its count set, then the entries a test set for
// the opcode (none when refused).
bool generic_answer(kelm_stub_server &s, const generic_layout &g, const ulk_stub_send_record &rq,
                    const uint32_t *refuse, answer &a) {
    kelm::reader r(rq.payload, rq.len);
    const uint8_t *header = r.take(g.header);
    if (header == nullptr) return false;
    const auto it = s.entries_of.find(rq.opcode);
    const bytes none;
    const bytes &entries = refuse == nullptr && it != s.entries_of.end() ? it->second : none;
    const size_t n = entries.size() / g.entry;
    a.reply.assign(header, header + g.header);
    if (g.count_width == 2) {
        kelm::store_be16(a.reply.data() + g.count_at, static_cast<uint16_t>(n));
    } else {
        kelm::store_be32(a.reply.data() + g.count_at, static_cast<uint32_t>(n));
    }
    a.reply.insert(a.reply.end(), entries.begin(), entries.end());
    a.count_at = g.count_at;
    a.count_width = g.count_width;
    return true;
}

bool make_answer(kelm_stub_server &s, const ulk_stub_send_record &rq, const uint32_t *refuse,
                 answer &a) {
    const generic_layout *g = generic_layout_of(rq.opcode);
    if (g != nullptr && s.entries_of.contains(rq.opcode))
        return generic_answer(s, *g, rq, refuse, a);
    switch (rq.opcode) {
    case KELM_OPC_ALLOCATE_FTAG:
    case KELM_OPC_DELETE_FTAG: return answer_ftag(s, rq, refuse, a);
    case KELM_OPC_ALLOCATE_SWID:
    case KELM_OPC_DELETE_SWID: return answer_swid_list(s, rq, refuse, a);
    case KELM_OPC_GET_MY_LOCAL_SWID:
    case KELM_OPC_GET_MY_LOCAL_SWID_ONLY: return answer_local_swid(s, rq, refuse, a);
    case KELM_OPC_GET_SWID: return answer_get_swid(s, rq, refuse, a);
    case KELM_OPC_GET_SWID_DATABASE: return answer_database(s, rq, refuse, a);
    case KELM_OPC_ALLOCATE_ANYCAST_SWID:
    case KELM_OPC_DELETE_ANYCAST_SWID:
    case KELM_OPC_CLIENT_REMOTE_QUERY: return answer_client_remote(s, rq, refuse, a);
    default: return g != nullptr && generic_answer(s, *g, rq, refuse, a);
    }
}

// The reply malformed as the fault says.
void malform(answer &a, int fault, uint32_t value) {
    const uint32_t by = value == 0 ? 1 : value;
    if (fault == KELM_STUB_FAULT_COUNT && a.count_width != 0) {
        uint8_t *count = a.reply.data() + a.count_at;
        if (a.count_width == 2) {
            kelm::store_be16(count, static_cast<uint16_t>(kelm::load_be16(count) + by));
        } else {
            kelm::store_be32(count, kelm::load_be32(count) + by);
        }
        return;
    }
    // Only ever shorter: the last bytes cut off (erase, so that no growth is
    // in sight of the compiler's bounds warnings).
    const size_t cut = by >= a.reply.size() ? a.reply.size() : by;
    a.reply.erase(a.reply.end() - static_cast<std::ptrdiff_t>(cut), a.reply.end());
}

armed_fault take_fault(kelm_stub_server &s, uint32_t opcode) {
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (it->opcode != 0 && it->opcode != opcode) continue;
        const armed_fault f = *it;
        if (!f.every) s.faults.erase(it);
        return f;
    }
    return armed_fault{0, KELM_STUB_FAULT_NONE, 0, false};
}

int handle_request(void *ctx, const ulk_stub_send_record *rq) {
    auto &s = *static_cast<kelm_stub_server *>(ctx);
    std::lock_guard<std::mutex> g(s.lock);
    const armed_fault f = take_fault(s, rq->opcode);

    // The new record takes the place of the oldest once the log is full;
    // with a limit of 0 it is made and dropped.
    log_record unkept;
    log_record *kept = &unkept;
    if (s.log_limit == 0) {
        ++s.log_dropped;
    } else {
        trim_log(s, s.log_limit - 1);
        kept = &s.log.emplace_back();
    }
    log_record &rec = *kept;
    rec.request.assign(rq->payload, rq->payload + rq->len);
    rec.pub.endpoint = rq->endpoint;
    rec.pub.opcode = rq->opcode;
    rec.pub.request = rec.request.data();
    rec.pub.request_len = rq->len;
    rec.pub.fault = f.fault;

    if (f.fault == KELM_STUB_FAULT_SEND) {
        rec.pub.status = f.value;
        return static_cast<int>(f.value);
    }
    answer a;
    if (!make_answer(s, *rq, f.fault == KELM_STUB_FAULT_REFUSE ? &f.value : nullptr, a)) {
        rec.pub.fault = KELM_STUB_FAULT_MALFORMED_REQUEST;
        return 0;
    }
    rec.pub.status = f.fault == KELM_STUB_FAULT_REFUSE ? f.value : a.status;
    if (f.fault == KELM_STUB_FAULT_SHORT || f.fault == KELM_STUB_FAULT_COUNT) {
        malform(a, f.fault, f.value);
    }
    rec.reply = a.reply;
    rec.pub.reply = rec.reply.data();
    rec.pub.reply_len = static_cast<uint32_t>(rec.reply.size());

    if (f.fault == KELM_STUB_FAULT_LATE) {
        s.late.push_back(held_reply{rq->endpoint, rq->opcode, std::move(a.reply)});
    } else if (f.fault != KELM_STUB_FAULT_DROP) {
        (void)deliver(rq->endpoint, rq->opcode, a.reply);
    }
    if (!a.changed.empty()) {
        notify_subscribers(s, KELM_STUB_OPC_SWID_SYSTEM_ID_NOTIFICATION, db_message(a.changed));
    }
    return 0;
}

// An endpoint that closes is no longer a subscriber, and its held replies
// are dropped, never delivered.
void forget_endpoint(void *ctx, ulk_endpoint *ep) {
    auto &s = *static_cast<kelm_stub_server *>(ctx);
    std::lock_guard<std::mutex> g(s.lock);
    std::erase(s.subscribers, ep);
    std::erase_if(s.late, [ep](const held_reply &h) { return h.ep == ep; });
}

}  // namespace

STUB_API kelm_stub_server *kelm_stub_server_start(void) {
    std::lock_guard<std::mutex> g(running_lock);
    if (running != nullptr) return nullptr;
    running = new kelm_stub_server();
    ulk_stub_register(server_addr, handle_request, running);
    ulk_stub_add_close_hook(forget_endpoint, running);
    return running;
}

STUB_API void kelm_stub_server_stop(kelm_stub_server *s) {
    if (s == nullptr) return;
    std::lock_guard<std::mutex> g(running_lock);
    ulk_stub_register(server_addr, nullptr, nullptr);
    ulk_stub_remove_close_hook(forget_endpoint, s);
    if (running == s) running = nullptr;
    delete s;
}
