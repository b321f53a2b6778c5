/*
 * swid_client.h - a small control-plane client of the kelm server: it
 * allocates a switch ID for each of its system IDs, follows the switch-ID
 * database, and waits until the server tells it the local switch ID.
 */
#ifndef SWID_CLIENT_H
#define SWID_CLIENT_H

#include <stdint.h>
#include <stdio.h>

#include "kelmapi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SWID_CLIENT_MAX_IDS  8
#define SWID_CLIENT_MAX_VIEW 64

struct swid_client {
    kelm_endpoint ep;
    const kelm_system_id *system_ids; /* count of them, at most SWID_CLIENT_MAX_IDS */
    unsigned count;
    int32_t reply_timeout_ms; /* how long to wait for each reply */
    unsigned attempts;        /* requests per system ID before giving up */
    FILE *out;                /* one line per event */

    /* Filled in by swid_client_run. */
    uint16_t swids[SWID_CLIENT_MAX_IDS]; /* the switch ID of each system ID */
    uint16_t local_swid;
    unsigned view_count; /* the database as the client sees it */
    uint16_t view_swid[SWID_CLIENT_MAX_VIEW];
    kelm_system_id view_system_id[SWID_CLIENT_MAX_VIEW];
};

/* Runs the client's main loop on c->ep until every system ID holds a switch
 * ID, the database has been read and a switch-ID notification has arrived.
 * Returns 0, or 1 when it gave up (c->out says why). */
int swid_client_run(struct swid_client *c);

#ifdef __cplusplus
}
#endif

#endif /* SWID_CLIENT_H */
