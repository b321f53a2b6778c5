// The messaging stand-in's capture: every message it carries, read back
// field by field; the order of a request and the replies its handler
// delivers; results and errno that a capture never changes; whole blocks
// from threads sending at once; a section of its own for a forked child.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture_reader.h"
#include "harness.h"
#include "server_fixture.h"
#include "stub/stub_api.h"

namespace {

using kelm_test::bytes;
using kelm_test::capture_contents;
using kelm_test::captured_packet;
using kelm_test::hex;
using kelm_test::to_hex;

const bytes no_name(8, 0);

// Filled first, so that a byte the call leaves alone shows.
bytes name_of(const ulk_endpoint *ep) {
    bytes name(ULK_ADDR_LEN, 0xFF);
    ulk_stub_endpoint_name(ep, name.data());
    return name;
}

// What a packet must hold; the header's constant fields are checked for
// every packet.
struct expected_packet {
    const char *what;
    uint8_t direction;
    uint32_t opcode;
    bytes src, dst, payload;
    uint8_t flags;
    int32_t result;  // checked when flags has bit 0
};

void expect_packets(const capture_contents &c, const std::vector<expected_packet> &expected,
                    uint64_t from_us, uint64_t to_us) {
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.sections.size(), 1u);
    EXPECT_EQ(c.sections[0].linktype, 147);
    EXPECT_EQ(c.sections[0].interfaces, 1u);
    EXPECT_EQ(c.sections[0].if_name, "kelm");
    EXPECT_EQ(c.sections[0].tsresol, 6);
    ASSERT_EQ(c.packets.size(), expected.size());
    uint64_t last = from_us;
    for (size_t i = 0; i < expected.size(); ++i) {
        const captured_packet &p = c.packets[i];
        const expected_packet &e = expected[i];
        SCOPED_TRACE(testing::Message() << "packet " << i << ": " << e.what);
        EXPECT_EQ(p.version, 1);
        EXPECT_EQ(p.header_len, 36);
        EXPECT_EQ(p.direction, e.direction);
        EXPECT_EQ(p.opcode, e.opcode);
        EXPECT_EQ(to_hex(p.src), to_hex(e.src));
        EXPECT_EQ(to_hex(p.dst), to_hex(e.dst));
        EXPECT_EQ(p.payload_len, e.payload.size());
        EXPECT_EQ(to_hex(p.payload), to_hex(e.payload));
        EXPECT_EQ(p.captured, 36 + e.payload.size());
        EXPECT_EQ(p.original, p.captured);
        EXPECT_EQ(p.flags, e.flags);
        if ((e.flags & 1) != 0) {
            EXPECT_EQ(p.result, e.result);
        }
        EXPECT_EQ(p.function, 0) << "the stand-in knows no function";
        EXPECT_EQ(p.reserved, 0);
        EXPECT_EQ(p.interface, 0u);
        EXPECT_GE(p.time, last) << "in the order written";
        EXPECT_LE(p.time, to_us);
        last = p.time;
    }
}

uint64_t now_us() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// A server_test with a capture open in a folder of its own; closed after.
class stub_capture : public kelm_test::server_test {
protected:
    void SetUp() override {
        server_test::SetUp();
        ASSERT_EQ(ulk_stub_capture_open(file.c_str()), 0);
        from_us = now_us();
    }
    void TearDown() override {
        ulk_stub_capture_close();
        server_test::TearDown();
    }
    capture_contents closed() {
        ulk_stub_capture_close();
        return kelm_test::read_capture_file(file);
    }
    // The payload of send record i.
    static bytes sent(size_t i) {
        const ulk_stub_send_record *r = ulk_stub_send_get(i);
        return r == nullptr ? bytes{} : bytes(r->payload, r->payload + r->len);
    }

    kelm_test::temp_dir dir;
    std::string file = dir / "stub.pcapng";
    uint64_t from_us = 0;
};

TEST_F(stub_capture, an_exchange_with_the_server_is_recorded_message_by_message) {
    const uint8_t system_id[6] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02};
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 7, 100, 110), 0);
    ASSERT_EQ(kelm_stub_server_bind_swid(server, system_id, 42), 0);
    kelm_stub_server_subscribe(server, ep);

    ASSERT_EQ(ulk_kelm_allocate_ftag(ep, 7, 0, 3), 0);
    ASSERT_EQ(ulk_kelm_get_swid_database(ep, 0), 0);
    ulk_stub_set_next_send_result(-5);
    uint8_t get_swid[8] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02, 0x00, 0x09};
    ASSERT_EQ(ulk_kelm_get_swid(ep, get_swid, 0), -5);
    kelm_stub_server_set_local(server, system_id, 42, 1);  // a notification, from no send
    const uint8_t elsewhere[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(ulk_send(nullptr, elsewhere, 0x99, get_swid, 3, 0, 0, 0), 0);
    const uint64_t to_us = now_us();

    // The received messages, in the order the endpoint got them, and what
    // their payloads must be: written anew from what the library decoded
    // of them (the database block keeps the payload's layout).
    std::vector<uint32_t> opcodes;
    std::vector<bytes> received;
    kelm_test::received ftag_reply = next(), database = next(), notification = next();
    ASSERT_TRUE(ftag_reply && database && notification);
    EXPECT_EQ(next(), nullptr);
    for (const ulk_msg *m : {ftag_reply.get(), database.get(), notification.get()}) {
        opcodes.push_back(ulk_opc_get(m));
    }
    uint32_t context = 0;
    uint16_t ftag = 0, status = 9;
    ASSERT_EQ(ulk_kelm_parse_allocate_ftag_response(0, &context, &ftag, &status, ftag_reply.get()),
              0);
    EXPECT_EQ(ftag, 100);
    bytes b(64);
    b.resize(kelm_stub_write_ftag_reply(b.data(), b.size(), context, ftag, status));
    received.push_back(b);
    kelm_swid_db_msg *db = nullptr;
    ASSERT_EQ(ulk_kelm_parse_get_swid_database_req(0, &db, database.get()), 0);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(kelm_swid_db_msg_num_swids(db), 1u);
    const auto *db_bytes = reinterpret_cast<const uint8_t *>(db);
    received.emplace_back(db_bytes, db_bytes + 4 + 24);
    std::free(db);
    uint16_t swid = 0;
    ASSERT_EQ(ulk_kelm_parse_swid_notification(0, &swid, notification.get()), 0);
    b.resize(64);
    b.resize(kelm_stub_write_swid_notification(b.data(), b.size(), system_id, swid));
    received.push_back(b);
    ASSERT_EQ(ulk_stub_send_count(), 4u);

    const bytes me = name_of(ep);
    EXPECT_EQ(to_hex(me).substr(0, 11), "55 4c 4b 00")
        << "ULK and a zero, then the endpoint's number";
    const bytes &server_addr = kelm_test::server_addr();
    const std::vector<expected_packet> expected = {
        {"the allocation", 0, KELM_OPC_ALLOCATE_FTAG, me, server_addr, sent(0), 1, 0},
        {"its reply, delivered inside the send", 1, opcodes[0], server_addr, me, received[0], 0, 0},
        {"the database request", 0, KELM_OPC_GET_SWID_DATABASE, me, server_addr, sent(1), 1, 0},
        {"the database", 1, opcodes[1], server_addr, me, received[1], 0, 0},
        {"a send that failed", 0, KELM_OPC_GET_SWID, me, server_addr, sent(2), 1, -5},
        {"a notification from outside any send", 1, KELM_STUB_OPC_SWID_NOTIFICATION, no_name, me,
         received[2], 0, 0},
        {"a send from no endpoint of the stand-in's", 0, 0x99, no_name,
         bytes(elsewhere, elsewhere + 8), hex("00 1b 54"), 1, 0},
    };
    expect_packets(closed(), expected, from_us, to_us);
    EXPECT_EQ(opcodes[0], KELM_OPC_ALLOCATE_FTAG) << "replies carry the request's opcode";
}

// Destinations whose handlers deliver, and one that sends on.
const uint8_t first_dst[8] = {0xA1, 0, 0, 0, 0, 0, 0, 1};
const uint8_t second_dst[8] = {0xA2, 0, 0, 0, 0, 0, 0, 2};

int deliver_then_answer(void *ctx, const ulk_stub_send_record *send) {
    const uint8_t reply[2] = {0xD2, static_cast<uint8_t>(send->opcode)};
    ulk_stub_deliver(static_cast<ulk_endpoint *>(ctx),
                     ulk_stub_msg_new(0x200, reply, sizeof reply));
    return 22;
}

int send_on_then_deliver(void *ctx, const ulk_stub_send_record *) {
    const uint8_t inner[1] = {0x52};
    (void)ulk_send(static_cast<ulk_endpoint *>(ctx), second_dst, 0x102, inner, 1, 0, 0, 0);
    const uint8_t reply[1] = {0xD1};
    ulk_stub_deliver(static_cast<ulk_endpoint *>(ctx),
                     ulk_stub_msg_new(0x100, reply, sizeof reply));
    return 11;
}

TEST_F(stub_capture, a_request_comes_before_what_its_handler_delivers_and_a_send_of_its_own) {
    ulk_stub_register(first_dst, send_on_then_deliver, ep);
    ulk_stub_register(second_dst, deliver_then_answer, ep);
    const uint8_t outer[1] = {0x51};
    errno = 987;
    EXPECT_EQ(ulk_send(ep, first_dst, 0x101, outer, 1, 0, 0, 0), 11);
    EXPECT_EQ(errno, 987);
    const uint64_t to_us = now_us();
    const bytes me = name_of(ep);
    const bytes d1(first_dst, first_dst + 8), d2(second_dst, second_dst + 8);
    const std::vector<expected_packet> expected = {
        {"the outer send, with its result", 0, 0x101, me, d1, hex("51"), 1, 11},
        {"the send its handler made", 0, 0x102, me, d2, hex("52"), 1, 22},
        {"what that send's handler delivered", 1, 0x200, d2, me, hex("d2 02"), 0, 0},
        {"what the outer handler delivered", 1, 0x100, d1, me, hex("d1"), 0, 0},
    };
    expect_packets(closed(), expected, from_us, to_us);
}

// The calls of the table below, once per way of running: the results,
// errno after each call, and the sends' payloads.
struct outcome {
    std::vector<int32_t> results;
    std::vector<int> errnos;
    std::vector<std::string> sends;
    bool operator==(const outcome &) const = default;
};

outcome run_calls(kelm_endpoint ep) {
    outcome o;
    const size_t first_send = ulk_stub_send_count();
    auto note = [&](int32_t r) {
        o.results.push_back(r);
        o.errnos.push_back(errno);
    };
    for (int send_result : {-5, 7, 0}) {
        errno = 4000 + send_result;
        ulk_stub_set_next_send_result(send_result);
        note(ulk_kelm_allocate_ftag(ep, 1, 2, 3));  // reduces the result
        errno = 5000 + send_result;
        ulk_stub_set_next_send_result(send_result);
        note(ulk_kelm_get_swid_database(ep, 4));  // hands it on
        errno = 6000 + send_result;
        ulk_stub_set_next_send_result(send_result);
        note(ulk_kelm_query_client_remote_nodes(ep, 9, 5));
    }
    errno = 77;
    note(kelm_stub_deliver_ftag_reply(ep, KELM_OPC_ALLOCATE_FTAG, 1, 100, 0));
    uint32_t context = 0;
    uint16_t ftag = 0, status = 9;
    ulk_msg *m = ulk_stub_receive(ep);
    errno = 78;
    note(m == nullptr ? -99
                      : ulk_kelm_parse_allocate_ftag_response(0, &context, &ftag, &status, m));
    ulk_stub_msg_free(m);
    note(static_cast<int32_t>(context * 1000000 + ftag * 10 + status));
    for (size_t i = first_send; i < ulk_stub_send_count(); ++i) {
        const ulk_stub_send_record *r = ulk_stub_send_get(i);
        o.sends.push_back(std::to_string(r->opcode) + ":" + to_hex(r->payload, r->len));
    }
    return o;
}

TEST_F(stub_capture, a_capture_that_cannot_be_written_changes_no_result_nor_errno) {
    ulk_stub_capture_close();
    const outcome plain = run_calls(ep);
    ASSERT_EQ(plain.results.size(), 12u);
    EXPECT_EQ(plain.results[0], -1);
    EXPECT_EQ(plain.results[1], -5);
    EXPECT_EQ(plain.results[4], 7);
    EXPECT_EQ(plain.errnos[1], 4995);

    // No file at all: the folder does not exist.
    EXPECT_EQ(ulk_stub_capture_open((dir / "missing/stub.pcapng").c_str()), -1);
    EXPECT_EQ(run_calls(ep), plain);

    // A file that takes no more bytes: every packet is lost whole.
    ASSERT_EQ(ulk_stub_capture_open(file.c_str()), 0);
    const size_t size = kelm_test::file_bytes(file).size();
    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit full = old_limit;
    full.rlim_cur = size;
    const sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    const outcome lost = run_calls(ep);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(lost, plain);
    const capture_contents c = closed();
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.packets.size(), 0u);
    EXPECT_EQ(kelm_test::file_bytes(file).size(), size) << "the section alone";

    // And one that is written: the same again.
    ASSERT_EQ(ulk_stub_capture_open(file.c_str()), 0);
    EXPECT_EQ(run_calls(ep), plain);
    EXPECT_EQ(closed().packets.size(), 9u + 1u) << "nine sends and one delivery";
}

TEST_F(stub_capture, a_kernel_file_or_the_file_size_limit_ends_the_capture_never_the_process) {
    ulk_stub_capture_close();
    const outcome plain = run_calls(ep);
    const std::string name = kelm_test::process_name();
    constexpr size_t section_len = 96;  // SHB and IDB
    // SIGXFSZ keeps its action: a write at the limit would end the test.
    struct limit_case {
        const char *what;
        const char *path;  // nullptr: the fixture's file
        long room;         // the limit, in bytes past the file's size at the opening; -1: none
        bool opened;
        size_t packets;  // in the file afterwards
    };
    const limit_case cases[] = {
        {"a file of the kernel's, which would rename the process", "/proc/self/comm", -1, false, 0},
        {"a file at the limit", nullptr, 0, false, 0},
        {"room for the section, then a record that would cross it", nullptr,
         static_cast<long>(section_len) + 10, true, 0},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = c.path != nullptr ? c.path : dir / (std::string("limit-") + c.what);
        if (c.path == nullptr) std::fclose(std::fopen(p.c_str(), "w"));
        const size_t size = kelm_test::file_bytes(p).size();
        outcome limited;
        int opened = -1;
        {
            const kelm_test::file_size_limit limit(
                c.room < 0 ? ~uint64_t{0}
                           : static_cast<uint64_t>(static_cast<long>(size) + c.room));
            if (c.room >= 0) {
                ASSERT_TRUE(limit.set());
            }
            opened = ulk_stub_capture_open(p.c_str());
            limited = run_calls(ep);
        }
        EXPECT_EQ(opened == 0, c.opened);
        EXPECT_EQ(limited, plain);
        // With room again the capture stays stopped.
        EXPECT_EQ(run_calls(ep), plain);
        ulk_stub_capture_close();
        EXPECT_EQ(kelm_test::process_name(), name);
        if (c.path != nullptr) continue;
        const capture_contents got = kelm_test::read_capture_file(p);
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.packets.size(), c.packets);
        EXPECT_EQ(kelm_test::file_bytes(p).size(), size + (c.opened ? section_len : 0));
    }
}

TEST_F(stub_capture, threads_sending_at_once_give_whole_blocks_each_in_its_threads_order) {
    constexpr int per_thread = 300;
    constexpr int threads = 2;
    ulk_stub_set_recording(0);
    auto payload_of = [](int t, int i) {
        bytes b(3 + static_cast<size_t>(i % 61), static_cast<uint8_t>(0xA0 + t));
        b[1] = static_cast<uint8_t>(i >> 8);
        b[2] = static_cast<uint8_t>(i);
        return b;
    };
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            const uint8_t dst[8] = {0xB0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(t)};
            for (int i = 0; i < per_thread; ++i) {
                const bytes p = payload_of(t, i);
                (void)ulk_send(ep, dst, 0x300u + static_cast<uint32_t>(t), p.data(),
                               static_cast<uint32_t>(p.size()), 0, 0, 0);
            }
        });
    }
    for (std::thread &s : senders) s.join();
    const capture_contents c = closed();
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.packets.size(), size_t{threads * per_thread});
    int next_of[threads] = {};
    for (const captured_packet &p : c.packets) {
        const int t = static_cast<int>(p.opcode - 0x300u);
        ASSERT_TRUE(t >= 0 && t < threads) << p.opcode;
        EXPECT_EQ(to_hex(p.payload), to_hex(payload_of(t, next_of[t])));
        EXPECT_EQ(p.dst[7], t);
        ++next_of[t];
    }
}

TEST_F(stub_capture, a_forked_child_appends_a_section_of_its_own) {
    const uint8_t dst[8] = {0xC0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t payload[1] = {1};
    ASSERT_EQ(ulk_send(ep, dst, 0x401, payload, 1, 0, 0, 0), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)ulk_send(ep, dst, 0x402, payload, 1, 0, 0, 0);
        (void)ulk_send(ep, dst, 0x403, payload, 1, 0, 0, 0);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const capture_contents c = closed();
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.sections.size(), 2u);
    ASSERT_EQ(c.packets.size(), 3u);
    EXPECT_EQ(c.packets[0].section, 0u);
    EXPECT_EQ(c.packets[1].section, 1u);
    EXPECT_EQ(c.packets[1].opcode, 0x402u);
    EXPECT_EQ(c.packets[2].section, 1u) << "one section per process";
}

// The stand-in asks for the process's id inside the capture's lock: held
// exclusively while it opens a capture, shared while it writes a record.
// Armed, the next call forks there, where a signal handler's fork may land.
std::atomic<bool> g_fork_in_getpid{false};
pid_t g_forked = -1;  // 0 in the child

}  // namespace

STUB_API pid_t getpid(void) {
    if (g_fork_in_getpid.exchange(false)) g_forked = fork();
    return static_cast<pid_t>(syscall(SYS_getpid));
}

namespace {

// Waits for child up to about 30 seconds (a child that has not ended by
// then hangs), and kills it then: true when it ended with status 0.
bool ended_well(pid_t child) {
    for (int i = 0; i < 30000; ++i) {
        int status = 0;
        const pid_t got = waitpid(child, &status, WNOHANG);
        if (got == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (got < 0) return false;
        usleep(1000);
    }
    kill(child, SIGKILL);
    (void)waitpid(child, nullptr, 0);
    return false;
}

TEST_F(stub_capture, a_child_forked_while_a_thread_opens_and_closes_the_capture_records_freely) {
    // The other thread holds the capture's lock exclusively most of the
    // time; a child forked then must not start with it held.
    if (const char *emulator = std::getenv("KELM_TEST_EMULATOR");
        emulator != nullptr && std::strcmp(emulator, "qemu-user") == 0) {
        // qemu-user with -L translates each path under a lock of its own,
        // which a child forked while the other thread opens a file inherits
        // held: the child hangs inside the emulator, not in this code.
        GTEST_SKIP() << "a child forked beside a thread that opens files hangs in qemu-user";
    }
    std::atomic<bool> stop{false};
    std::thread reopening([&] {
        while (!stop.load()) {
            (void)ulk_stub_capture_open(file.c_str());
            ulk_stub_capture_close();
        }
    });
    const uint8_t dst[8] = {0xC1, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t payload[1] = {1};
    int well = 0;
    constexpr int children = 40;
    for (int i = 0; i < children; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            (void)ulk_send(ep, dst, 0x404, payload, 1, 0, 0, 0);
            (void)ulk_stub_capture_open(file.c_str());
            (void)ulk_send(ep, dst, 0x405, payload, 1, 0, 0, 0);
            _exit(0);
        }
        if (child < 0 || !ended_well(child)) break;
        ++well;
    }
    stop = true;
    reopening.join();
    ASSERT_EQ(well, children) << "child " << well << " hung or failed";
    const capture_contents c = closed();
    EXPECT_EQ(c.error, "");
    size_t last = 0;
    for (const captured_packet &p : c.packets) last += p.opcode == 0x405u ? 1 : 0;
    EXPECT_EQ(last, size_t{children}) << "each child's capture of its own";
}

TEST(stub_capture_names, endpoints_are_named_in_the_order_opened_and_others_have_none) {
    ulk_endpoint *a = ulk_stub_endpoint_open();
    ulk_endpoint *b = ulk_stub_endpoint_open();
    const bytes na = name_of(a), nb = name_of(b);
    EXPECT_EQ(to_hex(na).substr(0, 11), "55 4c 4b 00");
    const uint32_t number_a =
        uint32_t{na[4]} << 24 | uint32_t{na[5]} << 16 | uint32_t{na[6]} << 8 | na[7];
    const uint32_t number_b =
        uint32_t{nb[4]} << 24 | uint32_t{nb[5]} << 16 | uint32_t{nb[6]} << 8 | nb[7];
    EXPECT_GE(number_a, 1u);
    EXPECT_EQ(number_b, number_a + 1);
    ulk_stub_endpoint_close(a);
    EXPECT_EQ(to_hex(name_of(a)), to_hex(no_name)) << "closed";
    EXPECT_EQ(to_hex(name_of(nullptr)), to_hex(no_name));
    ulk_endpoint *c = ulk_stub_endpoint_open();
    EXPECT_EQ(to_hex(name_of(b)), to_hex(nb));
    EXPECT_NE(to_hex(name_of(c)), to_hex(na)) << "a number is never used again";
    ulk_stub_endpoint_close(b);
    ulk_stub_endpoint_close(c);
}

// The number counts on through bytes 7, 6, 5 and (natively) 4 as endpoints open and
// close, each name its number big-endian.
TEST(stub_capture_names, carry_the_number_on_into_the_next_byte) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__powerpc__)
    // Sanitized, or on the target (under an emulator): into the third byte.
    constexpr uint32_t last = (uint32_t{1} << 16) + 0x0102;
#else
    // Into the first byte too: some 16.8 million endpoints, seconds natively.
    constexpr uint32_t last = (uint32_t{1} << 24) + 0x010102;
#endif
    bool named_well = true;
    for (uint32_t number = 0; named_well;) {
        ulk_endpoint *ep = ulk_stub_endpoint_open();
        const bytes n = name_of(ep);
        ulk_stub_endpoint_close(ep);
        const uint32_t got =
            uint32_t{n[4]} << 24 | uint32_t{n[5]} << 16 | uint32_t{n[6]} << 8 | n[7];
        named_well = n[0] == 'U' && n[1] == 'L' && n[2] == 'K' && n[3] == 0 &&
                     (number == 0 || got == number + 1);
        EXPECT_TRUE(named_well) << "after " << number << ": " << to_hex(n);
        number = got;
        if (number >= last) break;
    }
}

// The capture never takes standard input, output or error: with one of
// them closed, the capture opens above them, and the program's next
// opening gets the closed number back.
TEST_F(stub_capture, a_capture_never_takes_descriptors_0_to_2) {
    ulk_stub_capture_close();
    for (int closed_fd = 0; closed_fd <= 2; ++closed_fd) {
        SCOPED_TRACE(closed_fd);
        const int kept = dup(closed_fd);
        ASSERT_GE(kept, 0);
        ASSERT_EQ(close(closed_fd), 0);
        const int opened = ulk_stub_capture_open(file.c_str());
        const bool left_closed = fcntl(closed_fd, F_GETFD) < 0;
        const uint8_t dst[8] = {0xD0};
        const int sent = ulk_send(ep, dst, 0x410, dst, 1, 0, 0, 0);
        const int programs = open("/dev/null", O_RDONLY);
        ulk_stub_capture_close();
        if (programs >= 0) (void)close(programs);
        ASSERT_EQ(dup2(kept, closed_fd), closed_fd);
        (void)close(kept);
        EXPECT_EQ(opened, 0);
        EXPECT_TRUE(left_closed) << "the capture took the closed descriptor";
        EXPECT_EQ(programs, closed_fd) << "the program's next opening";
        EXPECT_EQ(sent, 0);
    }
    const capture_contents c = kelm_test::read_capture_file(file);
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.sections.size(), 4u) << "the fixture's opening and one a closed descriptor";
    ASSERT_EQ(c.packets.size(), 3u);
    for (const captured_packet &p : c.packets) EXPECT_EQ(p.opcode, 0x410u);
}

// The number of the descriptor open on path, -1 when there is none.
int descriptor_on(const std::string &path) {
    for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) return fd;
    }
    return -1;
}

// A program that closes its descriptors (as a daemon does) and opens a
// file of its own, which gets the capture's number: the capture writes
// nothing into that file and never closes it, but opens its file anew and
// goes on there.  In this process, and in a child forked after the
// capture was opened (which closes the inherited number).
TEST_F(stub_capture, a_descriptor_that_the_program_gave_to_a_file_of_its_own_is_left_alone) {
    for (const bool in_child : {false, true}) {
        SCOPED_TRACE(in_child ? "in a forked child" : "in this process");
        ASSERT_EQ(ulk_stub_capture_open(file.c_str()), 0);
        const uint8_t dst[8] = {0xD2};
        ASSERT_EQ(ulk_send(ep, dst, 0x413, dst, 1, 0, 0, 0), 0);
        const int number = descriptor_on(file);
        ASSERT_GE(number, 3);
        const std::string data = dir / (in_child ? "child-data" : "data");
        // Returns what went wrong, empty when nothing did.
        const auto daemon_step = [&]() -> std::string {
            const int own = open(data.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            if (own < 0) return "cannot open the data file";
            (void)close(number);  // as closefrom(3) would
            if (dup2(own, number) != number) return "cannot take the number";
            (void)close(own);
            if (ulk_send(ep, dst, 0x414, dst, 1, 0, 0, 0) != 0) return "the send failed";
            ulk_stub_capture_close();
            if (fcntl(number, F_GETFD) < 0) return "the program's descriptor was closed";
            (void)close(number);
            return "";
        };
        if (in_child) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) _exit(daemon_step().empty() ? 0 : 1);
            EXPECT_TRUE(ended_well(child)) << "the child's descriptor was written or closed";
            ulk_stub_capture_close();
        } else {
            EXPECT_EQ(daemon_step(), "");
        }
        EXPECT_TRUE(kelm_test::file_bytes(data).empty()) << "the capture wrote into the data file";
        const capture_contents c = kelm_test::read_capture_file(file);
        EXPECT_EQ(c.error, "");
        ASSERT_FALSE(c.packets.empty());
        EXPECT_EQ(c.packets.back().opcode, 0x414u) << "the capture goes on in its file";
        EXPECT_EQ(c.packets.back().section + 1, c.sections.size())
            << "in a section of the new opening";
    }
}

// The standard output of command, run by the shell, and its exit status
// (-1 when it cannot be run or does not exit).
std::pair<std::string, int> output_of(const std::string &command) {
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return {{}, -1};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A database reply of 11,000 entries (264,004 bytes) is longer than the
// 262,144 bytes of a packet that Wireshark reads: its packet is cut so that
// tshark reads it, and reads every message after it.  Skipped where tshark
// is not installed (Debian: apt-get install tshark, or dev/deps.sh
// wireshark).
TEST_F(stub_capture, tshark_reads_every_message_after_a_reply_longer_than_it_takes) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    constexpr uint16_t entries = 11000;
    ASSERT_EQ(kelm_stub_server_set_swid_range(server, 1, entries), 0);
    for (uint16_t swid = 1; swid <= entries; ++swid) {
        const uint8_t system_id[6] = {
            0x02, 0, 0, 0, static_cast<uint8_t>(swid >> 8), static_cast<uint8_t>(swid)};
        ASSERT_EQ(kelm_stub_server_bind_swid(server, system_id, swid), 0);
    }
    ASSERT_EQ(kelm_stub_server_add_ftag_pool(server, 7, 100, 110), 0);
    ASSERT_EQ(ulk_kelm_get_swid_database(ep, 0), 0);
    ASSERT_EQ(ulk_kelm_allocate_ftag(ep, 7, 0, 0), 0);
    ASSERT_EQ(ulk_kelm_allocate_ftag(ep, 7, 0, 0), 0);
    while (ulk_msg *m = ulk_stub_receive(ep)) ulk_stub_msg_free(m);
    const capture_contents c = closed();
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.packets.size(), 6u) << "three requests and their replies";
    const captured_packet &reply = c.packets[1];
    const uint32_t reply_len = 4 + 24u * entries;
    EXPECT_EQ(reply.payload_len, reply_len) << "the whole message's length";
    EXPECT_EQ(reply.original, 36 + reply_len);
    EXPECT_EQ(reply.captured, 262144u);

    // One line a packet: its captured and original length.
    const auto [lines, status] =
        output_of("tshark -r '" + file + "' -T fields -e frame.cap_len -e frame.len 2>/dev/null");
    std::string expected;
    for (const captured_packet &p : c.packets) {
        expected += std::to_string(p.captured) + "\t" + std::to_string(p.original) + "\n";
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(status, 0) << "tshark found the file damaged";
}

// 16 threads sending at once under a file-size limit: their records meet
// at the limit, and none passes it (SIGXFSZ, whose action the child keeps,
// would end it); the capture ends there, whole.  In a child, so that the
// signal shows as its end.
TEST_F(stub_capture, threads_meeting_at_the_file_size_limit_never_pass_it) {
    ulk_stub_capture_close();
    constexpr uint64_t limit_bytes = 100 * 1024;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const kelm_test::file_size_limit limit(limit_bytes);
        if (!limit.set() || ulk_stub_capture_open(file.c_str()) != 0) _exit(2);
        ulk_stub_set_recording(0);
        std::vector<std::thread> senders;
        for (uint8_t t = 0; t < 16; ++t) {
            senders.emplace_back([this, t] {
                const uint8_t dst[8] = {0xD3, t};
                const bytes payload(20, t);
                for (int i = 0; i < 1000; ++i) {
                    (void)ulk_send(ep, dst, 0x415, payload.data(), 20, 0, 0, 0);
                }
            });
        }
        for (std::thread &t : senders) t.join();
        ulk_stub_capture_close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const size_t size = kelm_test::file_bytes(file).size();
    EXPECT_LE(size, limit_bytes);
    EXPECT_GT(size, limit_bytes - 1024) << "the capture ended well before the limit";
    const capture_contents c = kelm_test::read_capture_file(file);
    EXPECT_EQ(c.error, "");
}

// A record that finds no room ends the capture there: what the same send
// held back after it is not written either, though it would fit.
TEST_F(stub_capture, a_record_that_finds_no_room_ends_the_capture_before_what_follows_it) {
    const bytes small_reply = hex("01");
    struct replier {
        ulk_endpoint *into;
        const bytes *payload;
    } r{ep, &small_reply};
    const uint8_t dst[8] = {0xD1};
    ulk_stub_register(
        dst,
        [](void *ctx, const ulk_stub_send_record *) {
            const auto *rp = static_cast<const replier *>(ctx);
            ulk_stub_deliver(rp->into, ulk_stub_msg_new(0x412, rp->payload->data(), 1));
            return 0;
        },
        &r);
    // The size of the reply's block, from a delivery of its own.
    const size_t opened_size = kelm_test::file_bytes(file).size();
    ulk_stub_deliver(ep, ulk_stub_msg_new(0x412, small_reply.data(), 1));
    const size_t with_reply = kelm_test::file_bytes(file).size();
    const size_t reply_block = with_reply - opened_size;
    ASSERT_GT(reply_block, 0u);

    const bytes big(4 * reply_block, 0x5B);
    {
        const kelm_test::file_size_limit limit(with_reply + reply_block);
        ASSERT_TRUE(limit.set());
        EXPECT_EQ(ulk_send(ep, dst, 0x411, big.data(), static_cast<uint32_t>(big.size()), 0, 0, 0),
                  0);
    }
    ulk_stub_register(dst, nullptr, nullptr);
    EXPECT_EQ(kelm_test::file_bytes(file).size(), with_reply);
    const capture_contents c = closed();
    EXPECT_EQ(c.error, "");
    ASSERT_EQ(c.packets.size(), 1u) << "the first delivery alone";
    EXPECT_EQ(c.packets[0].opcode, 0x412u);
    while (ulk_msg *m = ulk_stub_receive(ep)) ulk_stub_msg_free(m);
}

// A child forked by the thread that opened the capture starts with the
// capture's lock free: a thread of the child's records too.
TEST_F(stub_capture, a_thread_of_a_child_forked_after_the_opening_records) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::thread sender([this] {
            const uint8_t dst[8] = {0xC2};
            (void)ulk_send(ep, dst, 0x406, dst, 1, 0, 0, 0);
        });
        sender.join();
        _exit(0);
    }
    ASSERT_TRUE(ended_well(child)) << "the child hung or failed";
    const capture_contents c = closed();
    EXPECT_EQ(c.error, "");
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0].opcode, 0x406u);
    EXPECT_EQ(c.packets[0].section, 1u);
}

// While no capture is open nothing is written anywhere, and no descriptor
// of the program's is closed: descriptor 0 here is a pipe that must stay
// empty and open, before the first capture call and after a closing.
TEST(stub_capture_none, writes_nothing_and_closes_no_descriptor) {
    kelm_test::temp_dir dir;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK), 0);
    const int input = dup(0);
    ASSERT_GE(input, 0);
    ASSERT_EQ(dup2(pipe_fds[1], 0), 0);
    ulk_endpoint *ep = ulk_stub_endpoint_open();
    const uint8_t dst[8] = {0xD2};
    const auto send_and_deliver = [&] {
        (void)ulk_send(ep, dst, 0x420, dst, 1, 0, 0, 0);
        ulk_stub_deliver(ep, ulk_stub_msg_new(0x421, dst, 1));
    };
    send_and_deliver();
    ulk_stub_capture_close();
    send_and_deliver();
    const int opened = ulk_stub_capture_open((dir / "between.pcapng").c_str());
    ulk_stub_capture_close();
    send_and_deliver();
    struct stat at_0 {
    }, pipe_end{};
    const bool still_open = fstat(0, &at_0) == 0;
    ASSERT_EQ(fstat(pipe_fds[1], &pipe_end), 0);
    ASSERT_EQ(dup2(input, 0), 0);
    close(input);
    uint8_t byte = 0;
    const ssize_t got = read(pipe_fds[0], &byte, 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    ulk_stub_endpoint_close(ep);
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(still_open);
    EXPECT_EQ(at_0.st_ino, pipe_end.st_ino) << "descriptor 0 is the pipe still";
    EXPECT_EQ(got, -1) << "nothing written to descriptor 0";
    EXPECT_EQ(kelm_test::read_capture_file(dir / "between.pcapng").packets.size(), 0u);
}

// A child forked while its thread holds the capture's lock, inside an
// opening or inside a record, holds it as that thread did and lets it go
// as that thread does: an opening of its own afterwards does not wait.
TEST_F(stub_capture, a_child_forked_inside_the_capture_lock_lets_go_what_it_holds) {
#if defined(__SANITIZE_THREAD__)
    // The child starts its lock afresh (pthread_rwlock_init over the copy its
    // parent's thread held); ThreadSanitizer keeps the old hold and reports
    // the child's next read lock as taken under a write lock.
    GTEST_SKIP() << "ThreadSanitizer does not follow a lock initialised again in a forked child";
#endif
    const uint8_t dst[8] = {0xC3};
    struct fork_case {
        const char *where;
        bool in_opening;
    };
    for (const fork_case c : {fork_case{"inside an opening", true}, {"inside a record", false}}) {
        SCOPED_TRACE(c.where);
        g_forked = -1;
        g_fork_in_getpid = true;
        if (c.in_opening) {
            (void)ulk_stub_capture_open(file.c_str());
        } else {
            (void)ulk_send(ep, dst, 0x407, dst, 1, 0, 0, 0);
        }
        g_fork_in_getpid = false;
        if (g_forked == 0) {
            const bool opened = ulk_stub_capture_open(file.c_str()) == 0;
            (void)ulk_send(ep, dst, 0x408, dst, 1, 0, 0, 0);
            _exit(opened ? 0 : 1);
        }
        ASSERT_GT(g_forked, 0);
        EXPECT_TRUE(ended_well(g_forked)) << "the child hung or failed";
    }
    const capture_contents c = closed();
    EXPECT_EQ(c.error, "");
    size_t from_children = 0;
    for (const captured_packet &p : c.packets) from_children += p.opcode == 0x408u ? 1 : 0;
    EXPECT_EQ(from_children, 2u);
}

}  // namespace
