/*
 * The capture shim preloaded into a program that has neither libkelmapi.so
 * nor a messaging library: a wrapper whose real function is not found
 * answers as documented (a request -1, "not sent"; a parse function
 * KELM_ERR_INVALID, its outputs untouched; ulk_send -1), leaves errno as it
 * was and records nothing.  The functions are found by name, so that the
 * program links nothing of kelm's: only the shim defines them.
 */
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef int32_t (*request_fn)(void *ep, uint32_t context, uint32_t ftag, uint32_t send_opt);
typedef int32_t (*parse_fn)(uint32_t unused, uint16_t *swid, const void *msg);
typedef int (*send_fn)(void *ep, const uint8_t *dst, uint32_t opcode, const void *payload,
                       uint32_t len, uint32_t send_opt, uint32_t word1, uint32_t word2);

static int failures = 0;

static void expect(const char *what, long got, long want) {
    if (got != want) {
        fprintf(stderr, "missing: %s: %ld, not %ld\n", what, got, want);
        ++failures;
    }
}

static void *find(const char *name) {
    void *p = dlsym(RTLD_DEFAULT, name);
    if (p == NULL) {
        fprintf(stderr, "missing: %s is not defined: is the shim preloaded?\n", name);
        ++failures;
    }
    return p;
}

int main(void) {
    const uint8_t dst[8] = {0xFE, 0, 0, 1, 0, 0, 1, 0xC0};
    const uint8_t payload[4] = {0};
    const uint8_t message[16] = {0};
    uint16_t swid = 0xA5A5;
    request_fn request;
    parse_fn parse;
    send_fn send;
    void *p;

    if ((p = find("ulk_kelm_allocate_ftag")) != NULL) {
        memcpy(&request, &p, sizeof request);
        errno = 4242;
        expect("ulk_kelm_allocate_ftag", request(NULL, 7, 1, 0), -1);
        expect("its errno", errno, 4242);
    }
    if ((p = find("ulk_kelm_parse_swid_notification")) != NULL) {
        memcpy(&parse, &p, sizeof parse);
        errno = 4242;
        expect("ulk_kelm_parse_swid_notification", parse(0, &swid, message), 0x41B40008);
        expect("its errno", errno, 4242);
        expect("its output", swid, 0xA5A5);
    }
    if ((p = find("ulk_send")) != NULL) {
        memcpy(&send, &p, sizeof send);
        errno = 4242;
        expect("ulk_send", send(NULL, dst, 0x1540E, payload, sizeof payload, 0, 0, 0), -1);
        expect("its errno", errno, 4242);
    }
    if (failures == 0) printf("missing functions: answered as documented\n");
    return failures == 0 ? 0 : 1;
}
