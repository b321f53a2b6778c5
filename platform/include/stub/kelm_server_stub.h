/*
 * kelm_server_stub.h - a kelm server stand-in on the messaging stand-in
 * (libkelm_server_stub.so), for testing control-plane processes on a host.
 *
 * Three parts:
 *   - writers: the byte layout of every reply and notification that
 *     libkelmapi parses, written from typed values into a caller buffer, and
 *     calls that build such a message and deliver it to an endpoint;
 *   - a stateful server registered at the server's address (FE 00 00 01 00 00
 *     01 C0) on the messaging stand-in, answering every request that the
 *     library sends from state that it keeps;
 *   - controls for tests: seed and inspect that state, make replies fail,
 *     arrive late, get lost or arrive malformed, and read a log of what the
 *     server received and answered.
 *
 * Everything the server answers, and every value it invents (statuses,
 * states, opcodes of replies and notifications, the meaning of bytes that
 * the library carries without reading), is this stand-in's own behaviour,
 * written down here so that tests can rely on it.  It is not a description
 * of the real server; a process must not depend on these choices when it
 * talks to a switch.
 *
 * Byte order on the wire is big-endian.  A system ID is 6 bytes carried in
 * their own order.  All calls are thread-safe.  Valid C99 and C++; the
 * library never links this stand-in.
 */
#ifndef KELM_SERVER_STUB_H
#define KELM_SERVER_STUB_H

#include <stddef.h>
#include <stdint.h>

#include "ulk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Typed entries ------------------------------------------------------ */

/* @generated entries: messages/gen.py writes this from messages/kelm.toml */
/* One kelm_swid_db_msg entry; reserved8 and reserved16 are carried by the
 * library unread, and the writer puts them on the wire as given. */
typedef struct kelm_stub_swid_db_entry {
    uint8_t system_id[6];
    uint16_t swid;
    uint8_t reserved8[4];
    uint32_t state;
    uint8_t reserved16[8];
} kelm_stub_swid_db_entry;

/* One kelm_client_remote_msg entry; reserved16 and reserved20 are carried by
 * the library unread, and the writer puts them on the wire as given. */
typedef struct kelm_stub_client_remote_entry {
    uint8_t system_id[6];
    uint32_t key;
    uint16_t num_peers;
    uint16_t rank;
    uint16_t swid;
    uint8_t reserved16[3];
    uint8_t flags;
    uint8_t reserved20[12];
} kelm_stub_client_remote_entry;
/* @end entries */

/* ---- Writers --------------------------------------------------------------
 * Each writes one message's payload into buf[0..cap) and returns its length.
 * When cap is smaller than that length nothing is written and the length is
 * returned all the same, so that a caller may ask with cap 0 first.  buf may
 * be NULL, whatever cap: then only the length is returned.  A writer returns
 * 0 only when the length does not fit in a size_t (a 32-bit count of
 * database entries on a 32-bit host).
 */

/* The 11-byte forwarding-tag reply, read by the allocation and the release
 * reply parsers: context, ftag, status, one zero byte. */
size_t kelm_stub_write_ftag_reply(uint8_t *buf, size_t cap, uint32_t context, uint32_t ftag,
                                  uint16_t status);

/* The switch-ID list reply, read by both switch-ID list reply parsers:
 * system_id, request_id, param1, param2, a zero byte, num_entries, then the
 * 6 * num_entries bytes at entries: 17 + 6 n bytes. */
size_t kelm_stub_write_swid_list_reply(uint8_t *buf, size_t cap, const uint8_t system_id[6],
                                       uint32_t request_id, uint16_t param1, uint16_t param2,
                                       uint16_t num_entries, const uint8_t *entries);

/* The 12-byte local switch-ID reply, read by the plain, the "only" and the
 * IS-IS parsers: system_id, swid, three zero bytes, then 0x01 when swid_flag
 * is non-zero, else 0. */
size_t kelm_stub_write_local_swid_reply(uint8_t *buf, size_t cap, const uint8_t system_id[6],
                                        uint16_t swid, int swid_flag);

/* The 8-byte switch-ID notification: system_id, swid. */
size_t kelm_stub_write_swid_notification(uint8_t *buf, size_t cap, const uint8_t system_id[6],
                                         uint16_t swid);

/* The get-swid message: system_id, the 16-bit count, the switch IDs:
 * 8 + 2 n bytes. */
size_t kelm_stub_write_get_swid_msg(uint8_t *buf, size_t cap, const uint8_t system_id[6],
                                    uint16_t num_swids, const uint16_t *swids);

/* The switch-ID database layout, read by the database, the switch-ID /
 * system-ID notification and the switch-ID information reply parsers: the
 * 32-bit count, then num_swids 24-byte entries: 4 + 24 n bytes. */
size_t kelm_stub_write_swid_db_msg(uint8_t *buf, size_t cap, uint32_t num_swids,
                                   const kelm_stub_swid_db_entry *entries);

/* The client-remote record, read by the client-remote reply and
 * notification parsers: num_swids, client_type, operation, then num_swids
 * 32-byte entries: 10 + 32 n bytes. */
size_t kelm_stub_write_client_remote_msg(uint8_t *buf, size_t cap, uint32_t client_type,
                                         uint32_t operation, uint16_t num_swids,
                                         const kelm_stub_client_remote_entry *entries);

/* The 8-byte feature-capability notification: the 8 bytes as given. */
size_t kelm_stub_write_feature_cap(uint8_t *buf, size_t cap, const uint8_t bytes[8]);

/* The emulated-switch remote switch-ID notification: value32, value16,
 * num_entries, then the 6 * num_entries bytes at entries: 8 + 6 n bytes. */
size_t kelm_stub_write_es_remote_swid_msg(uint8_t *buf, size_t cap, uint32_t value32,
                                          uint16_t value16, uint16_t num_entries,
                                          const uint8_t *entries);

/* ---- Building and delivering -------------------------------------------
 * Each builds the message of the writer of the same name with the given
 * opcode (the library never reads it) and queues it on ep.  Results: 0
 * delivered; -1 when memory cannot be had (nothing delivered).
 */

/* Opcodes the stand-in gives the notifications it sends itself; its replies
 * carry the opcode of the request they answer. */
#define KELM_STUB_OPC_SWID_NOTIFICATION           0x15480u
#define KELM_STUB_OPC_SWID_SYSTEM_ID_NOTIFICATION 0x15481u
#define KELM_STUB_OPC_CLIENT_REMOTE_NOTIFICATION  0x15482u
#define KELM_STUB_OPC_FEATURE_CAP_NOTIFICATION    0x15483u
#define KELM_STUB_OPC_ES_REMOTE_NOTIFICATION      0x15484u

/* Queues a copy of payload[0..len) on ep as a message with opcode. */
int kelm_stub_deliver_bytes(struct ulk_endpoint *ep, uint32_t opcode, const uint8_t *payload,
                            size_t len);

int kelm_stub_deliver_ftag_reply(struct ulk_endpoint *ep, uint32_t opcode, uint32_t context,
                                 uint32_t ftag, uint16_t status);
int kelm_stub_deliver_swid_list_reply(struct ulk_endpoint *ep, uint32_t opcode,
                                      const uint8_t system_id[6], uint32_t request_id,
                                      uint16_t param1, uint16_t param2, uint16_t num_entries,
                                      const uint8_t *entries);
int kelm_stub_deliver_local_swid_reply(struct ulk_endpoint *ep, uint32_t opcode,
                                       const uint8_t system_id[6], uint16_t swid, int swid_flag);
int kelm_stub_deliver_swid_notification(struct ulk_endpoint *ep, uint32_t opcode,
                                        const uint8_t system_id[6], uint16_t swid);
int kelm_stub_deliver_get_swid_msg(struct ulk_endpoint *ep, uint32_t opcode,
                                   const uint8_t system_id[6], uint16_t num_swids,
                                   const uint16_t *swids);
int kelm_stub_deliver_swid_db_msg(struct ulk_endpoint *ep, uint32_t opcode, uint32_t num_swids,
                                  const kelm_stub_swid_db_entry *entries);
int kelm_stub_deliver_client_remote_msg(struct ulk_endpoint *ep, uint32_t opcode,
                                        uint32_t client_type, uint32_t operation,
                                        uint16_t num_swids,
                                        const kelm_stub_client_remote_entry *entries);
int kelm_stub_deliver_feature_cap(struct ulk_endpoint *ep, uint32_t opcode, const uint8_t bytes[8]);
int kelm_stub_deliver_es_remote_swid_msg(struct ulk_endpoint *ep, uint32_t opcode, uint32_t value32,
                                         uint16_t value16, uint16_t num_entries,
                                         const uint8_t *entries);

/* ---- The server -----------------------------------------------------------
 * kelm_stub_server_start registers a handler at the server's address; every
 * request sent there is answered, inside the sender's ulk_send call, with
 * one reply queued on the sender's endpoint (unless a control below says
 * otherwise), with the request's opcode.  The send itself returns 0.  A
 * request whose payload is shorter than its layout, or whose opcode is none
 * of the library's, gets no reply and is logged with
 * KELM_STUB_FAULT_MALFORMED_REQUEST.
 *
 * What the server answers:
 *
 * Forwarding tags.  Tags are kept per context in pools that tests add; a
 * context has no tags until then.  Allocation: the requested tag when it
 * lies in the context's pool and is free, else the lowest free tag of the
 * pool; the reply carries the request's context, that tag (all 32 bits;
 * the allocation parser hands back the low 16) and status 0.  Release: frees
 * the tag and answers status 0; the release request's own status is not
 * read.  Refusals carry the request's context and ftag and one of the
 * statuses below, and change nothing.
 */
#define KELM_STUB_STATUS_OK              0u
#define KELM_STUB_STATUS_EXHAUSTED       1u /* no free tag or switch ID */
#define KELM_STUB_STATUS_NOT_ALLOCATED   2u /* released what is not held */
#define KELM_STUB_STATUS_UNKNOWN_CONTEXT 3u /* no pool for the context */
#define KELM_STUB_STATUS_TAKEN           4u /* switch ID bound elsewhere */
/*
 * Switch IDs.  The server binds switch IDs of a range (1 to 65535 until a
 * test sets another) to system IDs; several may be bound to one system ID.
 * A list request (allocation or release) names a system ID and carries
 * 6-byte entries; the stand-in reads entry bytes 0-1 as a switch ID and
 * ignores bytes 2-5.  The reply echoes system_id, request_id, param1 and
 * param2 (0 in a release) and carries one 6-byte entry per request entry,
 * in order: bytes 0-1 the switch ID, bytes 2-3 a status from the table
 * above, bytes 4-5 zero.
 *   allocation: switch ID 0 asks for the lowest free one; another asks for
 *     that one.  Bound: status 0.  Already bound to this system ID: status
 *     0, nothing changes.  Bound to another: status TAKEN.  Outside the
 *     range, or none free: switch ID 0, status EXHAUSTED.
 *   release: unbinds a switch ID bound to this system ID (status 0); one
 *     that is not (double release, another's): status NOT_ALLOCATED.
 *   param1, param2 and byte 14 are not interpreted.
 * Every change is announced to the subscribed endpoints (below).
 *
 * Local switch ID.  This switch's system ID, switch ID and swid_flag are
 * set by kelm_stub_server_set_local (until then all zero, so that the
 * "only" parser reports a failure).  The plain request (and with it the
 * IS-IS one) is answered with the request's system ID, the local switch ID
 * and the flag; the "only" request with the local system ID.  Both replies
 * are 12 bytes (kelm_stub_write_local_swid_reply).
 *
 * Lookup.  The stand-in reads the get-swid request's bytes 0-5 as a system
 * ID (bytes 6-7 not read) and answers a get-swid message with that system
 * ID and the switch IDs bound to it, lowest first (none: count 0).
 *
 * Database.  The database request is answered with every binding, lowest
 * switch ID first, each entry with state 1 ("bound") and zero reserved
 * bytes; with no bindings the count is 0.  A switch-ID / system-ID
 * notification to the subscribers carries the entries that changed: state
 * 1 for a new binding, state 0 for a released one.
 *
 * Client-remote records.  Every reply has the request's client_type.
 *   anycast allocation (operation 0): the request's entry joins the peers of
 *     client type 2 under its key (one entry per system ID and key; again
 *     replaces it).  Reply: operation 0, one entry, the request's, with
 *     num_peers the number of peers under the key.
 *   anycast release (operation 1): the system ID leaves the peers under the
 *     key.  Reply as for allocation, operation 0, or 4 when it was none.
 *   peers query (operation 3): the peers of the client type under the
 *     request's key, in the order they joined.
 *   nodes query (operation 2): the nodes that tests added for the type.
 *   info for a switch ID (client type 3, operation 5): one entry, system_id
 *     the switch ID's binding (zeros when unbound), key swid + 0xFFFF,
 *     num_peers and rank 0, the switch ID.
 *   A query with no entry to give is answered with num_swids 0 and
 *     operation 4, which the reply parser refuses; otherwise operation 0.
 *   Any other operation: num_swids 0, operation 4.
 *
 * Bytes the library does not read are 0 in every reply the server makes:
 * the ftag reply's reserved byte; bytes 8-10 and the seven other bits of
 * byte 11 of a local switch-ID reply (bytes 0-5 as said above); byte 14 of
 * a switch-ID list reply and bytes 4-5 of its entries; the opaque bytes of
 * database entries (reserved8, reserved16).  Client-remote entries carry the bytes of the
 * entry they come from (the request's, or one a test added); an info entry
 * has zeros there.
 *
 * Subscribers.  An endpoint added by kelm_stub_server_subscribe receives,
 * with the opcodes KELM_STUB_OPC_*, a switch-ID / system-ID notification
 * after each switch-ID list request that changed bindings, and a switch-ID
 * notification (local system ID and switch ID) after each
 * kelm_stub_server_set_local.
 *
 * Endpoints: the server keeps the endpoints of subscribers and of late
 * replies until they close: ulk_stub_endpoint_close unsubscribes the
 * endpoint and drops its late replies (never delivered) before it frees
 * it.
 */
typedef struct kelm_stub_server kelm_stub_server;

/* Starts the server at the server's address; NULL when one is running
 * already or memory cannot be had. */
kelm_stub_server *kelm_stub_server_start(void);
/* Unregisters the server and frees its state and its late replies (which
 * are not delivered); call it once no thread sends or closes an endpoint
 * any more.  NULL is ignored. */
void kelm_stub_server_stop(kelm_stub_server *s);

/* ---- Seeding and inspecting state --------------------------------------- */

/* Gives context the tags first..last (replacing any pool it had, all free).
 * Results: 0; -1 when first > last or the pool is above 1,048,576 tags. */
int kelm_stub_server_add_ftag_pool(kelm_stub_server *s, uint32_t context, uint32_t first,
                                   uint32_t last);
/* From now on answers opcode, a request that is a counted layout's header
 * alone (platform/src/kelm_server_answers.inc, from the registry), with
 * that header, its count set to n, then the n entries (each the layout's
 * entry length) from entries; a refusal fault answers with none.  Such a
 * request that has no answer of its own is answered so with no entries
 * until a test sets them.  Results: 0; -1 for another opcode or n more
 * than the count holds. */
int kelm_stub_server_set_entries(kelm_stub_server *s, uint32_t opcode, const uint8_t *entries,
                                 uint32_t n);
/* 1 when the tag is allocated in context, 0 when free or outside the pool,
 * -1 when the context has no pool. */
int kelm_stub_server_ftag_allocated(kelm_stub_server *s, uint32_t context, uint32_t ftag);

/* The switch IDs that allocation hands out: first..last, 1 <= first <=
 * last; bindings outside stay.  Results: 0; -1 for a bad range. */
int kelm_stub_server_set_swid_range(kelm_stub_server *s, uint16_t first, uint16_t last);
/* Binds swid to system_id without a request or notification.  Results: 0;
 * -1 when swid is 0 or bound to another system ID. */
int kelm_stub_server_bind_swid(kelm_stub_server *s, const uint8_t system_id[6], uint16_t swid);
/* 1 and the system ID in system_id (may be NULL) when swid is bound, else
 * 0. */
int kelm_stub_server_swid_owner(kelm_stub_server *s, uint16_t swid, uint8_t system_id[6]);
/* The number of bindings. */
uint32_t kelm_stub_server_swid_count(kelm_stub_server *s);

/* Sets this switch's system ID, switch ID and swid_flag, and notifies the
 * subscribers. */
void kelm_stub_server_set_local(kelm_stub_server *s, const uint8_t system_id[6], uint16_t swid,
                                int swid_flag);

/* Adds a peer of client_type under key, or a node of client_type; the entry
 * is answered as given.  Results: 0; -1 when a query would then exceed
 * 65,535 entries. */
int kelm_stub_server_add_peer(kelm_stub_server *s, uint32_t client_type, uint32_t key,
                              const kelm_stub_client_remote_entry *entry);
int kelm_stub_server_add_node(kelm_stub_server *s, uint32_t client_type,
                              const kelm_stub_client_remote_entry *entry);
/* The number of peers of client_type under key. */
uint32_t kelm_stub_server_peer_count(kelm_stub_server *s, uint32_t client_type, uint32_t key);

/* Subscribes or unsubscribes ep (see Subscribers above). */
void kelm_stub_server_subscribe(kelm_stub_server *s, struct ulk_endpoint *ep);
void kelm_stub_server_unsubscribe(kelm_stub_server *s, struct ulk_endpoint *ep);

/* ---- Faults -----------------------------------------------------------------
 * A fault is armed for the requests of one opcode (0: any opcode), either
 * for the next such request only or for every one until cleared; the
 * earliest armed fault that matches is applied.  Each reply gets at most
 * one fault.
 *
 *   REFUSE  the request is refused with status value and changes nothing:
 *           ftag replies carry the status; switch-ID list replies carry
 *           every entry with switch ID 0 and the status; client-remote
 *           replies echo the request's entry with operation value; a
 *           local switch-ID reply carries switch ID 0; a get-swid message
 *           and a database message carry no entries.
 *   LATE    the reply is made (and the state changed) but held until
 *           kelm_stub_server_release_late.
 *   DROP    the reply is made (and the state changed) and then lost.
 *   SHORT   the reply is cut short by value bytes (0 counts as 1; never
 *           below an empty payload).
 *   COUNT   the reply's count is raised by value (0 counts as 1) while the
 *           payload stays; a reply without a count (ftag, local switch ID)
 *           is cut short as by SHORT instead.
 *   SEND    nothing is answered or changed, and the sender's ulk_send
 *           returns value as a (negative) int.
 */
#define KELM_STUB_FAULT_NONE              0
#define KELM_STUB_FAULT_REFUSE            1
#define KELM_STUB_FAULT_LATE              2
#define KELM_STUB_FAULT_DROP              3
#define KELM_STUB_FAULT_SHORT             4
#define KELM_STUB_FAULT_COUNT             5
#define KELM_STUB_FAULT_SEND              6
#define KELM_STUB_FAULT_MALFORMED_REQUEST 7 /* in the log only: no reply */

/* Arms fault for the next request of opcode (0: any).  Results: 0; -1 for
 * an unknown fault. */
int kelm_stub_server_fail_next(kelm_stub_server *s, uint32_t opcode, int fault, uint32_t value);
/* Arms fault for every request of opcode (0: any) until cleared. */
int kelm_stub_server_fail_every(kelm_stub_server *s, uint32_t opcode, int fault, uint32_t value);
/* Disarms every fault. */
void kelm_stub_server_clear_faults(kelm_stub_server *s);
/* Delivers the late replies, oldest first; returns how many. */
size_t kelm_stub_server_release_late(kelm_stub_server *s);

/* ---- The log ---------------------------------------------------------------
 * One record per request received, in order.  The log is bounded: it keeps
 * the last KELM_STUB_LOG_DEFAULT_LIMIT records (or the limit a test sets),
 * and each new record beyond that drops the oldest, so that a long run
 * holds a bounded amount of memory.  Records are kept until dropped,
 * cleared or the server stops.
 */
#define KELM_STUB_LOG_DEFAULT_LIMIT 1024u
typedef struct kelm_stub_log_entry {
    struct ulk_endpoint *endpoint; /* the sender's */
    uint32_t opcode;               /* the request's, and its reply's */
    const uint8_t *request;        /* copy of the request's payload */
    uint32_t request_len;
    int fault;            /* KELM_STUB_FAULT_*, NONE when none */
    uint32_t status;      /* ftag replies: their status; switch-ID
                             lists: the first non-zero entry status;
                             client-remote: the operation; else 0.
                             REFUSE and SEND: the fault's value */
    const uint8_t *reply; /* copy of the reply as made (after SHORT
                             or COUNT), NULL when there was none */
    uint32_t reply_len;
} kelm_stub_log_entry;

/* The number of records kept, at most the limit. */
size_t kelm_stub_server_log_count(kelm_stub_server *s);
/* Kept record i (0 = the oldest kept), valid until it is dropped (limit
 * newer records later), the log is cleared or the server stops; NULL when
 * out of range. */
const kelm_stub_log_entry *kelm_stub_server_log_get(kelm_stub_server *s, size_t i);
/* Empties the log and sets the count of dropped records to 0. */
void kelm_stub_server_log_clear(kelm_stub_server *s);
/* Keeps the last limit records from now on (0: none), dropping the oldest
 * beyond it at once. */
void kelm_stub_server_set_log_limit(kelm_stub_server *s, size_t limit);
/* The number of records dropped to keep within the limit since the server
 * started or the log was last cleared. */
size_t kelm_stub_server_log_dropped(kelm_stub_server *s);

#ifdef __cplusplus
}
#endif

#endif /* KELM_SERVER_STUB_H */
