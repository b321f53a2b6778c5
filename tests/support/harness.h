// Test support: byte vectors, received messages, and a fixture around the
// messaging stand-in.
#ifndef KELM_TEST_HARNESS_H
#define KELM_TEST_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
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

    kelm_endpoint ep = nullptr;
    malloc_scope mem;
};

}  // namespace kelm_test

#endif  // KELM_TEST_HARNESS_H

namespace kelm_test {

// The debug marker and log of the test build (the sandbox library points
// both into the build tree).  The log stream is opened once per process, so
// tests read what was added after a point rather than the whole file.
namespace debug_sandbox {
std::string marker_path();
// This process's log file, with the stand-in's context number.
std::string log_path();
void set_marker(bool present);
// The log's content from byte offset on ("" when there is no file).
std::string read_log(size_t offset = 0);
size_t log_size();
}  // namespace debug_sandbox

// Switches the marker on for a scope and off at its end, and remembers
// where the log stood, so that lines() returns what the scope wrote.
class debug_capture {
public:
    debug_capture();
    ~debug_capture();
    debug_capture(const debug_capture &) = delete;
    debug_capture &operator=(const debug_capture &) = delete;
    // The lines written since construction, each without its time prefix
    // (the first 15 characters "MM/DD HH:MM:SS ") and without its line end.
    std::vector<std::string> lines() const;

private:
    size_t start_;
};

}  // namespace kelm_test
