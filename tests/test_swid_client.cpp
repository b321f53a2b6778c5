// The example client (examples/swid_client.c) run in a thread of its own
// against the server stand-in, with replies that get lost or refused.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "harness.h"
#include "stub/kelm_server_stub.h"
#include "swid_client.h"

namespace {

const kelm_system_id ids[3] = {
    {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02}},
    {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03}},
    {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x04}},
};
const uint8_t local[6] = {0x02, 0, 0, 0, 0, 1};

class swid_client_test : public kelm_test::stub_test {
protected:
    void SetUp() override {
        stub_test::SetUp();
        server = kelm_stub_server_start();
        ASSERT_NE(server, nullptr);
        kelm_stub_server_subscribe(server, ep);
        out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        client.ep = ep;
        client.system_ids = ids;
        client.count = 3;
        client.reply_timeout_ms = 200;  // how long a lost reply holds the client up
        client.attempts = 3;
        client.out = out;
    }
    void TearDown() override {
        kelm_stub_server_unsubscribe(server, ep);
        kelm_stub_server_stop(server);
        if (out != nullptr) std::fclose(out);
        stub_test::TearDown();
    }

    // Runs the client while this thread announces the local switch ID.
    int run() {
        int result = -1;
        std::thread t([&] { result = swid_client_run(&client); });
        kelm_stub_server_set_local(server, local, 42, 0);
        t.join();
        return result;
    }

    std::string output() {
        std::string text;
        std::rewind(out);
        for (int ch; (ch = std::fgetc(out)) != EOF;) text += static_cast<char>(ch);
        return text;
    }

    size_t logged(uint32_t opcode, int fault) {
        size_t n = 0;
        for (size_t i = 0; i < kelm_stub_server_log_count(server); ++i) {
            const kelm_stub_log_entry *e = kelm_stub_server_log_get(server, i);
            n += e->opcode == opcode && e->fault == fault;
        }
        return n;
    }

    kelm_stub_server *server = nullptr;
    std::FILE *out = nullptr;
    swid_client client{};
};

using swid_client_against_the_server = swid_client_test;

TEST_F(swid_client_against_the_server, rides_out_a_lost_and_a_refused_reply) {
    ASSERT_EQ(kelm_stub_server_fail_next(server, KELM_OPC_ALLOCATE_SWID, KELM_STUB_FAULT_DROP, 0),
              0);
    ASSERT_EQ(kelm_stub_server_fail_next(server, KELM_OPC_ALLOCATE_SWID, KELM_STUB_FAULT_REFUSE,
                                         KELM_STUB_STATUS_EXHAUSTED),
              0);
    ASSERT_EQ(run(), 0) << output();
    const std::string text = output();
    EXPECT_NE(text.find("no reply, asking again: 001b.54c2.0102 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("refused, asking again: 001b.54c2.0102 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("local switch ID is now 42\n"), std::string::npos) << text;
    EXPECT_EQ(client.local_swid, 42);

    // The lost reply's switch ID 1 was bound all the same; the client holds
    // the one of its third request.
    const uint16_t expected[3] = {2, 3, 4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(client.swids[i], expected[i]);
        uint8_t owner[6];
        ASSERT_EQ(kelm_stub_server_swid_owner(server, expected[i], owner), 1);
        EXPECT_EQ(std::memcmp(owner, ids[i].id, 6), 0);
    }
    EXPECT_EQ(logged(KELM_OPC_ALLOCATE_SWID, KELM_STUB_FAULT_DROP), 1u);
    EXPECT_EQ(logged(KELM_OPC_ALLOCATE_SWID, KELM_STUB_FAULT_REFUSE), 1u);
    EXPECT_EQ(logged(KELM_OPC_ALLOCATE_SWID, KELM_STUB_FAULT_NONE), 3u);

    // Its view of the database is the server's: the four bindings.
    ASSERT_EQ(client.view_count, 4u);
    for (unsigned i = 0; i < client.view_count; ++i) {
        uint8_t owner[6];
        ASSERT_EQ(kelm_stub_server_swid_owner(server, client.view_swid[i], owner), 1);
        EXPECT_EQ(std::memcmp(owner, client.view_system_id[i].id, 6), 0);
    }
}

TEST_F(swid_client_against_the_server, follows_bindings_made_after_it_read_the_database) {
    // Another process binds a switch ID while the client waits for the
    // local switch ID: the notification reaches the client's view.
    int result = -1;
    std::thread t([&] { result = swid_client_run(&client); });
    while (kelm_stub_server_log_count(server) < 4) std::this_thread::yield();
    kelm_endpoint other = ulk_stub_endpoint_open();
    const kelm_system_id sid = {{9, 9, 9, 9, 9, 9}};
    const uint8_t wanted[6] = {0x01, 0x00};  // switch ID 256
    ASSERT_EQ(ulk_kelm_allocate_swid(other, &sid, 1, 0, 0, 0, 1, wanted), 0);
    kelm_stub_server_set_local(server, local, 42, 0);
    t.join();
    ulk_stub_endpoint_close(other);
    ASSERT_EQ(result, 0) << output();
    bool seen = false;
    for (unsigned i = 0; i < client.view_count; ++i) seen |= client.view_swid[i] == 256;
    EXPECT_TRUE(seen) << output();
    EXPECT_EQ(client.view_count, 4u);
}

TEST_F(swid_client_against_the_server, gives_up_when_every_reply_is_refused) {
    ASSERT_EQ(kelm_stub_server_fail_every(server, KELM_OPC_ALLOCATE_SWID, KELM_STUB_FAULT_REFUSE,
                                          KELM_STUB_STATUS_EXHAUSTED),
              0);
    EXPECT_EQ(run(), 1);
    EXPECT_NE(output().find("giving up on 001b.54c2.0102 3\n"), std::string::npos) << output();
    EXPECT_EQ(kelm_stub_server_swid_count(server), 0u);
}

}  // namespace
