/*
 * Testing a process against the kelm server stand-in (kelm_server_stub.h):
 * what a test gives the server before it can answer, a forwarding-tag and
 * a switch-ID exchange, a peers query, one injected fault, and the server's
 * log of it all.
 *
 * The stand-in starts empty.  A context has no forwarding tags until the
 * test gives it a pool: until then an allocation is answered with status 3
 * (KELM_STUB_STATUS_UNKNOWN_CONTEXT), which is what this program meets
 * first.  Switch IDs 1 to 65535 are free, no peers or nodes are known, and
 * the local switch ID is 0.  Requests are answered inside ulk_send, so the
 * reply is on the endpoint when the request function returns.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelmapi.h"
#include "stub/kelm_server_stub.h"
#include "stub/ulk_stub.h"

static const kelm_system_id me = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02}};
static const uint8_t other[KELM_SYSTEM_ID_LEN] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03};

#define CONTEXT   9u
#define PEER_SWID 43u

/* The stand-in's statuses in forwarding-tag and switch-ID replies. */
static const char *status_name(uint32_t status) {
    switch (status) {
    case KELM_STUB_STATUS_OK: return "ok";
    case KELM_STUB_STATUS_EXHAUSTED: return "exhausted";
    case KELM_STUB_STATUS_NOT_ALLOCATED: return "not allocated";
    case KELM_STUB_STATUS_UNKNOWN_CONTEXT: return "unknown context";
    case KELM_STUB_STATUS_TAKEN: return "taken";
    default: return "?";
    }
}

static const char *fault_name(int fault) {
    static const char *const names[] = {"none",  "refuse", "late", "drop",
                                        "short", "count",  "send", "malformed request"};
    return fault >= 0 && fault <= KELM_STUB_FAULT_MALFORMED_REQUEST ? names[fault] : "?";
}

/* The reply to a request, or NULL, with a line saying why, when the request
 * was not sent (the function's result: `sent` is false) or nothing came. */
static struct ulk_msg *reply_to(kelm_endpoint ep, const char *what, int sent, int32_t rc) {
    struct ulk_msg *reply;
    if (!sent) {
        printf("  %s: not sent (%d)\n", what, (int)rc);
        return NULL;
    }
    reply = ulk_stub_receive(ep);
    if (reply == NULL) printf("  %s: no reply\n", what);
    return reply;
}

/* One forwarding-tag allocation in CONTEXT: request, reply, decoded. */
static void allocate_ftag(kelm_endpoint ep) {
    uint32_t context = 0;
    uint16_t ftag = 0, status = 0;
    struct ulk_msg *reply;
    int32_t rc = ulk_kelm_allocate_ftag(ep, CONTEXT, 0, 0);
    /* This family reports 0 sent, -1 not sent. */
    if ((reply = reply_to(ep, "allocate_ftag", rc == 0, rc)) == NULL) return;
    rc = ulk_kelm_parse_allocate_ftag_response(0, &context, &ftag, &status, reply);
    ulk_stub_msg_free(reply);
    printf("  allocate_ftag: %s, context %u, ftag %u, status %u (%s)\n", kelm_result_name(rc),
           (unsigned)context, (unsigned)ftag, (unsigned)status, status_name(status));
}

/* One switch-ID allocation of n entries (2-byte switch ID, 4 bytes unread
 * by the stand-in); each reply entry is a switch ID and its status. */
static void allocate_swid(kelm_endpoint ep, uint32_t request_id, uint16_t n,
                          const uint8_t *entries) {
    uint16_t got = 0, i;
    uint8_t *block = NULL;
    struct ulk_msg *reply;
    int32_t rc = ulk_kelm_allocate_swid(ep, &me, request_id, 0, 0, 0, n, entries);
    /* The send's own result: negative not sent; 1 also when malloc failed. */
    if ((reply = reply_to(ep, "allocate_swid", rc >= 0 && rc != 1, rc)) == NULL) return;
    rc = ulk_kelm_parse_allocate_swid_response(0, &me, request_id, reply, &got, &block);
    ulk_stub_msg_free(reply);
    printf("  allocate_swid request %u: %s\n", (unsigned)request_id, kelm_result_name(rc));
    for (i = 0; rc == 0 && i < got; ++i) {
        const uint8_t *e = kelm_swid_list_entry(block, i);
        printf("    entry %u: swid %u, status %u (%s)\n", (unsigned)i, (unsigned)kelm_read_be16(e),
               (unsigned)kelm_read_be16(e + 2), status_name(kelm_read_be16(e + 2)));
    }
    free(block);
}

/* The peers of client type 2 under a switch ID's key (swid + 0xFFFF). */
static void query_peers(kelm_endpoint ep, uint16_t swid) {
    kelm_client_remote_msg *peers = NULL;
    struct ulk_msg *reply;
    uint16_t i;
    int32_t rc = ulk_kelm_query_client_remote_peers(ep, swid, 0, 2, 0);
    if ((reply = reply_to(ep, "query_client_remote_peers", rc >= 0 && rc != 1, rc)) == NULL) {
        return;
    }
    rc = ulk_kelm_parse_resp_client_remote_info(0, 2, reply, &peers);
    ulk_stub_msg_free(reply);
    printf("  peers of swid %u: %s, num_swids %u\n", (unsigned)swid, kelm_result_name(rc),
           rc == 0 ? (unsigned)kelm_client_remote_msg_num_swids(peers) : 0u);
    for (i = 0; rc == 0 && i < kelm_client_remote_msg_num_swids(peers); ++i) {
        kelm_system_id id = kelm_client_remote_msg_system_id(peers, i);
        char text[KELM_SYSTEM_ID_TEXT_LEN];
        kelm_system_id_to_string(text, &id);
        printf("    system_id %sswid %u rank %u\n", text,
               (unsigned)kelm_client_remote_msg_swid(peers, i),
               (unsigned)kelm_client_remote_msg_rank(peers, i));
    }
    free(peers);
}

/* What the server received and answered, oldest first. */
static void show_log(kelm_stub_server *server) {
    size_t i, n = kelm_stub_server_log_count(server);
    printf("\nThe server's log, %u requests:\n", (unsigned)n);
    for (i = 0; i < n; ++i) {
        const kelm_stub_log_entry *e = kelm_stub_server_log_get(server, i);
        if (e == NULL) break;
        printf("  %u: opcode 0x%05X, request %u bytes, fault %s, status %u, ", (unsigned)i,
               (unsigned)e->opcode, (unsigned)e->request_len, fault_name(e->fault),
               (unsigned)e->status);
        if (e->reply == NULL) {
            printf("no reply\n");
        } else {
            printf("reply %u bytes\n", (unsigned)e->reply_len);
        }
    }
}

int main(void) {
    /* Entries: switch ID 0 asks for the lowest free one; PEER_SWID is bound
     * to the other switch below. */
    const uint8_t two[2 * KELM_SWID_LIST_ENTRY_LEN] = {0, 0, 0, 0, 0, 0, 0, PEER_SWID, 0, 0, 0, 0};
    const uint8_t one_more[KELM_SWID_LIST_ENTRY_LEN] = {0};
    kelm_stub_client_remote_entry peer;
    kelm_stub_server *server = kelm_stub_server_start();
    kelm_endpoint ep;
    if (server == NULL) {
        fprintf(stderr, "the server stand-in could not be started\n");
        return 1;
    }
    ep = ulk_stub_endpoint_open();

    printf("Before the test gives context %u a pool:\n", CONTEXT);
    allocate_ftag(ep);

    /* The state the exchanges below are answered from. */
    memset(&peer, 0, sizeof peer);
    memcpy(peer.system_id, other, sizeof other);
    peer.swid = PEER_SWID;
    peer.rank = 1;
    if (kelm_stub_server_add_ftag_pool(server, CONTEXT, 100, 103) != 0 ||
        kelm_stub_server_set_swid_range(server, 40, 50) != 0 ||
        kelm_stub_server_bind_swid(server, other, PEER_SWID) != 0 ||
        kelm_stub_server_add_peer(server, 2, PEER_SWID + 0xFFFFu, &peer) != 0) {
        fprintf(stderr, "the server could not be seeded\n");
        return 1;
    }
    printf(
        "\nWith tags 100-103 in context %u, switch IDs 40-50, swid %u bound to another switch"
        " and one peer under it:\n",
        CONTEXT, PEER_SWID);
    allocate_ftag(ep);
    allocate_swid(ep, 1, 2, two);
    query_peers(ep, PEER_SWID);

    /* One fault: the next switch-ID reply claims one entry more than it
     * carries.  The server still binds the switch ID; the parser refuses
     * the reply and hands nothing over. */
    kelm_stub_server_fail_next(server, KELM_OPC_ALLOCATE_SWID, KELM_STUB_FAULT_COUNT, 1);
    printf("\nWith the next switch-ID reply's count one too high:\n");
    allocate_swid(ep, 2, 1, one_more);
    printf("  swid 41 bound all the same: %s\n",
           kelm_stub_server_swid_owner(server, 41, NULL) ? "yes" : "no");

    show_log(server);

    kelm_stub_server_stop(server);
    ulk_stub_endpoint_close(ep);
    return 0;
}
