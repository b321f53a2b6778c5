/*
 * baseline.h - the work of each library function, written as plainly as it
 * can be: the same malloc and free, the same bytes copied or stored, the
 * same marker tests and the same ulk_send call, and nothing else (no length
 * checks, no reader, no helpers).  Each base_X has the signature of the
 * library's X.  The benchmark compares the two to show what the library
 * adds.
 *
 * Built as a shared library of its own with the library's flags, so that a
 * baseline is reached through the same kind of call as the library and
 * reaches malloc, access and ulk_send the same way.
 */
#ifndef KELM_BENCH_BASELINE_H
#define KELM_BENCH_BASELINE_H

#include "kelmapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Requests up to this many entries are built on the stack, larger ones in a
 * block from malloc: the storage choice of the library's switch-ID list
 * requests, so that both make the same allocations. */
#define BASE_SWID_LIST_STACK_ENTRIES 32

KELM_API int32_t base_database_update_send(void);
KELM_API int32_t base_port_bringup_request(uint32_t unused1, uint32_t unused2, uint8_t *done);

KELM_API int32_t base_allocate_ftag(kelm_endpoint ep, uint32_t context, uint32_t ftag,
                                    uint32_t send_opt);
KELM_API int32_t base_delete_ftag(kelm_endpoint ep, uint32_t context, uint32_t ftag,
                                  uint16_t status, uint32_t send_opt);
KELM_API int32_t base_parse_allocate_ftag_response(uint32_t unused, uint32_t *context,
                                                   uint16_t *ftag, uint16_t *status,
                                                   const kelm_msg *msg);
KELM_API int32_t base_parse_delete_ftag_response(uint32_t unused, uint32_t *context,
                                                 uint32_t *ftag, uint16_t *status,
                                                 const kelm_msg *msg);

KELM_API int32_t base_allocate_swid(kelm_endpoint ep, const kelm_system_id *system_id,
                                    uint32_t request_id, uint16_t param1, uint16_t param2,
                                    uint32_t send_opt, uint16_t num_entries,
                                    const uint8_t *entries);
KELM_API int32_t base_delete_swid(kelm_endpoint ep, const kelm_system_id *system_id,
                                  uint32_t request_id, uint32_t send_opt, uint16_t num_entries,
                                  const uint8_t *entries);
KELM_API int32_t base_parse_allocate_swid_response(uint32_t unused,
                                                   const kelm_system_id *system_id,
                                                   uint32_t request_id, const kelm_msg *msg,
                                                   uint16_t *num_entries, uint8_t **entries);
KELM_API int32_t base_parse_delete_swid_response(uint32_t unused,
                                                 const kelm_system_id *system_id,
                                                 uint32_t request_id, const kelm_msg *msg,
                                                 uint16_t *num_entries, uint8_t **entries);

KELM_API int32_t base_get_my_local_swid_msg(kelm_endpoint ep, const kelm_system_id *system_id,
                                            const void *unused, uint32_t send_opt);
KELM_API int32_t base_isis_get_my_local_swid_msg(kelm_endpoint ep,
                                                 const kelm_system_id *system_id,
                                                 uint32_t unused1, uint32_t unused2,
                                                 uint32_t send_opt);
KELM_API int32_t base_get_my_local_swid_only_msg(kelm_endpoint ep, uint32_t send_opt);
KELM_API int32_t base_parse_get_my_local_swid_msg(uint32_t unused, const void *unused2,
                                                  uint16_t *swid, const kelm_msg *msg);
KELM_API int32_t base_parse_get_my_local_swid_only_msg(uint32_t unused, uint16_t *swid,
                                                       const kelm_msg *msg);
KELM_API int32_t base_parse_isis_get_my_local_swid_msg(uint32_t unused, const void *unused2,
                                                       kelm_isis_local_swid *out,
                                                       const kelm_msg *msg);
KELM_API int32_t base_parse_swid_notification(uint32_t unused, uint16_t *swid,
                                              const kelm_msg *msg);

KELM_API int32_t base_get_swid(kelm_endpoint ep, const uint8_t *payload, uint32_t send_opt);
KELM_API int32_t base_get_swid_database(kelm_endpoint ep, uint32_t send_opt);
KELM_API int32_t base_parse_get_swid_msg(uint32_t unused, kelm_get_swid_msg **out,
                                         const kelm_msg *msg);
KELM_API int32_t base_parse_swid_system_id_notification(uint32_t unused, kelm_swid_db_msg **out,
                                                        const kelm_msg *msg);
KELM_API int32_t base_parse_resp_swid_info(uint32_t unused, uint16_t swid,
                                           kelm_swid_db_msg **out, const kelm_msg *msg);
KELM_API int32_t base_parse_get_swid_database_req(uint32_t unused, kelm_swid_db_msg **out,
                                                  const kelm_msg *msg);

KELM_API int32_t base_allocate_anycast_swid(kelm_endpoint ep, const kelm_system_id *system_id,
                                            uint32_t unused1, uint32_t unused2, uint16_t rank,
                                            uint8_t flags, uint32_t send_opt, uint16_t swid);
KELM_API int32_t base_delete_anycast_swid(kelm_endpoint ep, const kelm_system_id *system_id,
                                          uint32_t unused, uint32_t send_opt, uint16_t swid);
KELM_API int32_t base_query_client_remote_peers(kelm_endpoint ep, uint16_t swid, uint32_t key,
                                                uint32_t client_type, uint32_t send_opt);
KELM_API int32_t base_query_client_remote_nodes(kelm_endpoint ep, uint32_t client_type,
                                                uint32_t send_opt);
KELM_API int32_t base_query_info_for_swid(kelm_endpoint ep, uint16_t swid, uint32_t send_opt);
KELM_API int32_t base_parse_resp_client_remote_info(uint32_t unused, uint32_t client_type,
                                                    const kelm_msg *msg,
                                                    kelm_client_remote_msg **out);
KELM_API int32_t base_parse_client_remote_swid_notification(uint32_t unused,
                                                            kelm_client_remote_msg **out,
                                                            const kelm_msg *msg);

KELM_API int32_t base_parse_feature_cap_notification(uint32_t unused, kelm_feature_cap *out,
                                                     const kelm_msg *msg);
KELM_API int32_t base_parse_es_remote_swid_notification(uint32_t unused,
                                                        kelm_es_remote_swid_msg **out,
                                                        const kelm_msg *msg);

KELM_API int base_system_id_to_string(char *buf, const kelm_system_id *system_id);

KELM_API int32_t base_query_kesto_rsvd_ftag_status(kelm_rsvd_ftag_status **out);

#ifdef __cplusplus
}
#endif

#endif /* KELM_BENCH_BASELINE_H */
