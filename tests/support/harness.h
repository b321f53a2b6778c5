// Test support: byte vectors, received messages, and a fixture around the
// messaging stand-in.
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

// The log file of another process of this program (a forked child).
std::string log_path_for(int pid);

// Every test of the marker's existence that this process makes (through
// access) is counted; the library makes one right before each debug line.
unsigned long marker_checks();
// Removes the marker right after the n-th test of it from now (1 = the next
// one), so that the line after that test is written and later ones are not.
// 0 disarms.
void drop_marker_after_check(unsigned long n);

// The clock the library reads (time) is this value from now on, until
// clock_reset().
void clock_set(long seconds_since_epoch);
void clock_reset();
}  // namespace debug_sandbox

// The marker lies in one folder that every test program shares, and CTest
// runs programs side by side.  debug_capture and debug_quiet hold that
// folder for their scope (a file lock, taken once per process however
// deeply the scopes nest), so that no other program switches the marker on
// or off meanwhile.
class debug_quiet {
public:
    // Holds the folder with the marker absent.
    debug_quiet();
    ~debug_quiet();
    debug_quiet(const debug_quiet &) = delete;
    debug_quiet &operator=(const debug_quiet &) = delete;
};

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

// Runs body in a forked child process, which has not opened a log of its
// own yet, as a process just started.  The child is killed by an alarm
// after timeout_s seconds (so a call that blocks fails instead of hanging).
// Failures of the child's EXPECT/ASSERT are printed by the child.
struct child_result {
    int pid = -1;
    bool ok = false;  // exited with 0 and no failed expectation
};
child_result run_in_child(const std::function<void()> &body, unsigned timeout_s = 20);

}  // namespace kelm_test

#endif  // KELM_TEST_HARNESS_H
