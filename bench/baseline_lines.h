// What the plain and the checked baselines share: the byte-order reads and
// writes, the send, the marker test and the debug lines of the parsers that
// write them.  The
// lines are folded into the baseline that writes them (BASE_INLINE), as if
// written out there.
#ifndef KELM_BENCH_BASELINE_LINES_H
#define KELM_BENCH_BASELINE_LINES_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/debug.h"  // the marker path the library tests
#include "kelmapi.h"
#include "ulk.h"

namespace baseline {

#define BASE_INLINE inline __attribute__((always_inline))

// Left to the compiler, as a plain program would leave them: the reads
// fold in, and the marker test is a function of its own, as the library's
// is (at -Os a call).
inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline bool marker() { return access(KELM_DEBUG_MARKER_PATH, F_OK) == 0; }

// The writes and the send of the requests' baselines (a request written
// after 1.0.0 has its baseline in checked_baseline.cpp), of each unit's own.
namespace {
inline void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
BASE_INLINE int send(kelm_endpoint ep, uint32_t opcode, const void *payload, uint32_t len,
                     uint32_t send_opt) {
    const uint8_t addr[KELM_SERVER_ADDR_LEN] = KELM_SERVER_ADDR;
    return ulk_send(ep, addr, opcode, payload, len, send_opt, 0, 0);
}
}  // namespace

// The count line of a kelm_swid_db_msg of n entries at p.
BASE_INLINE void swid_db_count_line(uint32_t n) {
    if (marker()) libkelm_debug_print("Num Switch-ids sent %d\n", static_cast<int>(n));
}

// One line per entry of the kelm_swid_db_msg at p, the marker tested before
// each; the system ID's text made only for a line that is written.
BASE_INLINE void swid_db_entry_lines(const uint8_t *p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (!marker()) continue;
        const uint8_t *e = p + 4 + 24 * static_cast<size_t>(i);
        char text[100];
        kelm_system_id id;
        std::memcpy(id.id, e, 6);
        kelm_system_id_to_string(text, &id);
        libkelm_debug_print("swids[%d] swid = %d system_id = %s\n", static_cast<int>(i),
                            be16(e + 6), text);
    }
}

// The two lines of a client-remote reply at p: its first entry, then (after
// the block is handed over) its count and status.
BASE_INLINE void client_remote_entry_line(const uint8_t *p) {
    if (marker()) {
        libkelm_debug_print("Received swid %d num peers%d and rank%d \n", be16(p + 24),
                            be16(p + 20), be16(p + 22));
    }
}
BASE_INLINE void client_remote_count_line(const uint8_t *p, uint16_t n) {
    if (marker()) {
        libkelm_debug_print("Num Switch-ids sent %d and status was  %s\n", n,
                            be32(p + 6) == 4 ? "Fail" : "Pass");
    }
}

}  // namespace baseline

#endif  // KELM_BENCH_BASELINE_LINES_H
