/*
 * Runs the switch-ID client (swid_client.c) in a thread of its own against
 * the kelm server stand-in, as its process would run against the server:
 * the main thread plays the rest of the switch and announces the local
 * switch ID once the client is under way.
 */
#include <pthread.h>
#include <stdio.h>

#include "stub/kelm_server_stub.h"
#include "stub/ulk_stub.h"
#include "swid_client.h"

static void *client_thread(void *arg) {
    static int result;
    result = swid_client_run(arg);
    return &result;
}

int main(void) {
    static const kelm_system_id ids[3] = {
        {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02}},
        {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03}},
        {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x04}},
    };
    const uint8_t local[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    struct swid_client client = {0};
    kelm_stub_server *server = kelm_stub_server_start();
    pthread_t thread;
    void *result = NULL;
    if (server == NULL) return 1;
    client.ep = ulk_stub_endpoint_open();
    client.system_ids = ids;
    client.count = 3;
    client.reply_timeout_ms = 1000;
    client.attempts = 3;
    client.out = stdout;
    kelm_stub_server_subscribe(server, client.ep);
    if (pthread_create(&thread, NULL, client_thread, &client) != 0) return 1;
    kelm_stub_server_set_local(server, local, 7, 0);
    pthread_join(thread, &result);
    kelm_stub_server_unsubscribe(server, client.ep);
    kelm_stub_server_stop(server);
    ulk_stub_endpoint_close(client.ep);
    return *(int *)result;
}
