// Client-remote queries and anycast switch IDs.
//
// kelm_client_remote_msg: num_swids, client_type and operation, then the
// entries (system_id, key, num_peers, rank, swid and flags, zeros between
// and after them; the offsets are the header's).  Every request is one such
// record with one entry, in a block from malloc that is written in wire
// order, zeros included, and released right after the send.
#include <cstring>

#include "core/debug.h"
#include "core/frame.h"
#include "core/layouts.h"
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

// The fields of the one entry of a request; zero unless set (a system ID
// that is not given is six zero bytes).
using request_entry = kelm::layout::client_remote_entry;

[[gnu::always_inline]] inline const uint8_t *system_id_or_zeros(const kelm_system_id *system_id) {
    return system_id != nullptr ? system_id->id : kelm::layout::zeros;
}

// Writes the request_len bytes at rec, a block just taken from malloc, and
// sends them; ulk_send's result.  This and send_record are folded into each
// request, where most fields are constants that merge into a few wide
// stores; called, they cost a fifth of a request.
[[gnu::always_inline]] inline int32_t fill_and_send(kelm_endpoint ep, uint8_t *rec, uint32_t opcode,
                                                    uint32_t client_type, uint32_t operation,
                                                    const request_entry &e, uint32_t send_opt) {
    kelm::writer w(rec, request_len);
    kelm::layout::write_client_remote_header(
        w, {.client_type = client_type, .num_swids = request_num_swids, .operation = operation});
    kelm::layout::write_client_remote_entry(w, e);
    return kelm::send_built(ep, opcode, w, send_opt);
}

[[gnu::always_inline]] inline int32_t send_record(kelm_endpoint ep, uint32_t opcode,
                                                  uint32_t client_type, uint32_t operation,
                                                  const request_entry &e, uint32_t send_opt) {
    kelm::block rec = kelm::alloc_block(request_len);
    if (!rec) return kelm::result_no_memory;
    return fill_and_send(ep, rec.get(), opcode, client_type, operation, e, send_opt);
}

// The three queries' one copy of send_record: their entries carry no
// system ID, peers, rank or flags, so that the zeros still fold into wide
// stores here, and the call costs each a few instructions.
[[gnu::noinline]] int32_t send_query(kelm_endpoint ep, uint32_t client_type, uint32_t operation,
                                     uint32_t key, uint16_t swid, uint32_t send_opt) {
    request_entry e;
    e.key = key;
    e.swid = swid;
    return send_record(ep, KELM_OPC_CLIENT_REMOTE_QUERY, client_type, operation, e, send_opt);
}

// A kelm_client_remote_msg as received, 10 + 32 n bytes.  An empty record
// ends after its count: nothing else of it is read.
[[gnu::always_inline]] inline kelm::reader::counted read_record(kelm::reader &r) {
    return r.take_counted<uint16_t>(KELM_CLIENT_REMOTE_HEADER_LEN, KELM_CLIENT_REMOTE_NUM_SWIDS_OFF,
                                    KELM_CLIENT_REMOTE_ENTRY_LEN);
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
    e.system_id = system_id_or_zeros(system_id);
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
    e.system_id = system_id_or_zeros(system_id);
    e.key = anycast_key(swid);
    e.swid = swid;
    return send_record(ep, KELM_OPC_DELETE_ANYCAST_SWID, client_type_anycast, op_delete_anycast, e,
                       send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_query_client_remote_peers(kelm_endpoint ep, uint16_t swid,
                                                               uint32_t key, uint32_t client_type,
                                                               uint32_t send_opt) {
    return send_query(ep, client_type, op_query_peers,
                      client_type == client_type_anycast ? anycast_key(swid) : key, swid, send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_query_client_remote_nodes(kelm_endpoint ep,
                                                               uint32_t client_type,
                                                               uint32_t send_opt) {
    return send_query(ep, client_type, op_query_nodes, 0, 0, send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_query_info_for_swid(kelm_endpoint ep, uint16_t swid,
                                                         uint32_t send_opt) {
    return send_query(ep, client_type_swid_info, op_query_swid_info, 0, swid, send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_parse_resp_client_remote_info(uint32_t, uint32_t client_type,
                                                                   const kelm_msg *msg,
                                                                   kelm_client_remote_msg **out) {
    kelm::reader r = kelm::open_payload(msg);
    const kelm::reader::counted rec = read_record(r);
    // The header past the count is read only when the record has entries.
    if (!r.ok() || rec.count == 0 ||
        kelm::load_be32(rec.bytes + KELM_CLIENT_REMOTE_CLIENT_TYPE_OFF) != client_type) {
        return KELM_ERR_INVALID;
    }
    // The copy is made, then the first line written, and only then is the
    // block's address stored for the caller, before the second line's
    // marker test: a printer of the caller's own sees the pointer unchanged
    // during the first line and set during the second.
    kelm::block copy = kelm::alloc_block(rec.size);
    if (!copy) return kelm::result_no_memory;
    std::memcpy(copy.get(), rec.bytes, rec.size);
    const uint8_t *first = rec.bytes + KELM_CLIENT_REMOTE_HEADER_LEN;
    const uint16_t swid = kelm::load_be16(first + KELM_CLIENT_REMOTE_ENTRY_SWID_OFF);
    const uint16_t num_peers = kelm::load_be16(first + KELM_CLIENT_REMOTE_ENTRY_NUM_PEERS_OFF);
    const uint16_t rank = kelm::load_be16(first + KELM_CLIENT_REMOTE_ENTRY_RANK_OFF);
    KELM_DEBUG_LINE("Received swid %d num peers%d and rank%d \n", static_cast<int>(swid),
                    static_cast<int>(num_peers), static_cast<int>(rank));
    *out = reinterpret_cast<kelm_client_remote_msg *>(copy.release());
    const uint32_t operation = kelm::load_be32(rec.bytes + KELM_CLIENT_REMOTE_OPERATION_OFF);
    KELM_DEBUG_LINE("Num Switch-ids sent %d and status was  %s\n", static_cast<int>(rec.count),
                    operation == op_status_failed ? "Fail" : "Pass");
    return kelm::result_ok;
}

extern "C" KELM_API int32_t ulk_kelm_parse_client_remote_swid_notification(
    uint32_t, kelm_client_remote_msg **out, const kelm_msg *msg) {
    kelm::reader r = kelm::open_payload(msg);
    const kelm::reader::counted rec = read_record(r);
    if (!r.ok()) return KELM_ERR_INVALID;
    if (rec.count == 0) return kelm::result_ok;  // nothing to hand over
    if (!kelm::hand_over_copy(rec.bytes, rec.size, out)) return kelm::result_no_memory;
    return kelm::result_ok;
}
