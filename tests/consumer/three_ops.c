/*
 * libkelmapi.so loads with RTLD_NOW beside a messaging library of the three
 * operations alone (ulk_send, ulk_opc_get, ulk_payload_get), and runs: a
 * request reaches ulk_send and a reply is decoded.  Nothing is linked but
 * the loader's interface; every library is opened by its path:
 *
 *   three_ops MESSAGING HESTOR OVANI KELMAPI
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Opens the three supporting libraries, then the library under test, looks its functions up by
   name, sends one request through a stub endpoint and feeds two hand-built replies to the parsers.
   A wrong result goes through check, which counts it and lets the run go on. A library or function
   that cannot be found ends main at once with 1, since the later steps would call through null
   pointers. */
struct ulk_msg;
struct ulk_endpoint;

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "three_ops: %s\n", what);
        ++failures;
    }
}

/* The reason is read straight after the failed dlopen, because a later dl call may replace what
   dlerror returns. The null goes back to the caller, and failures is not raised here. */
static void *open_or_say(const char *path, int flags) {
    void *h = dlopen(path, flags);
    if (h == NULL) fprintf(stderr, "three_ops: dlopen %s: %s\n", path, dlerror());
    return h;
}

/* These types are written by hand because no header of the libraries is included. dlsym checks no
   signature, so each must agree with the function it is used for. */
typedef struct ulk_endpoint *(*open_fn)(void);
typedef void (*close_fn)(struct ulk_endpoint *);
typedef size_t (*count_fn)(void);
typedef struct ulk_msg *(*msg_new_fn)(uint32_t, const void *, uint32_t);
typedef void (*msg_free_fn)(struct ulk_msg *);
typedef int32_t (*request_fn)(struct ulk_endpoint *, uint32_t);
typedef int32_t (*ftag_parse_fn)(uint32_t, uint32_t *, uint16_t *, uint16_t *,
                                 const struct ulk_msg *);
typedef int32_t (*swid_parse_fn)(uint32_t, uint16_t *, const struct ulk_msg *);

/* A function pointer from dlsym's data pointer, as POSIX allows. */
#define FIND(lib, type, name) \
    type name;                \
    *(void **)(&name) = dlsym(lib, #name)

int main(int argc, char **argv) {
    void *ulk, *hestor, *ovani, *kelmapi;
    if (argc != 5) {
        fprintf(stderr, "usage: three_ops MESSAGING HESTOR OVANI KELMAPI\n");
        return 2;
    }
    /* RTLD_GLOBAL adds each library's symbols to the scope in which libraries opened later are
       resolved, so these three come before the one under test. */
    ulk = open_or_say(argv[1], RTLD_NOW | RTLD_GLOBAL);
    hestor = open_or_say(argv[2], RTLD_NOW | RTLD_GLOBAL);
    ovani = open_or_say(argv[3], RTLD_NOW | RTLD_GLOBAL);
    if (ulk == NULL || hestor == NULL || ovani == NULL) return 1;
    /* RTLD_DEFAULT searches the global scope, which holds the three libraries by now. If the
       symbol were found, the load below would prove nothing about a library that lacks it. */
    check(dlsym(RTLD_DEFAULT, "ulk_payload_len_get") == NULL,
          "the messaging library offers ulk_payload_len_get: not a three-operation one");

    /* With RTLD_NOW an undefined strong function reference fails this dlopen, not a later call; an
       undefined weak one resolves to null and lets the load succeed. */
    kelmapi = open_or_say(argv[4], RTLD_NOW);
    if (kelmapi == NULL) return 1;

    {
        FIND(ulk, open_fn, ulk_stub_endpoint_open);
        FIND(ulk, close_fn, ulk_stub_endpoint_close);
        FIND(ulk, count_fn, ulk_stub_send_count);
        FIND(ulk, msg_new_fn, ulk_stub_msg_new);
        FIND(ulk, msg_free_fn, ulk_stub_msg_free);
        FIND(kelmapi, request_fn, ulk_kelm_get_my_local_swid_only_msg);
        FIND(kelmapi, ftag_parse_fn, ulk_kelm_parse_allocate_ftag_response);
        FIND(kelmapi, swid_parse_fn, ulk_kelm_parse_get_my_local_swid_only_msg);
        /* Big-endian fields: bytes 0 to 3 give context 7, bytes 6 and 7 give tag 0x2a, bytes 8 and
           9 give status 3. Bytes 4, 5 and 10 are not compared below. */
        const uint8_t ftag_reply[11] = {0, 0, 0, 7, 0, 1, 0, 0x2a, 0, 3, 0};
        /* The switch ID is in the last two bytes, 0x12 and 0x34, read as 0x1234; the six bytes
           before it are not compared. */
        const uint8_t swid_reply[8] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x12, 0x34};
        struct ulk_endpoint *ep;
        struct ulk_msg *msg;
        uint32_t context = 0;
        uint16_t ftag = 0, status = 0, swid = 0;

        if (!ulk_stub_endpoint_open || !ulk_stub_endpoint_close || !ulk_stub_send_count ||
            !ulk_stub_msg_new || !ulk_stub_msg_free || !ulk_kelm_get_my_local_swid_only_msg ||
            !ulk_kelm_parse_allocate_ftag_response || !ulk_kelm_parse_get_my_local_swid_only_msg) {
            fprintf(stderr, "three_ops: a function is missing: %s\n", dlerror());
            return 1;
        }
        ep = ulk_stub_endpoint_open();
        check(ulk_kelm_get_my_local_swid_only_msg(ep, 0) == 0, "the request was not sent");
        /* The expected 1 is a total, so a request added above this line changes it. */
        check(ulk_stub_send_count() == 1, "the request did not reach ulk_send once");

        msg = ulk_stub_msg_new(0, ftag_reply, sizeof ftag_reply);
        check(ulk_kelm_parse_allocate_ftag_response(0, &context, &ftag, &status, msg) == 0,
              "the forwarding-tag reply was refused");
        check(context == 7 && ftag == 0x2a && status == 3,
              "the forwarding-tag reply decoded wrong");
        ulk_stub_msg_free(msg);

        msg = ulk_stub_msg_new(0, swid_reply, sizeof swid_reply);
        check(ulk_kelm_parse_get_my_local_swid_only_msg(0, &swid, msg) == 0 && swid == 0x1234,
              "the local switch-ID reply decoded wrong");
        ulk_stub_msg_free(msg);
        ulk_stub_endpoint_close(ep);
    }
    dlclose(kelmapi);
    if (failures == 0) printf("three_ops: libkelmapi loaded with RTLD_NOW and ran\n");
    return failures == 0 ? 0 : 1;
}
