// Switch-ID lookup and database.
//
// kelm_get_swid_msg: system_id and a 16-bit num_swids, then the 16-bit
// switch IDs.  kelm_swid_db_msg: a 32-bit num_swids, then the entries, of
// which system_id, swid and state are read and the other bytes carried as
// they are.  It is the payload of the database message, of the switch-ID /
// system-ID notification and of the switch-ID information reply, and the
// block handed over for each.  Their offsets and lengths are the header's
// (messages/kelm.toml).
//
// The received length bounds every count before anything is allocated: the
// size a 32-bit num_swids announces does not fit a 32-bit size_t, so the
// sizes are checked by the reader's take_counted.
#include <cstring>

#include "core/debug.h"
#include "core/frame.h"
#include "core/layouts.h"
#include "core/mem.h"

namespace {

// A reply whose only entry is in this state is refused.
constexpr uint32_t refused_state = 2;

// A kelm_swid_db_msg as received: the header and its entries.  The reader
// fails when the payload holds fewer entries than its count announces, or
// when their size would not even fit a size_t.
[[gnu::always_inline]] inline kelm::reader::counted read_swid_db(kelm::reader &r) {
    return r.take_counted<uint32_t>(KELM_SWID_DB_HEADER_LEN, KELM_SWID_DB_NUM_SWIDS_OFF,
                                    KELM_SWID_DB_ENTRY_LEN);
}

// A count that read_swid_db accepted fits an int: its entries lie within a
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
    uint8_t msg[KELM_SWID_DB_HEADER_LEN];
    kelm::writer w(msg, sizeof msg);
    kelm::layout::write_swid_db_header(w, {.num_swids = 0});  // no entries
    return kelm::send_built(ep, KELM_OPC_GET_SWID_DATABASE, w, send_opt);
}

extern "C" KELM_API int32_t ulk_kelm_parse_get_swid_msg(uint32_t, kelm_get_swid_msg **out,
                                                        const kelm_msg *msg) {
    kelm::reader r = kelm::open_payload(msg);
    // Handed over whole, 8 + 2 n bytes, also for n = 0.
    const kelm::reader::counted lookup = r.take_counted<uint16_t>(
        KELM_GET_SWID_HEADER_LEN, KELM_GET_SWID_NUM_SWIDS_OFF, KELM_GET_SWID_ENTRY_LEN);
    if (!r.ok()) return KELM_ERR_INVALID;
    if (!kelm::hand_over_copy(lookup.bytes, lookup.size, out)) return kelm::result_no_memory;
    return kelm::result_ok;
}

extern "C" KELM_API int32_t ulk_kelm_parse_swid_system_id_notification(uint32_t,
                                                                       kelm_swid_db_msg **out,
                                                                       const kelm_msg *msg) {
    kelm::reader r = kelm::open_payload(msg);
    const kelm::reader::counted db = read_swid_db(r);
    if (!r.ok()) return KELM_ERR_INVALID;
    if (db.count == 0) return kelm::result_ok;  // nothing to hand over
    if (!kelm::hand_over_copy(db.bytes, db.size, out)) return kelm::result_no_memory;
    return kelm::result_ok;
}

// The tests come in this order: no entries; a single entry in the refused
// state; entry 0 about another switch ID.  A reply shorter than its count
// announces is refused before any of its entries is looked at.
extern "C" KELM_API int32_t ulk_kelm_parse_resp_swid_info(uint32_t, uint16_t swid,
                                                          kelm_swid_db_msg **out,
                                                          const kelm_msg *msg) {
    kelm::reader r = kelm::open_payload(msg);
    const kelm::reader::counted db = read_swid_db(r);
    if (!r.ok()) return KELM_ERR_INVALID;
    if (db.count == 0) return KELM_ERR_NO_ENTRIES;
    const uint8_t *first = db.bytes + KELM_SWID_DB_HEADER_LEN;
    if (db.count == 1 && kelm::load_be32(first + KELM_SWID_DB_ENTRY_STATE_OFF) == refused_state) {
        return KELM_ERR_ENTRY_STATE;
    }
    if (kelm::load_be16(first + KELM_SWID_DB_ENTRY_SWID_OFF) != swid) return KELM_ERR_INVALID;
    if (!kelm::hand_over_copy(db.bytes, db.size, out)) return kelm::result_no_memory;
    log_count(db.count);
    return kelm::result_ok;
}

extern "C" KELM_API int32_t ulk_kelm_parse_get_swid_database_req(uint32_t, kelm_swid_db_msg **out,
                                                                 const kelm_msg *msg) {
    kelm::reader r = kelm::open_payload(msg);
    const kelm::reader::counted db = read_swid_db(r);
    if (!r.ok()) return KELM_ERR_INVALID;
    if (db.count == 0) return kelm::result_ok;  // nothing to hand over, nothing logged
    if (!kelm::hand_over_copy(db.bytes, db.size, out)) return kelm::result_no_memory;
    log_count(db.count);
    log_entries(db.bytes + KELM_SWID_DB_HEADER_LEN, db.count);
    return kelm::result_ok;
}
