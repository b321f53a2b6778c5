// Test support: byte vectors, received messages, and a fixture around the
// messaging stand-in.  The debug log's sandbox is debug_sandbox.h.
#ifndef KELM_TEST_HARNESS_H
#define KELM_TEST_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fail_malloc.h"
#include "kelmapi.h"
#include "stub/ulk_stub.h"

namespace kelm_test {

using bytes = std::vector<uint8_t>;

// "00 1b 54" or "001b54" -> bytes; blanks are ignored.
bytes hex(const std::string &text);
// bytes -> "00 1b 54".
std::string to_hex(const uint8_t *p, size_t n);
inline std::string to_hex(const bytes &b) { return to_hex(b.data(), b.size()); }

// n copies of byte v, and concatenation, for building vectors in tables.
bytes fill(size_t n, uint8_t v);
bytes operator+(bytes a, const bytes &b);

// The 8 bytes every request is addressed to.
const bytes &server_addr();

// A received message whose payload ends where an inaccessible page begins,
// so that reading one byte past its length faults.  Frees itself.
class message {
public:
    explicit message(const bytes &payload, uint32_t opcode = 0);
    ~message();
    message(const message &) = delete;
    message &operator=(const message &) = delete;
    const kelm_msg *get() const { return msg_; }
    operator const kelm_msg *() const { return msg_; }
    // The payload's end: the first byte of the page that may not be read.
    const uint8_t *end() const { return end_; }

private:
    kelm_msg *msg_;
    const uint8_t *end_;
};

// Whether the messaging library this program runs against offers
// ulk_payload_len_get.  The three_ops.* runs of the tests put the
// stand-in's build without it (three-ops/libulk_stub.so) in its place.
bool payload_length_offered();

// For a case of a table that the length-bounded parsers refuse as too short
// (expected is KELM_ERR_INVALID): where the messaging library offers no
// length, runs parse on msg in a child process and is true when the parser
// went on as its layout and counts say, past the end of the shorter
// payload: it read the page after the payload, or asked malloc for a block
// of what the counts state that is larger than the payload (the child
// fails that allocation, and parse returns 1).  Then the case is done for
// this run.  False, with nothing run, where the length is offered or for
// another expected result; false also when parse stays within the payload,
// and the case is then checked as the table says.
bool reads_on_without_length(int32_t expected, const message &msg,
                             const std::function<int32_t()> &parse);
// The same for a message that every parser refuses where the length is
// offered, whatever result its refusal gives: true when, without the
// length, parse went on past the end of msg.
bool reads_on_without_length(const message &msg, const std::function<int32_t()> &parse);

// This program defines ulk_opc_get and ulk_payload_get, which the
// library's calls land in: they count the calls (since the last SetUp of a
// stub_test) and hand them on to the stand-in.

size_t opc_get_calls();
size_t payload_get_calls();
// Runs hook inside every ulk_opc_get call from now on, before it is handed
// on, so that a test sees what a parser has done before its first messaging
// call; nullptr (and every stub_test's SetUp) removes it.  One thread only.
void set_opc_get_hook(std::function<void()> hook);

// A received message of len bytes whose payload pointer is null, as a
// messaging service may hand over: ulk_payload_get answers null for it.
// One at a time.  Frees itself.
class null_payload_message {
public:
    explicit null_payload_message(uint32_t len);
    ~null_payload_message();
    null_payload_message(const null_payload_message &) = delete;
    null_payload_message &operator=(const null_payload_message &) = delete;
    operator const kelm_msg *() const { return msg_; }

private:
    kelm_msg *msg_;
};

// Resets the stand-in and the malloc counters, and opens an endpoint.
class stub_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The one send this test made; fails the test when there were others.
    const ulk_stub_send_record &only_send();
    // Checks what every request must carry: endpoint, the 8 server address
    // bytes, send_opt, the two trailing zero words, opcode and payload.
    void expect_request(const ulk_stub_send_record &rec, uint32_t opcode, const bytes &payload,
                        uint32_t send_opt);

    // One request of a table: the call returns 0 and makes exactly one send
    // carrying opcode, the payload and send_opt.
    struct request_case {
        const char *name;
        std::function<int32_t(kelm_endpoint)> call;
        uint32_t opcode;
        bytes payload;
        uint32_t send_opt;
    };
    void expect_requests(const std::vector<request_case> &cases);

    kelm_endpoint ep = nullptr;
    malloc_scope mem;
};

// A pointer that no parser hands over.  An out-parameter set to it before
// the call shows whether the parser wrote it.
void *sentinel_address();
template <class T>
T *sentinel() {
    return static_cast<T *>(sentinel_address());
}

// Checks what a parser handed over through an out-parameter that held
// sentinel<T>() before the call.  expected empty: nothing, the pointer is
// untouched and nothing was allocated.  Otherwise out is one allocation of
// exactly expected's size holding those bytes; it is freed here.
void expect_handed_over(void *out, const bytes &expected);
// The same for a block that is the first n bytes of payload (n 0: nothing).
void expect_handed_over(void *out, const bytes &payload, size_t n);

}  // namespace kelm_test

#endif  // KELM_TEST_HARNESS_H
