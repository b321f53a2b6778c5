/*
 * ulk_stub.h - controls of the in-process messaging stand-in (libulk_stub.so).
 *
 * The stand-in offers the operations of ulk.h inside one process: endpoints
 * that a caller opens, destinations at which a handler is registered, and
 * received messages whose payload is allocated to exactly its length.
 * Every send is recorded; a handler registered at the destination (a test's
 * recorder, or a responder playing the server) then sees the send and may
 * deliver replies into the sender's endpoint.  All calls are thread-safe.
 *
 * Two builds of the same source: libulk_stub.so offers ulk_payload_len_get,
 * so the library bounds every parse by the received length; three-ops/
 * libulk_stub.so (target ulk_stub_three_ops) does not, a messaging library
 * of ulk_send, ulk_opc_get and ulk_payload_get alone, put in the first's
 * place with LD_LIBRARY_PATH.
 *
 * Both write a capture of every message they carry (docs/capture.md) while
 * one is open: the environment variable ULK_STUB_CAPTURE=FILE, read once at
 * the first message (or capture call), opens one; so does
 * ulk_stub_capture_open.
 */
#ifndef ULK_STUB_H
#define ULK_STUB_H

#include <stddef.h>
#include <stdint.h>

#include "ulk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What one ulk_send call handed over.  payload is the stand-in's own copy
 * (len bytes), which a handler may read until it returns even if the record
 * is dropped meanwhile; the sender's payload when the send is not recorded.
 * payload_ptr is the address the sender passed. */
typedef struct ulk_stub_send_record {
    struct ulk_endpoint *endpoint;
    uint8_t dst[ULK_ADDR_LEN];
    uint32_t opcode;
    const uint8_t *payload;
    uint32_t len;
    const void *payload_ptr;
    uint32_t send_opt;
    uint32_t word1;
    uint32_t word2;
} ulk_stub_send_record;

/* Called inside ulk_send for a destination it is registered at; its result
 * becomes the send's result unless a result was armed. */
typedef int (*ulk_stub_handler)(void *ctx, const ulk_stub_send_record *send);

/* Endpoints: a queue of received messages. */
struct ulk_endpoint *ulk_stub_endpoint_open(void);
/* Closes ep: first calls every close hook (below) with it, so that those
 * who keep the endpoint (the server stand-in's subscriptions and held
 * replies) drop it; then wakes every thread waiting on it in
 * ulk_stub_receive_wait, which returns NULL, waits until they are out, and
 * frees ep and its queued messages.  NULL is ignored. */
void ulk_stub_endpoint_close(struct ulk_endpoint *ep);
/* Called by ulk_stub_endpoint_close with the endpoint that closes, in no
 * lock of the stand-in's.  Hooks stay until removed (ulk_stub_reset keeps
 * them); a pair added twice is called twice. */
typedef void (*ulk_stub_close_hook)(void *ctx, struct ulk_endpoint *ep);
void ulk_stub_add_close_hook(ulk_stub_close_hook hook, void *ctx);
void ulk_stub_remove_close_hook(ulk_stub_close_hook hook, void *ctx);
/* Queues msg on ep; the endpoint owns it until received. */
void ulk_stub_deliver(struct ulk_endpoint *ep, struct ulk_msg *msg);
/* The oldest queued message, now the caller's (free with ulk_stub_msg_free),
 * or NULL. */
struct ulk_msg *ulk_stub_receive(struct ulk_endpoint *ep);
/* As ulk_stub_receive, but waits up to timeout_ms milliseconds for a
 * message to arrive (a negative timeout waits without end, 0 not at all),
 * as a process's main loop would; NULL when none arrived in time.  Any
 * thread may deliver meanwhile; NULL also when another thread closes the
 * endpoint meanwhile (the endpoint is gone when it returns). */
struct ulk_msg *ulk_stub_receive_wait(struct ulk_endpoint *ep, int32_t timeout_ms);
/* The number of threads waiting in ulk_stub_receive_wait on ep now. */
size_t ulk_stub_waiting(struct ulk_endpoint *ep);
/* The 8-byte name of an open endpoint, as a capture shows it: the bytes
 * 'U' 'L' 'K' 0, then the endpoint's number, big-endian, counted from 1 in
 * the order the process opened its endpoints (never reused); zeros for
 * anything that is not an open endpoint. */
void ulk_stub_endpoint_name(const struct ulk_endpoint *ep, uint8_t name[ULK_ADDR_LEN]);

/* Messages.  ulk_stub_msg_new copies len bytes into a payload malloc'd to
 * exactly len; ulk_stub_msg_new_guarded places the payload so that it ends
 * where an inaccessible page begins, so that any read past it faults.
 * Both return NULL when memory cannot be had. */
struct ulk_msg *ulk_stub_msg_new(uint32_t opcode, const void *payload, uint32_t len);
struct ulk_msg *ulk_stub_msg_new_guarded(uint32_t opcode, const void *payload, uint32_t len);
void ulk_stub_msg_free(struct ulk_msg *msg);

/* Destinations: one handler per 8-byte address; NULL handler unregisters. */
void ulk_stub_register(const uint8_t *addr, ulk_stub_handler handler, void *ctx);

/* The result of the next send only; that send is recorded but not handed
 * to any handler. */
void ulk_stub_set_next_send_result(int result);

/* Recording of sends (on by default).  The stand-in keeps the records of
 * the last ULK_STUB_SEND_DEFAULT_LIMIT sends (or the limit a test sets),
 * and each new record beyond that drops the oldest, so that a long run
 * holds a bounded amount of memory. */
#define ULK_STUB_SEND_DEFAULT_LIMIT 1024u
void ulk_stub_set_recording(int on);
/* The number of records kept, at most the limit. */
size_t ulk_stub_send_count(void);
/* Kept record i (0 = the oldest kept), valid until it is dropped (limit
 * newer sends later) or the next reset; NULL when out of range. */
const ulk_stub_send_record *ulk_stub_send_get(size_t i);
/* Keeps the last limit records from now on (0: none), dropping the oldest
 * beyond it at once. */
void ulk_stub_set_send_limit(size_t limit);
/* The number of records dropped to keep within the limit since the process
 * started or the last reset. */
size_t ulk_stub_sends_dropped(void);

/* Forgets records (and the count of dropped ones), handlers and the armed
 * result, and puts recording and the limit back to their defaults (not the
 * capture). */
void ulk_stub_reset(void);

/* Capture (docs/capture.md): while a capture is open, every ulk_send is
 * written as a sent packet (its opcode, the sending endpoint's name as src,
 * dst, the payload, and the send's result, flagged valid) and every
 * delivery onto an endpoint as a received one (its opcode and payload; src
 * the destination whose handler delivers it, when a handler does, else
 * zeros; dst the endpoint's name).  A send's packet is written when the send
 * returns, and what its handler delivers meanwhile in the same thread right
 * after it.  Each packet is one write; a failed one loses that packet
 * alone, and writing never changes a result or errno.  Each process appends
 * a section of its own to the file, so several may share one.  The
 * capture's descriptor is 3 or above; one that the program closed and whose
 * number now names a file of the program's is forgotten, never written or
 * closed, and the capture's file opened anew.  ULK_STUB_CAPTURE is read with
 * secure_getenv (a set-user-ID program ignores it).
 *
 * ulk_stub_capture_open closes any capture open before (the environment's
 * too) and opens path for appending (docs/capture.md says which files it
 * refuses): 0, or -1 when it cannot, and then nothing is captured.
 * ulk_stub_capture_close closes the capture; nothing is captured after it. */
int ulk_stub_capture_open(const char *path);
void ulk_stub_capture_close(void);

#ifdef __cplusplus
}
#endif

#endif /* ULK_STUB_H */
