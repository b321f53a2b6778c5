// Local switch-ID queries.
//
// kelm_local_swid_msg: 0-5 system_id, 6-7 swid.  A request is these 8 bytes;
// a reply to the IS-IS caller also carries swid_flag in bit 0x01 of byte 11.
// kelm_isis_local_swid, the caller's 14-byte block: swid_flag as bit 0x08 of
// byte 0, the switch ID big-endian in bytes 4-5, every other byte 0.
#include <cstring>

#include "core/frame.h"
#include "core/layouts.h"

namespace {

// The get-my-local-swid-only request names no system ID: six zero bytes.
constexpr kelm_system_id no_system_id = {};

[[gnu::always_inline]] inline int32_t send_local_swid(kelm_endpoint ep, uint32_t opcode,
                                                      const kelm_system_id *system_id,
                                                      uint32_t send_opt) {
    uint8_t msg[KELM_LOCAL_SWID_LEN];
    kelm::writer w(msg, sizeof msg);
    kelm::layout::write_local_swid(w, {.system_id = system_id->id});  // swid 0
    return kelm::reduce_send_result(kelm::send_built(ep, opcode, w, send_opt));
}

// Reads the bytes of a request, the switch ID among them; nothing further.
// False, *swid left as it was, for a refused message (short, or no
// payload).
[[gnu::always_inline]] inline bool read_swid(const kelm_msg *msg, uint16_t *swid) {
    kelm::reader r = kelm::open_payload(msg);
    const kelm::layout::local_swid v = kelm::layout::read_local_swid(r);
    if (!r.ok()) return false;
    *swid = v.swid;
    return true;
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
    const kelm::layout::local_swid v = kelm::layout::read_local_swid_reply(r);
    if (!r.ok()) return kelm::result_failed;

    // Stored either way (the block is cleared): no branch on the flag.
    out->bytes[KELM_ISIS_LOCAL_SWID_FLAGS_OFF] =
        (v.flags & KELM_LOCAL_SWID_FLAG) != 0 ? KELM_ISIS_LOCAL_SWID_FLAG : 0;
    kelm::store_be16(out->bytes + KELM_ISIS_LOCAL_SWID_SWID_OFF, v.swid);
    return kelm::result_ok;
}

extern "C" KELM_API int32_t ulk_kelm_parse_swid_notification(uint32_t, uint16_t *swid,
                                                             const kelm_msg *msg) {
    uint16_t value = 0;
    if (!read_swid(msg, &value)) return KELM_ERR_INVALID;
    *swid = value;
    return kelm::result_ok;
}
