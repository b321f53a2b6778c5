// Switch-ID allocation and release.
//
// kelm_swid_list_msg, the payload of both requests and both replies:
//   0-5 system_id, 6-9 request_id, 10-11 param1, 12-13 param2, 14 zero,
//   15-16 num_entries, then num_entries entries of 6 bytes from byte 17.
// A request carries one more slot of six zero bytes after the entries, so
// it is 23 + 6 n bytes long; a reply is read no further than its last entry.
#include <cstring>

#include "core/frame.h"
#include "core/layouts.h"
#include "core/mem.h"

namespace {

constexpr size_t header_len = KELM_SWID_LIST_HEADER_LEN;
constexpr size_t entry_len = KELM_SWID_LIST_ENTRY_LEN;

// Header, entries and the trailing zero slot.  At most 23 + 6 * 65535 =
// 393,233 bytes, so the sum cannot wrap even on a 32-bit size_t.
constexpr size_t request_len(uint16_t num_entries) {
    return header_len + (static_cast<size_t>(num_entries) + 1) * entry_len;
}

// Requests up to this many entries are built on the stack; larger ones in a
// block from malloc, freed after the send.  Embedded stacks are small, so
// the stack buffer stays well below 1 KiB.  The header promises the limit
// to callers (no malloc, so no result 1 for want of memory, up to it).
constexpr uint16_t stack_entries = 32;
static_assert(request_len(stack_entries) <= 1024, "the stack buffer must stay small");
static_assert(stack_entries == KELM_SWID_LIST_NO_MALLOC_ENTRIES,
              "the header's promise is this buffer's size");

// Folded into both requests, as the parse below into both parsers: on the
// target's -Os build a call of its own cost each request about 15
// instructions of frame and argument moves.
[[gnu::always_inline]] inline int32_t send_swid_list(kelm_endpoint ep, uint32_t opcode,
                                                     const kelm_system_id *system_id,
                                                     uint32_t request_id, uint16_t param1,
                                                     uint16_t param2, uint32_t send_opt,
                                                     uint16_t num_entries, const uint8_t *entries) {
    const size_t len = request_len(num_entries);
    uint8_t small[request_len(stack_entries)];
    kelm::block heap;
    uint8_t *msg = small;
    if (len > sizeof small) {
        heap = kelm::alloc_block(len);
        if (!heap) return kelm::result_no_memory;
        msg = heap.get();
    }

    kelm::writer w(msg, len);
    kelm::layout::write_swid_list_header(w, {.num_entries = num_entries,
                                             .param1 = param1,
                                             .param2 = param2,
                                             .request_id = request_id,
                                             .system_id = system_id->id});
    w.bytes(entries, static_cast<size_t>(num_entries) * entry_len);
    w.zeros(entry_len);  // the trailing slot
    return kelm::send_built(ep, opcode, w, send_opt);
}

// Accepts a reply that names the expected system ID and request_id and whose
// received length holds every entry it announces; only then is the entries
// block allocated and handed over.
// The header is tested against the received length once, as a whole, and
// its fields are read from it.
[[gnu::always_inline]] inline int32_t parse_swid_list(const kelm_system_id *expected_system_id,
                                                      uint32_t expected_request_id,
                                                      const kelm_msg *msg, uint16_t *num_entries,
                                                      uint8_t **entries) {
    kelm::reader r = kelm::open_payload(msg);
    // param1, param2 and byte 14 are read past, not looked at; a short
    // header fails the reader, and the entries' take with it.
    const kelm::layout::swid_list_header h = kelm::layout::read_swid_list_header(r);
    const uint16_t count = h.num_entries;
    const size_t entries_len = static_cast<size_t>(count) * entry_len;
    const uint8_t *src = r.take(entries_len);
    if (!r.ok() || std::memcmp(h.system_id, expected_system_id->id, KELM_SYSTEM_ID_LEN) != 0 ||
        h.request_id != expected_request_id) {
        return KELM_ERR_INVALID;
    }

    // A block also for 0 entries.
    if (!kelm::hand_over_copy(src, entries_len, entries)) return kelm::result_no_memory;
    *num_entries = count;
    return kelm::result_ok;
}

}  // namespace

extern "C" KELM_API int32_t ulk_kelm_allocate_swid(kelm_endpoint ep,
                                                   const kelm_system_id *system_id,
                                                   uint32_t request_id, uint16_t param1,
                                                   uint16_t param2, uint32_t send_opt,
                                                   uint16_t num_entries, const uint8_t *entries) {
    return send_swid_list(ep, KELM_OPC_ALLOCATE_SWID, system_id, request_id, param1, param2,
                          send_opt, num_entries, entries);
}

extern "C" KELM_API int32_t ulk_kelm_delete_swid(kelm_endpoint ep, const kelm_system_id *system_id,
                                                 uint32_t request_id, uint32_t send_opt,
                                                 uint16_t num_entries, const uint8_t *entries) {
    return send_swid_list(ep, KELM_OPC_DELETE_SWID, system_id, request_id, 0, 0, send_opt,
                          num_entries, entries);
}

extern "C" KELM_API int32_t ulk_kelm_parse_allocate_swid_response(
    uint32_t, const kelm_system_id *system_id, uint32_t request_id, const kelm_msg *msg,
    uint16_t *num_entries, uint8_t **entries) {
    return parse_swid_list(system_id, request_id, msg, num_entries, entries);
}

extern "C" KELM_API int32_t
ulk_kelm_parse_delete_swid_response(uint32_t, const kelm_system_id *system_id, uint32_t request_id,
                                    const kelm_msg *msg, uint16_t *num_entries, uint8_t **entries) {
    return parse_swid_list(system_id, request_id, msg, num_entries, entries);
}
