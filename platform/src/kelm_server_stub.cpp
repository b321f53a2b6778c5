// The kelm server stand-in: writers of the messages that the library parses,
// and a server on the messaging stand-in that answers from state it keeps.
// What it answers is written down in stub/kelm_server_stub.h.
#include "stub/kelm_server_stub.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "core/layouts.h"
#include "core/wire.h"
#include "kelmapi.h"
#include "stub/ulk_stub.h"

#include "stub/stub_api.h"

namespace {

namespace wire = kelm::layout;
using bytes = std::vector<uint8_t>;
using system_id = std::array<uint8_t, KELM_SYSTEM_ID_LEN>;

// The stand-in's local switch-ID replies reach the flag byte.
constexpr size_t local_swid_reply_len = KELM_LOCAL_SWID_FLAGS_OFF + 1;

// header + n * entry, or 0 when that does not fit in a size_t.
size_t sized(size_t header, size_t n, size_t entry) {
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
void take_into(kelm::reader &r, uint8_t *dst, size_t n) {
    if (const uint8_t *b = r.take(n)) std::memcpy(dst, b, n);
}

// @generated entries: messages/gen.py writes this from messages/kelm.toml
void put_db_entry(kelm::writer &w, const kelm_stub_swid_db_entry &e) {
    w.bytes(e.system_id, KELM_SYSTEM_ID_LEN);
    w.be16(e.swid);
    w.bytes(e.reserved8, sizeof e.reserved8);
    w.be32(e.state);
    w.bytes(e.reserved16, sizeof e.reserved16);
}

void put_client_remote_entry(kelm::writer &w, const kelm_stub_client_remote_entry &e) {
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
kelm_stub_client_remote_entry read_client_remote_entry(kelm::reader &r) {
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

int deliver(ulk_endpoint *ep, uint32_t opcode, const bytes &payload) {
    if (payload.size() > UINT32_MAX) return -1;
    ulk_msg *m = ulk_stub_msg_new(opcode, payload.data(), static_cast<uint32_t>(payload.size()));
    if (m == nullptr) return -1;
    ulk_stub_deliver(ep, m);
    return 0;
}

}  // namespace

// ---- Writers -------------------------------------------------------------------

STUB_API size_t kelm_stub_write_ftag_reply(uint8_t *buf, size_t cap, uint32_t context,
                                           uint32_t ftag, uint16_t status) {
    return write_message(buf, cap, KELM_FTAG_LEN, [&](kelm::writer &w) {
        wire::write_ftag(w, {.context = context, .ftag = ftag, .status = status});
    });
}

STUB_API size_t kelm_stub_write_swid_list_reply(uint8_t *buf, size_t cap,
                                                const uint8_t system_id[6], uint32_t request_id,
                                                uint16_t param1, uint16_t param2,
                                                uint16_t num_entries, const uint8_t *entries) {
    const size_t len = sized(KELM_SWID_LIST_HEADER_LEN, num_entries, KELM_SWID_LIST_ENTRY_LEN);
    return write_message(buf, cap, len, [&](kelm::writer &w) {
        wire::write_swid_list_header(w, {.num_entries = num_entries,
                                         .param1 = param1,
                                         .param2 = param2,
                                         .request_id = request_id,
                                         .system_id = system_id});
        w.bytes(entries, size_t{num_entries} * KELM_SWID_LIST_ENTRY_LEN);
    });
}

STUB_API size_t kelm_stub_write_local_swid_reply(uint8_t *buf, size_t cap,
                                                 const uint8_t system_id[6], uint16_t swid,
                                                 int swid_flag) {
    return write_message(buf, cap, local_swid_reply_len, [&](kelm::writer &w) {
        const uint8_t flags = swid_flag != 0 ? KELM_LOCAL_SWID_FLAG : 0;
        wire::write_local_swid_reply(w, {.flags = flags, .swid = swid, .system_id = system_id});
    });
}

STUB_API size_t kelm_stub_write_swid_notification(uint8_t *buf, size_t cap,
                                                  const uint8_t system_id[6], uint16_t swid) {
    return write_message(buf, cap, KELM_LOCAL_SWID_LEN, [&](kelm::writer &w) {
        wire::write_local_swid(w, {.swid = swid, .system_id = system_id});
    });
}

STUB_API size_t kelm_stub_write_get_swid_msg(uint8_t *buf, size_t cap, const uint8_t system_id[6],
                                             uint16_t num_swids, const uint16_t *swids) {
    const size_t len = sized(KELM_GET_SWID_HEADER_LEN, num_swids, KELM_GET_SWID_ENTRY_LEN);
    return write_message(buf, cap, len, [&](kelm::writer &w) {
        wire::write_get_swid_header(w, {.num_swids = num_swids, .system_id = system_id});
        for (size_t i = 0; i < num_swids; ++i) wire::write_get_swid_entry(w, {.swid = swids[i]});
    });
}

STUB_API size_t kelm_stub_write_swid_db_msg(uint8_t *buf, size_t cap, uint32_t num_swids,
                                            const kelm_stub_swid_db_entry *entries) {
    const size_t len = sized(KELM_SWID_DB_HEADER_LEN, num_swids, KELM_SWID_DB_ENTRY_LEN);
    return write_message(buf, cap, len, [&](kelm::writer &w) {
        wire::write_swid_db_header(w, {.num_swids = num_swids});
        for (size_t i = 0; i < num_swids; ++i) put_db_entry(w, entries[i]);
    });
}

STUB_API size_t kelm_stub_write_client_remote_msg(uint8_t *buf, size_t cap, uint32_t client_type,
                                                  uint32_t operation, uint16_t num_swids,
                                                  const kelm_stub_client_remote_entry *entries) {
    const size_t len =
        sized(KELM_CLIENT_REMOTE_HEADER_LEN, num_swids, KELM_CLIENT_REMOTE_ENTRY_LEN);
    return write_message(buf, cap, len, [&](kelm::writer &w) {
        wire::write_client_remote_header(
            w, {.client_type = client_type, .num_swids = num_swids, .operation = operation});
        for (size_t i = 0; i < num_swids; ++i) put_client_remote_entry(w, entries[i]);
    });
}

STUB_API size_t kelm_stub_write_feature_cap(uint8_t *buf, size_t cap, const uint8_t cap_bytes[8]) {
    return write_message(buf, cap, KELM_FEATURE_CAP_LEN,
                         [&](kelm::writer &w) { w.bytes(cap_bytes, KELM_FEATURE_CAP_LEN); });
}

STUB_API size_t kelm_stub_write_es_remote_swid_msg(uint8_t *buf, size_t cap, uint32_t value32,
                                                   uint16_t value16, uint16_t num_entries,
                                                   const uint8_t *entries) {
    const size_t len = sized(KELM_ES_REMOTE_HEADER_LEN, num_entries, KELM_ES_REMOTE_ENTRY_LEN);
    return write_message(buf, cap, len, [&](kelm::writer &w) {
        wire::write_es_remote_swid_header(
            w, {.num_entries = num_entries, .value16 = value16, .value32 = value32});
        w.bytes(entries, size_t{num_entries} * KELM_ES_REMOTE_ENTRY_LEN);
    });
}

// ---- Building and delivering ------------------------------------------------------

STUB_API int kelm_stub_deliver_bytes(ulk_endpoint *ep, uint32_t opcode, const uint8_t *payload,
                                     size_t len) {
    if (len > UINT32_MAX) return -1;
    ulk_msg *m = ulk_stub_msg_new(opcode, payload, static_cast<uint32_t>(len));
    if (m == nullptr) return -1;
    ulk_stub_deliver(ep, m);
    return 0;
}

namespace {

// Builds with the writer and delivers; -1 when the length does not fit.
template <class Writer>
int build_and_deliver(ulk_endpoint *ep, uint32_t opcode, Writer writer) {
    const size_t len = writer(nullptr, 0);
    if (len == 0) return -1;
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(len));
    if (buf == nullptr) return -1;
    writer(buf, len);
    const int rc = kelm_stub_deliver_bytes(ep, opcode, buf, len);
    std::free(buf);
    return rc;
}

}  // namespace

STUB_API int kelm_stub_deliver_ftag_reply(ulk_endpoint *ep, uint32_t opcode, uint32_t context,
                                          uint32_t ftag, uint16_t status) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_ftag_reply(b, c, context, ftag, status);
    });
}

STUB_API int kelm_stub_deliver_swid_list_reply(ulk_endpoint *ep, uint32_t opcode,
                                               const uint8_t system_id[6], uint32_t request_id,
                                               uint16_t param1, uint16_t param2,
                                               uint16_t num_entries, const uint8_t *entries) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_swid_list_reply(b, c, system_id, request_id, param1, param2,
                                               num_entries, entries);
    });
}

STUB_API int kelm_stub_deliver_local_swid_reply(ulk_endpoint *ep, uint32_t opcode,
                                                const uint8_t system_id[6], uint16_t swid,
                                                int swid_flag) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_local_swid_reply(b, c, system_id, swid, swid_flag);
    });
}

STUB_API int kelm_stub_deliver_swid_notification(ulk_endpoint *ep, uint32_t opcode,
                                                 const uint8_t system_id[6], uint16_t swid) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_swid_notification(b, c, system_id, swid);
    });
}

STUB_API int kelm_stub_deliver_get_swid_msg(ulk_endpoint *ep, uint32_t opcode,
                                            const uint8_t system_id[6], uint16_t num_swids,
                                            const uint16_t *swids) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_get_swid_msg(b, c, system_id, num_swids, swids);
    });
}

STUB_API int kelm_stub_deliver_swid_db_msg(ulk_endpoint *ep, uint32_t opcode, uint32_t num_swids,
                                           const kelm_stub_swid_db_entry *entries) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_swid_db_msg(b, c, num_swids, entries);
    });
}

STUB_API int kelm_stub_deliver_client_remote_msg(ulk_endpoint *ep, uint32_t opcode,
                                                 uint32_t client_type, uint32_t operation,
                                                 uint16_t num_swids,
                                                 const kelm_stub_client_remote_entry *entries) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_client_remote_msg(b, c, client_type, operation, num_swids,
                                                 entries);
    });
}

STUB_API int kelm_stub_deliver_feature_cap(ulk_endpoint *ep, uint32_t opcode,
                                           const uint8_t cap_bytes[8]) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_feature_cap(b, c, cap_bytes);
    });
}

STUB_API int kelm_stub_deliver_es_remote_swid_msg(ulk_endpoint *ep, uint32_t opcode,
                                                  uint32_t value32, uint16_t value16,
                                                  uint16_t num_entries, const uint8_t *entries) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_es_remote_swid_msg(b, c, value32, value16, num_entries, entries);
    });
}

// ---- The server --------------------------------------------------------------------

namespace {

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
    size_t count_at = 0;     // offset of the reply's count
    size_t count_width = 0;  // 0: the reply has no count
    std::vector<kelm_stub_swid_db_entry> changed;  // bindings to announce
};

}  // namespace

struct kelm_stub_server {
    std::mutex lock;
    std::map<uint32_t, ftag_pool> pools;
    uint16_t swid_first = 1;
    uint16_t swid_last = 0xFFFF;
    std::map<uint16_t, system_id> bindings;
    system_id local_system_id{};
    uint16_t local_swid = 0;
    bool local_flag = false;
    std::vector<peer> peers;
    std::vector<peer> nodes;  // key unused
    std::vector<ulk_endpoint *> subscribers;
    std::vector<armed_fault> faults;
    std::deque<log_record> log;  // deque: records stay put as it grows
    size_t log_limit = KELM_STUB_LOG_DEFAULT_LIMIT;
    size_t log_dropped = 0;
    std::deque<held_reply> late;
    std::map<uint32_t, bytes> entries_of;  // a generic answer's entries, by opcode
};

namespace {

std::mutex running_lock;
kelm_stub_server *running = nullptr;

const uint8_t server_addr[KELM_SERVER_ADDR_LEN] = KELM_SERVER_ADDR;

system_id to_system_id(const uint8_t *p) {
    system_id id;
    std::memcpy(id.data(), p, id.size());
    return id;
}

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

bool answer_swid_list(kelm_stub_server &s, const ulk_stub_send_record &rq,
                      const uint32_t *refuse, answer &a) {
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
                                               allocating ? param1 : 0, allocating ? param2 : 0,
                                               n, out_entries.data());
    });
    a.count_at = KELM_SWID_LIST_NUM_ENTRIES_OFF;
    a.count_width = 2;
    return true;
}

// ---- Local switch ID, lookup, database ----

bool answer_local_swid(kelm_stub_server &s, const ulk_stub_send_record &rq,
                       const uint32_t *refuse, answer &a) {
    kelm::reader r(rq.payload, rq.len);
    const uint8_t *asked = wire::read_local_swid(r).system_id;
    if (!r.ok()) return false;
    const uint8_t *sid =
        rq.opcode == KELM_OPC_GET_MY_LOCAL_SWID ? asked : s.local_system_id.data();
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
        return kelm_stub_write_client_remote_msg(b, c, client_type, operation,
                                                 static_cast<uint16_t>(entries.size()),
                                                 entries.data());
    });
    a.status = operation;
    a.count_at = KELM_CLIENT_REMOTE_NUM_SWIDS_OFF;
    a.count_width = 2;
    return a;
}

uint32_t peers_under(const kelm_stub_server &s, uint32_t client_type, uint32_t key) {
    uint32_t n = 0;
    for (const peer &p : s.peers) n += p.client_type == client_type && p.key == key;
    return n;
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

// A request that is a counted layout's header alone.
struct generic_layout {
    uint32_t opcode;
    size_t header, count_at, count_width, entry;
};
constexpr generic_layout generic_layouts[] = {
#include "kelm_server_answers.inc"
};

const generic_layout *generic_layout_of(uint32_t opcode) {
    for (const generic_layout &g : generic_layouts) {
        if (g.opcode == opcode) return &g;
    }
    return nullptr;
}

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
    if (g != nullptr && s.entries_of.contains(rq.opcode)) return generic_answer(s, *g, rq, refuse, a);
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
    a.reply.resize(by >= a.reply.size() ? 0 : a.reply.size() - by);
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

void notify_subscribers(kelm_stub_server &s, uint32_t opcode, const bytes &payload) {
    for (ulk_endpoint *ep : s.subscribers) (void)deliver(ep, opcode, payload);
}

// Drops the oldest records until at most keep are left.
void trim_log(kelm_stub_server &s, size_t keep) {
    while (s.log.size() > keep) {
        s.log.pop_front();
        ++s.log_dropped;
    }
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

// ---- Seeding and inspecting --------------------------------------------------------

STUB_API int kelm_stub_server_add_ftag_pool(kelm_stub_server *s, uint32_t context, uint32_t first,
                                            uint32_t last) {
    if (first > last || last - first >= max_pool) return -1;
    std::lock_guard<std::mutex> g(s->lock);
    s->pools[context] = ftag_pool{first, std::vector<bool>(size_t{last - first} + 1, false)};
    return 0;
}

STUB_API int kelm_stub_server_set_entries(kelm_stub_server *s, uint32_t opcode,
                                         const uint8_t *entries, uint32_t n) {
    const generic_layout *g = generic_layout_of(opcode);
    if (g == nullptr || (n != 0 && entries == nullptr)) return -1;
    if (n > (g->count_width == 2 ? 0xFFFFu : 0xFFFFFFFFu)) return -1;
    const size_t len = sized(0, n, g->entry);
    if (len == 0 && n != 0) return -1;
    std::lock_guard<std::mutex> g2(s->lock);
    s->entries_of[opcode].assign(entries, entries + len);
    return 0;
}

STUB_API int kelm_stub_server_ftag_allocated(kelm_stub_server *s, uint32_t context,
                                             uint32_t ftag) {
    std::lock_guard<std::mutex> g(s->lock);
    auto it = s->pools.find(context);
    if (it == s->pools.end()) return -1;
    const ftag_pool &pool = it->second;
    return ftag >= pool.first && ftag - pool.first < pool.used.size() &&
           pool.used[ftag - pool.first];
}

STUB_API int kelm_stub_server_set_swid_range(kelm_stub_server *s, uint16_t first, uint16_t last) {
    if (first == 0 || first > last) return -1;
    std::lock_guard<std::mutex> g(s->lock);
    s->swid_first = first;
    s->swid_last = last;
    return 0;
}

STUB_API int kelm_stub_server_bind_swid(kelm_stub_server *s, const uint8_t sid[6],
                                        uint16_t swid) {
    if (swid == 0) return -1;
    std::lock_guard<std::mutex> g(s->lock);
    const system_id id = to_system_id(sid);
    auto [it, added] = s->bindings.emplace(swid, id);
    return added || it->second == id ? 0 : -1;
}

STUB_API int kelm_stub_server_swid_owner(kelm_stub_server *s, uint16_t swid, uint8_t sid[6]) {
    std::lock_guard<std::mutex> g(s->lock);
    auto it = s->bindings.find(swid);
    if (it == s->bindings.end()) return 0;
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
    notify_subscribers(*s, KELM_STUB_OPC_SWID_NOTIFICATION, build([&](uint8_t *b, size_t c) {
                           return kelm_stub_write_swid_notification(b, c, sid, swid);
                       }));
}

STUB_API int kelm_stub_server_add_peer(kelm_stub_server *s, uint32_t client_type, uint32_t key,
                                       const kelm_stub_client_remote_entry *entry) {
    std::lock_guard<std::mutex> g(s->lock);
    if (peers_under(*s, client_type, key) >= 0xFFFF) return -1;
    s->peers.push_back(peer{client_type, key, *entry});
    return 0;
}

STUB_API int kelm_stub_server_add_node(kelm_stub_server *s, uint32_t client_type,
                                       const kelm_stub_client_remote_entry *entry) {
    std::lock_guard<std::mutex> g(s->lock);
    uint32_t n = 0;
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
        if (e == ep) return;
    }
    s->subscribers.push_back(ep);
}

STUB_API void kelm_stub_server_unsubscribe(kelm_stub_server *s, ulk_endpoint *ep) {
    std::lock_guard<std::mutex> g(s->lock);
    std::erase(s->subscribers, ep);
}

// ---- Faults ----------------------------------------------------------------------

namespace {

int arm(kelm_stub_server *s, uint32_t opcode, int fault, uint32_t value, bool every) {
    if (fault <= KELM_STUB_FAULT_NONE || fault >= KELM_STUB_FAULT_MALFORMED_REQUEST) return -1;
    std::lock_guard<std::mutex> g(s->lock);
    s->faults.push_back(armed_fault{opcode, fault, value, every});
    return 0;
}

}  // namespace

STUB_API int kelm_stub_server_fail_next(kelm_stub_server *s, uint32_t opcode, int fault,
                                        uint32_t value) {
    return arm(s, opcode, fault, value, false);
}

STUB_API int kelm_stub_server_fail_every(kelm_stub_server *s, uint32_t opcode, int fault,
                                         uint32_t value) {
    return arm(s, opcode, fault, value, true);
}

STUB_API void kelm_stub_server_clear_faults(kelm_stub_server *s) {
    std::lock_guard<std::mutex> g(s->lock);
    s->faults.clear();
}

STUB_API size_t kelm_stub_server_release_late(kelm_stub_server *s) {
    std::lock_guard<std::mutex> g(s->lock);
    const size_t n = s->late.size();
    for (const held_reply &h : s->late) (void)deliver(h.ep, h.opcode, h.payload);
    s->late.clear();
    return n;
}

// ---- The log -------------------------------------------------------------------------

STUB_API size_t kelm_stub_server_log_count(kelm_stub_server *s) {
    std::lock_guard<std::mutex> g(s->lock);
    return s->log.size();
}

STUB_API const kelm_stub_log_entry *kelm_stub_server_log_get(kelm_stub_server *s, size_t i) {
    std::lock_guard<std::mutex> g(s->lock);
    return i < s->log.size() ? &s->log[i].pub : nullptr;
}

STUB_API void kelm_stub_server_log_clear(kelm_stub_server *s) {
    std::lock_guard<std::mutex> g(s->lock);
    s->log.clear();
    s->log_dropped = 0;
}

STUB_API void kelm_stub_server_set_log_limit(kelm_stub_server *s, size_t limit) {
    std::lock_guard<std::mutex> g(s->lock);
    s->log_limit = limit;
    trim_log(*s, limit);
}

STUB_API size_t kelm_stub_server_log_dropped(kelm_stub_server *s) {
    std::lock_guard<std::mutex> g(s->lock);
    return s->log_dropped;
}
