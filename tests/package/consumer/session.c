/*
 * A whole session with the kelm server stand-in, written against the
 * installed headers and libraries alone: every request family through
 * libkelmapi.so, every reply answered by the stand-in from its state, and
 * every notification, each decoded by the library.  The stand-in writes
 * every reply and notification; this program writes none of their bytes.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <kelmapi.h>
#include <stub/kelm_server_stub.h>
#include <stub/ulk_stub.h>

/* Shared by every section through CHECK; main prints both and takes its exit status from failures
   alone. */
static int checks, failures;

/* Counts a failed condition and goes on, so code after a CHECK on a pointer still needs its own
   NULL test. The condition is evaluated exactly once, which lets requests and parser calls with
   side effects stand inside it. */
#define CHECK(cond)                                                 \
    do {                                                            \
        ++checks;                                                   \
        if (!(cond)) {                                              \
            ++failures;                                             \
            fprintf(stderr, "session.c:%d: %s\n", __LINE__, #cond); \
        }                                                           \
    } while (0)

/* The system most requests speak for. Main makes it the local one with switch ID 10, and binds the
   peer below to 11. */
static const kelm_system_id me = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02}};
static const kelm_system_id peer = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03}};

/* Opened by main before the first section runs. All sections read from this one endpoint, so each
   must take every message it causes, or the next section meets a leftover with the wrong opcode. */
static kelm_endpoint ep;

/* The next message on the endpoint, with the opcode it must carry. */
static struct ulk_msg *next(uint32_t opcode) {
    struct ulk_msg *msg = ulk_stub_receive_wait(ep, 1000);
    CHECK(msg != NULL);
    /* A wrong opcode is counted, but the message is still returned, so the caller parses and frees
       it as usual. NULL means only that nothing arrived; the caller frees anything else. */
    if (msg != NULL) CHECK(ulk_opc_get(msg) == opcode);
    return msg;
}

/* Asks for a tag in context 7 and returns the one granted, or 0 when no reply came. With tag 0 the
   choice is left to the server, which picks from the pool main set up. */
static uint16_t allocate_ftag(uint32_t tag) {
    uint32_t context = 0;
    /* The status starts at 0xFFFF so that the check for 0 passes only if the parser really stored
       one. */
    uint16_t got = 0, status = 0xFFFF;
    struct ulk_msg *msg;
    CHECK(ulk_kelm_allocate_ftag(ep, 7, tag, 0) == 0);
    msg = next(KELM_OPC_ALLOCATE_FTAG);
    if (msg == NULL) return 0;
    CHECK(ulk_kelm_parse_allocate_ftag_response(0, &context, &got, &status, msg) == 0);
    CHECK(context == 7 && status == 0);
    ulk_stub_msg_free(msg);
    return got;
}

static void forwarding_tags(void) {
    uint32_t context = 0, tag = 0;
    uint16_t status = 1;
    struct ulk_msg *msg;
    const uint16_t first = allocate_ftag(0);
    /* The pool for context 7 runs from 100 to 103 and nothing has been taken yet, so the grants
       are 100 and then 101. */
    CHECK(first == 100);
    CHECK(allocate_ftag(0) == 101);
    CHECK(ulk_kelm_delete_ftag(ep, 7, first, 0, 0) == 0);
    msg = next(KELM_OPC_DELETE_FTAG);
    if (msg != NULL) {
        CHECK(ulk_kelm_parse_delete_ftag_response(0, &context, &tag, &status, msg) == 0);
        CHECK(tag == first && status == 0);
        ulk_stub_msg_free(msg);
    }
    CHECK(allocate_ftag(0) == first); /* released, so handed out again */
}

/* The switch-ID / system-ID notification that follows a change of n
 * bindings, the first of them swid. */
static void expect_change(uint32_t n, uint16_t swid, uint32_t state) {
    /* Call this after the reply to the request has been read, as the notification is queued behind
       it. State is 1 for bindings made and 0 for bindings released. */
    kelm_swid_db_msg *db = NULL;
    struct ulk_msg *msg = next(KELM_STUB_OPC_SWID_SYSTEM_ID_NOTIFICATION);
    if (msg == NULL) return;
    CHECK(ulk_kelm_parse_swid_system_id_notification(0, &db, msg) == 0);
    CHECK(db != NULL && kelm_swid_db_msg_num_swids(db) == n);
    if (db != NULL) {
        CHECK(kelm_swid_db_msg_swid(db, 0) == swid);
        CHECK(kelm_swid_db_msg_state(db, 0) == state);
    }
    free(db);
    ulk_stub_msg_free(msg);
}

static void switch_id_lists(void) {
    const uint8_t any[2 * KELM_SWID_LIST_ENTRY_LEN] = {0};
    uint8_t release[KELM_SWID_LIST_ENTRY_LEN] = {0};
    uint16_t n = 0;
    uint8_t *entries = NULL;
    struct ulk_msg *msg;

    /* The 11 is a number handed to the parser again with the reply, not switch ID 11; the 12 in
       the release below works the same way. The two zeroed entries name no IDs, so the server
       picks them. */
    CHECK(ulk_kelm_allocate_swid(ep, &me, 11, 0, 0, 0, 2, any) == 0);
    msg = next(KELM_OPC_ALLOCATE_SWID);
    if (msg != NULL) {
        CHECK(ulk_kelm_parse_allocate_swid_response(0, &me, 11, msg, &n, &entries) == 0);
        CHECK(n == 2);
        if (entries != NULL && n == 2) {
            /* An entry starts with the switch ID as two big-endian bytes, followed by a two-byte
               status. The range starts at 10 and 11 is bound, so the picks are 10 and 12. */
            CHECK(kelm_read_be16(kelm_swid_list_entry(entries, 0)) == 10);
            CHECK(kelm_read_be16(kelm_swid_list_entry(entries, 1)) == 12); /* 11 is the peer's */
            CHECK(kelm_read_be16(kelm_swid_list_entry(entries, 1) + 2) == KELM_STUB_STATUS_OK);
            /* Keeps ID 12 in wire order for the release below; it must be copied before the list
               is freed. */
            memcpy(release, kelm_swid_list_entry(entries, 1), 2);
        }
        free(entries);
        ulk_stub_msg_free(msg);
    }
    expect_change(2, 10, 1);

    CHECK(ulk_kelm_delete_swid(ep, &me, 12, 0, 1, release) == 0);
    msg = next(KELM_OPC_DELETE_SWID);
    if (msg != NULL) {
        /* The pointer still holds the block freed above; clearing it keeps the later free from
           releasing that block twice if the parser stores nothing. */
        entries = NULL;
        CHECK(ulk_kelm_parse_delete_swid_response(0, &me, 12, msg, &n, &entries) == 0);
        CHECK(n == 1 && kelm_read_be16(entries + 2) == KELM_STUB_STATUS_OK);
        free(entries);
        ulk_stub_msg_free(msg);
    }
    expect_change(1, 12, 0);
}

/* Three requests for the same fact, the local switch ID 10 set by main. This has to run before
   notifications, which changes it to 20. */
static void local_switch_id(void) {
    uint16_t swid = 0;
    kelm_isis_local_swid isis;
    struct ulk_msg *msg;
    CHECK(ulk_kelm_get_my_local_swid_msg(ep, &me, NULL, 0) == 0);
    if ((msg = next(KELM_OPC_GET_MY_LOCAL_SWID)) != NULL) {
        CHECK(ulk_kelm_parse_get_my_local_swid_msg(0, NULL, &swid, msg) == 0 && swid == 10);
        ulk_stub_msg_free(msg);
    }
    CHECK(ulk_kelm_isis_get_my_local_swid_msg(ep, &me, 0, 0, 0) == 0);
    /* The opcode is the same as for the plain request above, so the opcode does not tell the two
       replies apart; the caller must pick the parser that matches its request. */
    if ((msg = next(KELM_OPC_GET_MY_LOCAL_SWID)) != NULL) {
        CHECK(ulk_kelm_parse_isis_get_my_local_swid_msg(0, NULL, &isis, msg) == 0);
        CHECK(kelm_isis_local_swid_swid(&isis) == 10 && kelm_isis_local_swid_flag(&isis) == 1);
        ulk_stub_msg_free(msg);
    }
    CHECK(ulk_kelm_get_my_local_swid_only_msg(ep, 0) == 0);
    if ((msg = next(KELM_OPC_GET_MY_LOCAL_SWID_ONLY)) != NULL) {
        CHECK(ulk_kelm_parse_get_my_local_swid_only_msg(0, &swid, msg) == 0 && swid == 10);
        ulk_stub_msg_free(msg);
    }
}

static void lookup_and_database(void) {
    /* The system ID fills the first six of the eight bytes; the last two stay zero. */
    uint8_t lookup[8] = {0};
    kelm_get_swid_msg *found = NULL;
    kelm_swid_db_msg *db = NULL, *info = NULL;
    struct ulk_msg *msg;
    kelm_system_id id;

    memcpy(lookup, peer.id, sizeof peer.id); /* the system ID asked about */
    CHECK(ulk_kelm_get_swid(ep, lookup, 0) == 0);
    if ((msg = next(KELM_OPC_GET_SWID)) != NULL) {
        CHECK(ulk_kelm_parse_get_swid_msg(0, &found, msg) == 0);
        CHECK(found != NULL && kelm_get_swid_msg_num_swids(found) == 1 &&
              kelm_get_swid_msg_swid(found, 0) == 11);
        free(found);
        ulk_stub_msg_free(msg);
    }

    CHECK(ulk_kelm_get_swid_database(ep, 0) == 0);
    if ((msg = next(KELM_OPC_GET_SWID_DATABASE)) == NULL) return;
    CHECK(ulk_kelm_parse_get_swid_database_req(0, &db, msg) == 0);
    /* The parsed block does not depend on the message, so the message can go now while db is read
       until the end of the function. */
    ulk_stub_msg_free(msg);
    /* Two bindings are left: 10 from switch_id_lists, whose 12 was released again, and the peer's
       11. Running the sections in another order changes this count. */
    CHECK(db != NULL && kelm_swid_db_msg_num_swids(db) == 2);
    if (db == NULL) return;
    id = kelm_swid_db_msg_system_id(db, 1);
    CHECK(kelm_swid_db_msg_swid(db, 1) == 11 && memcmp(id.id, peer.id, 6) == 0);

    /* A switch-ID information reply about entry 0, written by the stand-in
     * from the database just read. */
    {
        kelm_stub_swid_db_entry entry;
        memset(&entry, 0, sizeof entry);
        memcpy(entry.system_id, kelm_swid_db_msg_entry(db, 0), 6);
        entry.swid = kelm_swid_db_msg_swid(db, 0);
        entry.state = kelm_swid_db_msg_state(db, 0);
        /* Delivered straight to the endpoint with opcode 0, not in answer to a request, which is
           why the next message is awaited with opcode 0. */
        CHECK(kelm_stub_deliver_swid_db_msg(ep, 0, 1, &entry) == 0);
    }
    if ((msg = next(0)) != NULL) {
        CHECK(ulk_kelm_parse_resp_swid_info(0, 10, &info, msg) == 0);
        CHECK(info != NULL && kelm_swid_db_msg_swid(info, 0) == 10);
        free(info);
        ulk_stub_msg_free(msg);
    }
    free(db);
}

/* A client-remote reply of client_type; its block, or NULL. */
static kelm_client_remote_msg *client_remote_reply(uint32_t opcode, uint32_t client_type) {
    kelm_client_remote_msg *reply = NULL;
    struct ulk_msg *msg = next(opcode);
    if (msg == NULL) return NULL;
    /* The parser must be given the client type that fits the request, 2 or 3 in the calls below.
       The block outlives the message, and the caller frees it. */
    CHECK(ulk_kelm_parse_resp_client_remote_info(0, client_type, msg, &reply) == 0);
    ulk_stub_msg_free(msg);
    return reply;
}

static void client_remote(void) {
    kelm_client_remote_msg *r;
    /* Creates the anycast entry 5 that the peers query below finds and the last step deletes, so
       these steps keep their order. Its key in the reply is 5 + 65535 = 65540. */
    CHECK(ulk_kelm_allocate_anycast_swid(ep, &me, 0, 0, 1, 0x80, 0, 5) == 0);
    r = client_remote_reply(KELM_OPC_ALLOCATE_ANYCAST_SWID, 2);
    CHECK(r != NULL && kelm_client_remote_msg_num_peers(r, 0) == 1 &&
          kelm_client_remote_msg_key(r, 0) == 5u + 0xFFFFu);
    free(r);

    CHECK(ulk_kelm_query_client_remote_peers(ep, 5, 0, 2, 0) == 0);
    r = client_remote_reply(KELM_OPC_CLIENT_REMOTE_QUERY, 2);
    CHECK(r != NULL && kelm_client_remote_msg_num_swids(r) == 1 &&
          kelm_client_remote_msg_rank(r, 0) == 1);
    free(r);

    CHECK(ulk_kelm_query_client_remote_nodes(ep, 3, 0) == 0);
    r = client_remote_reply(KELM_OPC_CLIENT_REMOTE_QUERY, 3);
    /* This is the type 3 node that main registered for the peer, with switch ID 11. */
    CHECK(r != NULL && kelm_client_remote_msg_swid(r, 0) == 11);
    free(r);

    CHECK(ulk_kelm_query_info_for_swid(ep, 11, 0) == 0);
    r = client_remote_reply(KELM_OPC_CLIENT_REMOTE_QUERY, 3);
    if (r != NULL) {
        const kelm_system_id owner = kelm_client_remote_msg_system_id(r, 0);
        CHECK(memcmp(owner.id, peer.id, 6) == 0);
    }
    /* Checked apart from the block above, so that a missing reply counts as a failure instead of
       just skipping the owner comparison. */
    CHECK(r != NULL);
    free(r);

    CHECK(ulk_kelm_delete_anycast_swid(ep, &me, 0, 0, 5) == 0);
    r = client_remote_reply(KELM_OPC_DELETE_ANYCAST_SWID, 2);
    CHECK(r != NULL && kelm_client_remote_msg_operation(r) == 0 &&
          kelm_client_remote_msg_num_peers(r, 0) == 0);
    free(r);
}

static void notifications(kelm_stub_server *server) {
    uint16_t swid = 0;
    kelm_client_remote_msg *cr = NULL;
    kelm_feature_cap cap;
    kelm_es_remote_swid_msg *es = NULL;
    kelm_stub_client_remote_entry entry;
    /* The first and last bytes differ and are not zero, so a reversed or shortened copy fails the
       comparison. */
    const uint8_t cap_bytes[8] = {1, 0, 0, 0, 0, 0, 0, 3};
    struct ulk_msg *msg;

    /* The change of local ID itself causes the notification, because the endpoint is subscribed by
       now. The three messages after it are put on the endpoint directly. */
    kelm_stub_server_set_local(server, me.id, 20, 1);
    if ((msg = next(KELM_STUB_OPC_SWID_NOTIFICATION)) != NULL) {
        CHECK(ulk_kelm_parse_swid_notification(0, &swid, msg) == 0 && swid == 20);
        ulk_stub_msg_free(msg);
    }

    memset(&entry, 0, sizeof entry);
    memcpy(entry.system_id, peer.id, 6);
    entry.swid = 11;
    entry.flags = 0x80;
    CHECK(kelm_stub_deliver_client_remote_msg(ep, KELM_STUB_OPC_CLIENT_REMOTE_NOTIFICATION, 2, 0, 1,
                                              &entry) == 0);
    if ((msg = next(KELM_STUB_OPC_CLIENT_REMOTE_NOTIFICATION)) != NULL) {
        CHECK(ulk_kelm_parse_client_remote_swid_notification(0, &cr, msg) == 0);
        CHECK(cr != NULL && kelm_client_remote_msg_flags(cr, 0) == 0x80);
        free(cr);
        ulk_stub_msg_free(msg);
    }

    CHECK(kelm_stub_deliver_feature_cap(ep, KELM_STUB_OPC_FEATURE_CAP_NOTIFICATION, cap_bytes) ==
          0);
    if ((msg = next(KELM_STUB_OPC_FEATURE_CAP_NOTIFICATION)) != NULL) {
        CHECK(ulk_kelm_parse_feature_cap_notification(0, &cap, msg) == 0);
        CHECK(memcmp(cap.bytes, cap_bytes, 8) == 0);
        ulk_stub_msg_free(msg);
    }

    CHECK(kelm_stub_deliver_es_remote_swid_msg(ep, KELM_STUB_OPC_ES_REMOTE_NOTIFICATION, 7, 1, 1,
                                               peer.id) == 0);
    if ((msg = next(KELM_STUB_OPC_ES_REMOTE_NOTIFICATION)) != NULL) {
        CHECK(ulk_kelm_parse_es_remote_swid_notification(0, &es, msg) == 0);
        CHECK(es != NULL && kelm_es_remote_swid_msg_value32(es) == 7 &&
              kelm_es_remote_swid_msg_num_entries(es) == 1 &&
              memcmp(kelm_es_remote_swid_msg_entry(es, 0), peer.id, 6) == 0);
        free(es);
        ulk_stub_msg_free(msg);
    }
}

int main(void) {
    kelm_stub_server *server = kelm_stub_server_start();
    kelm_stub_client_remote_entry node;
    if (server == NULL) {
        fprintf(stderr, "session: the server stand-in did not start\n");
        return 1;
    }
    memset(&node, 0, sizeof node);
    memcpy(node.system_id, peer.id, 6);
    node.swid = 11;
    CHECK(kelm_stub_server_add_ftag_pool(server, 7, 100, 103) == 0);
    /* The range includes the peer's 11, bound on the next line, so that allocation has to step
       over a taken ID. */
    CHECK(kelm_stub_server_set_swid_range(server, 10, 20) == 0);
    CHECK(kelm_stub_server_bind_swid(server, peer.id, 11) == 0);
    CHECK(kelm_stub_server_add_node(server, 3, &node) == 0);
    kelm_stub_server_set_local(server, me.id, 10, 1);

    ep = ulk_stub_endpoint_open();
    /* Subscribing comes after the setup: the first section expects its tag reply as the very first
       message, with no notification of the bindings made above. */
    kelm_stub_server_subscribe(server, ep);
    forwarding_tags();
    switch_id_lists();
    local_switch_id();
    lookup_and_database();
    client_remote();
    notifications(server);
    /* A surplus message in an earlier section would show as a wrong opcode in the next one; this
       catches one left by the last. */
    CHECK(ulk_stub_receive(ep) == NULL); /* nothing left unread */

    kelm_stub_server_unsubscribe(server, ep);
    ulk_stub_endpoint_close(ep);
    kelm_stub_server_stop(server);
    printf("session: %d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
