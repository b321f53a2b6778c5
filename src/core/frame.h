// The request and parse frame that every message family shares.
#ifndef KELM_CORE_FRAME_H
#define KELM_CORE_FRAME_H

#include <cstddef>
#include <cstdint>

#include "kelmapi.h"
#include "ulk.h"
#include "wire.h"

namespace kelm {

// Results that have no name in the public header.
constexpr int32_t result_ok = 0;
constexpr int32_t result_no_memory = 1;
constexpr int32_t result_failed = -1;

// Sends payload[0..len) to the kelm server with opcode: one ulk_send call
// with a copy of the server address held for its duration, send_opt
// unchanged and the two trailing words 0.  Returns ulk_send's result.
// Folded into every caller, like open_payload and the reader and writer
// (wire.h): a request or parse then costs its messaging calls and nothing
// more, on the target's -Os build too.
[[gnu::always_inline]] inline int send_request(kelm_endpoint ep, uint32_t opcode,
                                               const void *payload, uint32_t len,
                                               uint32_t send_opt) {
    const uint8_t server_addr[KELM_SERVER_ADDR_LEN] = KELM_SERVER_ADDR;
    return ulk_send(ep, server_addr, opcode, payload, len, send_opt, 0, 0);
}

// Sends the payload that w has built, once it is whole (w.done()); one that
// is not, a field refused or bytes left unwritten, is not sent, and the
// result is result_failed, as for a failed send.
[[gnu::always_inline]] inline int send_built(kelm_endpoint ep, uint32_t opcode, const writer &w,
                                             uint32_t send_opt) {
    if (!w.done()) return result_failed;
    return send_request(ep, opcode, w.data(), static_cast<uint32_t>(w.size()), send_opt);
}

// ulk_send's result reduced to -1 (negative) or 0.
[[gnu::always_inline]] inline int32_t reduce_send_result(int r) {
    return r < 0 ? result_failed : result_ok;
}

// The received length, where the messaging library offers it: the call is
// referenced weakly, so the library loads and runs beside a messaging
// library of the three operations alone, and its address is null there.
extern "C" [[gnu::weak]] uint32_t ulk_payload_len_get(const kelm_msg *msg);

// The start of every parse: asks the message for its opcode (not used) and
// returns a reader over the payload.  Where ulk_payload_len_get exists the
// reader ends at the received length, so a payload shorter than the
// parser's layout and counts is refused; where it does not, the reader has
// no end of its own and the parser reads what its layout and counts state.
// A null payload gives a failed reader either way, so the parser refuses
// the message with KELM_ERR_INVALID before it writes or allocates anything.
[[gnu::always_inline]] inline reader open_payload(const kelm_msg *msg) {
    (void)ulk_opc_get(msg);
    const uint8_t *payload = ulk_payload_get(msg);
    size_t len = ulk_payload_len_get != nullptr ? ulk_payload_len_get(msg) : SIZE_MAX;
    // The empty asm hides where len came from, so that the compiler keeps one
    // copy of the parser for both kinds of messaging library instead of a
    // second one for a known SIZE_MAX (on the target's -Os build 460 bytes
    // of .text, and up to 8 instructions a parse).
    asm("" : "+r"(len));
    return reader(payload, len);
}

}  // namespace kelm

#endif  // KELM_CORE_FRAME_H
