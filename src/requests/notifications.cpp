// Capability and emulated-switch notifications.
//
// The feature-capability notification starts with the 8 bytes of
// kelm_feature_cap, copied as they are.
// kelm_es_remote_swid_msg, 8 + 6 n bytes: value32 (0-3), value16 (4-5),
// num_entries (6-7), then n 6-byte entries; the payload of the
// emulated-switch remote switch-ID notification and the block handed over.
#include <cstring>

#include "core/frame.h"
#include "core/mem.h"

namespace {

// A kelm_es_remote_swid_msg as received.
struct es_remote_view {
    uint32_t value32;
    uint16_t value16;
    uint16_t num_entries;
    const uint8_t *entries;  // 6 * num_entries bytes
    size_t size;             // 8 + 6 * num_entries
};

bool read_es_remote(kelm::reader &r, es_remote_view *v) {
    v->value32 = r.be32();
    v->value16 = r.be16();
    v->num_entries = r.be16();
    if (!r.ok() || !kelm::block_size(KELM_ES_REMOTE_HEADER_LEN, v->num_entries,
                                     KELM_ES_REMOTE_ENTRY_LEN, &v->size)) {
        return false;
    }
    v->entries = r.take(v->size - KELM_ES_REMOTE_HEADER_LEN);
    return r.ok();
}

}  // namespace

extern "C" KELM_API int32_t ulk_kelm_parse_feature_cap_notification(uint32_t,
                                                                    kelm_feature_cap *out,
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
    es_remote_view v;
    if (!read_es_remote(r, &v)) return KELM_ERR_INVALID;
    if (v.num_entries == 0) return kelm::result_ok;  // nothing to hand over
    kelm::block b = kelm::alloc_block(v.size);
    if (!b) return kelm::result_no_memory;
    kelm::store_be32(b.get() + KELM_ES_REMOTE_VALUE32_OFF, v.value32);
    kelm::store_be16(b.get() + KELM_ES_REMOTE_VALUE16_OFF, v.value16);
    kelm::store_be16(b.get() + KELM_ES_REMOTE_NUM_ENTRIES_OFF, v.num_entries);
    std::memcpy(b.get() + KELM_ES_REMOTE_HEADER_LEN, v.entries, v.size - KELM_ES_REMOTE_HEADER_LEN);
    *out = reinterpret_cast<kelm_es_remote_swid_msg *>(b.release());
    return kelm::result_ok;
}
