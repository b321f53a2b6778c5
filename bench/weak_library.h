// Every exported function of the library, referenced weakly: a function that
// this build of the library does not define yet has the address null, and
// its case is listed as not built instead of failing the link.
#ifndef KELM_BENCH_WEAK_LIBRARY_H
#define KELM_BENCH_WEAK_LIBRARY_H

#include "kelmapi.h"

#pragma weak ulk_kelm_allocate_ftag
#pragma weak ulk_kelm_delete_ftag
#pragma weak ulk_kelm_allocate_swid
#pragma weak ulk_kelm_delete_swid
#pragma weak ulk_kelm_get_my_local_swid_msg
#pragma weak ulk_kelm_isis_get_my_local_swid_msg
#pragma weak ulk_kelm_get_my_local_swid_only_msg
#pragma weak ulk_kelm_get_swid
#pragma weak ulk_kelm_get_swid_database
#pragma weak ulk_kelm_query_client_remote_peers
#pragma weak ulk_kelm_query_client_remote_nodes
#pragma weak ulk_kelm_query_info_for_swid
#pragma weak ulk_kelm_allocate_anycast_swid
#pragma weak ulk_kelm_delete_anycast_swid
#pragma weak ulk_kelm_parse_allocate_ftag_response
#pragma weak ulk_kelm_parse_delete_ftag_response
#pragma weak ulk_kelm_parse_allocate_swid_response
#pragma weak ulk_kelm_parse_delete_swid_response
#pragma weak ulk_kelm_parse_get_my_local_swid_msg
#pragma weak ulk_kelm_parse_get_my_local_swid_only_msg
#pragma weak ulk_kelm_parse_isis_get_my_local_swid_msg
#pragma weak ulk_kelm_parse_swid_notification
#pragma weak ulk_kelm_parse_get_swid_msg
#pragma weak ulk_kelm_parse_swid_system_id_notification
#pragma weak ulk_kelm_parse_resp_swid_info
#pragma weak ulk_kelm_parse_get_swid_database_req
#pragma weak ulk_kelm_parse_resp_client_remote_info
#pragma weak ulk_kelm_parse_client_remote_swid_notification
#pragma weak ulk_kelm_parse_feature_cap_notification
#pragma weak ulk_kelm_parse_es_remote_swid_notification
#pragma weak kelm_system_id_to_string
#pragma weak libkelm_debug_print
#pragma weak kelm_query_kesto_rsvd_ftag_status
#pragma weak ulk_kelm_database_update_send
#pragma weak ulk_kelm_port_bringup_request

#endif  // KELM_BENCH_WEAK_LIBRARY_H
