// The messaging stand-in's blocking receive, and the server stand-in, used
// from several threads at once, as a client process's main loop and a test
// driving it would.
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "harness.h"
#include "stub/kelm_server_stub.h"

namespace {

struct msg_deleter {
    void operator()(ulk_msg *m) const { ulk_stub_msg_free(m); }
};
using received = std::unique_ptr<ulk_msg, msg_deleter>;

using receive_wait = kelm_test::stub_test;

TEST_F(receive_wait, gives_up_on_an_empty_endpoint_after_its_timeout) {
    EXPECT_EQ(ulk_stub_receive_wait(ep, 0), nullptr);
    EXPECT_EQ(ulk_stub_receive_wait(ep, 5), nullptr);
    const uint8_t b = 7;
    ulk_stub_deliver(ep, ulk_stub_msg_new(1, &b, 1));
    received r(ulk_stub_receive_wait(ep, 0));
    ASSERT_NE(r, nullptr) << "a queued message is taken without waiting";
    EXPECT_EQ(ulk_opc_get(r.get()), 1u);
}

TEST_F(receive_wait, wakes_for_a_message_delivered_by_another_thread) {
    std::thread sender([this] {
        const uint8_t b = 42;
        ulk_stub_deliver(ep, ulk_stub_msg_new(9, &b, 1));
    });
    received r(ulk_stub_receive_wait(ep, -1));
    sender.join();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ulk_opc_get(r.get()), 9u);
    EXPECT_EQ(ulk_payload_get(r.get())[0], 42);
}

TEST_F(receive_wait, every_message_of_many_senders_reaches_exactly_one_receiver) {
    constexpr uint32_t senders = 4, per_sender = 500, total = senders * per_sender;
    std::atomic<uint32_t> taken{0};
    std::vector<std::vector<uint32_t>> got(2);
    std::vector<std::thread> threads;
    for (size_t c = 0; c < got.size(); ++c) {
        threads.emplace_back([&, c] {
            while (taken.load() < total) {
                received r(ulk_stub_receive_wait(ep, 20));
                if (r == nullptr) continue;
                got[c].push_back(ulk_opc_get(r.get()));
                taken.fetch_add(1);
            }
        });
    }
    for (uint32_t s = 0; s < senders; ++s) {
        threads.emplace_back([this, s] {
            for (uint32_t i = 0; i < per_sender; ++i) {
                ulk_stub_deliver(ep, ulk_stub_msg_new(s * per_sender + i, nullptr, 0));
            }
        });
    }
    for (std::thread &t : threads) t.join();
    std::set<uint32_t> all(got[0].begin(), got[0].end());
    all.insert(got[1].begin(), got[1].end());
    EXPECT_EQ(got[0].size() + got[1].size(), total);
    EXPECT_EQ(all.size(), total) << "a message was received twice";
}

// A client's loop in one thread sends and waits for replies; the test's
// thread meanwhile changes the server's state and arms faults.
TEST_F(receive_wait, a_client_loop_runs_against_the_server_while_a_test_controls_it) {
    kelm_stub_server *server = kelm_stub_server_start();
    ASSERT_NE(server, nullptr);
    constexpr uint32_t rounds = 300;
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 1, 1, 4), 0);
    kelm_stub_server_subscribe(server, ep);
    std::atomic<uint32_t> replies{0}, notes{0};
    std::thread client([&] {
        // The next reply; notifications on the way are counted.
        const auto reply = [&]() -> received {
            for (;;) {
                received r(ulk_stub_receive_wait(ep, -1));
                if (ulk_opc_get(r.get()) != KELM_STUB_OPC_SWID_NOTIFICATION) return r;
                notes.fetch_add(1);
            }
        };
        for (uint32_t i = 0; i < rounds; ++i) {
            if (ulk_kelm_allocate_ftag(ep, 1, 0, 0) != 0) continue;
            received r = reply();
            uint32_t context = 0;
            uint16_t tag = 0, status = 0;
            if (ulk_kelm_parse_allocate_ftag_response(0, &context, &tag, &status, r.get()) == 0 &&
                status == 0) {
                if (ulk_kelm_delete_ftag(ep, 1, tag, 0, 0) == 0) reply();
            }
            replies.fetch_add(1);
        }
    });
    const uint8_t sid[6] = {0, 0, 0, 0, 0, 1};
    for (uint16_t i = 1; i <= 50; ++i) {
        kelm_stub_server_set_local(server, sid, i, i & 1);
        (void)kelm_stub_server_fail_next(server, KELM_OPC_ALLOCATE_FTAG, KELM_STUB_FAULT_REFUSE, 3);
        (void)kelm_stub_server_log_count(server);
    }
    client.join();
    kelm_stub_server_unsubscribe(server, ep);
    EXPECT_EQ(replies.load(), rounds);
    // Every notification was taken by the loop or waits still.
    uint32_t waiting = 0;
    while (received(ulk_stub_receive(ep)) != nullptr) ++waiting;
    EXPECT_EQ(notes.load() + waiting, 50u);
    // Every allocation was answered, refused or released again.
    uint32_t allocations = 0, refused = 0, releases = 0;
    for (size_t i = 0; i < kelm_stub_server_log_count(server); ++i) {
        const kelm_stub_log_entry *e = kelm_stub_server_log_get(server, i);
        if (e->opcode == KELM_OPC_DELETE_FTAG) {
            ++releases;
            EXPECT_EQ(e->status, KELM_STUB_STATUS_OK);
        } else {
            ++allocations;
            refused += e->fault == KELM_STUB_FAULT_REFUSE;
        }
    }
    EXPECT_EQ(allocations, rounds);
    EXPECT_EQ(releases, rounds - refused);
    for (uint32_t tag = 1; tag <= 4; ++tag) {
        EXPECT_EQ(kelm_stub_server_ftag_allocated(server, 1, tag), 0);
    }
    kelm_stub_server_stop(server);
}

// ---- Closing an endpoint ------------------------------------------------

// A thread waiting on an endpoint that another thread closes wakes and gets
// no message, whether it waits without end or with a timeout; the queued
// messages go with the endpoint, which is freed only once every waiter is
// out (the rounds give a sanitizer many chances to see a waiter that is not).
TEST(endpoint_close, wakes_every_waiter_which_gets_no_message) {
    struct close_case {
        int waiting;
        int32_t timeout_ms;
    };
    const close_case cases[] = {{1, -1}, {1, 600000}, {2, -1}, {2, 600000}};
    constexpr int rounds = 25;
    for (int n = 0; n < rounds * 4; ++n) {
        const close_case c = cases[n % 4];
        const int round = n / 4;
        const int waiting = c.waiting;
        const int32_t timeout_ms = c.timeout_ms;
        SCOPED_TRACE(testing::Message()
                     << waiting << " waiting, timeout " << timeout_ms << ", round " << round);
        ulk_endpoint *closing = ulk_stub_endpoint_open();
        std::vector<std::thread> waiters;
        std::atomic<int> woken_empty{0};
        for (int i = 0; i < waiting; ++i) {
            waiters.emplace_back([&] {
                if (ulk_stub_receive_wait(closing, timeout_ms) == nullptr) woken_empty.fetch_add(1);
            });
        }
        while (ulk_stub_waiting(closing) != static_cast<size_t>(waiting)) std::this_thread::yield();
        ulk_stub_endpoint_close(closing);
        for (std::thread &t : waiters) t.join();
        EXPECT_EQ(woken_empty.load(), waiting);
    }
}

// The server keeps the endpoints of its subscribers and of the replies it
// holds back; an endpoint that closes is dropped from both, so that nothing
// is delivered into it afterwards (a use after free under ASan otherwise),
// while the endpoints that stay open get what is theirs.
TEST(endpoint_close, drops_the_servers_subscription_and_late_replies) {
    kelm_stub_server *server = kelm_stub_server_start();
    ASSERT_NE(server, nullptr);
    ulk_endpoint *closing = ulk_stub_endpoint_open();
    ulk_endpoint *staying = ulk_stub_endpoint_open();
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 1, 1, 4), 0);
    kelm_stub_server_subscribe(server, closing);
    kelm_stub_server_subscribe(server, staying);
    ASSERT_EQ(kelm_stub_server_fail_every(server, KELM_OPC_ALLOCATE_FTAG, KELM_STUB_FAULT_LATE, 0),
              0);
    ASSERT_EQ(ulk_kelm_allocate_ftag(closing, 1, 0, 0), 0);
    ASSERT_EQ(ulk_kelm_allocate_ftag(staying, 1, 0, 0), 0);
    // Closed from another thread while the server is busy with the other.
    std::thread closer([closing] { ulk_stub_endpoint_close(closing); });
    const uint8_t sid[6] = {0, 0, 0, 0, 0, 9};
    for (uint16_t swid = 1; swid <= 20; ++swid) kelm_stub_server_set_local(server, sid, swid, 0);
    closer.join();
    kelm_stub_server_set_local(server, sid, 21, 0);
    EXPECT_EQ(kelm_stub_server_release_late(server), 1u) << "the closed endpoint's reply dropped";
    size_t notes = 0, replies = 0;
    while (received r{ulk_stub_receive(staying)}) {
        if (ulk_opc_get(r.get()) == KELM_STUB_OPC_SWID_NOTIFICATION) {
            ++notes;
        } else {
            ++replies;
        }
    }
    EXPECT_EQ(notes, 21u);
    EXPECT_EQ(replies, 1u);
    kelm_stub_server_unsubscribe(server, staying);
    ulk_stub_endpoint_close(staying);
    kelm_stub_server_stop(server);
}

}  // namespace
