/*
 * The client's main loop.  It recognises each message by its opcode: the
 * replies carry the opcode of their request; the notifications carry the
 * opcodes that the server stand-in gives them (on a switch, the platform's).
 * On a host the messaging stand-in's blocking receive plays the platform's.
 */
#include "swid_client.h"

#include <stdlib.h>
#include <string.h>

#include "stub/kelm_server_stub.h"
#include "stub/ulk_stub.h"

struct loop {
    struct swid_client *c;
    int have_database;
    int have_local;
};

static void say(const struct swid_client *c, const char *what, const kelm_system_id *id,
                unsigned value) {
    char text[16] = "";
    if (id != NULL) kelm_system_id_to_string(text, id);
    fprintf(c->out, "%s%s%u\n", what, text, value);
}

static void view_set(struct swid_client *c, uint16_t swid, const kelm_system_id *id, int bound) {
    unsigned i;
    for (i = 0; i < c->view_count && c->view_swid[i] != swid; ++i) {
    }
    if (!bound) {
        if (i == c->view_count) return;
        c->view_count--;
        c->view_swid[i] = c->view_swid[c->view_count];
        c->view_system_id[i] = c->view_system_id[c->view_count];
        return;
    }
    if (i == c->view_count) {
        if (c->view_count == SWID_CLIENT_MAX_VIEW) return;
        c->view_count++;
    }
    c->view_swid[i] = swid;
    c->view_system_id[i] = *id;
}

/* Applies a database message or a switch-ID / system-ID notification. */
static void follow(struct swid_client *c, const kelm_swid_db_msg *db, int changes) {
    uint32_t i;
    for (i = 0; db != NULL && i < kelm_swid_db_msg_num_swids(db); ++i) {
        const kelm_system_id id = kelm_swid_db_msg_system_id(db, i);
        const int bound = kelm_swid_db_msg_state(db, i) != 0;
        view_set(c, kelm_swid_db_msg_swid(db, i), &id, bound);
        say(c,
            !changes ? "database: "
            : bound  ? "database: bound to "
                     : "database: released by ",
            &id, kelm_swid_db_msg_swid(db, i));
    }
}

/* Handles a notification; returns 0 when msg is none. */
static int notification(struct loop *l, const kelm_msg *msg) {
    kelm_swid_db_msg *db = NULL;
    uint16_t swid = 0;
    switch (ulk_opc_get(msg)) {
    case KELM_STUB_OPC_SWID_SYSTEM_ID_NOTIFICATION:
        if (ulk_kelm_parse_swid_system_id_notification(0, &db, msg) == 0) follow(l->c, db, 1);
        free(db);
        return 1;
    case KELM_STUB_OPC_SWID_NOTIFICATION:
        if (ulk_kelm_parse_swid_notification(0, &swid, msg) == 0) {
            l->c->local_swid = swid;
            l->have_local = 1;
            say(l->c, "local switch ID is now ", NULL, swid);
        }
        return 1;
    default: return 0;
    }
}

/* The next message that is not a notification, or NULL after the timeout.
 * Notifications on the way are handled. */
static struct ulk_msg *next_reply(struct loop *l) {
    for (;;) {
        struct ulk_msg *msg = ulk_stub_receive_wait(l->c->ep, l->c->reply_timeout_ms);
        if (msg == NULL || !notification(l, msg)) return msg;
        ulk_stub_msg_free(msg);
    }
}

/* Asks for a switch ID for system ID i until one is bound. */
static int allocate(struct loop *l, unsigned i, uint32_t *request_id) {
    struct swid_client *c = l->c;
    const kelm_system_id *id = &c->system_ids[i];
    const uint8_t any[KELM_SWID_LIST_ENTRY_LEN] = {0}; /* switch ID 0: any free one */
    unsigned attempt;
    for (attempt = 0; attempt < c->attempts; ++attempt) {
        const uint32_t rid = ++*request_id;
        struct ulk_msg *msg;
        int answered = 0;
        int32_t rc = ulk_kelm_allocate_swid(c->ep, id, rid, 0, 0, 0, 1, any);
        if (rc < 0) {
            say(c, "request not sent for ", id, (unsigned)-rc);
            continue;
        }
        while ((msg = next_reply(l)) != NULL) {
            uint16_t n = 0;
            uint8_t *entries = NULL;
            rc = ulk_kelm_parse_allocate_swid_response(0, id, rid, msg, &n, &entries);
            ulk_stub_msg_free(msg);
            if (rc == KELM_ERR_INVALID) continue; /* an answer to an earlier request */
            answered = 1;
            if (rc != 0 || n != 1) {
                free(entries);
                break;
            }
            {
                const uint16_t swid = kelm_read_be16(entries);
                const uint16_t status = kelm_read_be16(entries + 2);
                free(entries);
                if (status != 0) {
                    say(c, "refused, asking again: ", id, status);
                    break;
                }
                c->swids[i] = swid;
                say(c, "switch ID for ", id, swid);
                return 0;
            }
        }
        if (!answered) say(c, "no reply, asking again: ", id, rid);
    }
    say(c, "giving up on ", id, c->attempts);
    return 1;
}

static int read_database(struct loop *l) {
    struct ulk_msg *msg;
    kelm_swid_db_msg *db = NULL;
    int32_t rc;
    if (ulk_kelm_get_swid_database(l->c->ep, 0) < 0) return 1;
    while ((msg = next_reply(l)) != NULL && ulk_opc_get(msg) != KELM_OPC_GET_SWID_DATABASE) {
        ulk_stub_msg_free(msg); /* a late answer to something else */
    }
    if (msg == NULL) {
        say(l->c, "no database", NULL, 0);
        return 1;
    }
    rc = ulk_kelm_parse_get_swid_database_req(0, &db, msg);
    ulk_stub_msg_free(msg);
    if (rc != 0) return 1;
    l->c->view_count = 0;
    follow(l->c, db, 0);
    free(db);
    l->have_database = 1;
    return 0;
}

int swid_client_run(struct swid_client *c) {
    struct loop l = {0};
    uint32_t request_id = 0;
    unsigned i, quiet = 0;
    l.c = c;
    c->view_count = 0;
    if (c->count > SWID_CLIENT_MAX_IDS) return 1;
    for (i = 0; i < c->count; ++i) {
        if (allocate(&l, i, &request_id) != 0) return 1;
    }
    if (read_database(&l) != 0) return 1;
    /* Following: every further message is a notification until the local
     * switch ID is known. */
    while (!l.have_local) {
        struct ulk_msg *msg = ulk_stub_receive_wait(c->ep, c->reply_timeout_ms);
        if (msg == NULL) {
            if (++quiet == c->attempts) {
                say(c, "no switch-ID notification", NULL, 0);
                return 1;
            }
            continue;
        }
        (void)notification(&l, msg);
        ulk_stub_msg_free(msg);
    }
    say(c, "database holds ", NULL, c->view_count);
    return 0;
}
