/* Asks the kelm server for its switch-ID database and prints every entry. */
#include <stdio.h>
#include <stdlib.h>

#include <kelmapi.h>
#include <stub/kelm_server_stub.h>
#include <stub/ulk_stub.h>

int main(void) {
    const uint8_t first[KELM_SYSTEM_ID_LEN] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02};
    const uint8_t second[KELM_SYSTEM_ID_LEN] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03};
    kelm_stub_server *server = kelm_stub_server_start();
    kelm_endpoint ep = ulk_stub_endpoint_open();
    kelm_swid_db_msg *db = NULL;
    struct ulk_msg *reply = NULL;
    uint32_t i, n;
    int32_t rc;

    if (server == NULL || kelm_stub_server_bind_swid(server, first, 42) != 0 ||
        kelm_stub_server_bind_swid(server, second, 43) != 0) return 1;
    /* Negative: not sent.  The stand-in answers inside the send. */
    if (ulk_kelm_get_swid_database(ep, 0) < 0 || (reply = ulk_stub_receive(ep)) == NULL) {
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
    n = db == NULL ? 0 : kelm_swid_db_msg_num_swids(db);
    printf("kelmapi %s: %u switch IDs\n", KELMAPI_VERSION_STRING, (unsigned)n);
    for (i = 0; i < n; ++i) {
        kelm_system_id id = kelm_swid_db_msg_system_id(db, i);
        char text[KELM_SYSTEM_ID_TEXT_LEN];
        kelm_system_id_to_string(text, &id);
        printf("swid %u system_id %sstate %u\n", (unsigned)kelm_swid_db_msg_swid(db, i), text,
               (unsigned)kelm_swid_db_msg_state(db, i));
    }
    free(db);
    kelm_stub_server_stop(server);
    ulk_stub_endpoint_close(ep);
    return 0;
}
