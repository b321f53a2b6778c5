// The checked baselines of bench/baseline.h: each parser of the library
// written out by hand with the library's length check and nothing more.
// Like the plain baselines they take the opcode and the payload with the two
// messaging calls and copy blocks from malloc; beside them each asks for the
// received length, refuses a null payload or one shorter than its layout
// and counts need (KELM_ERR_INVALID), and only then reads, allocates or
// stores.  They are written independently of the library's reader, so that
// they check it: the benchmarks compare what the two do and count what the
// reader, the helpers and the one failure exit cost beyond the check itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "baseline.h"
#include "baseline_lines.h"
#include "ulk.h"

// The received length is optional on the platform, and referenced weakly:
// without it a payload is read as far as its layout and counts state.
extern "C" [[gnu::weak]] uint32_t ulk_payload_len_get(const kelm_msg *msg);

namespace {

using namespace baseline;

// The two calls every parse makes, and the received length where the
// platform offers it (else no bound, SIZE_MAX); null when the message has
// no payload.
BASE_INLINE const uint8_t *payload_of(const kelm_msg *msg, size_t *len) {
    (void)ulk_opc_get(msg);
    const uint8_t *p = ulk_payload_get(msg);
    *len = ulk_payload_len_get != nullptr ? ulk_payload_len_get(msg) : SIZE_MAX;
    return p;
}

// A copy of n bytes at p in a new block, in *out; false when malloc fails.
template <class T>
BASE_INLINE bool copy_out(const uint8_t *p, size_t n, T **out) {
    void *b = std::malloc(n);
    if (b == nullptr) return false;
    if (n != 0) std::memcpy(b, p, n);
    *out = static_cast<T *>(b);
    return true;
}

// Bytes 0-9 of kelm_ftag_msg: context, ftag, status.
BASE_INLINE bool ftag_reply(const kelm_msg *msg, uint32_t *context, uint32_t *ftag,
                            uint16_t *status) {
    size_t len;
    const uint8_t *p = payload_of(msg, &len);
    if (p == nullptr || len < 10) return false;
    *context = be32(p);
    *ftag = be32(p + 4);
    *status = be16(p + 8);
    return true;
}

// 17 header bytes, then 6 a counted entry.
BASE_INLINE int32_t swid_list(const kelm_system_id *system_id, uint32_t request_id,
                              const kelm_msg *msg, uint16_t *num_entries, uint8_t **entries) {
    size_t len;
    const uint8_t *p = payload_of(msg, &len);
    if (p == nullptr || len < 17) return KELM_ERR_INVALID;
    const uint16_t n = be16(p + 15);
    const size_t size = 6 * static_cast<size_t>(n);
    if (size > len - 17) return KELM_ERR_INVALID;
    if (std::memcmp(p, system_id->id, 6) != 0 || be32(p + 6) != request_id) {
        return KELM_ERR_INVALID;
    }
    if (!copy_out(p + 17, size, entries)) return 1;
    *num_entries = n;
    return 0;
}

// Bytes 6-7 of kelm_local_swid_msg.
BASE_INLINE bool local_swid(const kelm_msg *msg, uint16_t *swid) {
    size_t len;
    const uint8_t *p = payload_of(msg, &len);
    if (p == nullptr || len < 8) return false;
    *swid = be16(p + 6);
    return true;
}

// kelm_swid_db_msg: the 32-bit count, then 24 bytes an entry; its whole
// size in *size (4 when the count is 0).  The count is checked against what
// was received before it is multiplied, so nothing wraps.
BASE_INLINE const uint8_t *swid_db(const kelm_msg *msg, uint32_t *n, size_t *size) {
    size_t len;
    const uint8_t *p = payload_of(msg, &len);
    if (p == nullptr || len < 4) return nullptr;
    *n = be32(p);
    if (*n > (len - 4) / 24) return nullptr;
    *size = 4 + 24 * static_cast<size_t>(*n);
    return p;
}

// kelm_client_remote_msg: the 16-bit count, then 10 header bytes in all and
// 32 bytes an entry; the header past the count only when there are entries.
BASE_INLINE const uint8_t *client_remote(const kelm_msg *msg, uint16_t *n, size_t *size) {
    size_t len;
    const uint8_t *p = payload_of(msg, &len);
    if (p == nullptr || len < 2) return nullptr;
    *n = be16(p);
    *size = 10 + 32 * static_cast<size_t>(*n);
    if (*n != 0 && *size > len) return nullptr;
    return p;
}

}  // namespace

extern "C" {

int32_t checked_parse_allocate_ftag_response(uint32_t, uint32_t *context, uint16_t *ftag,
                                             uint16_t *status, const kelm_msg *msg) {
    uint32_t c, f;
    uint16_t s;
    if (!ftag_reply(msg, &c, &f, &s)) return KELM_ERR_INVALID;
    *context = c;
    *ftag = static_cast<uint16_t>(f);
    *status = s;
    return 0;
}

int32_t checked_parse_delete_ftag_response(uint32_t, uint32_t *context, uint32_t *ftag,
                                           uint16_t *status, const kelm_msg *msg) {
    uint32_t c, f;
    uint16_t s;
    if (!ftag_reply(msg, &c, &f, &s)) return KELM_ERR_INVALID;
    *context = c;
    *ftag = f;
    *status = s;
    return s == 0 ? 0 : -1;
}

int32_t checked_parse_allocate_swid_response(uint32_t, const kelm_system_id *system_id,
                                             uint32_t request_id, const kelm_msg *msg,
                                             uint16_t *num_entries, uint8_t **entries) {
    return swid_list(system_id, request_id, msg, num_entries, entries);
}

int32_t checked_parse_delete_swid_response(uint32_t, const kelm_system_id *system_id,
                                           uint32_t request_id, const kelm_msg *msg,
                                           uint16_t *num_entries, uint8_t **entries) {
    return swid_list(system_id, request_id, msg, num_entries, entries);
}

int32_t checked_parse_get_my_local_swid_msg(uint32_t, const void *, uint16_t *swid,
                                            const kelm_msg *msg) {
    uint16_t v;
    if (!local_swid(msg, &v)) return KELM_ERR_INVALID;
    *swid = v;
    return 0;
}

int32_t checked_parse_get_my_local_swid_only_msg(uint32_t, uint16_t *swid, const kelm_msg *msg) {
    uint16_t v;
    if (!local_swid(msg, &v)) return KELM_ERR_INVALID;
    *swid = v;
    return v == 0 ? -1 : 0;
}

int32_t checked_parse_isis_get_my_local_swid_msg(uint32_t, const void *, kelm_isis_local_swid *out,
                                                 const kelm_msg *msg) {
    std::memset(out->bytes, 0, sizeof out->bytes);
    size_t len;
    const uint8_t *p = payload_of(msg, &len);
    if (p == nullptr || len < 12) return KELM_ERR_INVALID;
    out->bytes[4] = p[6];
    out->bytes[5] = p[7];
    if (p[11] & 0x01) out->bytes[0] = 0x08;
    return 0;
}

int32_t checked_parse_swid_notification(uint32_t, uint16_t *swid, const kelm_msg *msg) {
    uint16_t v;
    if (!local_swid(msg, &v)) return KELM_ERR_INVALID;
    *swid = v;
    return 0;
}

int32_t checked_parse_get_swid_msg(uint32_t, kelm_get_swid_msg **out, const kelm_msg *msg) {
    size_t len;
    const uint8_t *p = payload_of(msg, &len);
    if (p == nullptr || len < 8) return KELM_ERR_INVALID;
    const size_t size = 8 + 2 * static_cast<size_t>(be16(p + 6));
    if (size > len) return KELM_ERR_INVALID;
    return copy_out(p, size, out) ? 0 : 1;
}

int32_t checked_parse_swid_system_id_notification(uint32_t, kelm_swid_db_msg **out,
                                                  const kelm_msg *msg) {
    uint32_t n;
    size_t size;
    const uint8_t *p = swid_db(msg, &n, &size);
    if (p == nullptr) return KELM_ERR_INVALID;
    if (n == 0) return 0;
    return copy_out(p, size, out) ? 0 : 1;
}

// Entry 0's state and switch ID, where the layout puts them (the defines
// of kelmapi.h: a field moved in the registry moves here too).
constexpr size_t entry0_state = KELM_SWID_DB_HEADER_LEN + KELM_SWID_DB_ENTRY_STATE_OFF;
constexpr size_t entry0_swid = KELM_SWID_DB_HEADER_LEN + KELM_SWID_DB_ENTRY_SWID_OFF;

int32_t checked_parse_resp_swid_info(uint32_t, uint16_t swid, kelm_swid_db_msg **out,
                                     const kelm_msg *msg) {
    uint32_t n;
    size_t size;
    const uint8_t *p = swid_db(msg, &n, &size);
    if (p == nullptr) return KELM_ERR_INVALID;
    if (n == 0) return KELM_ERR_NO_ENTRIES;
    if (n == 1 && be32(p + entry0_state) == 2) return KELM_ERR_ENTRY_STATE;
    if (be16(p + entry0_swid) != swid) return KELM_ERR_INVALID;
    if (!copy_out(p, size, out)) return 1;
    swid_db_count_line(n);
    return 0;
}

int32_t checked_parse_get_swid_database_req(uint32_t, kelm_swid_db_msg **out, const kelm_msg *msg) {
    uint32_t n;
    size_t size;
    const uint8_t *p = swid_db(msg, &n, &size);
    if (p == nullptr) return KELM_ERR_INVALID;
    if (n == 0) return 0;
    if (!copy_out(p, size, out)) return 1;
    swid_db_count_line(n);
    swid_db_entry_lines(p, n);
    return 0;
}

int32_t checked_parse_resp_client_remote_info(uint32_t, uint32_t client_type, const kelm_msg *msg,
                                              kelm_client_remote_msg **out) {
    uint16_t n;
    size_t size;
    const uint8_t *p = client_remote(msg, &n, &size);
    if (p == nullptr || n == 0 || be32(p + 2) != client_type) return KELM_ERR_INVALID;
    kelm_client_remote_msg *b;
    if (!copy_out(p, size, &b)) return 1;
    client_remote_entry_line(p);
    *out = b;
    client_remote_count_line(p, n);
    return 0;
}

int32_t checked_parse_client_remote_swid_notification(uint32_t, kelm_client_remote_msg **out,
                                                      const kelm_msg *msg) {
    uint16_t n;
    size_t size;
    const uint8_t *p = client_remote(msg, &n, &size);
    if (p == nullptr) return KELM_ERR_INVALID;
    if (n == 0) return 0;
    return copy_out(p, size, out) ? 0 : 1;
}

int32_t checked_parse_feature_cap_notification(uint32_t, kelm_feature_cap *out,
                                               const kelm_msg *msg) {
    size_t len;
    const uint8_t *p = payload_of(msg, &len);
    if (out == nullptr || p == nullptr || len < 8) return KELM_ERR_INVALID;
    std::memcpy(out->bytes, p, 8);
    return 0;
}

int32_t checked_parse_es_remote_swid_notification(uint32_t, kelm_es_remote_swid_msg **out,
                                                  const kelm_msg *msg) {
    size_t len;
    const uint8_t *p = payload_of(msg, &len);
    if (p == nullptr || len < 8) return KELM_ERR_INVALID;
    const uint16_t n = be16(p + 6);
    if (n == 0) return 0;
    const size_t size = 8 + 6 * static_cast<size_t>(n);
    if (size > len) return KELM_ERR_INVALID;
    return copy_out(p, size, out) ? 0 : 1;
}

}  // extern "C"
