/*
 * Asks the kelm server for its switch-ID database and prints every entry.
 * On a host the messaging stand-in carries the request, and a responder
 * registered at the server's address plays the server.
 */
#include <stdio.h>
#include <stdlib.h>

#include <kelmapi.h>
#include <stub/ulk_stub.h>

/* The server: answers the database request with two entries. */
static int play_server(void *ctx, const ulk_stub_send_record *request) {
    static const uint8_t reply[KELM_SWID_DB_HEADER_LEN + 2 * KELM_SWID_DB_ENTRY_LEN] = {
        0x00, 0x00, 0x00, 0x02,                                 /* num_swids */
        0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02, 0x00, 0x2a,         /* system_id, swid 42 */
        0, 0, 0, 0, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0,  /* state 1 */
        0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03, 0x00, 0x2b,         /* system_id, swid 43 */
        0, 0, 0, 0, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0,  /* state 2 */
    };
    struct ulk_msg *msg;
    (void)ctx;
    if (request->opcode != KELM_OPC_GET_SWID_DATABASE) return -1;
    msg = ulk_stub_msg_new(0, reply, sizeof reply);
    if (msg == NULL) return -1;
    ulk_stub_deliver(request->endpoint, msg);
    return 0;
}

int main(void) {
    const uint8_t server[KELM_SERVER_ADDR_LEN] = KELM_SERVER_ADDR;
    kelm_endpoint ep;
    struct ulk_msg *reply;
    kelm_swid_db_msg *db = NULL;
    int32_t rc;
    uint32_t i;

    ulk_stub_register(server, play_server, NULL);
    ep = ulk_stub_endpoint_open();

    /* ulk_send's result as it is: negative means not sent (this request
     * takes no malloc, so every result is the send's). */
    rc = ulk_kelm_get_swid_database(ep, 0);
    if (rc < 0) {
        fprintf(stderr, "request not sent (%d)\n", (int)rc);
        return 1;
    }
    reply = ulk_stub_receive(ep);
    if (reply == NULL) {
        fprintf(stderr, "no reply\n");
        return 1;
    }
    /* The block is ours from here on; an empty database hands none over. */
    rc = ulk_kelm_parse_get_swid_database_req(0, &db, reply);
    ulk_stub_msg_free(reply);
    if (rc != 0) {
        fprintf(stderr, "reply refused: %s\n", kelm_result_name(rc));
        return 1;
    }
    printf("kelmapi %s: %u switch IDs\n", KELMAPI_VERSION_STRING,
           db == NULL ? 0u : (unsigned)kelm_swid_db_msg_num_swids(db));
    for (i = 0; db != NULL && i < kelm_swid_db_msg_num_swids(db); ++i) {
        kelm_system_id id = kelm_swid_db_msg_system_id(db, i);
        char text[16];
        kelm_system_id_to_string(text, &id);
        printf("swid %u system_id %sstate %u\n", (unsigned)kelm_swid_db_msg_swid(db, i), text,
               (unsigned)kelm_swid_db_msg_state(db, i));
    }
    free(db);
    ulk_stub_endpoint_close(ep);
    return 0;
}
