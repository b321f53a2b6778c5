// Switch-ID lookup and database.
//
// kelm_get_swid_msg, 8 + 2 n bytes: system_id (0-5), num_swids (6-7,
// 16-bit), then n 16-bit switch IDs.
// kelm_swid_db_msg, 4 + 24 n bytes: num_swids (0-3, 32-bit), then n 24-byte
// entries: system_id (0-5), swid (6-7), 4 bytes carried as they are,
// state (12-15), 8 bytes carried as they are.  It is the payload of the
// database message, of the switch-ID / system-ID notification and of the
// switch-ID information reply, and the block handed over for each.
//
// The received length bounds every count before anything is allocated: a
// 32-bit num_swids announces up to 4 + 24 * 0xFFFFFFFF bytes, which does not
// fit a 32-bit size_t, so the sizes go through kelm::block_size.
#include <cstring>

#include "core/debug.h"
#include "core/frame.h"
#include "core/mem.h"

namespace {

// A reply whose only entry is in this state is refused.
constexpr uint32_t refused_state = 2;

// A kelm_get_swid_msg as received.
struct get_swid_view {
    const uint8_t *system_id;
    uint16_t num_swids;
    const uint8_t *swids;  // 2 * num_swids bytes
    size_t size;           // 8 + 2 * num_swids
};

bool read_get_swid(kelm::reader &r, get_swid_view *v) {
    v->system_id = r.take(KELM_SYSTEM_ID_LEN);
    v->num_swids = r.be16();
    if (!r.ok() || !kelm::block_size(KELM_GET_SWID_HEADER_LEN, v->num_swids,
                                     KELM_GET_SWID_ENTRY_LEN, &v->size)) {
        return false;
    }
    v->swids = r.take(v->size - KELM_GET_SWID_HEADER_LEN);
    return r.ok();
}

// A kelm_swid_db_msg as received.
struct swid_db_view {
    uint32_t num_swids;
    const uint8_t *entries;  // 24 * num_swids bytes
    size_t size;             // 4 + 24 * num_swids
};

// False when the payload holds fewer entries than its count announces, or
// when their size would not even fit a size_t.
bool read_swid_db(kelm::reader &r, swid_db_view *v) {
    v->num_swids = r.be32();
    if (!r.ok() ||
        !kelm::block_size(KELM_SWID_DB_HEADER_LEN, v->num_swids, KELM_SWID_DB_ENTRY_LEN, &v->size)) {
        return false;
    }
    v->entries = r.take(v->size - KELM_SWID_DB_HEADER_LEN);
    return r.ok();
}

// The block handed to the caller: the count and the entries, as received.
kelm::block copy_swid_db(const swid_db_view &v) {
    kelm::block b = kelm::alloc_block(v.size);
    if (b) {
        kelm::store_be32(b.get() + KELM_SWID_DB_NUM_SWIDS_OFF, v.num_swids);
        std::memcpy(b.get() + KELM_SWID_DB_HEADER_LEN, v.entries, v.size - KELM_SWID_DB_HEADER_LEN);
    }
    return b;
}

// A count that passed read_swid_db fits an int: its entries lie within a
// received length of at most 0xFFFFFFFF bytes.
void log_count(uint32_t num_swids) {
    KELM_DEBUG_LINE("Num Switch-ids sent %d\n", static_cast<int>(num_swids));
}

// One line per entry, the marker tested before each; the system ID's text is
// made only for a line that is written.
void log_entries(const uint8_t *entries, uint32_t num_swids) {
    for (uint32_t i = 0; i < num_swids; ++i) {
        const uint8_t *e = entries + static_cast<size_t>(i) * KELM_SWID_DB_ENTRY_LEN;
        kelm::debug_line_with([e, i] {
            kelm_system_id id;
            std::memcpy(id.id, e + KELM_SWID_DB_ENTRY_SYSTEM_ID_OFF, sizeof id.id);
            char text[KELM_SYSTEM_ID_TEXT_LEN];
            kelm_system_id_to_string(text, &id);
            const uint16_t swid = kelm::load_be16(e + KELM_SWID_DB_ENTRY_SWID_OFF);
            libkelm_debug_print("swids[%d] swid = %d system_id = %s\n", static_cast<int>(i),
                                static_cast<int>(swid), text);
        });
    }
}

}  // namespace

extern "C" KELM_API int32_t ulk_kelm_get_swid(kelm_endpoint ep, const uint8_t *payload,
                                              uint32_t send_opt) {
    return kelm::send_request(ep, KELM_OPC_GET_SWID, payload, KELM_GET_SWID_HEADER_LEN, send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_get_swid_database(kelm_endpoint ep, uint32_t send_opt) {
    const uint8_t msg[KELM_SWID_DB_HEADER_LEN] = {};  // num_swids 0, no entries
    return kelm::send_request(ep, KELM_OPC_GET_SWID_DATABASE, msg, sizeof msg, send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_parse_get_swid_msg(uint32_t, kelm_get_swid_msg **out,
                                                        const kelm_msg *msg) {
    kelm::reader r = kelm::open_payload(msg);
    get_swid_view v;
    if (!read_get_swid(r, &v)) return KELM_ERR_INVALID;
    kelm::block b = kelm::alloc_block(v.size);
    if (!b) return kelm::result_no_memory;
    std::memcpy(b.get() + KELM_GET_SWID_SYSTEM_ID_OFF, v.system_id, KELM_SYSTEM_ID_LEN);
    kelm::store_be16(b.get() + KELM_GET_SWID_NUM_SWIDS_OFF, v.num_swids);
    std::memcpy(b.get() + KELM_GET_SWID_HEADER_LEN, v.swids, v.size - KELM_GET_SWID_HEADER_LEN);
    *out = reinterpret_cast<kelm_get_swid_msg *>(b.release());
    return kelm::result_ok;
}

extern "C" KELM_API int32_t ulk_kelm_parse_swid_system_id_notification(uint32_t,
                                                                       kelm_swid_db_msg **out,
                                                                       const kelm_msg *msg) {
    kelm::reader r = kelm::open_payload(msg);
    swid_db_view v;
    if (!read_swid_db(r, &v)) return KELM_ERR_INVALID;
    if (v.num_swids == 0) return kelm::result_ok;  // nothing to hand over
    kelm::block b = copy_swid_db(v);
    if (!b) return kelm::result_no_memory;
    *out = reinterpret_cast<kelm_swid_db_msg *>(b.release());
    return kelm::result_ok;
}

// The tests come in this order: no entries; a single entry in the refused
// state; entry 0 about another switch ID.  A reply shorter than its count
// announces is refused before any of its entries is looked at.
extern "C" KELM_API int32_t ulk_kelm_parse_resp_swid_info(uint32_t, uint16_t swid,
                                                          kelm_swid_db_msg **out,
                                                          const kelm_msg *msg) {
    kelm::reader r = kelm::open_payload(msg);
    swid_db_view v;
    if (!read_swid_db(r, &v)) return KELM_ERR_INVALID;
    if (v.num_swids == 0) return KELM_ERR_NO_ENTRIES;
    const uint8_t *first = v.entries;
    if (v.num_swids == 1 &&
        kelm::load_be32(first + KELM_SWID_DB_ENTRY_STATE_OFF) == refused_state) {
        return KELM_ERR_ENTRY_STATE;
    }
    if (kelm::load_be16(first + KELM_SWID_DB_ENTRY_SWID_OFF) != swid) return KELM_ERR_INVALID;
    kelm::block b = copy_swid_db(v);
    if (!b) return kelm::result_no_memory;
    *out = reinterpret_cast<kelm_swid_db_msg *>(b.release());
    log_count(v.num_swids);
    return kelm::result_ok;
}

extern "C" KELM_API int32_t ulk_kelm_parse_get_swid_database_req(uint32_t,
                                                                 kelm_swid_db_msg **out,
                                                                 const kelm_msg *msg) {
    kelm::reader r = kelm::open_payload(msg);
    swid_db_view v;
    if (!read_swid_db(r, &v)) return KELM_ERR_INVALID;
    if (v.num_swids == 0) return kelm::result_ok;  // nothing to hand over, nothing logged
    kelm::block b = copy_swid_db(v);
    if (!b) return kelm::result_no_memory;
    *out = reinterpret_cast<kelm_swid_db_msg *>(b.release());
    log_count(v.num_swids);
    log_entries(v.entries, v.num_swids);
    return kelm::result_ok;
}
