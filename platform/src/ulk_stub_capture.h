// The messaging stand-in's capture tap (ulk_stub_capture.cpp): every
// message that libulk_stub.so carries, written to a capture file while one
// is open (docs/capture.md).  Internal to the stand-in; ulk_stub.cpp calls
// it from ulk_send, ulk_stub_deliver and the two capture calls.
#ifndef ULK_STUB_CAPTURE_H
#define ULK_STUB_CAPTURE_H

#include <cstdint>

#include "ulk.h"

namespace ulk_stub_capture {

// Records one ulk_send around the carrying of it: made before the send is
// handed on, done() with its result once the handler has returned.  What
// the handler delivers meanwhile in this thread is held back until the
// outermost send is done, so that a request comes before its replies.
class send_capture {
public:
    send_capture(const ulk_endpoint *ep, const uint8_t *dst, uint32_t opcode, const void *payload,
                 uint32_t len);
    send_capture(const send_capture &) = delete;
    send_capture &operator=(const send_capture &) = delete;

    // Hands back result; the outermost send writes what it held.
    int done(int result);

private:
    bool on_;
};

// Records a delivery of a message onto ep (a received packet).
void delivery(const ulk_endpoint *ep, uint32_t opcode, const uint8_t *payload, uint32_t len);

// ulk_stub_capture_open and ulk_stub_capture_close (stub/ulk_stub.h).
int open_file(const char *path);
void close_file();

// Defined by ulk_stub.cpp: the name of ep when it is an open endpoint of
// the stand-in's, else zeros.
void name_if_open(const ulk_endpoint *ep, uint8_t out[ULK_ADDR_LEN]);

}  // namespace ulk_stub_capture

#endif  // ULK_STUB_CAPTURE_H
