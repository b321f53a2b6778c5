# Written by messages/gen.py from messages/kelm.toml: edit the registry, not this file.

# The library's version, for project().
set(KELM_VERSION 1.0.0)

# The number of functions the library exports.
set(KELM_EXPORT_COUNT 35)

# The exported functions, in the order of the version script.
set(KELM_EXPORTED_FUNCTIONS
  ulk_kelm_allocate_ftag
  ulk_kelm_delete_ftag
  ulk_kelm_allocate_swid
  ulk_kelm_delete_swid
  ulk_kelm_get_my_local_swid_msg
  ulk_kelm_isis_get_my_local_swid_msg
  ulk_kelm_get_my_local_swid_only_msg
  ulk_kelm_get_swid
  ulk_kelm_get_swid_database
  ulk_kelm_query_client_remote_peers
  ulk_kelm_query_client_remote_nodes
  ulk_kelm_query_info_for_swid
  ulk_kelm_allocate_anycast_swid
  ulk_kelm_delete_anycast_swid
  ulk_kelm_parse_allocate_ftag_response
  ulk_kelm_parse_delete_ftag_response
  ulk_kelm_parse_allocate_swid_response
  ulk_kelm_parse_delete_swid_response
  ulk_kelm_parse_get_my_local_swid_msg
  ulk_kelm_parse_get_my_local_swid_only_msg
  ulk_kelm_parse_isis_get_my_local_swid_msg
  ulk_kelm_parse_swid_notification
  ulk_kelm_parse_get_swid_msg
  ulk_kelm_parse_swid_system_id_notification
  ulk_kelm_parse_resp_swid_info
  ulk_kelm_parse_get_swid_database_req
  ulk_kelm_parse_resp_client_remote_info
  ulk_kelm_parse_client_remote_swid_notification
  ulk_kelm_parse_feature_cap_notification
  ulk_kelm_parse_es_remote_swid_notification
  kelm_system_id_to_string
  libkelm_debug_print
  kelm_query_kesto_rsvd_ftag_status
  ulk_kelm_database_update_send
  ulk_kelm_port_bringup_request
)

# One fuzz target per parse function: fuzz/<target>.cpp.
set(KELM_FUZZ_TARGETS
  parse_allocate_ftag_response
  parse_delete_ftag_response
  parse_allocate_swid_response
  parse_delete_swid_response
  parse_get_my_local_swid_msg
  parse_get_my_local_swid_only_msg
  parse_isis_get_my_local_swid_msg
  parse_swid_notification
  parse_get_swid_msg
  parse_swid_system_id_notification
  parse_resp_swid_info
  parse_get_swid_database_req
  parse_resp_client_remote_info
  parse_client_remote_swid_notification
  parse_feature_cap_notification
  parse_es_remote_swid_notification
)
