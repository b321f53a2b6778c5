// ulk_kelm_parse_get_swid_database_req: a marker byte, then the database
// message, a count in bytes 0-3 before its 24-byte entries (see
// support/counted_message.h); with the marker it also logs the count and
// every entry.
#include "support/counted_message.h"

void kelm_fuzz::target(input &in) {
    debug_marker(in.marker());
    check_counted_message(in, ulk_kelm_parse_get_swid_database_req,
                          {.count_at = 0, .count_bytes = 4, .header = 4, .entry = 24});
}
