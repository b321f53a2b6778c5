/*
 * ulk.h - the platform messaging service, as the kelm client library uses it.
 *
 * The library calls ulk_send to hand a request to the service, and reads a
 * received message through ulk_opc_get and ulk_payload_get: these three
 * operations are all it needs.  The service lies outside libkelmapi.so: the
 * library references these symbols undefined and finds them at load time.
 *
 * ulk_payload_len_get is optional.  The library references it weakly: where
 * the messaging library defines it, every parser ends its reads at the
 * length it reports and refuses a payload shorter than its layout and
 * counts; where it does not, the library still loads (also with
 * RTLD_NOW) and every parser reads what its layout and the counts inside
 * the payload state, so the service must then deliver whole messages only.
 * A static link that wants the length links the object that defines it
 * (a weak reference pulls no archive member in by itself).
 */
#ifndef ULK_H
#define ULK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ulk_endpoint;
struct ulk_msg;

#define ULK_ADDR_LEN 8

/* Hands payload[0..len) to the service, addressed to the 8 bytes at dst.
 * A negative result means nothing was sent.  The service has taken what it
 * needs from payload and dst before it returns. */
int ulk_send(struct ulk_endpoint *ep, const uint8_t *dst, uint32_t opcode, const void *payload,
             uint32_t len, uint32_t send_opt, uint32_t word1, uint32_t word2);

/* The opcode of a received message. */
uint32_t ulk_opc_get(const struct ulk_msg *msg);

/* The first byte of a received message's payload; valid while the message
 * is. */
const uint8_t *ulk_payload_get(const struct ulk_msg *msg);

/* Optional: the length in bytes of a received message's payload, the bytes
 * from ulk_payload_get's pointer on that may be read while the message is
 * valid.  Called at most once per parse, after ulk_payload_get. */
uint32_t ulk_payload_len_get(const struct ulk_msg *msg);

#ifdef __cplusplus
}
#endif

#endif /* ULK_H */
