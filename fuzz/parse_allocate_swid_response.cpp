// ulk_kelm_parse_allocate_swid_response: expected system ID and request_id,
// then the reply (see support/swid_list_reply.h).
#include "support/swid_list_reply.h"

void kelm_fuzz::target(input &in) {
    check_swid_list_reply(in, ulk_kelm_parse_allocate_swid_response);
}
