// ulk_kelm_parse_es_remote_swid_notification: the whole input is the
// notification, a count in bytes 6-7 and an 8-byte header before its 6-byte
// entries (see support/counted_message.h).
#include "support/counted_message.h"

void kelm_fuzz::target(input &in) {
    check_counted_message(in, ulk_kelm_parse_es_remote_swid_notification,
                          {.count_at = 6, .count_bytes = 2, .header = 8, .entry = 6});
}
