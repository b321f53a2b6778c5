// Status of the two reserved forwarding tags, answered locally from the
// switch's role as the multi-chassis manager reports it; nothing is sent.
#include <algorithm>
#include <iterator>

#include "core/debug.h"
#include "core/frame.h"
#include "core/mem.h"
#include "ovani.h"

namespace {

constexpr uint32_t rsvd_ftag_count = 2;
constexpr uint16_t rsvd_ftag_1020 = 1020;  // entry 0
constexpr uint16_t rsvd_ftag_1019 = 1019;  // entry 1

struct rsvd_statuses {
    uint32_t ftag_1020;
    uint32_t ftag_1019;
};

// The statuses by the switch's role; any role not listed turns both on.
struct role_row {
    int32_t role;
    rsvd_statuses statuses;
};
constexpr role_row role_table[] = {
    {0, {0, 0}}, {1, {0, 1}}, {2, {1, 0}}, {3, {0, 1}}, {4, {1, 1}},
};
constexpr rsvd_statuses other_role = {1, 1};
// No role known: both off, as for the role 0.
constexpr rsvd_statuses no_role = {0, 0};

rsvd_statuses statuses_for(bool role_known, int32_t role) {
    if (!role_known) return no_role;
    const role_row *row = std::find_if(std::begin(role_table), std::end(role_table),
                                       [role](const role_row &r) { return r.role == role; });
    return row != std::end(role_table) ? row->statuses : other_role;
}

}  // namespace

extern "C" KELM_API int32_t kelm_query_kesto_rsvd_ftag_status(kelm_rsvd_ftag_status **out) {
    *out = nullptr;
    int32_t role = 0;
    const bool role_known = ovani_api_get_local_perm_role(&role) == 0;

    // A host-order structure, not a wire layout; cleared so that its
    // padding bytes are set too.
    kelm::block blk = kelm::alloc_cleared_block(sizeof(kelm_rsvd_ftag_status));
    if (!blk) {
        KELM_DEBUG_LINE("Failed to allocate memory for response \n");
        return kelm::result_no_memory;
    }
    auto *status = reinterpret_cast<kelm_rsvd_ftag_status *>(blk.get());
    const rsvd_statuses s = statuses_for(role_known, role);
    status->num_ftags = rsvd_ftag_count;
    status->ftags[0].status = s.ftag_1020;
    status->ftags[0].ftag = rsvd_ftag_1020;
    status->ftags[1].status = s.ftag_1019;
    status->ftags[1].ftag = rsvd_ftag_1019;

    KELM_DEBUG_LINE(
        "Status of the node is %d, number of ftags being sent is %x and the ftag status are %x "
        "and %x\n",
        role, status->num_ftags, status->ftags[0].status, status->ftags[1].status);
    *out = reinterpret_cast<kelm_rsvd_ftag_status *>(blk.release());
    return kelm::result_ok;
}
