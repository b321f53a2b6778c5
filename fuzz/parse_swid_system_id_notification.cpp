// ulk_kelm_parse_swid_system_id_notification: a marker byte, then the
// notification, a count in bytes 0-3 before its 24-byte entries (see
// support/counted_message.h).
#include "support/counted_message.h"

void kelm_fuzz::target(input &in) {
    debug_marker(in.marker());
    check_counted_message(in, ulk_kelm_parse_swid_system_id_notification,
                          {.count_at = 0, .count_bytes = 4, .header = 4, .entry = 24});
}
