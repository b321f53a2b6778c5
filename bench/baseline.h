/*
 * baseline.h - the work of each library function, written as plainly as it
 * can be (base_X; for the parsers also checked_X, below): the same malloc
 * and free, the same bytes copied or stored, the same marker tests and the
 * same ulk_send call, and nothing else (no length checks, no reader, no
 * helpers).  Each base_X is declared with the type of
 * the library's X, so that a definition whose signature strays from it does
 * not compile.  The benchmark compares the two to show what the library
 * adds.  C++ only.
 *
 * Built as a shared library of its own with the library's flags, so that a
 * baseline is reached through the same kind of call as the library and
 * reaches malloc, access and ulk_send the same way.
 */
#ifndef KELM_BENCH_BASELINE_H
#define KELM_BENCH_BASELINE_H

#include "kelmapi.h"

extern "C" {

/* Requests up to this many entries are built on the stack, larger ones in a
 * block from malloc: the storage choice of the library's switch-ID list
 * requests, so that both make the same allocations. */
#define BASE_SWID_LIST_STACK_ENTRIES 32

/* base_FN, of the type of ulk_kelm_FN. */
#define BASE_OF(FN) KELM_API decltype(ulk_kelm_##FN) base_##FN

/* @generated baselines: messages/gen.py writes this from messages/kelm.toml */
BASE_OF(allocate_ftag);
BASE_OF(delete_ftag);
BASE_OF(parse_allocate_ftag_response);
BASE_OF(parse_delete_ftag_response);

BASE_OF(allocate_swid);
BASE_OF(delete_swid);
BASE_OF(parse_allocate_swid_response);
BASE_OF(parse_delete_swid_response);

BASE_OF(get_my_local_swid_msg);
BASE_OF(isis_get_my_local_swid_msg);
BASE_OF(get_my_local_swid_only_msg);
BASE_OF(parse_get_my_local_swid_msg);
BASE_OF(parse_get_my_local_swid_only_msg);
BASE_OF(parse_isis_get_my_local_swid_msg);
BASE_OF(parse_swid_notification);

BASE_OF(get_swid);
BASE_OF(get_swid_database);
BASE_OF(parse_get_swid_msg);
BASE_OF(parse_swid_system_id_notification);
BASE_OF(parse_resp_swid_info);
BASE_OF(parse_get_swid_database_req);

BASE_OF(query_client_remote_peers);
BASE_OF(query_client_remote_nodes);
BASE_OF(query_info_for_swid);
BASE_OF(allocate_anycast_swid);
BASE_OF(delete_anycast_swid);
BASE_OF(parse_resp_client_remote_info);
BASE_OF(parse_client_remote_swid_notification);

BASE_OF(parse_feature_cap_notification);
BASE_OF(parse_es_remote_swid_notification);

KELM_API decltype(kelm_system_id_to_string) base_system_id_to_string;
KELM_API decltype(kelm_query_kesto_rsvd_ftag_status) base_query_kesto_rsvd_ftag_status;
BASE_OF(database_update_send);
BASE_OF(port_bringup_request);
/* @end baselines */

/* checked_FN, of the type of ulk_kelm_FN (bench/checked_baseline.cpp): the
 * parser FN written by hand with the library's length check, nothing more.
 * Only parsers have one; a request, and every other function, reads no
 * received length, so its plain baseline is its checked one as well. */
#define CHECKED_OF(FN) KELM_API decltype(ulk_kelm_##FN) checked_##FN

/* @generated checked: messages/gen.py writes this from messages/kelm.toml */
CHECKED_OF(parse_allocate_ftag_response);
CHECKED_OF(parse_delete_ftag_response);
CHECKED_OF(parse_allocate_swid_response);
CHECKED_OF(parse_delete_swid_response);
CHECKED_OF(parse_get_my_local_swid_msg);
CHECKED_OF(parse_get_my_local_swid_only_msg);
CHECKED_OF(parse_isis_get_my_local_swid_msg);
CHECKED_OF(parse_swid_notification);
CHECKED_OF(parse_get_swid_msg);
CHECKED_OF(parse_swid_system_id_notification);
CHECKED_OF(parse_resp_swid_info);
CHECKED_OF(parse_get_swid_database_req);
CHECKED_OF(parse_resp_client_remote_info);
CHECKED_OF(parse_client_remote_swid_notification);
CHECKED_OF(parse_feature_cap_notification);
CHECKED_OF(parse_es_remote_swid_notification);
/* @end checked */

#undef CHECKED_OF
#undef BASE_OF

}  // extern "C"

#endif /* KELM_BENCH_BASELINE_H */
