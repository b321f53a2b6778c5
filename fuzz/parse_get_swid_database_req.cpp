// ulk_kelm_parse_get_swid_database_req: a marker byte, then the database
// message (see support/swid_db_message.h); with the marker it also logs the
// count and every entry.
#include "support/swid_db_message.h"

void kelm_fuzz::target(input &in) {
    check_swid_db_message(in, ulk_kelm_parse_get_swid_database_req);
}
