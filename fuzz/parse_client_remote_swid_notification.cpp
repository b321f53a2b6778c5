// ulk_kelm_parse_client_remote_swid_notification: the whole input is the
// notification, a count in bytes 0-1 and a 10-byte header before its
// 32-byte entries (see support/counted_message.h).
#include "support/counted_message.h"

void kelm_fuzz::target(input &in) {
    check_counted_message(in, ulk_kelm_parse_client_remote_swid_notification,
                          {.count_at = 0, .count_bytes = 2, .header = 10, .entry = 32});
}
