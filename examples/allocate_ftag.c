/*
 * Allocates a forwarding tag from a responder that plays the kelm server:
 * sends the request through the messaging stand-in, prints the bytes that
 * went out, receives the reply on the caller's endpoint and decodes it.
 */
#include <stdio.h>
#include <string.h>

#include "kelmapi.h"
#include "stub/ulk_stub.h"

static void print_hex(const char *label, const uint8_t *p, uint32_t n) {
    printf("%s", label);
    for (uint32_t i = 0; i < n; ++i) printf(" %02x", p[i]);
    printf("\n");
}

/* The server: answers an allocation with the same context, tag 42 and
 * status 0. */
static int play_server(void *ctx, const ulk_stub_send_record *send) {
    (void)ctx;
    if (send->opcode != KELM_OPC_ALLOCATE_FTAG || send->len != 11) return -1;
    uint8_t reply[11];
    memcpy(reply, send->payload, 4);                 /* context */
    const uint8_t tag[4] = {0x00, 0x00, 0x00, 0x2A}; /* ftag 42 */
    memcpy(reply + 4, tag, 4);
    memset(reply + 8, 0, 3); /* status 0, reserved */
    struct ulk_msg *msg = ulk_stub_msg_new(KELM_OPC_ALLOCATE_FTAG, reply, sizeof reply);
    if (msg == NULL) return -1;
    ulk_stub_deliver(send->endpoint, msg);
    return 0;
}

int main(void) {
    const uint8_t server[KELM_SERVER_ADDR_LEN] = KELM_SERVER_ADDR;
    ulk_stub_register(server, play_server, NULL);
    kelm_endpoint ep = ulk_stub_endpoint_open();

    int32_t rc = ulk_kelm_allocate_ftag(ep, 7, 0, 0);
    const ulk_stub_send_record *sent = ulk_stub_send_get(0);
    if (rc != 0 || sent == NULL) {
        fprintf(stderr, "allocate_ftag: send failed (%d)\n", (int)rc);
        return 1;
    }
    printf("request: opcode 0x%05x, %u bytes to", (unsigned)sent->opcode, (unsigned)sent->len);
    for (int i = 0; i < KELM_SERVER_ADDR_LEN; ++i) printf(" %02x", sent->dst[i]);
    printf("\n");
    print_hex("  payload:", sent->payload, sent->len);

    struct ulk_msg *reply = ulk_stub_receive(ep);
    if (reply == NULL) {
        fprintf(stderr, "allocate_ftag: no reply\n");
        return 1;
    }
    print_hex("reply payload:", ulk_payload_get(reply), ulk_payload_len_get(reply));
    uint32_t context = 0;
    uint16_t ftag = 0, status = 0;
    rc = ulk_kelm_parse_allocate_ftag_response(0, &context, &ftag, &status, reply);
    printf("decoded: result %d, context %u, ftag %u, status %u\n", (int)rc, (unsigned)context,
           (unsigned)ftag, (unsigned)status);
    ulk_stub_msg_free(reply);
    ulk_stub_endpoint_close(ep);
    return rc == 0 && status == 0 ? 0 : 1;
}
