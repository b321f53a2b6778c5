// Forwarding-tag allocation and release.
//
// kelm_ftag_msg, 11 bytes, the payload of both requests and both replies:
//   0-3 context, 4-7 ftag, 8-9 status, 10 reserved.
#include "core/frame.h"
#include "core/layouts.h"

namespace {

// One copy for both requests: the call costs them a few instructions of
// their dozens.
[[gnu::noinline]] int32_t send_ftag(kelm_endpoint ep, uint32_t opcode, uint32_t context,
                                    uint32_t ftag, uint16_t status, uint32_t send_opt) {
    uint8_t msg[KELM_FTAG_LEN];
    kelm::writer w(msg, sizeof msg);
    kelm::layout::write_ftag(w, {.context = context, .ftag = ftag, .status = status});
    return kelm::reduce_send_result(kelm::send_built(ep, opcode, w, send_opt));
}

// Holds the tag at its full wire width, so each parser chooses its own: a tag of 0x00010005 comes
// out as 5 from the allocate parser and unchanged from the delete parser.
struct ftag_reply {
    uint32_t context;
    uint32_t ftag;
    uint16_t status;
};

// Reads bytes 0-9, tested against the received length at once; the
// reserved byte is not read.
[[gnu::always_inline]] inline bool read_ftag_reply(const kelm_msg *msg, ftag_reply *out) {
    kelm::reader r = kelm::open_payload(msg);
    const kelm::layout::ftag v = kelm::layout::read_ftag(r);
    if (!r.ok()) return false;
    out->context = v.context;
    out->ftag = v.ftag;
    out->status = v.status;
    return true;
}

// A reply refused (short, or no payload) is a failure to these callers, who
// read the status or the result -1: context and tag 0, the refusal status.
template <class Ftag>
[[gnu::always_inline]] inline int32_t refuse_ftag_reply(uint32_t *context, Ftag *ftag,
                                                        uint16_t *status) {
    *context = 0;
    *ftag = 0;
    *status = KELM_FTAG_STATUS_REFUSED;
    return kelm::result_failed;
}

}  // namespace

extern "C" KELM_API int32_t ulk_kelm_allocate_ftag(kelm_endpoint ep, uint32_t context,
                                                   uint32_t ftag, uint32_t send_opt) {
    // An allocation has no status to report, so the field goes out as 0.
    return send_ftag(ep, KELM_OPC_ALLOCATE_FTAG, context, ftag, 0, send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_delete_ftag(kelm_endpoint ep, uint32_t context, uint32_t ftag,
                                                 uint16_t status, uint32_t send_opt) {
    return send_ftag(ep, KELM_OPC_DELETE_FTAG, context, ftag, status, send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_parse_allocate_ftag_response(uint32_t, uint32_t *context,
                                                                  uint16_t *ftag, uint16_t *status,
                                                                  const kelm_msg *msg) {
    ftag_reply reply;
    if (!read_ftag_reply(msg, &reply)) return refuse_ftag_reply(context, ftag, status);
    *context = reply.context;
    *ftag = static_cast<uint16_t>(reply.ftag);  // the low 16 bits: bytes 6-7
    *status = reply.status;
    return kelm::result_ok;
}

extern "C" KELM_API int32_t ulk_kelm_parse_delete_ftag_response(uint32_t, uint32_t *context,
                                                                uint32_t *ftag, uint16_t *status,
                                                                const kelm_msg *msg) {
    ftag_reply reply;
    if (!read_ftag_reply(msg, &reply)) return refuse_ftag_reply(context, ftag, status);
    *context = reply.context;
    *ftag = reply.ftag;
    *status = reply.status;
    return reply.status == 0 ? kelm::result_ok : kelm::result_failed;
}
