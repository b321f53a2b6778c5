// The server stand-in's faults, armed by a test.

#include "kelm_server_state.h"
#include "stub/stub_api.h"

using namespace kelm_stub;

// ---- Faults ----------------------------------------------------------------------

namespace {

// Shared body of fail_next and fail_every, which differ only in the every flag stored with the
// fault.
int arm(kelm_stub_server *s, uint32_t opcode, int fault, uint32_t value, bool every) {
    // The fault must lie strictly between the two constants: both ends are refused with -1, before
    // the lock is taken and with nothing armed.
    if (fault <= KELM_STUB_FAULT_NONE || fault >= KELM_STUB_FAULT_MALFORMED_REQUEST) return -1;
    std::lock_guard<std::mutex> g(s->lock);
    // Appending keeps earlier faults, so arming one opcode twice leaves two entries, in arming
    // order.
    s->faults.push_back(armed_fault{opcode, fault, value, every});
    return 0;
}

}  // namespace

STUB_API int kelm_stub_server_fail_next(kelm_stub_server *s, uint32_t opcode, int fault,
                                        uint32_t value) {
    return arm(s, opcode, fault, value, false);
}

STUB_API int kelm_stub_server_fail_every(kelm_stub_server *s, uint32_t opcode, int fault,
                                         uint32_t value) {
    return arm(s, opcode, fault, value, true);
}

STUB_API void kelm_stub_server_clear_faults(kelm_stub_server *s) {
    std::lock_guard<std::mutex> g(s->lock);
    s->faults.clear();
}

STUB_API size_t kelm_stub_server_release_late(kelm_stub_server *s) {
    std::lock_guard<std::mutex> g(s->lock);
    // Taken before the clear below: n is the number of replies held, whatever result deliver gives
    // for each.
    const size_t n = s->late.size();
    for (const held_reply &h : s->late) (void)deliver(h.ep, h.opcode, h.payload);
    s->late.clear();
    return n;
}
