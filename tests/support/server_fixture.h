// Test support: a received message that frees itself, and a fixture with
// the server stand-in running at the server's address.
#ifndef KELM_TEST_SERVER_FIXTURE_H
#define KELM_TEST_SERVER_FIXTURE_H

#include <memory>

#include "harness.h"
#include "stub/kelm_server_stub.h"

namespace kelm_test {

struct msg_deleter {
    void operator()(ulk_msg *m) const { ulk_stub_msg_free(m); }
};
using received = std::unique_ptr<ulk_msg, msg_deleter>;

// A stub_test with the server started before each test and stopped after.
class server_test : public stub_test {
protected:
    void SetUp() override {
        stub_test::SetUp();
        server = kelm_stub_server_start();
        ASSERT_NE(server, nullptr);
    }
    void TearDown() override {
        kelm_stub_server_stop(server);
        stub_test::TearDown();
    }

    // The oldest message queued on the test's endpoint, or null.
    received next() { return received(ulk_stub_receive(ep)); }
    // The server's newest log record, or null.
    const kelm_stub_log_entry *last_log() {
        const size_t n = kelm_stub_server_log_count(server);
        return n == 0 ? nullptr : kelm_stub_server_log_get(server, n - 1);
    }

    kelm_stub_server *server = nullptr;
};

}  // namespace kelm_test

#endif  // KELM_TEST_SERVER_FIXTURE_H
