// Capability and emulated-switch notifications.
//
// The feature-capability notification starts with the bytes of
// kelm_feature_cap, copied as they are.
// kelm_es_remote_swid_msg: value32, value16 and num_entries, then the
// entries; the payload of the emulated-switch remote switch-ID notification
// and the block handed over.
#include <cstring>

#include "core/frame.h"
#include "core/mem.h"

extern "C" KELM_API int32_t ulk_kelm_parse_feature_cap_notification(uint32_t, kelm_feature_cap *out,
                                                                    const kelm_msg *msg) {
    kelm::reader r = kelm::open_payload(msg);  // asked for even when out is null
    if (out == nullptr) return KELM_ERR_INVALID;
    const uint8_t *cap = r.take(sizeof out->bytes);
    if (cap == nullptr) return KELM_ERR_INVALID;
    std::memcpy(out->bytes, cap, sizeof out->bytes);
    return kelm::result_ok;
}

extern "C" KELM_API int32_t ulk_kelm_parse_es_remote_swid_notification(
    uint32_t, kelm_es_remote_swid_msg **out, const kelm_msg *msg) {
    kelm::reader r = kelm::open_payload(msg);
    // An empty notification needs its 8 header bytes: the count ends them.
    const kelm::reader::counted es = r.take_counted<uint16_t>(
        KELM_ES_REMOTE_HEADER_LEN, KELM_ES_REMOTE_NUM_ENTRIES_OFF, KELM_ES_REMOTE_ENTRY_LEN);
    if (!r.ok()) return KELM_ERR_INVALID;
    if (es.count == 0) return kelm::result_ok;  // nothing to hand over
    if (!kelm::hand_over_copy(es.bytes, es.size, out)) return kelm::result_no_memory;
    return kelm::result_ok;
}
