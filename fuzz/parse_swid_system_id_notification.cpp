// ulk_kelm_parse_swid_system_id_notification: a marker byte, then the
// notification (see support/swid_db_message.h).
#include "support/swid_db_message.h"

void kelm_fuzz::target(input &in) {
    check_swid_db_message(in, ulk_kelm_parse_swid_system_id_notification);
}
