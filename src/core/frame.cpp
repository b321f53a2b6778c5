// Request frame, the start of every parse, and the entry points that do no work.
#include "frame.h"

#include "ulk.h"

namespace kelm {

int send_request(kelm_endpoint ep, uint32_t opcode, const void *payload, uint32_t len,
                 uint32_t send_opt) {
    const uint8_t server_addr[KELM_SERVER_ADDR_LEN] = KELM_SERVER_ADDR;
    return ulk_send(ep, server_addr, opcode, payload, len, send_opt, 0, 0);
}

reader open_payload(const kelm_msg *msg) {
    (void)ulk_opc_get(msg);
    const uint8_t *payload = ulk_payload_get(msg);
    return reader(payload, ulk_payload_len_get(msg));
}

}  // namespace kelm

extern "C" KELM_API int32_t ulk_kelm_database_update_send(void) { return kelm::result_ok; }

extern "C" KELM_API int32_t ulk_kelm_port_bringup_request(uint32_t, uint32_t, uint8_t *done) {
    *done = 1;
    return kelm::result_ok;
}
