/*
 * kelmapi.h - client library of the kelm server.
 *
 * Request functions build one message payload and hand it to the platform
 * messaging service in one ulk_send call, addressed to KELM_SERVER_ADDR,
 * with the caller's endpoint and send_opt word as they are; nothing is
 * retried and nothing of a request is kept.  Parse functions decode one
 * received message into caller variables or into a newly allocated block
 * that the caller owns and releases with free().  "Results" below says how
 * to tell a request that was sent from one that was not.  A function that
 * "logs" a line writes it to the debug log ("Debug log" below) while the
 * marker file exists.
 *
 * Replies and notifications arrive on the caller's endpoint outside the
 * library.  Their opcodes belong to the messaging service and the server,
 * not to this header, which names only the opcodes of the requests: the
 * caller recognises a message by ulk_opc_get and picks the parse function,
 * and no parse function looks at the opcode.
 *
 * Every multi-byte number on the wire is big-endian.  Blocks copied from a
 * payload keep the payload's byte layout (big-endian fields at their wire
 * offsets); only kelm_rsvd_ftag_status is a host-order structure.
 *
 * Received length: the library needs three operations of the messaging
 * service, ulk_send, ulk_opc_get and ulk_payload_get.  A fourth,
 * uint32_t ulk_payload_len_get(const struct ulk_msg *msg), the number of
 * payload bytes that may be read, is optional: the library references it
 * weakly and loads without it.  Where the messaging library offers it,
 * every parse function reads the payload through that length: a payload
 * shorter than what the parser must read (its fixed fields, or what its
 * counts announce) is refused, and no byte past the received length is
 * read.  Where it does not, every parse function reads what its layout and
 * the counts inside the payload state, so the messaging service must
 * deliver whole messages.  Either way a null payload is refused, and
 * trailing bytes after what the parser reads are ignored.
 * A refused message gives KELM_ERR_INVALID, with nothing written to the
 * caller or allocated.  The reply parsers of the forwarding-tag and local
 * switch-ID families (all their parsers but ulk_kelm_parse_swid_notification)
 * give their family's failure instead, -1, with the values their callers
 * test for it: context 0, tag 0 and the status KELM_FTAG_STATUS_REFUSED; or
 * switch ID 0 (the IS-IS parser's block, which it clears first, all zeros).
 *
 * Valid C99 and C++.
 */
#ifndef KELMAPI_H
#define KELMAPI_H

#include <stddef.h>
#include <stdint.h>

/* The library version; the SONAME carries the major number. */
/* @generated version: messages/gen.py writes this from messages/kelm.toml */
#define KELMAPI_VERSION_MAJOR  1
#define KELMAPI_VERSION_MINOR  0
#define KELMAPI_VERSION_PATCH  0
#define KELMAPI_VERSION_STRING "1.0.0"
/* @end version */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KELM_API          __attribute__((visibility("default")))
#define KELM_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define KELM_API
#define KELM_PRINTF(f, a)
#endif

/* ---- Shared types --------------------------------------------------- */

/* The bytes identifying a switch, carried in their own order. */
#define KELM_SYSTEM_ID_LEN 6
/* kelm_system_id_to_string's text and its zero byte. */
#define KELM_SYSTEM_ID_TEXT_LEN 16

typedef struct kelm_system_id {
    uint8_t id[KELM_SYSTEM_ID_LEN];
} kelm_system_id;

/* Handle of the caller's messaging endpoint; handed to ulk_send unchanged.
 * send_opt, a parameter of every request function, is the caller's word for
 * the messaging service, handed to ulk_send unchanged; the library gives it
 * no meaning.  It is the last parameter but in the switch-ID list and
 * anycast requests. */
typedef struct ulk_endpoint *kelm_endpoint;

/* A message delivered by the messaging service; owned by the caller. */
typedef struct ulk_msg kelm_msg;

/* The server's address: two big-endian words. */
#define KELM_SERVER_ADDR_LEN 8
#define KELM_SERVER_ADDR \
    { 0xFE, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xC0 }

/* ---- Results ----------------------------------------------------------
 * Every function but libkelm_debug_print and kelm_system_id_to_string
 * returns an int32_t:
 *    0  success: the request went to ulk_send, or the message was decoded;
 *    1  malloc failed: nothing sent, nothing handed over;
 *   -1  from a forwarding-tag or local switch-ID request, which turns
 *       ulk_send's result into 0 or -1: ulk_send returned a negative value,
 *       nothing was sent; from a forwarding-tag or local switch-ID reply
 *       parser: the reply was refused ("Received length" above), or, from
 *       ulk_kelm_parse_delete_ftag_response or
 *       ulk_kelm_parse_get_my_local_swid_only_msg, it reports failure;
 *   KELM_ERR_*, below;
 *   any other value: ulk_send's own result, which the other requests return
 *       unchanged; a negative one means that nothing was sent.
 */
/* @generated sent: messages/gen.py writes this from messages/kelm.toml */
/* Was the request sent?  Each request's rule, from its results:
 *   when the result is 0: ulk_kelm_allocate_ftag, ulk_kelm_delete_ftag,
 *       ulk_kelm_get_my_local_swid_msg, ulk_kelm_isis_get_my_local_swid_msg,
 *       ulk_kelm_get_my_local_swid_only_msg;
 *   when it is 0 or more: ulk_kelm_allocate_swid and ulk_kelm_delete_swid of
 *       up to KELM_SWID_LIST_NO_MALLOC_ENTRIES entries, ulk_kelm_get_swid,
 *       ulk_kelm_get_swid_database;
 *   when it is 0 or more and not 1: ulk_kelm_allocate_swid and
 *       ulk_kelm_delete_swid of more entries,
 *       ulk_kelm_query_client_remote_peers,
 *       ulk_kelm_query_client_remote_nodes, ulk_kelm_query_info_for_swid,
 *       ulk_kelm_delete_anycast_swid;
 *   when it is 0 or more and not 1, nor KELM_ERR_INVALID:
 *       ulk_kelm_allocate_anycast_swid. */
/* @end sent */
/* A request that hands ulk_send's result on and calls malloc returns 1 when
 * malloc fails, the same value as a send result of 1, which the caller
 * cannot tell from it: read 1 as "not sent".  (With a messaging service
 * whose successful send returns 0, as the host stand-in's does, "sent" is
 * result 0 for every request.) */
/* An argument out of range, an output pointer that is null, a reply that is
 * not the one the caller expects, or a payload shorter than its layout and
 * counts need (but from the forwarding-tag and local switch-ID reply
 * parsers, -1: "Received length" above). */
#define KELM_ERR_INVALID INT32_C(0x41B40008)
/* A switch-ID information reply without entries. */
#define KELM_ERR_NO_ENTRIES INT32_C(0x41B40000)
/* A switch-ID information reply whose only entry is in state 2. */
#define KELM_ERR_ENTRY_STATE INT32_C(0x41B4000E)

/* The name of a result, for messages: "KELM_ERR_INVALID" and the other two
 * codes by their names, "success" (0), "malloc failed" (1), "failed" (-1),
 * and "send result" for any other value, which only ulk_send's own result
 * handed on can be.  A static string; adds no symbol to the library. */
static inline const char *kelm_result_name(int32_t result) {
    switch (result) {
    case 0: return "success";
    case 1: return "malloc failed";
    case -1: return "failed";
    case KELM_ERR_INVALID: return "KELM_ERR_INVALID";
    case KELM_ERR_NO_ENTRIES: return "KELM_ERR_NO_ENTRIES";
    case KELM_ERR_ENTRY_STATE: return "KELM_ERR_ENTRY_STATE";
    default: return "send result";
    }
}

/* ---- Families ----------------------------------------------------------
 * One section per family follows: its opcodes (KELM_OPC_*, the opcode each
 * request is sent with; replies and notifications carry opcodes of the
 * messaging service and the server, which the library never reads, so none
 * is named here), its layouts, its functions and its blocks' readers.
 * Per family, each layout's lengths (*_LEN) and the byte offset at which
 * each field starts (*_OFF); offsets of an entry's fields (*_ENTRY_*_OFF)
 * count from the entry's first byte.  The library and its callers use the
 * same names.
 * Each function's comment says what it sends or reads, "@return :" its
 * results and "Owner :" who owns what it takes or hands over, where that is
 * more than plain values.
 * Wire-layout blocks handed to callers are opaque byte blocks, read with the
 * static inline readers that follow each layout, so that a caller reads
 * entry i's switch ID or system ID by a call instead of by offsets.  The
 * readers read byte by byte, big-endian, at any alignment, and add no
 * symbol to the library; an index must be below the block's own count, and
 * the readers do not test it.  Each block comes from malloc, in the size
 * that its *_size helper gives from its count (exactly what the library
 * asked malloc for), and is the caller's to free(); the library keeps no
 * pointer to it.  A block output is written only when a block is handed
 * over: where a count of 0 hands none over, set the pointer to NULL before
 * the call to tell the two apart.
 */

/* The readers' helpers: byte by byte, big-endian, at any alignment. */
#ifdef __cplusplus
#define KELM_CAST_(type, value) (static_cast<type>(value))
#else
#define KELM_CAST_(type, value) ((type)(value))
#endif
/* The first byte of a block. */
#define KELM_BLOCK_BYTES_(block) KELM_CAST_(const uint8_t *, KELM_CAST_(const void *, block))
/* Byte offset of entry i in entries of len bytes (laid out by hand:
 * clang-format 14 takes (i) for a cast). */
/* clang-format off */
#define KELM_ENTRY_OFFSET_(i, len) ((i) * KELM_CAST_(size_t, len))
/* clang-format on */

/* The big-endian numbers at p. */
static inline uint16_t kelm_read_be16(const uint8_t *p) {
    return KELM_CAST_(uint16_t, (KELM_CAST_(unsigned, p[0]) << 8) | p[1]);
}
static inline uint32_t kelm_read_be32(const uint8_t *p) {
    return (KELM_CAST_(uint32_t, p[0]) << 24) | (KELM_CAST_(uint32_t, p[1]) << 16) |
           (KELM_CAST_(uint32_t, p[2]) << 8) | p[3];
}
/* The KELM_SYSTEM_ID_LEN bytes at p as a system ID. */
static inline kelm_system_id kelm_read_system_id(const uint8_t *p) {
    kelm_system_id id = {{p[0], p[1], p[2], p[3], p[4], p[5]}};
    return id;
}

/* ---- Entry points that do no work ----------------------------------- */

/* @generated declarations no_op: messages/gen.py writes this from messages/kelm.toml */
/*! ulk_kelm_database_update_send() :
 *  Sends nothing.
 * @return : 0. */
KELM_API int32_t ulk_kelm_database_update_send(void);

/*! ulk_kelm_port_bringup_request() :
 *  Sends nothing; stores 1 in *done.  The two words are not read.
 * @return : 0. */
KELM_API int32_t ulk_kelm_port_bringup_request(uint32_t unused1, uint32_t unused2, uint8_t *done);
/* @end declarations no_op */

/* ---- Forwarding tags --------------------------------------------------
 * kelm_ftag_msg carries a request and its reply alike; the reserved byte is
 * sent as 0 and not read.
 */

/* @generated family ftag: messages/gen.py writes this from messages/kelm.toml */
/* The opcodes of its requests. */
#define KELM_OPC_ALLOCATE_FTAG 0x15403u
#define KELM_OPC_DELETE_FTAG   0x15404u

/* kelm_ftag_msg: the requests and replies of the forwarding-tag family. */
#define KELM_FTAG_LEN          11
#define KELM_FTAG_CONTEXT_OFF  0
#define KELM_FTAG_FTAG_OFF     4
#define KELM_FTAG_STATUS_OFF   8
#define KELM_FTAG_RESERVED_OFF 10
/* @end family ftag */

/* The status that the forwarding-tag reply parsers store for a reply they
 * refuse (one that ends before the end of status, or no payload), with
 * context 0 and tag 0 and the result -1.  Not 0, so that a caller who reads
 * the status alone sees a failure.  A reply that carries this status is
 * read as it is: the allocation parser returns 0 for it, the release parser
 * -1, with the reply's context and tag. */
#define KELM_FTAG_STATUS_REFUSED 0xFFFFu

/* @generated declarations ftag: messages/gen.py writes this from messages/kelm.toml */
/*! ulk_kelm_allocate_ftag() :
 *  Sends {context, ftag, status 0, 0}, KELM_FTAG_LEN bytes, with
 *  KELM_OPC_ALLOCATE_FTAG.
 * @return : 0 when sent; -1 when ulk_send returned a negative value (not
 *           sent). */
KELM_API int32_t ulk_kelm_allocate_ftag(kelm_endpoint ep, uint32_t context, uint32_t ftag,
                                        uint32_t send_opt);

/*! ulk_kelm_delete_ftag() :
 *  Sends {context, ftag, status, 0}, KELM_FTAG_LEN bytes, with
 *  KELM_OPC_DELETE_FTAG.
 * @return : 0 when sent; -1 when ulk_send returned a negative value (not
 *           sent). */
KELM_API int32_t ulk_kelm_delete_ftag(kelm_endpoint ep, uint32_t context, uint32_t ftag,
                                      uint16_t status, uint32_t send_opt);

/*! ulk_kelm_parse_allocate_ftag_response() :
 *  Reads the reply's context, the low 16 bits of its ftag (the field's last
 *  two bytes) and its status (0: success) into the caller's variables,
 *  whatever the status: the caller judges it.
 * @return : 0; -1 for a reply refused (a payload that ends before the end of
 *           status), with context 0, ftag 0 and the status
 *           KELM_FTAG_STATUS_REFUSED stored. */
KELM_API int32_t ulk_kelm_parse_allocate_ftag_response(uint32_t unused, uint32_t *context,
                                                       uint16_t *ftag, uint16_t *status,
                                                       const kelm_msg *msg);

/*! ulk_kelm_parse_delete_ftag_response() :
 *  Reads the reply's context, whole ftag and status into the caller's
 *  variables.
 * @return : 0 when the status is 0 and -1 otherwise (the values stored either
 *           way); -1 also for a reply refused, a payload that ends before the
 *           end of status, with context 0, ftag 0 and the status
 *           KELM_FTAG_STATUS_REFUSED stored. */
KELM_API int32_t ulk_kelm_parse_delete_ftag_response(uint32_t unused, uint32_t *context,
                                                     uint32_t *ftag, uint16_t *status,
                                                     const kelm_msg *msg);
/* @end declarations ftag */

/* ---- Switch-ID allocation and release --------------------------------
 * kelm_swid_list_msg: the header's byte between param2 and num_entries is
 * 0, and a request has one more entry of zeros after its entries.
 * request_id, param1, param2 and the entries are the caller's and the
 * server's own: the library carries them as they are and gives them no
 * meaning.
 */

/* @generated family swid_list: messages/gen.py writes this from messages/kelm.toml */
/* The opcodes of its requests. */
#define KELM_OPC_ALLOCATE_SWID 0x15405u
#define KELM_OPC_DELETE_SWID   0x15406u

/* kelm_swid_list_msg: a header and its entries; a request has one more entry
 * of zeros after them. */
#define KELM_SWID_LIST_HEADER_LEN      17
#define KELM_SWID_LIST_ENTRY_LEN       6
#define KELM_SWID_LIST_SYSTEM_ID_OFF   0
#define KELM_SWID_LIST_REQUEST_ID_OFF  6
#define KELM_SWID_LIST_PARAM1_OFF      10
#define KELM_SWID_LIST_PARAM2_OFF      12
#define KELM_SWID_LIST_NUM_ENTRIES_OFF 15
static inline const uint8_t *kelm_swid_list_entry(const uint8_t *entries, uint32_t i) {
    return entries + KELM_ENTRY_OFFSET_(i, KELM_SWID_LIST_ENTRY_LEN);
}
static inline size_t kelm_swid_list_entries_size(uint16_t num_entries) {
    return KELM_ENTRY_OFFSET_(num_entries, KELM_SWID_LIST_ENTRY_LEN);
}
/* @end family swid_list */

/* A switch-ID list request of up to this many entries takes no malloc; a
 * longer one takes one block from malloc, freed before the function
 * returns. */
#define KELM_SWID_LIST_NO_MALLOC_ENTRIES 32

/* @generated declarations swid_list: messages/gen.py writes this from messages/kelm.toml */
/*! ulk_kelm_allocate_swid() :
 *  Sends the allocation request with KELM_OPC_ALLOCATE_SWID: the header, the
 *  num_entries entries of KELM_SWID_LIST_ENTRY_LEN bytes, then one more entry
 *  of zeros.  Up to KELM_SWID_LIST_NO_MALLOC_ENTRIES entries it takes no
 *  malloc; more take one block of KELM_SWID_LIST_HEADER_LEN +
 *  kelm_swid_list_entries_size(num_entries + 1) bytes, freed before it
 *  returns.
 *  Owner : entries (kelm_swid_list_entries_size(num_entries) bytes) stay the
 *  caller's, read during the call only.
 * @return : 1 when the block of more than KELM_SWID_LIST_NO_MALLOC_ENTRIES
 *           entries cannot be allocated (not sent; the same value as a send
 *           result of 1, which is the only 1 up to
 *           KELM_SWID_LIST_NO_MALLOC_ENTRIES entries); else ulk_send's result
 *           unchanged (negative: not sent). */
KELM_API int32_t ulk_kelm_allocate_swid(kelm_endpoint ep, const kelm_system_id *system_id,
                                        uint32_t request_id, uint16_t param1, uint16_t param2,
                                        uint32_t send_opt, uint16_t num_entries,
                                        const uint8_t *entries);

/*! ulk_kelm_delete_swid() :
 *  Sends the release request, the same with param1 = param2 = 0, with
 *  KELM_OPC_DELETE_SWID, and takes malloc as it does.
 *  Owner : entries stay the caller's, read during the call only.
 * @return : 1 when the block of more than KELM_SWID_LIST_NO_MALLOC_ENTRIES
 *           entries cannot be allocated (not sent; the same value as a send
 *           result of 1, which is the only 1 up to
 *           KELM_SWID_LIST_NO_MALLOC_ENTRIES entries); else ulk_send's result
 *           unchanged (negative: not sent). */
KELM_API int32_t ulk_kelm_delete_swid(kelm_endpoint ep, const kelm_system_id *system_id,
                                      uint32_t request_id, uint32_t send_opt, uint16_t num_entries,
                                      const uint8_t *entries);

/*! ulk_kelm_parse_allocate_swid_response() :
 *  Accepts a reply naming *system_id and request_id, and hands over a copy of
 *  its entries (kelm_swid_list_entries_size(n) bytes) in *entries and their
 *  number n in *num_entries, both written only with result 0.
 *  Owner : *entries comes from malloc and is the caller's to free.  For n = 0
 *  malloc(0) decides: a pointer to free, or, where malloc(0) returns null,
 *  result 1 with nothing written.
 * @return : 0; KELM_ERR_INVALID (another system ID or request_id, or a short
 *           payload); 1 when malloc fails. */
KELM_API int32_t ulk_kelm_parse_allocate_swid_response(uint32_t unused,
                                                       const kelm_system_id *system_id,
                                                       uint32_t request_id, const kelm_msg *msg,
                                                       uint16_t *num_entries, uint8_t **entries);

/*! ulk_kelm_parse_delete_swid_response() :
 *  The same as ulk_kelm_parse_allocate_swid_response, for either reply.
 *  Owner : *entries comes from malloc and is the caller's to free.
 * @return : as ulk_kelm_parse_allocate_swid_response's. */
KELM_API int32_t ulk_kelm_parse_delete_swid_response(uint32_t unused,
                                                     const kelm_system_id *system_id,
                                                     uint32_t request_id, const kelm_msg *msg,
                                                     uint16_t *num_entries, uint8_t **entries);
/* @end declarations swid_list */

/* ---- Local switch-ID queries ------------------------------------------
 * kelm_local_swid_msg: a reply also carries swid_flag, bit
 * KELM_LOCAL_SWID_FLAG of byte KELM_LOCAL_SWID_FLAGS_OFF.  A reply's
 * system_id is not read.
 */

/* @generated family local_swid: messages/gen.py writes this from messages/kelm.toml */
/* The opcodes of its requests. */
#define KELM_OPC_GET_MY_LOCAL_SWID      0x15407u
#define KELM_OPC_GET_MY_LOCAL_SWID_ONLY 0x1540Au

/* kelm_local_swid_msg: a request's bytes; a reply also carries swid_flag. */
#define KELM_LOCAL_SWID_LEN           8
#define KELM_LOCAL_SWID_SYSTEM_ID_OFF 0
#define KELM_LOCAL_SWID_SWID_OFF      6
#define KELM_LOCAL_SWID_FLAGS_OFF     11
#define KELM_LOCAL_SWID_FLAG          0x01u

/* kelm_isis_local_swid: filled by the IS-IS local switch-ID parser:
 * swid_flag and the switch ID, every other byte zero. */
#define KELM_ISIS_LOCAL_SWID_LEN       14
#define KELM_ISIS_LOCAL_SWID_FLAGS_OFF 0
#define KELM_ISIS_LOCAL_SWID_SWID_OFF  4
#define KELM_ISIS_LOCAL_SWID_FLAG      0x08u
typedef struct kelm_isis_local_swid {
    uint8_t bytes[KELM_ISIS_LOCAL_SWID_LEN];
} kelm_isis_local_swid;
static inline int kelm_isis_local_swid_flag(const kelm_isis_local_swid *s) {
    return (s->bytes[KELM_ISIS_LOCAL_SWID_FLAGS_OFF] & KELM_ISIS_LOCAL_SWID_FLAG) != 0;
}
static inline uint16_t kelm_isis_local_swid_swid(const kelm_isis_local_swid *s) {
    return kelm_read_be16(s->bytes + KELM_ISIS_LOCAL_SWID_SWID_OFF);
}
/* @end family local_swid */

/* @generated declarations local_swid: messages/gen.py writes this from messages/kelm.toml */
/*! ulk_kelm_get_my_local_swid_msg() :
 *  Sends {system_id, swid 0}, KELM_LOCAL_SWID_LEN bytes, with
 *  KELM_OPC_GET_MY_LOCAL_SWID.  The third parameter is not read.
 * @return : 0 when sent; -1 when ulk_send returned a negative value (not
 *           sent). */
KELM_API int32_t ulk_kelm_get_my_local_swid_msg(kelm_endpoint ep, const kelm_system_id *system_id,
                                                const void *unused, uint32_t send_opt);

/*! ulk_kelm_isis_get_my_local_swid_msg() :
 *  Sends the very request of ulk_kelm_get_my_local_swid_msg.  The two words
 *  are not read.
 * @return : 0 when sent; -1 when ulk_send returned a negative value (not
 *           sent). */
KELM_API int32_t ulk_kelm_isis_get_my_local_swid_msg(kelm_endpoint ep,
                                                     const kelm_system_id *system_id,
                                                     uint32_t unused1, uint32_t unused2,
                                                     uint32_t send_opt);

/*! ulk_kelm_get_my_local_swid_only_msg() :
 *  Sends KELM_LOCAL_SWID_LEN zero bytes with KELM_OPC_GET_MY_LOCAL_SWID_ONLY.
 * @return : 0 when sent; -1 when ulk_send returned a negative value (not
 *           sent). */
KELM_API int32_t ulk_kelm_get_my_local_swid_only_msg(kelm_endpoint ep, uint32_t send_opt);

/*! ulk_kelm_parse_get_my_local_swid_msg() :
 *  Reads the reply's swid into *swid, whatever its value.  The second
 *  parameter is not read.
 * @return : 0; -1, with 0 stored, for a reply refused: a payload shorter than
 *           KELM_LOCAL_SWID_LEN. */
KELM_API int32_t ulk_kelm_parse_get_my_local_swid_msg(uint32_t unused, const void *unused2,
                                                      uint16_t *swid, const kelm_msg *msg);

/*! ulk_kelm_parse_get_my_local_swid_only_msg() :
 *  Reads the reply's swid into *swid.
 * @return : -1 when the swid is 0 (no switch ID), else 0, the swid stored
 *           either way; -1, with 0 stored, also for a reply refused: a
 *           payload shorter than KELM_LOCAL_SWID_LEN. */
KELM_API int32_t ulk_kelm_parse_get_my_local_swid_only_msg(uint32_t unused, uint16_t *swid,
                                                           const kelm_msg *msg);

/*! ulk_kelm_parse_isis_get_my_local_swid_msg() :
 *  Clears *out first, before it looks at the message, then fills in swid and
 *  swid_flag (see kelm_isis_local_swid).  The second parameter is not read.
 *  Owner : *out is the caller's structure.
 * @return : 0, also for switch ID 0; -1, *out left all zeros, for a reply
 *           refused: a payload that ends before the byte of swid_flag. */
KELM_API int32_t ulk_kelm_parse_isis_get_my_local_swid_msg(uint32_t unused, const void *unused2,
                                                           kelm_isis_local_swid *out,
                                                           const kelm_msg *msg);

/*! ulk_kelm_parse_swid_notification() :
 *  Reads the notification's swid into *swid.
 * @return : 0; KELM_ERR_INVALID, nothing stored, for a payload shorter than
 *           KELM_LOCAL_SWID_LEN. */
KELM_API int32_t ulk_kelm_parse_swid_notification(uint32_t unused, uint16_t *swid,
                                                  const kelm_msg *msg);
/* @end declarations local_swid */

/* ---- Switch-ID lookup and database -----------------------------------
 * kelm_get_swid_msg: a count of switch IDs.
 * kelm_swid_db_msg: a count of entries; an entry's bytes other than
 * system_id, swid and state are carried as they are.
 */

/* @generated family lookup: messages/gen.py writes this from messages/kelm.toml */
/* The opcodes of its requests. */
#define KELM_OPC_GET_SWID          0x1540Cu
#define KELM_OPC_GET_SWID_DATABASE 0x1540Eu

/* kelm_get_swid_msg: the system ID and its switch IDs; the lookup request is
 * its header alone. */
#define KELM_GET_SWID_HEADER_LEN    8
#define KELM_GET_SWID_ENTRY_LEN     2
#define KELM_GET_SWID_SYSTEM_ID_OFF 0
#define KELM_GET_SWID_NUM_SWIDS_OFF 6
typedef struct kelm_get_swid_msg kelm_get_swid_msg;
static inline kelm_system_id kelm_get_swid_msg_system_id(const kelm_get_swid_msg *m) {
    return kelm_read_system_id(KELM_BLOCK_BYTES_(m) + KELM_GET_SWID_SYSTEM_ID_OFF);
}
static inline uint16_t kelm_get_swid_msg_num_swids(const kelm_get_swid_msg *m) {
    return kelm_read_be16(KELM_BLOCK_BYTES_(m) + KELM_GET_SWID_NUM_SWIDS_OFF);
}
static inline uint16_t kelm_get_swid_msg_swid(const kelm_get_swid_msg *m, uint32_t i) {
    return kelm_read_be16(KELM_BLOCK_BYTES_(m) + KELM_GET_SWID_HEADER_LEN +
                          KELM_ENTRY_OFFSET_(i, KELM_GET_SWID_ENTRY_LEN));
}
static inline size_t kelm_get_swid_msg_size(uint16_t num_swids) {
    return KELM_GET_SWID_HEADER_LEN + KELM_ENTRY_OFFSET_(num_swids, KELM_GET_SWID_ENTRY_LEN);
}

/* kelm_swid_db_msg: the count and its entries; the database request is its
 * header alone. */
#define KELM_SWID_DB_HEADER_LEN          4
#define KELM_SWID_DB_ENTRY_LEN           24
#define KELM_SWID_DB_NUM_SWIDS_OFF       0
#define KELM_SWID_DB_ENTRY_SYSTEM_ID_OFF 0
#define KELM_SWID_DB_ENTRY_SWID_OFF      6
#define KELM_SWID_DB_ENTRY_STATE_OFF     12
typedef struct kelm_swid_db_msg kelm_swid_db_msg;
static inline uint32_t kelm_swid_db_msg_num_swids(const kelm_swid_db_msg *m) {
    return kelm_read_be32(KELM_BLOCK_BYTES_(m) + KELM_SWID_DB_NUM_SWIDS_OFF);
}
static inline const uint8_t *kelm_swid_db_msg_entry(const kelm_swid_db_msg *m, uint32_t i) {
    return KELM_BLOCK_BYTES_(m) + KELM_SWID_DB_HEADER_LEN +
           KELM_ENTRY_OFFSET_(i, KELM_SWID_DB_ENTRY_LEN);
}
static inline kelm_system_id kelm_swid_db_msg_system_id(const kelm_swid_db_msg *m, uint32_t i) {
    return kelm_read_system_id(kelm_swid_db_msg_entry(m, i) + KELM_SWID_DB_ENTRY_SYSTEM_ID_OFF);
}
static inline uint16_t kelm_swid_db_msg_swid(const kelm_swid_db_msg *m, uint32_t i) {
    return kelm_read_be16(kelm_swid_db_msg_entry(m, i) + KELM_SWID_DB_ENTRY_SWID_OFF);
}
static inline uint32_t kelm_swid_db_msg_state(const kelm_swid_db_msg *m, uint32_t i) {
    return kelm_read_be32(kelm_swid_db_msg_entry(m, i) + KELM_SWID_DB_ENTRY_STATE_OFF);
}
/* 0 when the size does not fit a size_t, as on a 32-bit host a large count's
 * does (never one read from a block the library handed over). */
static inline size_t kelm_swid_db_msg_size(uint32_t num_swids) {
#if (SIZE_MAX - KELM_SWID_DB_HEADER_LEN) / KELM_SWID_DB_ENTRY_LEN < UINT32_MAX
    if (num_swids > (SIZE_MAX - KELM_SWID_DB_HEADER_LEN) / KELM_SWID_DB_ENTRY_LEN) return 0;
#endif
    return KELM_SWID_DB_HEADER_LEN + KELM_ENTRY_OFFSET_(num_swids, KELM_SWID_DB_ENTRY_LEN);
}
/* @end family lookup */

/* @generated declarations swid_db: messages/gen.py writes this from messages/kelm.toml */
/*! ulk_kelm_get_swid() :
 *  Sends the caller's KELM_GET_SWID_HEADER_LEN bytes at payload, where they
 *  lie and unread, with KELM_OPC_GET_SWID: their layout is the caller's and
 *  the server's own.
 *  Owner : payload stays the caller's, read during the call only.
 * @return : ulk_send's result unchanged (negative: not sent); it takes no
 *           malloc, so 1 is a send result too. */
KELM_API int32_t ulk_kelm_get_swid(kelm_endpoint ep, const uint8_t *payload, uint32_t send_opt);

/*! ulk_kelm_get_swid_database() :
 *  Sends KELM_SWID_DB_HEADER_LEN zero bytes (num_swids 0) with
 *  KELM_OPC_GET_SWID_DATABASE.
 * @return : ulk_send's result unchanged (negative: not sent); it takes no
 *           malloc, so 1 is a send result too. */
KELM_API int32_t ulk_kelm_get_swid_database(kelm_endpoint ep, uint32_t send_opt);

/*! ulk_kelm_parse_get_swid_msg() :
 *  Hands over a copy of the message's first kelm_get_swid_msg_size(n) bytes
 *  in *out, also for n = 0 (the header alone).
 *  Owner : the block comes from malloc and is the caller's to free; *out is
 *  written only with result 0.
 * @return : 0; 1 when malloc fails; KELM_ERR_INVALID for a short payload. */
KELM_API int32_t ulk_kelm_parse_get_swid_msg(uint32_t unused, kelm_get_swid_msg **out,
                                             const kelm_msg *msg);

/*! ulk_kelm_parse_swid_system_id_notification() :
 *  Hands over a copy of the kelm_swid_db_msg_size(n) bytes in *out; n = 0
 *  hands nothing over, returns 0 and leaves *out alone.
 *  Owner : the block comes from malloc and is the caller's to free.
 * @return : 0; 1 malloc failed; KELM_ERR_INVALID for a short payload. */
KELM_API int32_t ulk_kelm_parse_swid_system_id_notification(uint32_t unused, kelm_swid_db_msg **out,
                                                            const kelm_msg *msg);

/*! ulk_kelm_parse_resp_swid_info() :
 *  Accepts a reply about swid and hands over its kelm_swid_db_msg_size(n)
 *  bytes in *out.  With a block, logs "Num Switch-ids sent N".
 *  Owner : the block comes from malloc and is the caller's to free.
 * @return : past KELM_ERR_INVALID for a short payload, in the order tested:
 *           KELM_ERR_NO_ENTRIES (n = 0); KELM_ERR_ENTRY_STATE (n = 1, entry 0
 *           in state 2); KELM_ERR_INVALID (entry 0 about another switch ID);
 *           1 malloc failed; 0. */
KELM_API int32_t ulk_kelm_parse_resp_swid_info(uint32_t unused, uint16_t swid,
                                               kelm_swid_db_msg **out, const kelm_msg *msg);

/*! ulk_kelm_parse_get_swid_database_req() :
 *  As ulk_kelm_parse_swid_system_id_notification; with a block, logs "Num
 *  Switch-ids sent N", then "swids[i] swid = S system_id = T" per entry, T
 *  the text of kelm_system_id_to_string.
 *  Owner : the block comes from malloc and is the caller's to free.
 * @return : as ulk_kelm_parse_swid_system_id_notification's. */
KELM_API int32_t ulk_kelm_parse_get_swid_database_req(uint32_t unused, kelm_swid_db_msg **out,
                                                      const kelm_msg *msg);
/* @end declarations swid_db */

/* ---- Client-remote queries and anycast switch IDs ---------------------
 * kelm_client_remote_msg: a request is the header and one entry, in a block
 * from malloc, every byte not named 0; in a reply the operation 4 reports a
 * failure.  Where a request sends swid + 0xFFFF as its key, the sum is as
 * wide as the key (swid 0xFFFF gives 0x1FFFE).
 */

/* @generated family client_remote: messages/gen.py writes this from messages/kelm.toml */
/* The opcodes of its requests. */
#define KELM_OPC_ALLOCATE_ANYCAST_SWID 0x15410u
#define KELM_OPC_DELETE_ANYCAST_SWID   0x15411u
#define KELM_OPC_CLIENT_REMOTE_QUERY   0x15412u

/* kelm_client_remote_msg: a request is the header and one entry. */
#define KELM_CLIENT_REMOTE_HEADER_LEN          10
#define KELM_CLIENT_REMOTE_ENTRY_LEN           32
#define KELM_CLIENT_REMOTE_NUM_SWIDS_OFF       0
#define KELM_CLIENT_REMOTE_CLIENT_TYPE_OFF     2
#define KELM_CLIENT_REMOTE_OPERATION_OFF       6
#define KELM_CLIENT_REMOTE_ENTRY_SYSTEM_ID_OFF 0
#define KELM_CLIENT_REMOTE_ENTRY_KEY_OFF       6
#define KELM_CLIENT_REMOTE_ENTRY_NUM_PEERS_OFF 10
#define KELM_CLIENT_REMOTE_ENTRY_RANK_OFF      12
#define KELM_CLIENT_REMOTE_ENTRY_SWID_OFF      14
#define KELM_CLIENT_REMOTE_ENTRY_FLAGS_OFF     19
typedef struct kelm_client_remote_msg kelm_client_remote_msg;
static inline uint16_t kelm_client_remote_msg_num_swids(const kelm_client_remote_msg *m) {
    return kelm_read_be16(KELM_BLOCK_BYTES_(m) + KELM_CLIENT_REMOTE_NUM_SWIDS_OFF);
}
static inline uint32_t kelm_client_remote_msg_client_type(const kelm_client_remote_msg *m) {
    return kelm_read_be32(KELM_BLOCK_BYTES_(m) + KELM_CLIENT_REMOTE_CLIENT_TYPE_OFF);
}
static inline uint32_t kelm_client_remote_msg_operation(const kelm_client_remote_msg *m) {
    return kelm_read_be32(KELM_BLOCK_BYTES_(m) + KELM_CLIENT_REMOTE_OPERATION_OFF);
}
static inline const uint8_t *kelm_client_remote_msg_entry(const kelm_client_remote_msg *m,
                                                          uint32_t i) {
    return KELM_BLOCK_BYTES_(m) + KELM_CLIENT_REMOTE_HEADER_LEN +
           KELM_ENTRY_OFFSET_(i, KELM_CLIENT_REMOTE_ENTRY_LEN);
}
static inline kelm_system_id kelm_client_remote_msg_system_id(const kelm_client_remote_msg *m,
                                                              uint32_t i) {
    return kelm_read_system_id(kelm_client_remote_msg_entry(m, i) +
                               KELM_CLIENT_REMOTE_ENTRY_SYSTEM_ID_OFF);
}
static inline uint32_t kelm_client_remote_msg_key(const kelm_client_remote_msg *m, uint32_t i) {
    return kelm_read_be32(kelm_client_remote_msg_entry(m, i) + KELM_CLIENT_REMOTE_ENTRY_KEY_OFF);
}
static inline uint16_t kelm_client_remote_msg_num_peers(const kelm_client_remote_msg *m,
                                                        uint32_t i) {
    return kelm_read_be16(kelm_client_remote_msg_entry(m, i) +
                          KELM_CLIENT_REMOTE_ENTRY_NUM_PEERS_OFF);
}
static inline uint16_t kelm_client_remote_msg_rank(const kelm_client_remote_msg *m, uint32_t i) {
    return kelm_read_be16(kelm_client_remote_msg_entry(m, i) + KELM_CLIENT_REMOTE_ENTRY_RANK_OFF);
}
static inline uint16_t kelm_client_remote_msg_swid(const kelm_client_remote_msg *m, uint32_t i) {
    return kelm_read_be16(kelm_client_remote_msg_entry(m, i) + KELM_CLIENT_REMOTE_ENTRY_SWID_OFF);
}
static inline uint8_t kelm_client_remote_msg_flags(const kelm_client_remote_msg *m, uint32_t i) {
    return kelm_client_remote_msg_entry(m, i)[KELM_CLIENT_REMOTE_ENTRY_FLAGS_OFF];
}
static inline size_t kelm_client_remote_msg_size(uint16_t num_swids) {
    return KELM_CLIENT_REMOTE_HEADER_LEN +
           KELM_ENTRY_OFFSET_(num_swids, KELM_CLIENT_REMOTE_ENTRY_LEN);
}
/* @end family client_remote */

/* @generated declarations client_remote: messages/gen.py writes this from messages/kelm.toml */
/*! ulk_kelm_query_client_remote_peers() :
 *  Sends the peers query about swid (operation 3) with
 *  KELM_OPC_CLIENT_REMOTE_QUERY, with key as given; for client_type 2 key is
 *  not read and swid + 0xFFFF is sent.
 * @return : 1 malloc failed (not sent); else ulk_send's result unchanged
 *           (negative: not sent). */
KELM_API int32_t ulk_kelm_query_client_remote_peers(kelm_endpoint ep, uint16_t swid, uint32_t key,
                                                    uint32_t client_type, uint32_t send_opt);

/*! ulk_kelm_query_client_remote_nodes() :
 *  Sends the nodes query for client_type (operation 2) with
 *  KELM_OPC_CLIENT_REMOTE_QUERY.
 * @return : 1 malloc failed (not sent); else ulk_send's result unchanged
 *           (negative: not sent). */
KELM_API int32_t ulk_kelm_query_client_remote_nodes(kelm_endpoint ep, uint32_t client_type,
                                                    uint32_t send_opt);

/*! ulk_kelm_query_info_for_swid() :
 *  Sends the query for what the server holds about swid (client type 3,
 *  operation 5) with KELM_OPC_CLIENT_REMOTE_QUERY.
 * @return : 1 malloc failed (not sent); else ulk_send's result unchanged
 *           (negative: not sent). */
KELM_API int32_t ulk_kelm_query_info_for_swid(kelm_endpoint ep, uint16_t swid, uint32_t send_opt);

/*! ulk_kelm_allocate_anycast_swid() :
 *  Sends the anycast allocation (client type 2, operation 0, key swid +
 *  0xFFFF, num_peers = rank) with KELM_OPC_ALLOCATE_ANYCAST_SWID.  The two
 *  words are not read.
 * @return : 1 malloc failed (not sent); KELM_ERR_INVALID when bit 0x80 of
 *           flags is clear or rank is not 0 or 1 (not sent); else ulk_send's
 *           result unchanged (negative: not sent). */
KELM_API int32_t ulk_kelm_allocate_anycast_swid(kelm_endpoint ep, const kelm_system_id *system_id,
                                                uint32_t unused1, uint32_t unused2, uint16_t rank,
                                                uint8_t flags, uint32_t send_opt, uint16_t swid);

/*! ulk_kelm_delete_anycast_swid() :
 *  Sends the anycast release (client type 2, operation 1, key swid + 0xFFFF)
 *  with KELM_OPC_DELETE_ANYCAST_SWID.  The word is not read.
 * @return : 1 malloc failed (not sent); else ulk_send's result unchanged
 *           (negative: not sent). */
KELM_API int32_t ulk_kelm_delete_anycast_swid(kelm_endpoint ep, const kelm_system_id *system_id,
                                              uint32_t unused, uint32_t send_opt, uint16_t swid);

/*! ulk_kelm_parse_resp_client_remote_info() :
 *  Accepts a reply with n > 0 entries about client_type and hands over its
 *  kelm_client_remote_msg_size(n) bytes in *out (msg comes before out here).
 *  With a block, logs "Received swid S num peersP and rankR " (entry 0), then
 *  stores the block in *out, then logs "Num Switch-ids sent N and status
 *  was  Pass" (Fail for operation 4).
 *  Owner : the block comes from malloc and is the caller's to free.
 * @return : 0, also for operation 4; KELM_ERR_INVALID (n = 0, another client
 *           type, or a short payload); 1 malloc failed. */
KELM_API int32_t ulk_kelm_parse_resp_client_remote_info(uint32_t unused, uint32_t client_type,
                                                        const kelm_msg *msg,
                                                        kelm_client_remote_msg **out);

/*! ulk_kelm_parse_client_remote_swid_notification() :
 *  Hands over the notification's kelm_client_remote_msg_size(n) bytes in
 *  *out, whatever its client type and operation; n = 0 hands nothing over,
 *  returns 0 and leaves *out alone.
 *  Owner : the block comes from malloc and is the caller's to free.
 * @return : 0; 1 malloc failed; KELM_ERR_INVALID (short). */
KELM_API int32_t ulk_kelm_parse_client_remote_swid_notification(uint32_t unused,
                                                                kelm_client_remote_msg **out,
                                                                const kelm_msg *msg);
/* @end declarations client_remote */

/* ---- Capability and emulated-switch notifications --------------------- */

/* @generated family notifications: messages/gen.py writes this from messages/kelm.toml */
/* kelm_feature_cap: the first bytes of a feature-capability notification,
 * copied as they are. */
#define KELM_FEATURE_CAP_LEN 8
typedef struct kelm_feature_cap {
    uint8_t bytes[KELM_FEATURE_CAP_LEN];
} kelm_feature_cap;

/* kelm_es_remote_swid_msg: the emulated-switch notification: two words, the
 * count and its entries, all carried as they are. */
#define KELM_ES_REMOTE_HEADER_LEN      8
#define KELM_ES_REMOTE_ENTRY_LEN       6
#define KELM_ES_REMOTE_VALUE32_OFF     0
#define KELM_ES_REMOTE_VALUE16_OFF     4
#define KELM_ES_REMOTE_NUM_ENTRIES_OFF 6
typedef struct kelm_es_remote_swid_msg kelm_es_remote_swid_msg;
static inline uint32_t kelm_es_remote_swid_msg_value32(const kelm_es_remote_swid_msg *m) {
    return kelm_read_be32(KELM_BLOCK_BYTES_(m) + KELM_ES_REMOTE_VALUE32_OFF);
}
static inline uint16_t kelm_es_remote_swid_msg_value16(const kelm_es_remote_swid_msg *m) {
    return kelm_read_be16(KELM_BLOCK_BYTES_(m) + KELM_ES_REMOTE_VALUE16_OFF);
}
static inline uint16_t kelm_es_remote_swid_msg_num_entries(const kelm_es_remote_swid_msg *m) {
    return kelm_read_be16(KELM_BLOCK_BYTES_(m) + KELM_ES_REMOTE_NUM_ENTRIES_OFF);
}
static inline const uint8_t *kelm_es_remote_swid_msg_entry(const kelm_es_remote_swid_msg *m,
                                                           uint32_t i) {
    return KELM_BLOCK_BYTES_(m) + KELM_ES_REMOTE_HEADER_LEN +
           KELM_ENTRY_OFFSET_(i, KELM_ES_REMOTE_ENTRY_LEN);
}
static inline size_t kelm_es_remote_swid_msg_size(uint16_t num_entries) {
    return KELM_ES_REMOTE_HEADER_LEN + KELM_ENTRY_OFFSET_(num_entries, KELM_ES_REMOTE_ENTRY_LEN);
}
/* @end family notifications */

/* @generated declarations notifications: messages/gen.py writes this from messages/kelm.toml */
/*! ulk_kelm_parse_feature_cap_notification() :
 *  Copies the payload's first KELM_FEATURE_CAP_LEN bytes, as they are, into
 *  *out, the caller's structure.
 * @return : 0; KELM_ERR_INVALID, nothing written, when out is null or the
 *           payload is shorter than KELM_FEATURE_CAP_LEN. */
KELM_API int32_t ulk_kelm_parse_feature_cap_notification(uint32_t unused, kelm_feature_cap *out,
                                                         const kelm_msg *msg);

/*! ulk_kelm_parse_es_remote_swid_notification() :
 *  Hands over the notification's kelm_es_remote_swid_msg_size(n) bytes
 *  (value32, value16, num_entries and the entries, all carried as they are)
 *  in *out; n = 0 hands nothing over, returns 0 and leaves *out alone.
 *  Owner : the block comes from malloc and is the caller's to free.
 * @return : 0; 1 malloc failed; KELM_ERR_INVALID (short payload). */
KELM_API int32_t ulk_kelm_parse_es_remote_swid_notification(uint32_t unused,
                                                            kelm_es_remote_swid_msg **out,
                                                            const kelm_msg *msg);
/* @end declarations notifications */

/* ---- Debug log and system-ID text -------------------------------------
 * Off unless the marker file "/bootflash/kelm_debug_print_file" exists (its
 * content is never read): create it to switch the lines on, remove it to
 * switch them off.  Each function that logs tests it again before every
 * line, so the change takes effect from the next line on.
 * The lines go to "/tmp/libkelm.log.<context>.<pid>", the context number
 * that the system manager's hestor_pik_get gives and the process ID: one
 * file per process, created, or emptied, when the process writes its first
 * line, and kept open until it ends (a forked child opens its own).  The
 * file starts with "KELM debug file " and a line of 20 dashes; every line
 * after them is the local time "MM/DD HH:MM:SS" (in the process's TZ of the
 * moment; while TZ is unset, in the system's zone, whose file is looked at
 * once a second at most, so that a replaced zone file shows from the next
 * second on), a blank and the text.  The file is not opened through a
 * symbolic link, and is written only when it is a regular file with one
 * link, made by this opening or owned by the process's effective user; a
 * log that cannot be opened is retried at the next line, and nothing
 * reports it.  Its descriptor is never 0, 1 or 2, and is checked before each
 * line to be still the file it opened (device and inode): a program that
 * closed it and opened a file of its own at that number finds that file
 * neither written nor closed, and the log opened anew (emptied, as every
 * opening does).  Under a file-size limit (RLIMIT_FSIZE) a line that would
 * pass it is dropped whole: the log never brings SIGXFSZ.
 * Logging: ulk_kelm_parse_resp_swid_info, ulk_kelm_parse_get_swid_database_req,
 * ulk_kelm_parse_resp_client_remote_info and kelm_query_kesto_rsvd_ftag_status,
 * each line through libkelm_debug_print: a process that defines its own
 * libkelm_debug_print receives them all.
 */

/* @generated declarations debug: messages/gen.py writes this from messages/kelm.toml */
/*! kelm_system_id_to_string() :
 *  Writes "xxxx.xxxx.xxxx " (twelve lower-case hex digits and a blank) and a
 *  zero byte into buf.
 *  Owner : buf is the caller's and must hold KELM_SYSTEM_ID_TEXT_LEN bytes.
 * @return : the text's length without its zero byte,
 *           KELM_SYSTEM_ID_TEXT_LEN - 1. */
KELM_API int kelm_system_id_to_string(char *buf, const kelm_system_id *system_id);

/*! libkelm_debug_print() :
 *  Writes the time prefix and the formatted text to this process's log,
 *  opening it on first use; it does not test the marker file, and adds no
 *  line end.  Threads may call it at once: each call's text is written whole,
 *  with one write.  A cancellation point, as fprintf is: a cancel that comes
 *  during the line is acted on once the line is written and the log free (so
 *  each line of the functions that log is one too).  Not async-signal-safe: a
 *  signal handler must not call it, nor a function that logs.  A handler may
 *  fork while its thread is inside a line: it never waits for its own thread,
 *  and the child, even one that returns into the line, never writes into the
 *  parent's file and gets a log of its own.  A handler may fork while its
 *  thread is inside fork() only in a process of one thread; with several,
 *  such a fork hangs in the C library's own fork lock, with or without this
 *  library.  A handler that leaves a line by siglongjmp or pthread_exit
 *  leaves the log's lock held for good: every other thread's next line, and
 *  its fork, then waits for ever, and the thread's own later lines are
 *  dropped.  A text of up to 460 bytes after the time prefix (a line end that
 *  the format writes counted) is made without malloc, so it is written even
 *  when malloc fails, as the library's own lines about a failed malloc are; a
 *  longer one takes one block from malloc, freed before the function returns,
 *  and is lost whole, nothing of it written, when malloc fails. */
KELM_API void libkelm_debug_print(const char *fmt, ...) KELM_PRINTF(1, 2);
/* @end declarations debug */

/* ---- Reserved forwarding-tag status ----------------------------------- */

/* Host-order status of the reserved forwarding tags 1020 and 1019.  An
 * entry ends in 2 bytes of padding, part of the binary interface; a caller's
 * -Wpadded is quiet about it. */
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpadded"
#endif
typedef struct kelm_rsvd_ftag_entry {
    uint32_t status;
    uint16_t ftag;
} kelm_rsvd_ftag_entry;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

typedef struct kelm_rsvd_ftag_status {
    uint32_t num_ftags;
    kelm_rsvd_ftag_entry ftags[2];
} kelm_rsvd_ftag_status;

/* @generated declarations rsvd_ftag_status: messages/gen.py writes this from messages/kelm.toml */
/*! kelm_query_kesto_rsvd_ftag_status() :
 *  Sets *out to NULL itself, asks the multi-chassis manager for the local
 *  role (nothing is sent) and hands over a kelm_rsvd_ftag_status in *out: 2
 *  entries, ftag 1020 then 1019, with the statuses (0,0) for role 0, (0,1)
 *  for 1 and 3, (1,0) for 2, (1,1) for any other.  A failed role query gives
 *  result 0 and both statuses 0, as role 0 does.  Logs one line: the role,
 *  the count and the statuses, or the malloc failure.
 *  Owner : the block comes from malloc and is the caller's to free.
 * @return : 0; 1 when malloc fails (*out NULL). */
KELM_API int32_t kelm_query_kesto_rsvd_ftag_status(kelm_rsvd_ftag_status **out);
/* @end declarations rsvd_ftag_status */

/* ---- Comparing system IDs -------------------------------------------- */

/* 1 when a and b hold the same bytes, else 0. */
static inline int kelm_system_id_equal(const kelm_system_id *a, const kelm_system_id *b) {
    int k;
    for (k = 0; k < KELM_SYSTEM_ID_LEN; ++k) {
        if (a->id[k] != b->id[k]) return 0;
    }
    return 1;
}

#ifdef __cplusplus
}
#endif

#endif /* KELMAPI_H */
