/*
 * A program of its own that defines the platform's functions itself and
 * links only libkelmapi.so: the library must call these definitions.
 */
#include <stdio.h>
#include <string.h>

#include "kelmapi.h"

/* The ulk_send defined here keeps the last request's opcode, length, destination and payload in
   static variables, and main compares them with what ulk_kelm_allocate_ftag should have sent. For
   the other direction main fills a ulk_msg on its stack, and the getters hand its fields to the
   parser. Both counters must read exactly 1. */
struct ulk_msg {
    const uint8_t *payload;
    uint32_t len;
};

static int sends;
static uint8_t sent[16];
static uint32_t sent_len, sent_opcode;
static uint8_t sent_dst[8];

int ulk_send(struct ulk_endpoint *ep, const uint8_t *dst, uint32_t opcode, const void *payload,
             uint32_t len, uint32_t send_opt, uint32_t word1, uint32_t word2) {
    (void)ep;
    (void)send_opt;
    (void)word1;
    (void)word2;
    ++sends;
    sent_opcode = opcode;
    sent_len = len;
    memcpy(sent_dst, dst, sizeof sent_dst);
    /* An oversized payload is not copied, but its length is already recorded, so main's test for
       11 bytes fails without an overrun of sent. */
    if (len <= sizeof sent) memcpy(sent, payload, len);
    return 0;
}

static int opc_calls;
uint32_t ulk_opc_get(const struct ulk_msg *msg) {
    (void)msg;
    ++opc_calls;
    return 0;
}
const uint8_t *ulk_payload_get(const struct ulk_msg *msg) { return msg->payload; }
uint32_t ulk_payload_len_get(const struct ulk_msg *msg) { return msg->len; }
int hestor_pik_get(void) { return 1; }
int ovani_api_get_local_perm_role(int32_t *role) {
    *role = 0;
    return 0;
}

int main(void) {
    const uint8_t want[11] = {0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t server[8] = KELM_SERVER_ADDR;
    if (ulk_kelm_allocate_ftag(NULL, 7, 0, 0) != 0 || sends != 1 ||
        sent_opcode != KELM_OPC_ALLOCATE_FTAG || sent_len != 11 || memcmp(sent, want, 11) != 0 ||
        memcmp(sent_dst, server, 8) != 0) {
        fprintf(stderr, "the library did not send through this program's ulk_send\n");
        return 1;
    }
    const uint8_t reply[11] = {0, 0, 0, 7, 0, 0, 0, 42, 0, 0, 0};
    struct ulk_msg msg = {reply, sizeof reply};
    uint32_t context = 0;
    /* status starts at 1 so that a parser that never writes it fails the test; the reply's bytes
       6-7 give tag 42 and bytes 8-9 give status 0. */
    uint16_t ftag = 0, status = 1;
    if (ulk_kelm_parse_allocate_ftag_response(0, &context, &ftag, &status, &msg) != 0 ||
        opc_calls != 1 || context != 7 || ftag != 42 || status != 0) {
        fprintf(stderr, "the library did not read through this program's message functions\n");
        return 1;
    }
    puts("own platform functions used");
    return 0;
}
