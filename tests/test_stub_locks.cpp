// Every public function of the stand-ins called over and over while another
// thread runs a client's exchange through them: requests that the server
// stand-in answers (its replies and notifications delivered into the
// client's endpoint), messages received and parsed, a capture written, the
// multi-chassis stand-in asked for the role.  Under ThreadSanitizer (the
// tsan preset) a lock that a function lacks shows as a data race; in every
// build each call still answers as its header says.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture_reader.h"
#include "harness.h"
#include "stub/kelm_server_stub.h"
#include "stub/ovani_stub.h"

namespace {

struct msg_deleter {
    void operator()(ulk_msg *m) const { ulk_stub_msg_free(m); }
};
using received = std::unique_ptr<ulk_msg, msg_deleter>;

constexpr uint32_t client_context = 1;  // the exchange's forwarding-tag pool
// Each function is called at least this often, and until the exchange has
// made so many rounds meanwhile, so that the two overlap on a fast or a
// slow machine alike.
constexpr int calls_per_function = 200;
constexpr unsigned long rounds_per_function = 20;

// The client's exchange, in a thread of its own until stopped: allocates and
// releases forwarding tags, asks for the database, sends by hand, queries
// the reserved forwarding-tag status, and receives and parses what arrives.
// Nothing in it waits for a reply, so that a call under test that stops the
// answers (a reset, an armed send result, a fault) cannot hang it.
class client_exchange {
public:
    client_exchange(kelm_stub_server *server, ulk_endpoint *ep)
        : server_(server), ep_(ep), thread_([this] { run(); }) {}
    ~client_exchange() { stop(); }
    client_exchange(const client_exchange &) = delete;
    client_exchange &operator=(const client_exchange &) = delete;

    // Returns once the exchange has made a round.
    void wait_until_running() const {
        while (rounds_.load() == 0) std::this_thread::yield();
    }
    unsigned long rounds() const { return rounds_.load(); }
    // Stops the exchange; the number of rounds it made.
    unsigned long stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return rounds_.load();
    }

private:
    void run() {
        const uint8_t sid[6] = {0, 0, 0, 0, 0, 7};
        while (!stop_.load()) {
            (void)ulk_kelm_allocate_ftag(ep_, client_context, 0, 0);
            (void)ulk_kelm_get_swid_database(ep_, 0);
            const uint8_t word[4] = {};
            (void)ulk_send(ep_, kelm_test::server_addr().data(), KELM_OPC_GET_SWID_DATABASE, word,
                           sizeof word, 0, 0, 0);
            kelm_stub_server_set_local(server_, sid,
                                       static_cast<uint16_t>(1 + rounds_.load() % 100), 1);
            kelm_rsvd_ftag_status *status = nullptr;
            (void)kelm_query_kesto_rsvd_ftag_status(&status);
            std::free(status);
            while (received m{ulk_stub_receive(ep_)}) parse(m.get());
            rounds_.fetch_add(1);
        }
    }

    void parse(const ulk_msg *m) {
        if (ulk_opc_get(m) == KELM_OPC_ALLOCATE_FTAG) {
            uint32_t context = 0;
            uint16_t tag = 0, status = 0;
            if (ulk_kelm_parse_allocate_ftag_response(0, &context, &tag, &status, m) == 0 &&
                status == 0) {
                (void)ulk_kelm_delete_ftag(ep_, client_context, tag, 0, 0);
            }
        } else if (ulk_opc_get(m) == KELM_OPC_GET_SWID_DATABASE) {
            kelm_swid_db_msg *db = nullptr;
            (void)ulk_kelm_parse_get_swid_database_req(0, &db, m);
            std::free(db);
        }
    }

    kelm_stub_server *server_;
    ulk_endpoint *ep_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> rounds_{0};
    std::thread thread_;
};

// The state a call under test works on beside the exchange.
struct bench {
    kelm_stub_server *server;
    ulk_endpoint *client;  // the exchange's endpoint
    ulk_endpoint *own;     // the test's
    std::string capture;   // a capture file's name
};

// One public function, called again and again (i counts the calls); it
// fails the test when a result is not one its header allows.
struct public_call {
    const char *name;
    std::function<void(bench &, int)> call;
};

const uint8_t other_sid[6] = {0, 0, 0, 0, 1, 0};
const uint8_t elsewhere[ULK_ADDR_LEN] = {0x10, 0, 0, 0, 0, 0, 0, 9};

int count_calls(void *, const ulk_stub_send_record *) { return 0; }
void closing(void *, ulk_endpoint *) {}

const std::vector<public_call> &public_calls() {
    static const std::vector<public_call> calls = {
        // ---- The messaging stand-in ----
        {"ulk_stub_endpoint_open and _close",
         [](bench &, int) { ulk_stub_endpoint_close(ulk_stub_endpoint_open()); }},
        {"ulk_stub_endpoint_name",
         [](bench &b, int) {
             uint8_t name[ULK_ADDR_LEN];
             ulk_stub_endpoint_name(b.client, name);
             EXPECT_EQ(name[0], 'U');
         }},
        {"ulk_stub_add_close_hook and _remove_close_hook",
         [](bench &, int) {
             ulk_stub_add_close_hook(closing, nullptr);
             ulk_stub_remove_close_hook(closing, nullptr);
         }},
        {"ulk_stub_deliver",
         [](bench &b, int i) { ulk_stub_deliver(b.client, ulk_stub_msg_new(0x77, &i, 1)); }},
        {"ulk_stub_receive", [](bench &b, int) { ulk_stub_msg_free(ulk_stub_receive(b.client)); }},
        {"ulk_stub_receive_wait",
         [](bench &b, int) { ulk_stub_msg_free(ulk_stub_receive_wait(b.client, 0)); }},
        {"ulk_stub_waiting", [](bench &b, int) { EXPECT_EQ(ulk_stub_waiting(b.client), 0u); }},
        {"ulk_stub_msg_new_guarded",
         [](bench &, int i) { ulk_stub_msg_free(ulk_stub_msg_new_guarded(1, &i, sizeof i)); }},
        {"ulk_stub_register",
         [](bench &, int i) {
             ulk_stub_register(elsewhere, i % 2 == 0 ? count_calls : nullptr, nullptr);
         }},
        {"ulk_stub_set_next_send_result", [](bench &, int) { ulk_stub_set_next_send_result(-3); }},
        {"ulk_stub_set_recording", [](bench &, int i) { ulk_stub_set_recording(i % 2); }},
        {"ulk_stub_send_count",
         [](bench &, int) { EXPECT_LE(ulk_stub_send_count(), ULK_STUB_SEND_DEFAULT_LIMIT); }},
        {"ulk_stub_send_get",
         [](bench &, int i) { (void)ulk_stub_send_get(static_cast<size_t>(i)); }},
        {"ulk_stub_set_send_limit",
         [](bench &, int i) { ulk_stub_set_send_limit(static_cast<size_t>(i % 4)); }},
        {"ulk_stub_sends_dropped", [](bench &, int) { (void)ulk_stub_sends_dropped(); }},
        {"ulk_stub_reset", [](bench &, int) { ulk_stub_reset(); }},
        // Open a moment, while the exchange writes into the capture: a
        // closing must wait for the writes that use the descriptor.
        {"ulk_stub_capture_open and _close",
         [](bench &b, int) {
             EXPECT_EQ(ulk_stub_capture_open(b.capture.c_str()), 0);
             std::this_thread::sleep_for(std::chrono::microseconds(200));
             ulk_stub_capture_close();
         }},
        // ---- The server stand-in ----
        {"kelm_stub_server_add_ftag_pool",
         [](bench &b, int i) {
             EXPECT_EQ(kelm_stub_server_add_ftag_pool(b.server,
                                                      100 + static_cast<uint32_t>(i % 1000), 1, 4),
                       0);
         }},
        {"kelm_stub_server_ftag_allocated",
         [](bench &b, int i) {
             const int a = kelm_stub_server_ftag_allocated(b.server, client_context,
                                                           1 + static_cast<uint32_t>(i % 4));
             EXPECT_TRUE(a == 0 || a == 1) << a;
         }},
        {"kelm_stub_server_set_swid_range",
         [](bench &b, int i) {
             EXPECT_EQ(kelm_stub_server_set_swid_range(b.server, 1,
                                                       static_cast<uint16_t>(100 + i % 1000)),
                       0);
         }},
        {"kelm_stub_server_bind_swid and _swid_owner",
         [](bench &b, int i) {
             const auto swid = static_cast<uint16_t>(1000 + i % 1000);
             EXPECT_EQ(kelm_stub_server_bind_swid(b.server, other_sid, swid), 0);
             EXPECT_EQ(kelm_stub_server_swid_owner(b.server, swid, nullptr), 1);
         }},
        {"kelm_stub_server_swid_count",
         [](bench &b, int) { EXPECT_GE(kelm_stub_server_swid_count(b.server), 1u); }},
        {"kelm_stub_server_set_local",
         [](bench &b, int i) {
             kelm_stub_server_set_local(b.server, other_sid, static_cast<uint16_t>(1 + i % 1000),
                                        0);
         }},
        {"kelm_stub_server_add_peer, _add_node and _peer_count",
         [](bench &b, int i) {
             // A thousand of each, then their count alone.
             kelm_stub_client_remote_entry e{};
             e.swid = static_cast<uint16_t>(i + 1);
             if (i < 1000) {
                 EXPECT_EQ(kelm_stub_server_add_peer(b.server, 3, 9, &e), 0);
                 EXPECT_EQ(kelm_stub_server_add_node(b.server, 3, &e), 0);
             }
             EXPECT_EQ(kelm_stub_server_peer_count(b.server, 3, 9),
                       static_cast<uint32_t>(i < 1000 ? i + 1 : 1000));
         }},
        {"kelm_stub_server_subscribe and _unsubscribe",
         [](bench &b, int) {
             kelm_stub_server_subscribe(b.server, b.own);
             kelm_stub_server_unsubscribe(b.server, b.own);
         }},
        {"kelm_stub_server_fail_next",
         [](bench &b, int) {
             EXPECT_EQ(kelm_stub_server_fail_next(b.server, KELM_OPC_ALLOCATE_FTAG,
                                                  KELM_STUB_FAULT_REFUSE, 3),
                       0);
         }},
        {"kelm_stub_server_fail_every and _clear_faults",
         [](bench &b, int i) {
             EXPECT_EQ(kelm_stub_server_fail_every(b.server, 0, KELM_STUB_FAULT_SHORT,
                                                   static_cast<uint32_t>(i % 3)),
                       0);
             kelm_stub_server_clear_faults(b.server);
         }},
        {"kelm_stub_server_release_late",
         [](bench &b, int) {
             EXPECT_EQ(kelm_stub_server_fail_next(b.server, KELM_OPC_ALLOCATE_FTAG,
                                                  KELM_STUB_FAULT_LATE, 0),
                       0);
             (void)kelm_stub_server_release_late(b.server);
         }},
        {"kelm_stub_server_log_count and _log_get",
         [](bench &b, int) {
             EXPECT_LE(kelm_stub_server_log_count(b.server), size_t{KELM_STUB_LOG_DEFAULT_LIMIT});
             (void)kelm_stub_server_log_get(b.server, 0);
         }},
        {"kelm_stub_server_log_clear and _log_dropped",
         [](bench &b, int) {
             kelm_stub_server_log_clear(b.server);
             (void)kelm_stub_server_log_dropped(b.server);
         }},
        {"kelm_stub_server_set_log_limit",
         [](bench &b, int i) {
             kelm_stub_server_set_log_limit(b.server, static_cast<size_t>(i % 5));
         }},
        // ---- The multi-chassis stand-in ----
        {"ovani_stub_set and ovani_stub_calls",
         [](bench &, int i) {
             ovani_stub_set(0, i % 3, 1);
             (void)ovani_stub_calls();
         }},
    };
    return calls;
}

TEST(stub_locks, every_public_function_runs_beside_a_delivering_thread) {
    const kelm_test::temp_dir dir;
    for (const public_call &c : public_calls()) {
        SCOPED_TRACE(c.name);
        kelm_stub_server *server = kelm_stub_server_start();
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, client_context, 1, 4), 0);
        ASSERT_EQ(kelm_stub_server_bind_swid(server, other_sid, 42), 0);
        bench b{server, ulk_stub_endpoint_open(), ulk_stub_endpoint_open(), dir / "locks.pcapng"};
        kelm_stub_server_subscribe(server, b.client);
        ASSERT_EQ(ulk_stub_capture_open(b.capture.c_str()), 0);
        {
            client_exchange exchange(server, b.client);
            exchange.wait_until_running();
            const unsigned long until = exchange.rounds() + rounds_per_function;
            for (int i = 0; i < calls_per_function || exchange.rounds() < until; ++i) c.call(b, i);
            exchange.stop();
        }
        ulk_stub_capture_close();
        kelm_stub_server_stop(server);
        ulk_stub_endpoint_close(b.client);
        ulk_stub_endpoint_close(b.own);
        ulk_stub_reset();
        ovani_stub_set(0, 0, 1);
        EXPECT_EQ(kelm_test::read_capture_file(b.capture).error, "") << "the capture is whole";
    }
}

}  // namespace
