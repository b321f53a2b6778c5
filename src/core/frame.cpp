// The entry points that do no work; the request frame and the start of every
// parse are inline in frame.h.
#include "frame.h"

extern "C" KELM_API int32_t ulk_kelm_database_update_send(void) { return kelm::result_ok; }

extern "C" KELM_API int32_t ulk_kelm_port_bringup_request(uint32_t, uint32_t, uint8_t *done) {
    *done = 1;
    return kelm::result_ok;
}
