// Local switch-ID queries.
//
// kelm_local_swid_msg: 0-5 system_id, 6-7 swid.  A request is these 8 bytes;
// a reply to the IS-IS caller also carries swid_flag in bit 0x01 of byte 11.
// kelm_isis_local_swid, the caller's 14-byte block: swid_flag as bit 0x08 of
// byte 0, the switch ID big-endian in bytes 4-5, every other byte 0.
#include <cstring>

#include "core/frame.h"

namespace {

// Bytes 8-10 of a reply lie between the switch ID and the flag byte.
constexpr size_t flag_gap_len = KELM_LOCAL_SWID_FLAGS_OFF - KELM_LOCAL_SWID_LEN;
// The get-my-local-swid-only request names no system ID: six zero bytes.
constexpr kelm_system_id no_system_id = {};

[[gnu::always_inline]] inline int32_t send_local_swid(kelm_endpoint ep, uint32_t opcode,
                                                      const kelm_system_id *system_id,
                                                      uint32_t send_opt) {
    uint8_t msg[KELM_LOCAL_SWID_LEN];
    kelm::writer w(msg, sizeof msg);
    w.bytes(system_id->id, KELM_SYSTEM_ID_LEN);
    w.be16(0);  // swid
    return kelm::reduce_send_result(kelm::send_built(ep, opcode, w, send_opt));
}

// Reads the switch ID, bytes 6-7; nothing further.  False for a refused
// message (short, or no payload), with *swid 0: the reader gives 0 for a
// field that is not all there.
[[gnu::always_inline]] inline bool read_swid(const kelm_msg *msg, uint16_t *swid) {
    kelm::reader r = kelm::open_payload(msg);
    r.skip(KELM_LOCAL_SWID_SWID_OFF);
    *swid = r.be16();
    return r.ok();
}

}  // namespace

extern "C" KELM_API int32_t ulk_kelm_get_my_local_swid_msg(kelm_endpoint ep,
                                                           const kelm_system_id *system_id,
                                                           const void *, uint32_t send_opt) {
    return send_local_swid(ep, KELM_OPC_GET_MY_LOCAL_SWID, system_id, send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_isis_get_my_local_swid_msg(kelm_endpoint ep,
                                                                const kelm_system_id *system_id,
                                                                uint32_t, uint32_t,
                                                                uint32_t send_opt) {
    const kelm_system_id copy = *system_id;
    return ulk_kelm_get_my_local_swid_msg(ep, &copy, nullptr, send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_get_my_local_swid_only_msg(kelm_endpoint ep,
                                                                uint32_t send_opt) {
    return send_local_swid(ep, KELM_OPC_GET_MY_LOCAL_SWID_ONLY, &no_system_id, send_opt);
}

// A refused reply is this family's failure to the two reply parsers' callers,
// who test the result -1 or the switch ID 0: both, as for a reply of
// switch ID 0 to the get-my-local-swid-only request.
extern "C" KELM_API int32_t ulk_kelm_parse_get_my_local_swid_msg(uint32_t, const void *,
                                                                 uint16_t *swid,
                                                                 const kelm_msg *msg) {
    uint16_t value = 0;
    const bool read = read_swid(msg, &value);
    *swid = value;
    return read ? kelm::result_ok : kelm::result_failed;
}

extern "C" KELM_API int32_t ulk_kelm_parse_get_my_local_swid_only_msg(uint32_t, uint16_t *swid,
                                                                      const kelm_msg *msg) {
    uint16_t value = 0;
    const bool read = read_swid(msg, &value);
    *swid = value;
    return read && value != 0 ? kelm::result_ok : kelm::result_failed;
}

// The block is cleared first, before the message is asked for anything, on
// every call: a refused reply leaves it all zeros, switch ID 0, with -1.
extern "C" KELM_API int32_t ulk_kelm_parse_isis_get_my_local_swid_msg(uint32_t, const void *,
                                                                      kelm_isis_local_swid *out,
                                                                      const kelm_msg *msg) {
    std::memset(out->bytes, 0, sizeof out->bytes);
    kelm::reader r = kelm::open_payload(msg);
    r.skip(KELM_LOCAL_SWID_SWID_OFF);
    const uint16_t swid = r.be16();
    r.skip(flag_gap_len);
    const uint8_t flags = r.u8();
    if (!r.ok()) return kelm::result_failed;

    if ((flags & KELM_LOCAL_SWID_FLAG) != 0) {
        out->bytes[KELM_ISIS_LOCAL_SWID_FLAGS_OFF] = KELM_ISIS_LOCAL_SWID_FLAG;
    }
    kelm::store_be16(out->bytes + KELM_ISIS_LOCAL_SWID_SWID_OFF, swid);
    return kelm::result_ok;
}

extern "C" KELM_API int32_t ulk_kelm_parse_swid_notification(uint32_t, uint16_t *swid,
                                                             const kelm_msg *msg) {
    uint16_t value = 0;
    if (!read_swid(msg, &value)) return KELM_ERR_INVALID;
    *swid = value;
    return kelm::result_ok;
}
