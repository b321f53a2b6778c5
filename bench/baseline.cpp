// The plain baselines of bench/baseline.h.  Each does what its message needs
// and no more: payloads are read where they lie without looking at the
// received length, the opcode and payload are taken with the two messaging
// calls every parse makes, blocks come from malloc, and every debug line is
// preceded by its own access() test of the marker file.
#include "baseline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baseline_lines.h"
#include "ovani.h"
#include "ulk.h"

namespace {

// Every helper is folded into each baseline that uses it (BASE_INLINE), as
// if written out there, so that a baseline pays no call the plain code would
// not make.
using namespace baseline;

// The opcode is fetched and thrown away, so no parser here checks which message it was given. The
// pointer leads into the message itself; the parsers copy out what they hand back, so no result
// depends on the message staying alive.
BASE_INLINE const uint8_t *payload_of(const kelm_msg *msg) {
    (void)ulk_opc_get(msg);
    return ulk_payload_get(msg);
}

BASE_INLINE int32_t send_ftag(kelm_endpoint ep, uint32_t opcode, uint32_t context, uint32_t ftag,
                              uint16_t status, uint32_t send_opt) {
    uint8_t m[11];
    put32(m, context);
    put32(m + 4, ftag);
    put16(m + 8, status);
    m[10] = 0;
    return send(ep, opcode, m, sizeof m, send_opt) < 0 ? -1 : 0;
}

BASE_INLINE int32_t send_swid_list(kelm_endpoint ep, uint32_t opcode,
                                   const kelm_system_id *system_id, uint32_t request_id,
                                   uint16_t param1, uint16_t param2, uint32_t send_opt, uint16_t n,
                                   const uint8_t *entries) {
    uint8_t small[23 + 6 * BASE_SWID_LIST_STACK_ENTRIES];
    const size_t len = 23 + 6 * static_cast<size_t>(n);
    uint8_t *m = small;
    if (n > BASE_SWID_LIST_STACK_ENTRIES) {
        m = static_cast<uint8_t *>(std::malloc(len));
        if (m == nullptr) return 1;
    }
    std::memcpy(m, system_id->id, 6);
    put32(m + 6, request_id);
    put16(m + 10, param1);
    put16(m + 12, param2);
    m[14] = 0;
    put16(m + 15, n);
    std::memcpy(m + 17, entries, 6 * static_cast<size_t>(n));
    std::memset(m + 17 + 6 * static_cast<size_t>(n), 0, 6);
    int r = send(ep, opcode, m, static_cast<uint32_t>(len), send_opt);
    if (m != small) std::free(m);
    return r;
}

BASE_INLINE int32_t send_local_swid(kelm_endpoint ep, uint32_t opcode, const uint8_t *system_id,
                                    uint32_t send_opt) {
    uint8_t m[8];
    std::memcpy(m, system_id, 6);
    m[6] = 0;
    m[7] = 0;
    return send(ep, opcode, m, sizeof m, send_opt) < 0 ? -1 : 0;
}

// The 42-byte client-remote record: one entry, fields as given.
struct remote_fields {
    uint32_t client_type;
    uint32_t operation;
    const kelm_system_id *system_id;  // null: zeros
    uint32_t key;
    uint16_t num_peers;
    uint16_t rank;
    uint16_t swid;
    uint8_t flags;
};

// m must have room for 42 bytes. Clearing them first matters because bytes 26 to 28 and 30 to 41
// are never stored below, nor are 10 to 15 when system_id is null.
BASE_INLINE void fill_remote(uint8_t *m, const remote_fields &f) {
    std::memset(m, 0, 42);
    // The entry count, which the client-remote parsers read at the same offset. For one entry
    // their size formula, 10 + 32 * n, gives these same 42 bytes.
    put16(m, 1);
    put32(m + 2, f.client_type);
    // The callers pass 0 to allocate, 1 to delete, 2 to query nodes, 3 to query peers and 5 to
    // query one swid.
    put32(m + 6, f.operation);
    if (f.system_id != nullptr) std::memcpy(m + 10, f.system_id->id, 6);
    put32(m + 16, f.key);
    put16(m + 20, f.num_peers);
    put16(m + 22, f.rank);
    put16(m + 24, f.swid);
    m[29] = f.flags;
}

BASE_INLINE int32_t send_remote(kelm_endpoint ep, uint32_t opcode, const remote_fields &f,
                                uint32_t send_opt) {
    uint8_t *m = static_cast<uint8_t *>(std::malloc(42));
    if (m == nullptr) return 1;
    fill_remote(m, f);
    int r = send(ep, opcode, m, 42, send_opt);
    std::free(m);
    return r;
}

BASE_INLINE int32_t parse_swid_list(const kelm_system_id *system_id, uint32_t request_id,
                                    const kelm_msg *msg, uint16_t *num_entries, uint8_t **entries) {
    const uint8_t *p = payload_of(msg);
    if (std::memcmp(p, system_id->id, 6) != 0) return KELM_ERR_INVALID;
    if (be32(p + 6) != request_id) return KELM_ERR_INVALID;
    const uint16_t n = be16(p + 15);
    const size_t size = 6 * static_cast<size_t>(n);
    uint8_t *b = static_cast<uint8_t *>(std::malloc(size));
    if (b == nullptr) return 1;
    std::memcpy(b, p + 17, size);
    *entries = b;
    *num_entries = n;
    return 0;
}

// Count, then malloc and one copy of the whole block; 0 entries: no block.
BASE_INLINE int32_t copy_swid_db(const uint8_t *p, kelm_swid_db_msg **out, uint32_t *count) {
    // The count is reported even when the allocation later fails, but *out is set only when a
    // block was made. The block is a byte-for-byte copy, so its fields stay in network order.
    const uint32_t n = be32(p);
    *count = n;
    if (n == 0) return 0;
    // A 4-byte count and 24 bytes per entry: 3 entries take 76 bytes. The cast widens n before the
    // multiplication, which in 32 bits would wrap for very large counts.
    const size_t size = 4 + 24 * static_cast<size_t>(n);
    void *b = std::malloc(size);
    if (b == nullptr) return 1;
    std::memcpy(b, p, size);
    *out = static_cast<kelm_swid_db_msg *>(b);
    return 0;
}

}  // namespace

extern "C" {

// Sends nothing and reports success.
int32_t base_database_update_send(void) { return 0; }

// No message is involved: the request is marked done at once and both numeric arguments are
// ignored.
int32_t base_port_bringup_request(uint32_t, uint32_t, uint8_t *done) {
    *done = 1;
    return 0;
}

int32_t base_allocate_ftag(kelm_endpoint ep, uint32_t context, uint32_t ftag, uint32_t send_opt) {
    return send_ftag(ep, KELM_OPC_ALLOCATE_FTAG, context, ftag, 0, send_opt);
}

int32_t base_delete_ftag(kelm_endpoint ep, uint32_t context, uint32_t ftag, uint16_t status,
                         uint32_t send_opt) {
    return send_ftag(ep, KELM_OPC_DELETE_FTAG, context, ftag, status, send_opt);
}

// The ftag occupies 32 bits at offset 4 but the output holds 16, so the low half at offset 6 is
// read: 00 00 03 FC gives 1020. The status is only passed on; unlike the delete parser, this one
// returns 0 whatever its value.
int32_t base_parse_allocate_ftag_response(uint32_t, uint32_t *context, uint16_t *ftag,
                                          uint16_t *status, const kelm_msg *msg) {
    const uint8_t *p = payload_of(msg);
    *context = be32(p);
    *ftag = be16(p + 6);
    *status = be16(p + 8);
    return 0;
}

int32_t base_parse_delete_ftag_response(uint32_t, uint32_t *context, uint32_t *ftag,
                                        uint16_t *status, const kelm_msg *msg) {
    const uint8_t *p = payload_of(msg);
    *context = be32(p);
    *ftag = be32(p + 4);
    *status = be16(p + 8);
    // All three outputs are already filled in, so the caller can read the status even when the
    // result is -1.
    return *status == 0 ? 0 : -1;
}

int32_t base_allocate_swid(kelm_endpoint ep, const kelm_system_id *system_id, uint32_t request_id,
                           uint16_t param1, uint16_t param2, uint32_t send_opt,
                           uint16_t num_entries, const uint8_t *entries) {
    return send_swid_list(ep, KELM_OPC_ALLOCATE_SWID, system_id, request_id, param1, param2,
                          send_opt, num_entries, entries);
}

// Same layout as the allocate request, with both parameters sent as 0.
int32_t base_delete_swid(kelm_endpoint ep, const kelm_system_id *system_id, uint32_t request_id,
                         uint32_t send_opt, uint16_t num_entries, const uint8_t *entries) {
    return send_swid_list(ep, KELM_OPC_DELETE_SWID, system_id, request_id, 0, 0, send_opt,
                          num_entries, entries);
}

int32_t base_parse_allocate_swid_response(uint32_t, const kelm_system_id *system_id,
                                          uint32_t request_id, const kelm_msg *msg,
                                          uint16_t *num_entries, uint8_t **entries) {
    return parse_swid_list(system_id, request_id, msg, num_entries, entries);
}

int32_t base_parse_delete_swid_response(uint32_t, const kelm_system_id *system_id,
                                        uint32_t request_id, const kelm_msg *msg,
                                        uint16_t *num_entries, uint8_t **entries) {
    return parse_swid_list(system_id, request_id, msg, num_entries, entries);
}

int32_t base_get_my_local_swid_msg(kelm_endpoint ep, const kelm_system_id *system_id, const void *,
                                   uint32_t send_opt) {
    return send_local_swid(ep, KELM_OPC_GET_MY_LOCAL_SWID, system_id->id, send_opt);
}

int32_t base_isis_get_my_local_swid_msg(kelm_endpoint ep, const kelm_system_id *system_id, uint32_t,
                                        uint32_t, uint32_t send_opt) {
    kelm_system_id copy;
    std::memcpy(copy.id, system_id->id, 6);
    return base_get_my_local_swid_msg(ep, &copy, nullptr, send_opt);
}

int32_t base_get_my_local_swid_only_msg(kelm_endpoint ep, uint32_t send_opt) {
    const uint8_t zeros[6] = {0, 0, 0, 0, 0, 0};
    return send_local_swid(ep, KELM_OPC_GET_MY_LOCAL_SWID_ONLY, zeros, send_opt);
}

int32_t base_parse_get_my_local_swid_msg(uint32_t, const void *, uint16_t *swid,
                                         const kelm_msg *msg) {
    *swid = be16(payload_of(msg) + 6);
    return 0;
}

// A swid of 0 counts as failure, but it is still stored in *swid before -1 is returned.
int32_t base_parse_get_my_local_swid_only_msg(uint32_t, uint16_t *swid, const kelm_msg *msg) {
    *swid = be16(payload_of(msg) + 6);
    return *swid == 0 ? -1 : 0;
}

// The swid keeps its network byte order, moving from payload bytes 6 and 7 to output bytes 4 and
// 5. Bit 0 of payload byte 11 becomes bit 3 of output byte 0. A swid of 10 with that bit set gives
// 08 00 00 00 00 0A at the start of the output.
int32_t base_parse_isis_get_my_local_swid_msg(uint32_t, const void *, kelm_isis_local_swid *out,
                                              const kelm_msg *msg) {
    std::memset(out->bytes, 0, sizeof out->bytes);
    const uint8_t *p = payload_of(msg);
    out->bytes[4] = p[6];
    out->bytes[5] = p[7];
    if (p[11] & 0x01) out->bytes[0] |= 0x08;
    return 0;
}

int32_t base_parse_swid_notification(uint32_t, uint16_t *swid, const kelm_msg *msg) {
    *swid = be16(payload_of(msg) + 6);
    return 0;
}

// The caller supplies the finished message, which must be at least 8 bytes long.
int32_t base_get_swid(kelm_endpoint ep, const uint8_t *payload, uint32_t send_opt) {
    return send(ep, KELM_OPC_GET_SWID, payload, 8, send_opt);
}

int32_t base_get_swid_database(kelm_endpoint ep, uint32_t send_opt) {
    uint8_t m[4] = {0, 0, 0, 0};
    return send(ep, KELM_OPC_GET_SWID_DATABASE, m, sizeof m, send_opt);
}

// The count at offset 6 is followed by 2 bytes per entry, so 5 entries make an 18-byte block. A
// count of 0 still yields an 8-byte block, unlike the database parsers.
int32_t base_parse_get_swid_msg(uint32_t, kelm_get_swid_msg **out, const kelm_msg *msg) {
    const uint8_t *p = payload_of(msg);
    const size_t size = 8 + 2 * static_cast<size_t>(be16(p + 6));
    void *b = std::malloc(size);
    if (b == nullptr) return 1;
    std::memcpy(b, p, size);
    *out = static_cast<kelm_get_swid_msg *>(b);
    return 0;
}

// An empty database returns 0 and leaves *out as it was, so a caller that looks at the pointer
// must set it beforehand. The count is needed only to satisfy copy_swid_db.
int32_t base_parse_swid_system_id_notification(uint32_t, kelm_swid_db_msg **out,
                                               const kelm_msg *msg) {
    uint32_t n;
    return copy_swid_db(payload_of(msg), out, &n);
}

// Entry 0's state and switch ID, where the layout puts them (the defines
// of kelmapi.h: a field moved in the registry moves here too).
constexpr size_t entry0_state = KELM_SWID_DB_HEADER_LEN + KELM_SWID_DB_ENTRY_STATE_OFF;
constexpr size_t entry0_swid = KELM_SWID_DB_HEADER_LEN + KELM_SWID_DB_ENTRY_SWID_OFF;

int32_t base_parse_resp_swid_info(uint32_t, uint16_t swid, kelm_swid_db_msg **out,
                                  const kelm_msg *msg) {
    const uint8_t *p = payload_of(msg);
    const uint32_t n = be32(p);
    if (n == 0) return KELM_ERR_NO_ENTRIES;
    if (n == 1 && be32(p + entry0_state) == 2) return KELM_ERR_ENTRY_STATE;
    if (be16(p + entry0_swid) != swid) return KELM_ERR_INVALID;
    const size_t size = 4 + 24 * static_cast<size_t>(n);
    void *b = std::malloc(size);
    if (b == nullptr) return 1;
    std::memcpy(b, p, size);
    *out = static_cast<kelm_swid_db_msg *>(b);
    swid_db_count_line(n);
    return 0;
}

int32_t base_parse_get_swid_database_req(uint32_t, kelm_swid_db_msg **out, const kelm_msg *msg) {
    const uint8_t *p = payload_of(msg);
    uint32_t n;
    int32_t r = copy_swid_db(p, out, &n);
    if (r != 0 || n == 0) return r;
    swid_db_count_line(n);
    swid_db_entry_lines(p, n);
    return 0;
}

int32_t base_allocate_anycast_swid(kelm_endpoint ep, const kelm_system_id *system_id, uint32_t,
                                   uint32_t, uint16_t rank, uint8_t flags, uint32_t send_opt,
                                   uint16_t swid) {
    // Allocation precedes the argument check, so a failed malloc returns 1 even for arguments that
    // would be refused, and the refusal below has to free the block.
    uint8_t *m = static_cast<uint8_t *>(std::malloc(42));
    if (m == nullptr) return 1;
    // Bit 7 of flags must be set and rank must be 0 or 1.
    if (!(flags & 0x80) || rank > 1) {
        std::free(m);
        return KELM_ERR_INVALID;
    }
    // The key is derived from the swid: 10 gives 10 + 65535 = 65545. It needs more than 16 bits,
    // which the 32-bit field provides. rank also fills the num_peers field.
    fill_remote(m, {2, 0, system_id, swid + 0xFFFFu, rank, rank, swid, flags});
    int r = send(ep, KELM_OPC_ALLOCATE_ANYCAST_SWID, m, 42, send_opt);
    std::free(m);
    return r;
}

int32_t base_delete_anycast_swid(kelm_endpoint ep, const kelm_system_id *system_id, uint32_t,
                                 uint32_t send_opt, uint16_t swid) {
    return send_remote(ep, KELM_OPC_DELETE_ANYCAST_SWID,
                       {2, 1, system_id, swid + 0xFFFFu, 0, 0, swid, 0}, send_opt);
}

int32_t base_query_client_remote_peers(kelm_endpoint ep, uint16_t swid, uint32_t key,
                                       uint32_t client_type, uint32_t send_opt) {
    // For client type 2 the caller's key is ignored and the key is computed as in the anycast
    // requests, so the query carries the same key that was allocated.
    const uint32_t sent_key = client_type == 2 ? swid + 0xFFFFu : key;
    return send_remote(ep, KELM_OPC_CLIENT_REMOTE_QUERY,
                       {client_type, 3, nullptr, sent_key, 0, 0, swid, 0}, send_opt);
}

int32_t base_query_client_remote_nodes(kelm_endpoint ep, uint32_t client_type, uint32_t send_opt) {
    return send_remote(ep, KELM_OPC_CLIENT_REMOTE_QUERY, {client_type, 2, nullptr, 0, 0, 0, 0, 0},
                       send_opt);
}

int32_t base_query_info_for_swid(kelm_endpoint ep, uint16_t swid, uint32_t send_opt) {
    return send_remote(ep, KELM_OPC_CLIENT_REMOTE_QUERY, {3, 5, nullptr, 0, 0, 0, swid, 0},
                       send_opt);
}

int32_t base_parse_resp_client_remote_info(uint32_t, uint32_t client_type, const kelm_msg *msg,
                                           kelm_client_remote_msg **out) {
    const uint8_t *p = payload_of(msg);
    const uint16_t n = be16(p);
    // An empty reply is an error here, whereas the client-remote notification parser accepts one
    // and returns 0.
    if (n == 0) return KELM_ERR_INVALID;
    if (be32(p + 2) != client_type) return KELM_ERR_INVALID;
    // 10 bytes come before the entries and each takes 32, so 2 entries make 74 bytes.
    const size_t size = 10 + 32 * static_cast<size_t>(n);
    void *b = std::malloc(size);
    if (b == nullptr) return 1;
    std::memcpy(b, p, size);
    client_remote_entry_line(p);
    *out = static_cast<kelm_client_remote_msg *>(b);
    client_remote_count_line(p, n);
    return 0;
}

// With no entries this succeeds without allocating and does not touch *out.
int32_t base_parse_client_remote_swid_notification(uint32_t, kelm_client_remote_msg **out,
                                                   const kelm_msg *msg) {
    const uint8_t *p = payload_of(msg);
    const uint16_t n = be16(p);
    if (n == 0) return 0;
    const size_t size = 10 + 32 * static_cast<size_t>(n);
    void *b = std::malloc(size);
    if (b == nullptr) return 1;
    std::memcpy(b, p, size);
    *out = static_cast<kelm_client_remote_msg *>(b);
    return 0;
}

int32_t base_parse_feature_cap_notification(uint32_t, kelm_feature_cap *out, const kelm_msg *msg) {
    const uint8_t *p = payload_of(msg);
    if (out == nullptr) return KELM_ERR_INVALID;
    std::memcpy(out->bytes, p, 8);
    return 0;
}

int32_t base_parse_es_remote_swid_notification(uint32_t, kelm_es_remote_swid_msg **out,
                                               const kelm_msg *msg) {
    const uint8_t *p = payload_of(msg);
    const uint16_t n = be16(p + 6);
    if (n == 0) return 0;
    // 8 bytes up to and including the count, then 6 per entry: 4 entries make 32 bytes.
    const size_t size = 8 + 6 * static_cast<size_t>(n);
    void *b = std::malloc(size);
    if (b == nullptr) return 1;
    std::memcpy(b, p, size);
    *out = static_cast<kelm_es_remote_swid_msg *>(b);
    return 0;
}

// Writes 15 characters, the last a space, plus the terminating null, so buf needs 16 bytes. 00 11
// 22 aa bb cc becomes "0011.22aa.bbcc " and the return value is 15.
int base_system_id_to_string(char *buf, const kelm_system_id *system_id) {
    const uint8_t *b = system_id->id;
    return snprintf(buf, 100, "%02x%02x.%02x%02x.%02x%02x ", b[0], b[1], b[2], b[3], b[4], b[5]);
}

// Builds its answer from the local role alone, without a message. *out is cleared first, so it is
// null after a failed allocation; on success the caller owns the block.
int32_t base_query_kesto_rsvd_ftag_status(kelm_rsvd_ftag_status **out) {
    *out = nullptr;
    int32_t role = 0;
    const int known = ovani_api_get_local_perm_role(&role) == 0;
    auto *s = static_cast<kelm_rsvd_ftag_status *>(std::malloc(sizeof(kelm_rsvd_ftag_status)));
    if (s == nullptr) {
        if (marker()) libkelm_debug_print("Failed to allocate memory for response \n");
        return 1;
    }
    uint32_t st1020 = 0, st1019 = 0;
    // A failed role lookup or role 0 leaves both statuses 0. Otherwise roles 1 and 3 give 0 for
    // ftag 1020 and 1 for 1019, role 2 gives the reverse, and other roles give 1 for both.
    if (known && role != 0) {
        st1020 = (role == 1 || role == 3) ? 0 : 1;
        st1019 = role == 2 ? 0 : 1;
    }
    s->num_ftags = 2;
    s->ftags[0].status = st1020;
    s->ftags[0].ftag = 1020;
    s->ftags[1].status = st1019;
    s->ftags[1].ftag = 1019;
    if (marker()) {
        libkelm_debug_print(
            "Status of the node is %d, number of ftags being sent is %x and the ftag status "
            "are %x and %x\n",
            role, s->num_ftags, s->ftags[0].status, s->ftags[1].status);
    }
    *out = s;
    return 0;
}

}  // extern "C"
