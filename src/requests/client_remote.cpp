// Client-remote queries and anycast switch IDs.
//
// kelm_client_remote_msg, 10 + 32 n bytes: num_swids (0-1), client_type
// (2-5), operation (6-9), then n 32-byte entries: system_id (0-5), key
// (6-9), num_peers (10-11), rank (12-13), swid (14-15), 3 bytes, flags (19),
// 12 bytes.  Every request is one such record with one entry, 42 bytes, in
// a block from malloc that is zeroed before its fields are written and
// released right after the send.
#include <cstring>

#include "core/debug.h"
#include "core/frame.h"
#include "core/mem.h"

namespace {

constexpr size_t request_len = KELM_CLIENT_REMOTE_HEADER_LEN + KELM_CLIENT_REMOTE_ENTRY_LEN;
constexpr uint16_t request_num_swids = 1;

constexpr uint32_t client_type_anycast = 2;
constexpr uint32_t client_type_swid_info = 3;

// The operation asked for by a request, and the server's status in a reply.
constexpr uint32_t op_allocate_anycast = 0;
constexpr uint32_t op_delete_anycast = 1;
constexpr uint32_t op_query_nodes = 2;
constexpr uint32_t op_query_peers = 3;
constexpr uint32_t op_status_failed = 4;
constexpr uint32_t op_query_swid_info = 5;

// An anycast allocation must carry this flag, and a rank of 0 or 1.
constexpr uint8_t anycast_required_flag = 0x80;
constexpr uint16_t anycast_max_rank = 1;

// The key of an anycast switch ID: the switch ID plus 0xFFFF, in 32 bits.
constexpr uint32_t anycast_key_offset = 0xFFFF;
uint32_t anycast_key(uint16_t swid) { return uint32_t{swid} + anycast_key_offset; }

// The fields of the one entry of a request; zero unless set.
struct request_entry {
    const kelm_system_id *system_id = nullptr;
    uint32_t key = 0;
    uint16_t num_peers = 0;
    uint16_t rank = 0;
    uint16_t swid = 0;
    uint8_t flags = 0;
};

// Fills the request_len bytes at rec, a block just taken from malloc, and
// sends them; ulk_send's result.
int32_t fill_and_send(kelm_endpoint ep, uint8_t *rec, uint32_t opcode, uint32_t client_type,
                      uint32_t operation, const request_entry &e, uint32_t send_opt) {
    // Left alone, the compiler turns malloc followed by this clear into
    // calloc, whose path in the C library is slower than malloc's for a
    // block this small (glibc 2.36: about 6 ns of a 20 ns request).  The
    // empty asm hides where rec came from, so the clear stays a clear.
    asm("" : "+r"(rec));
    std::memset(rec, 0, request_len);
    kelm::store_be16(rec + KELM_CLIENT_REMOTE_NUM_SWIDS_OFF, request_num_swids);
    kelm::store_be32(rec + KELM_CLIENT_REMOTE_CLIENT_TYPE_OFF, client_type);
    kelm::store_be32(rec + KELM_CLIENT_REMOTE_OPERATION_OFF, operation);
    uint8_t *entry = rec + KELM_CLIENT_REMOTE_HEADER_LEN;
    if (e.system_id != nullptr) {
        std::memcpy(entry + KELM_CLIENT_REMOTE_ENTRY_SYSTEM_ID_OFF, e.system_id->id,
                    sizeof e.system_id->id);
    }
    kelm::store_be32(entry + KELM_CLIENT_REMOTE_ENTRY_KEY_OFF, e.key);
    kelm::store_be16(entry + KELM_CLIENT_REMOTE_ENTRY_NUM_PEERS_OFF, e.num_peers);
    kelm::store_be16(entry + KELM_CLIENT_REMOTE_ENTRY_RANK_OFF, e.rank);
    kelm::store_be16(entry + KELM_CLIENT_REMOTE_ENTRY_SWID_OFF, e.swid);
    entry[KELM_CLIENT_REMOTE_ENTRY_FLAGS_OFF] = e.flags;
    return kelm::send_request(ep, opcode, rec, request_len, send_opt);
}

int32_t send_record(kelm_endpoint ep, uint32_t opcode, uint32_t client_type, uint32_t operation,
                    const request_entry &e, uint32_t send_opt) {
    kelm::block rec = kelm::alloc_block(request_len);
    if (!rec) return kelm::result_no_memory;
    return fill_and_send(ep, rec.get(), opcode, client_type, operation, e, send_opt);
}

// A kelm_client_remote_msg as received.  An empty record ends after its
// count: nothing else of it is read.
struct record_view {
    uint16_t num_swids = 0;
    uint32_t client_type = 0;
    uint32_t operation = 0;
    const uint8_t *entries = nullptr;  // 32 * num_swids bytes
    size_t size = 0;                   // 10 + 32 * num_swids
};

bool read_record(kelm::reader &r, record_view *v) {
    v->num_swids = r.be16();
    if (!r.ok()) return false;
    if (v->num_swids == 0) return true;
    v->client_type = r.be32();
    v->operation = r.be32();
    if (!r.ok() || !kelm::block_size(KELM_CLIENT_REMOTE_HEADER_LEN, v->num_swids,
                                     KELM_CLIENT_REMOTE_ENTRY_LEN, &v->size)) {
        return false;
    }
    v->entries = r.take(v->size - KELM_CLIENT_REMOTE_HEADER_LEN);
    return r.ok();
}

// The block handed to the caller: header and entries, as received.
kelm::block copy_record(const record_view &v) {
    kelm::block b = kelm::alloc_block(v.size);
    if (b) {
        kelm::store_be16(b.get() + KELM_CLIENT_REMOTE_NUM_SWIDS_OFF, v.num_swids);
        kelm::store_be32(b.get() + KELM_CLIENT_REMOTE_CLIENT_TYPE_OFF, v.client_type);
        kelm::store_be32(b.get() + KELM_CLIENT_REMOTE_OPERATION_OFF, v.operation);
        std::memcpy(b.get() + KELM_CLIENT_REMOTE_HEADER_LEN, v.entries,
                    v.size - KELM_CLIENT_REMOTE_HEADER_LEN);
    }
    return b;
}

}  // namespace

extern "C" KELM_API int32_t ulk_kelm_allocate_anycast_swid(kelm_endpoint ep,
                                                           const kelm_system_id *system_id,
                                                           uint32_t, uint32_t, uint16_t rank,
                                                           uint8_t flags, uint32_t send_opt,
                                                           uint16_t swid) {
    // The block is taken before the arguments are judged: a failed
    // allocation gives 1 whatever they are.
    kelm::block rec = kelm::alloc_block(request_len);
    if (!rec) return kelm::result_no_memory;
    if ((flags & anycast_required_flag) == 0 || rank > anycast_max_rank) return KELM_ERR_INVALID;
    request_entry e;
    e.system_id = system_id;
    e.key = anycast_key(swid);
    e.num_peers = rank;
    e.rank = rank;
    e.swid = swid;
    e.flags = flags;
    return fill_and_send(ep, rec.get(), KELM_OPC_ALLOCATE_ANYCAST_SWID, client_type_anycast,
                         op_allocate_anycast, e, send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_delete_anycast_swid(kelm_endpoint ep,
                                                         const kelm_system_id *system_id, uint32_t,
                                                         uint32_t send_opt, uint16_t swid) {
    request_entry e;
    e.system_id = system_id;
    e.key = anycast_key(swid);
    e.swid = swid;
    return send_record(ep, KELM_OPC_DELETE_ANYCAST_SWID, client_type_anycast, op_delete_anycast, e,
                       send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_query_client_remote_peers(kelm_endpoint ep, uint16_t swid,
                                                               uint32_t key, uint32_t client_type,
                                                               uint32_t send_opt) {
    request_entry e;
    e.key = client_type == client_type_anycast ? anycast_key(swid) : key;
    e.swid = swid;
    return send_record(ep, KELM_OPC_CLIENT_REMOTE_QUERY, client_type, op_query_peers, e, send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_query_client_remote_nodes(kelm_endpoint ep,
                                                               uint32_t client_type,
                                                               uint32_t send_opt) {
    return send_record(ep, KELM_OPC_CLIENT_REMOTE_QUERY, client_type, op_query_nodes,
                       request_entry{}, send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_query_info_for_swid(kelm_endpoint ep, uint16_t swid,
                                                         uint32_t send_opt) {
    request_entry e;
    e.swid = swid;
    return send_record(ep, KELM_OPC_CLIENT_REMOTE_QUERY, client_type_swid_info, op_query_swid_info,
                       e, send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_parse_resp_client_remote_info(uint32_t, uint32_t client_type,
                                                                   const kelm_msg *msg,
                                                                   kelm_client_remote_msg **out) {
    kelm::reader r = kelm::open_payload(msg);
    record_view v;
    if (!read_record(r, &v) || v.num_swids == 0 || v.client_type != client_type) {
        return KELM_ERR_INVALID;
    }
    kelm::block b = copy_record(v);
    if (!b) return kelm::result_no_memory;
    const uint8_t *first = v.entries;
    KELM_DEBUG_LINE("Received swid %d num peers%d and rank%d \n",
                    static_cast<int>(kelm::load_be16(first + KELM_CLIENT_REMOTE_ENTRY_SWID_OFF)),
                    static_cast<int>(kelm::load_be16(first + KELM_CLIENT_REMOTE_ENTRY_NUM_PEERS_OFF)),
                    static_cast<int>(kelm::load_be16(first + KELM_CLIENT_REMOTE_ENTRY_RANK_OFF)));
    *out = reinterpret_cast<kelm_client_remote_msg *>(b.release());
    KELM_DEBUG_LINE("Num Switch-ids sent %d and status was  %s\n", static_cast<int>(v.num_swids),
                    v.operation == op_status_failed ? "Fail" : "Pass");
    return kelm::result_ok;
}

extern "C" KELM_API int32_t ulk_kelm_parse_client_remote_swid_notification(
    uint32_t, kelm_client_remote_msg **out, const kelm_msg *msg) {
    kelm::reader r = kelm::open_payload(msg);
    record_view v;
    if (!read_record(r, &v)) return KELM_ERR_INVALID;
    if (v.num_swids == 0) return kelm::result_ok;  // nothing to hand over
    kelm::block b = copy_record(v);
    if (!b) return kelm::result_no_memory;
    *out = reinterpret_cast<kelm_client_remote_msg *>(b.release());
    return kelm::result_ok;
}
