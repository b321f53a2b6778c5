// capture_exchange: a process that uses every request and parse function of
// libkelmapi.so against the server stand-in, in its main thread, in threads
// and in forked children, and prints every result, out-parameter and errno;
// run with and without the capture shim, its output must not change.  It
// also writes down the records that a capture of it must hold, and checks
// a capture against them.
//
//   capture_exchange run EXPECTED|-
//       the exchange; its transcript on stdout; the records a capture of it
//       must hold appended to EXPECTED (one line each, in no order; "-":
//       none written)
//   capture_exchange check CAPTURE EXPECTED SINCE_US UNTIL_US
//       reads the capture (tests/support/capture_reader.h), holds it to
//       the rules of a capture of ours, and compares its records, as
//       lines, with EXPECTED's; every time stamp lies in [SINCE_US,
//       UNTIL_US]
//   capture_exchange read CAPTURE
//       reads the capture and prints how many whole records it holds
//   capture_exchange storm THREADS ROUNDS
//       THREADS threads at once, each sending ROUNDS forwarding-tag
//       requests (no server answers): records that meet at the file-size
//       limit
//   capture_exchange closed-stdout
//       run with descriptor 1 closed: one request, then a printf; the
//       capture must not have taken descriptor 1 (the printf fails, the next
//       opening gets 1); what went wrong on standard error, status 1
//
// Every message handed to a parser is a copy whose payload ends where an
// inaccessible page begins: with the messaging library's length call, the
// whole payload; without it (three-ops/libulk_stub.so), just the bytes that
// the parser reads (stated at each call), so that a capture that read one
// byte more would fault.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture_reader.h"  // tests/support
#include "kelmapi.h"
#include "stub/kelm_server_stub.h"
#include "stub/ulk_stub.h"

namespace {

// errno before every call: a value no call sets, so that a change shows.
constexpr int errno_mark = 4242;

const uint8_t server_addr[KELM_SERVER_ADDR_LEN] = KELM_SERVER_ADDR;
const kelm_system_id local_id = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x01}};
const kelm_system_id my_id = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02}};
const kelm_system_id other_id = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03}};

std::string hex(const uint8_t *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s.empty() ? "-" : s;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// A record as one line of text, the form in which records are compared.
std::string record_line(unsigned direction, uint32_t opcode, const uint8_t dst[8],
                        unsigned function, int32_t result, unsigned flags, const uint8_t *payload,
                        size_t len) {
    return format("dir %u opcode %05" PRIx32 " function %u result %" PRId32 " flags %u dst ",
                  direction, opcode, function, result, flags) +
           hex(dst, 8) + format(" len %zu payload ", len) + hex(payload, len);
}

// The function's place in the registry's list (the build's
// KELM_EXPORTED_FUNCTIONS, in the version script's order).
unsigned function_index(const char *name) {
    const std::string list = KELM_FUNCTIONS;
    size_t start = 0;
    for (unsigned i = 1;; ++i) {
        const size_t end = list.find(',', start);
        if (list.compare(start, end - start, name) == 0) return i;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::fprintf(stderr, "capture_exchange: %s is not in the registry\n", name);
    std::exit(2);
}

using len_fn = uint32_t (*)(const ulk_msg *);
len_fn length_call() {
    static const len_fn fn = [] {
        void *p = dlsym(RTLD_DEFAULT, "ulk_payload_len_get");
        len_fn f;
        std::memcpy(&f, &p, sizeof f);
        return f;
    }();
    return fn;
}

// One thread's (or child's) transcript and the records its capture holds.
class session {
public:
    explicit session(const char *name) : name_(name), ep_(ulk_stub_endpoint_open()) {
        cursor_ = ulk_stub_send_count();
    }
    ~session() { ulk_stub_endpoint_close(ep_); }
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    kelm_endpoint ep() const { return ep_; }
    std::string &out() { return out_; }
    std::vector<std::string> &records() { return records_; }

    void say(const std::string &line) { out_ += line + "\n"; }

    // A request: its result and errno; the record of the send it made,
    // whose result the messaging stand-in gave (send_result), or none.
    void request(const char *fn, const std::function<int32_t()> &call, int send_result = 0,
                 bool sends = true) {
        errno = errno_mark;
        const int32_t r = call();
        const int e = errno;
        say(format("%s: result %" PRId32 " (%s) errno %d", fn, r, kelm_result_name(r), e));
        const ulk_stub_send_record *sent = next_send();
        if (sent == nullptr) {
            if (sends) say("  (no send)");
            return;
        }
        if (!sends) say("  (a send, unexpected)");
        say("  sent " + format("opcode %05x ", sent->opcode) + hex(sent->payload, sent->len));
        expect_sent(sent, function_index(fn), send_result);
    }

    void expect_sent(const ulk_stub_send_record *sent, unsigned function, int send_result) {
        records_.push_back(record_line(0, sent->opcode, sent->dst, function, send_result, 1,
                                       sent->payload, sent->len));
    }

    // The oldest message on the endpoint, or exits: every exchange expects
    // one.
    ulk_msg *receive(const char *what) {
        ulk_msg *m = ulk_stub_receive(ep_);
        if (m == nullptr) {
            std::fprintf(stderr, "capture_exchange: %s: %s: no message\n", name_, what);
            std::exit(1);
        }
        return m;
    }

    // A parse of m (freed here), through a guarded copy of the bytes that
    // may be read: all of them where the length call tells their number,
    // else reads, the bytes that the parser reads; the capture holds all of
    // them, or without the length call the recorded bytes (fewer than reads
    // where the parser refuses the message after reading past its count).
    void parse(const char *fn, ulk_msg *m, size_t reads,
               const std::function<int32_t(const ulk_msg *)> &call,
               const std::function<std::string()> &outputs) {
        parse(fn, m, reads, reads, call, outputs);
    }
    void parse(const char *fn, ulk_msg *m, size_t reads, size_t recorded,
               const std::function<int32_t(const ulk_msg *)> &call,
               const std::function<std::string()> &outputs) {
        const uint8_t *p = ulk_payload_get(m);
        const bool told = length_call() != nullptr;
        const size_t len = told ? length_call()(m) : reads;
        ulk_msg *g = ulk_stub_msg_new_guarded(ulk_opc_get(m), p, static_cast<uint32_t>(len));
        ulk_stub_msg_free(m);
        if (g == nullptr) {
            std::fprintf(stderr, "capture_exchange: no memory for a message\n");
            std::exit(1);
        }
        errno = errno_mark;
        const int32_t r = call(g);
        const int e = errno;
        say(format("%s: result %" PRId32 " (%s) errno %d", fn, r, kelm_result_name(r), e) +
            outputs());
        const uint8_t zeros[8] = {};
        records_.push_back(record_line(1, ulk_opc_get(g), zeros, function_index(fn), r,
                                       told ? 3 : 1, ulk_payload_get(g), told ? len : recorded));
        ulk_stub_msg_free(g);
    }

    // A send made by hand, outside the library: recorded with no function
    // when recorded is true.
    void sent_by_hand(int result, bool recorded) {
        const ulk_stub_send_record *sent = next_send();
        if (sent != nullptr && recorded) expect_sent(sent, 0, result);
    }

private:
    // The next send of this endpoint that the stand-in recorded.
    const ulk_stub_send_record *next_send() {
        for (size_t n = ulk_stub_send_count(); cursor_ < n;) {
            const ulk_stub_send_record *s = ulk_stub_send_get(cursor_++);
            if (s != nullptr && s->endpoint == ep_) return s;
        }
        return nullptr;
    }

    const char *name_;
    kelm_endpoint ep_;
    size_t cursor_;
    std::string out_;
    std::vector<std::string> records_;
};

// ---- What each parse hands back, as text ------------------------------------

std::string ftag_out(uint32_t context, uint32_t ftag, uint16_t status) {
    return format(" context %" PRIu32 " ftag %" PRIu32 " status %u", context, ftag, status);
}

std::string block_out(const void *block, size_t size) {
    if (block == nullptr) return " block none";
    return " block " + hex(static_cast<const uint8_t *>(block), size);
}

std::string db_out(const kelm_swid_db_msg *db) {
    return block_out(db, db ? kelm_swid_db_msg_size(kelm_swid_db_msg_num_swids(db)) : 0);
}

// Fresh out-parameters hold these, so that a write shows.
constexpr uint16_t mark16 = 0xA5A5;
constexpr uint32_t mark32 = 0xA5A5A5A5;

// ---- The exchanges --------------------------------------------------------------

void ftag_exchange(session &s, uint32_t context, uint32_t ftag) {
    s.request("ulk_kelm_allocate_ftag",
              [&] { return ulk_kelm_allocate_ftag(s.ep(), context, ftag, 0); });
    uint32_t c = mark32;
    uint16_t f = mark16, st = mark16;
    s.parse(
        "ulk_kelm_parse_allocate_ftag_response", s.receive("ftag"), KELM_FTAG_STATUS_OFF + 2,
        [&](const ulk_msg *m) { return ulk_kelm_parse_allocate_ftag_response(0, &c, &f, &st, m); },
        [&] { return ftag_out(c, f, st); });
    s.request("ulk_kelm_delete_ftag",
              [&] { return ulk_kelm_delete_ftag(s.ep(), context, f, 9, 0); });
    uint32_t f32 = mark32;
    c = mark32;
    st = mark16;
    s.parse(
        "ulk_kelm_parse_delete_ftag_response", s.receive("ftag release"), KELM_FTAG_STATUS_OFF + 2,
        [&](const ulk_msg *m) { return ulk_kelm_parse_delete_ftag_response(0, &c, &f32, &st, m); },
        [&] { return ftag_out(c, f32, st); });
}

void local_swid_exchange(session &s) {
    uint16_t swid = mark16;
    s.request("ulk_kelm_get_my_local_swid_msg",
              [&] { return ulk_kelm_get_my_local_swid_msg(s.ep(), &my_id, nullptr, 0); });
    s.parse(
        "ulk_kelm_parse_get_my_local_swid_msg", s.receive("local swid"), KELM_LOCAL_SWID_LEN,
        [&](const ulk_msg *m) {
            return ulk_kelm_parse_get_my_local_swid_msg(0, nullptr, &swid, m);
        },
        [&] { return format(" swid %u", swid); });
}

void get_swid_exchange(session &s, const kelm_system_id &id, uint16_t num_swids) {
    uint8_t request[KELM_GET_SWID_HEADER_LEN] = {};
    std::memcpy(request, id.id, KELM_SYSTEM_ID_LEN);
    s.request("ulk_kelm_get_swid", [&] { return ulk_kelm_get_swid(s.ep(), request, 0); });
    kelm_get_swid_msg *out = nullptr;
    s.parse(
        "ulk_kelm_parse_get_swid_msg", s.receive("get swid"), kelm_get_swid_msg_size(num_swids),
        [&](const ulk_msg *m) { return ulk_kelm_parse_get_swid_msg(0, &out, m); },
        [&] {
            return block_out(out,
                             out ? kelm_get_swid_msg_size(kelm_get_swid_msg_num_swids(out)) : 0);
        });
    std::free(out);
}

void database_exchange(session &s, uint32_t num_swids) {
    s.request("ulk_kelm_get_swid_database", [&] { return ulk_kelm_get_swid_database(s.ep(), 0); });
    kelm_swid_db_msg *db = nullptr;
    s.parse(
        "ulk_kelm_parse_get_swid_database_req", s.receive("database"),
        kelm_swid_db_msg_size(num_swids),
        [&](const ulk_msg *m) { return ulk_kelm_parse_get_swid_database_req(0, &db, m); },
        [&] { return db_out(db); });
    std::free(db);
}

void client_remote_reply(session &s, const char *what, uint32_t client_type, size_t reads,
                         size_t recorded = SIZE_MAX) {
    kelm_client_remote_msg *out = nullptr;
    s.parse(
        "ulk_kelm_parse_resp_client_remote_info", s.receive(what), reads,
        recorded != SIZE_MAX ? recorded : reads,
        [&](const ulk_msg *m) {
            return ulk_kelm_parse_resp_client_remote_info(0, client_type, m, &out);
        },
        [&] {
            return block_out(
                out, out ? kelm_client_remote_msg_size(kelm_client_remote_msg_num_swids(out)) : 0);
        });
    std::free(out);
}

void info_exchange(session &s, uint16_t swid) {
    s.request("ulk_kelm_query_info_for_swid",
              [&] { return ulk_kelm_query_info_for_swid(s.ep(), swid, 0); });
    client_remote_reply(s, "info for a switch ID", 3, kelm_client_remote_msg_size(1));
}

void feature_cap_exchange(session &s, uint8_t first) {
    const uint8_t bytes[KELM_FEATURE_CAP_LEN] = {first, 1, 2, 3, 4, 5, 6, 7};
    if (kelm_stub_deliver_feature_cap(s.ep(), KELM_STUB_OPC_FEATURE_CAP_NOTIFICATION, bytes) != 0) {
        std::exit(1);
    }
    kelm_feature_cap cap;
    std::memset(&cap, 0xA5, sizeof cap);
    s.parse(
        "ulk_kelm_parse_feature_cap_notification", s.receive("feature cap"), KELM_FEATURE_CAP_LEN,
        [&](const ulk_msg *m) { return ulk_kelm_parse_feature_cap_notification(0, &cap, m); },
        [&] { return " cap " + hex(cap.bytes, sizeof cap.bytes); });
}

void swid_list_exchange(session &s, uint32_t request_id, uint16_t n, const uint8_t *entries,
                        bool subscribed) {
    s.request("ulk_kelm_allocate_swid", [&] {
        return ulk_kelm_allocate_swid(s.ep(), &my_id, request_id, 5, 6, 0, n, entries);
    });
    uint16_t num = mark16;
    uint8_t *got = nullptr;
    s.parse(
        "ulk_kelm_parse_allocate_swid_response", s.receive("swid list"),
        KELM_SWID_LIST_HEADER_LEN + kelm_swid_list_entries_size(n),
        [&](const ulk_msg *m) {
            return ulk_kelm_parse_allocate_swid_response(0, &my_id, request_id, m, &num, &got);
        },
        [&] {
            return format(" num_entries %u", num) +
                   block_out(got, got ? kelm_swid_list_entries_size(num) : 0);
        });
    std::free(got);
    if (!subscribed) return;
    kelm_swid_db_msg *db = nullptr;
    s.parse(
        "ulk_kelm_parse_swid_system_id_notification", s.receive("swid notification"),
        kelm_swid_db_msg_size(n),
        [&](const ulk_msg *m) { return ulk_kelm_parse_swid_system_id_notification(0, &db, m); },
        [&] { return db_out(db); });
    std::free(db);
}

// The main thread: every request and parse function, sends that fail,
// replies that are refused, notifications, and sends made outside the
// library.
void main_exchange(session &s, kelm_stub_server *server) {
    s.say("== forwarding tags");
    ftag_exchange(s, 7, 44);
    // Released twice: the second reply's status says so (-1).
    s.request("ulk_kelm_delete_ftag", [&] { return ulk_kelm_delete_ftag(s.ep(), 7, 44, 0, 0); });
    uint32_t c = mark32, f32 = mark32;
    uint16_t st = mark16;
    s.parse(
        "ulk_kelm_parse_delete_ftag_response", s.receive("second release"),
        KELM_FTAG_STATUS_OFF + 2,
        [&](const ulk_msg *m) { return ulk_kelm_parse_delete_ftag_response(0, &c, &f32, &st, m); },
        [&] { return ftag_out(c, f32, st); });
    // Sends that the messaging stand-in answers itself: -5 (not sent) and 7.
    ulk_stub_set_next_send_result(-5);
    s.request(
        "ulk_kelm_allocate_ftag", [&] { return ulk_kelm_allocate_ftag(s.ep(), 7, 0, 0); }, -5);
    ulk_stub_set_next_send_result(7);
    s.request(
        "ulk_kelm_delete_ftag", [&] { return ulk_kelm_delete_ftag(s.ep(), 7, 1, 2, 3); }, 7);

    s.say("== switch-ID lists");
    kelm_stub_server_subscribe(server, s.ep());
    uint8_t entries[41 * KELM_SWID_LIST_ENTRY_LEN] = {};
    entries[1] = 50;  // the first asks for 50, the others for the lowest free
    swid_list_exchange(s, 1001, 2, entries, true);
    // 40 entries: a request built in a block of its own.
    swid_list_exchange(s, 1002, 40, entries + KELM_SWID_LIST_ENTRY_LEN, true);
    // A reply to another request: refused, the header read.  (50 is bound
    // to this system ID already: nothing changes, no notification.)
    s.request("ulk_kelm_allocate_swid",
              [&] { return ulk_kelm_allocate_swid(s.ep(), &my_id, 1003, 0, 0, 0, 1, entries); });
    uint16_t num = mark16;
    uint8_t *got = nullptr;
    s.parse(
        "ulk_kelm_parse_allocate_swid_response", s.receive("swid list"), KELM_SWID_LIST_HEADER_LEN,
        [&](const ulk_msg *m) {
            return ulk_kelm_parse_allocate_swid_response(0, &my_id, 9999, m, &num, &got);
        },
        [&] { return format(" num_entries %u", num) + block_out(got, 0); });
    const uint8_t release[KELM_SWID_LIST_ENTRY_LEN] = {0, 50};
    s.request("ulk_kelm_delete_swid",
              [&] { return ulk_kelm_delete_swid(s.ep(), &my_id, 1004, 0, 1, release); });
    num = mark16;
    got = nullptr;
    s.parse(
        "ulk_kelm_parse_delete_swid_response", s.receive("swid release"),
        KELM_SWID_LIST_HEADER_LEN + KELM_SWID_LIST_ENTRY_LEN,
        [&](const ulk_msg *m) {
            return ulk_kelm_parse_delete_swid_response(0, &my_id, 1004, m, &num, &got);
        },
        [&] {
            return format(" num_entries %u", num) +
                   block_out(got, got ? kelm_swid_list_entries_size(num) : 0);
        });
    std::free(got);
    kelm_swid_db_msg *db = nullptr;
    s.parse(
        "ulk_kelm_parse_swid_system_id_notification", s.receive("release notification"),
        kelm_swid_db_msg_size(1),
        [&](const ulk_msg *m) { return ulk_kelm_parse_swid_system_id_notification(0, &db, m); },
        [&] { return db_out(db); });
    std::free(db);
    kelm_stub_server_unsubscribe(server, s.ep());

    s.say("== local switch ID");
    local_swid_exchange(s);
    // The IS-IS request goes through the plain one: one send, named IS-IS.
    s.request("ulk_kelm_isis_get_my_local_swid_msg",
              [&] { return ulk_kelm_isis_get_my_local_swid_msg(s.ep(), &my_id, 1, 2, 0); });
    kelm_isis_local_swid isis;
    std::memset(&isis, 0xA5, sizeof isis);
    s.parse(
        "ulk_kelm_parse_isis_get_my_local_swid_msg", s.receive("IS-IS local swid"),
        KELM_LOCAL_SWID_FLAGS_OFF + 1,
        [&](const ulk_msg *m) {
            return ulk_kelm_parse_isis_get_my_local_swid_msg(0, nullptr, &isis, m);
        },
        [&] { return " out " + hex(isis.bytes, sizeof isis.bytes); });
    s.request("ulk_kelm_get_my_local_swid_only_msg",
              [&] { return ulk_kelm_get_my_local_swid_only_msg(s.ep(), 0); });
    uint16_t swid = mark16;
    s.parse(
        "ulk_kelm_parse_get_my_local_swid_only_msg", s.receive("local swid only"),
        KELM_LOCAL_SWID_LEN,
        [&](const ulk_msg *m) { return ulk_kelm_parse_get_my_local_swid_only_msg(0, &swid, m); },
        [&] { return format(" swid %u", swid); });
    ulk_stub_set_next_send_result(7);
    s.request(
        "ulk_kelm_get_my_local_swid_only_msg",
        [&] { return ulk_kelm_get_my_local_swid_only_msg(s.ep(), 0); }, 7);
    kelm_stub_server_subscribe(server, s.ep());
    kelm_stub_server_set_local(server, local_id.id, 0, 0);  // switch ID 0: "only" fails
    swid = mark16;
    s.parse(
        "ulk_kelm_parse_swid_notification", s.receive("local notification"), KELM_LOCAL_SWID_LEN,
        [&](const ulk_msg *m) { return ulk_kelm_parse_swid_notification(0, &swid, m); },
        [&] { return format(" swid %u", swid); });
    kelm_stub_server_unsubscribe(server, s.ep());
    s.request("ulk_kelm_get_my_local_swid_only_msg",
              [&] { return ulk_kelm_get_my_local_swid_only_msg(s.ep(), 0); });
    swid = mark16;
    s.parse(
        "ulk_kelm_parse_get_my_local_swid_only_msg", s.receive("local swid only"),
        KELM_LOCAL_SWID_LEN,
        [&](const ulk_msg *m) { return ulk_kelm_parse_get_my_local_swid_only_msg(0, &swid, m); },
        [&] { return format(" swid %u", swid); });
    kelm_stub_server_set_local(server, local_id.id, 7, 1);

    s.say("== lookup and database");
    get_swid_exchange(s, other_id, 1);
    get_swid_exchange(s, local_id, 0);
    database_exchange(s, 42);
    ulk_stub_set_next_send_result(-5);
    s.request(
        "ulk_kelm_get_swid_database", [&] { return ulk_kelm_get_swid_database(s.ep(), 0); }, -5);
    // Switch-ID information replies, made here: decoded, no entries, an
    // entry in state 2, another switch ID.
    struct info_case {
        uint32_t n;
        uint16_t swid;
        uint32_t state;
        uint16_t asked;
    };
    for (const info_case &k : {info_case{1, 43, 1, 43}, info_case{0, 0, 0, 43},
                               info_case{1, 43, 2, 43}, info_case{1, 44, 1, 43}}) {
        kelm_stub_swid_db_entry e{};
        std::memcpy(e.system_id, other_id.id, KELM_SYSTEM_ID_LEN);
        e.swid = k.swid;
        e.state = k.state;
        e.reserved16[7] = 0x77;
        if (kelm_stub_deliver_swid_db_msg(s.ep(), 0x15490, k.n, &e) != 0) std::exit(1);
        // Refused, the parser has read up to the entry's state (the
        // capture: the count).
        const bool decoded = k.n != 0 && k.state != 2 && k.swid == k.asked;
        const size_t state_end = KELM_SWID_DB_HEADER_LEN + KELM_SWID_DB_ENTRY_STATE_OFF + 4;
        db = nullptr;
        s.parse(
            "ulk_kelm_parse_resp_swid_info", s.receive("swid info"),
            decoded    ? kelm_swid_db_msg_size(k.n)
            : k.n != 0 ? state_end
                       : KELM_SWID_DB_HEADER_LEN,
            decoded ? kelm_swid_db_msg_size(k.n) : KELM_SWID_DB_HEADER_LEN,
            [&](const ulk_msg *m) { return ulk_kelm_parse_resp_swid_info(0, k.asked, &db, m); },
            [&] { return db_out(db); });
        std::free(db);
    }

    s.say("== client-remote and anycast");
    s.request("ulk_kelm_allocate_anycast_swid", [&] {
        return ulk_kelm_allocate_anycast_swid(s.ep(), &my_id, 0, 0, 1, 0x80, 0, 100);
    });
    client_remote_reply(s, "anycast allocation", 2, kelm_client_remote_msg_size(1));
    // Without the required flag: refused before anything is sent.
    s.request(
        "ulk_kelm_allocate_anycast_swid",
        [&] { return ulk_kelm_allocate_anycast_swid(s.ep(), &my_id, 0, 0, 1, 0, 0, 100); }, 0,
        false);
    s.request("ulk_kelm_query_client_remote_peers",
              [&] { return ulk_kelm_query_client_remote_peers(s.ep(), 100, 0, 2, 0); });
    client_remote_reply(s, "peers", 2, kelm_client_remote_msg_size(1));
    // Asked as another client type: refused after num_swids and client_type.
    s.request("ulk_kelm_query_client_remote_peers",
              [&] { return ulk_kelm_query_client_remote_peers(s.ep(), 100, 0, 2, 0); });
    client_remote_reply(s, "peers as type 5", 5, KELM_CLIENT_REMOTE_CLIENT_TYPE_OFF + 4,
                        KELM_CLIENT_REMOTE_NUM_SWIDS_OFF + 2);
    s.request("ulk_kelm_delete_anycast_swid",
              [&] { return ulk_kelm_delete_anycast_swid(s.ep(), &my_id, 0, 0, 100); });
    client_remote_reply(s, "anycast release", 2, kelm_client_remote_msg_size(1));
    // No peers left: num_swids 0, refused after reading it.
    s.request("ulk_kelm_query_client_remote_peers",
              [&] { return ulk_kelm_query_client_remote_peers(s.ep(), 100, 0, 2, 0); });
    client_remote_reply(s, "no peers", 2, KELM_CLIENT_REMOTE_NUM_SWIDS_OFF + 2);
    s.request("ulk_kelm_query_client_remote_nodes",
              [&] { return ulk_kelm_query_client_remote_nodes(s.ep(), 3, 0); });
    client_remote_reply(s, "nodes", 3, kelm_client_remote_msg_size(1));
    info_exchange(s, 43);

    s.say("== notifications");
    kelm_stub_client_remote_entry peers[2] = {};
    for (uint16_t i = 0; i < 2; ++i) {
        std::memcpy(peers[i].system_id, other_id.id, KELM_SYSTEM_ID_LEN);
        peers[i].swid = static_cast<uint16_t>(60 + i);
        peers[i].flags = 0x80;
        peers[i].reserved20[0] = 0x11;
    }
    for (uint16_t n : {2, 0}) {
        if (kelm_stub_deliver_client_remote_msg(s.ep(), KELM_STUB_OPC_CLIENT_REMOTE_NOTIFICATION, 2,
                                                0, n, peers) != 0) {
            std::exit(1);
        }
        kelm_client_remote_msg *out = nullptr;
        s.parse(
            "ulk_kelm_parse_client_remote_swid_notification", s.receive("client notification"),
            n != 0 ? kelm_client_remote_msg_size(n) : KELM_CLIENT_REMOTE_NUM_SWIDS_OFF + 2,
            [&](const ulk_msg *m) {
                return ulk_kelm_parse_client_remote_swid_notification(0, &out, m);
            },
            [&] { return block_out(out, out ? kelm_client_remote_msg_size(n) : 0); });
        std::free(out);
    }
    feature_cap_exchange(s, 0xC0);
    // A null output: refused before anything is read.
    const uint8_t cap_bytes[KELM_FEATURE_CAP_LEN] = {9, 8, 7, 6, 5, 4, 3, 2};
    if (kelm_stub_deliver_feature_cap(s.ep(), KELM_STUB_OPC_FEATURE_CAP_NOTIFICATION, cap_bytes) !=
        0) {
        std::exit(1);
    }
    s.parse(
        "ulk_kelm_parse_feature_cap_notification", s.receive("feature cap"), 0,
        [&](const ulk_msg *m) { return ulk_kelm_parse_feature_cap_notification(0, nullptr, m); },
        [&] { return std::string(); });
    const uint8_t es_entries[3 * KELM_ES_REMOTE_ENTRY_LEN] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (uint16_t n : {3, 0}) {
        if (kelm_stub_deliver_es_remote_swid_msg(s.ep(), KELM_STUB_OPC_ES_REMOTE_NOTIFICATION,
                                                 0x01020304, 0x0506, n, es_entries) != 0) {
            std::exit(1);
        }
        kelm_es_remote_swid_msg *out = nullptr;
        s.parse(
            "ulk_kelm_parse_es_remote_swid_notification", s.receive("es notification"),
            kelm_es_remote_swid_msg_size(n),
            [&](const ulk_msg *m) {
                return ulk_kelm_parse_es_remote_swid_notification(0, &out, m);
            },
            [&] { return block_out(out, out ? kelm_es_remote_swid_msg_size(n) : 0); });
        std::free(out);
    }

    s.say("== malformed replies");
    if (length_call() == nullptr) {
        // Without a received length the parsers read what the counts say.
        s.say("skipped: the messaging library gives no received length");
    } else {
        kelm_stub_server_fail_next(server, KELM_OPC_GET_SWID_DATABASE, KELM_STUB_FAULT_SHORT, 3);
        database_exchange(s, 0);
        kelm_stub_server_fail_next(server, KELM_OPC_GET_SWID, KELM_STUB_FAULT_COUNT, 2);
        get_swid_exchange(s, other_id, 0);
        const uint8_t five[5] = {1, 2, 3, 4, 5};
        if (kelm_stub_deliver_bytes(s.ep(), KELM_STUB_OPC_FEATURE_CAP_NOTIFICATION, five, 5) != 0) {
            std::exit(1);
        }
        kelm_feature_cap cap;
        std::memset(&cap, 0xA5, sizeof cap);
        s.parse(
            "ulk_kelm_parse_feature_cap_notification", s.receive("short feature cap"), 0,
            [&](const ulk_msg *m) { return ulk_kelm_parse_feature_cap_notification(0, &cap, m); },
            [&] { return " cap " + hex(cap.bytes, sizeof cap.bytes); });
    }

    s.say("== sends outside the library");
    // Another service's opcode: not recorded.
    const uint8_t elsewhere[8] = {0x10, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t word[4] = {};
    errno = errno_mark;
    int r = ulk_send(s.ep(), elsewhere, 0x9999, word, sizeof word, 0, 0, 0);
    s.say(format("ulk_send opcode 9999: result %d errno %d", r, errno));
    s.sent_by_hand(r, false);
    // A kelm request sent by hand: recorded, with no function.
    errno = errno_mark;
    r = ulk_send(s.ep(), server_addr, KELM_OPC_GET_SWID_DATABASE, word, sizeof word, 0, 0, 0);
    s.say(format("ulk_send database request: result %d errno %d", r, errno));
    s.sent_by_hand(r, true);
    db = nullptr;
    s.parse(
        "ulk_kelm_parse_get_swid_database_req", s.receive("database"), kelm_swid_db_msg_size(42),
        [&](const ulk_msg *m) { return ulk_kelm_parse_get_swid_database_req(0, &db, m); },
        [&] { return db_out(db); });
    std::free(db);
}

// ---- Threads and forked children ----------------------------------------------

constexpr int exchange_threads = 4;
constexpr int exchange_rounds = 10;
constexpr int parse_threads = 3;
constexpr int parses_per_thread = 100;
constexpr int children = 3;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The sanitizers' runtimes (GCC 12's) can leave a child forked while
// another thread allocates waiting for ever on a lock of their own
// (ThreadSanitizer's stack depot, AddressSanitizer's allocator): under them
// the parsing threads end before the forks.
constexpr bool fork_while_parsing = false;
#else
constexpr bool fork_while_parsing = true;
#endif

// Each thread on an endpoint and a forwarding-tag context of its own, with
// answers that the other threads do not change.
void thread_exchange(session &s, int t) {
    for (int round = 0; round < exchange_rounds; ++round) {
        ftag_exchange(s, static_cast<uint32_t>(100 + t), 1);
        local_swid_exchange(s);
        get_swid_exchange(s, other_id, 1);
        info_exchange(s, 43);
        feature_cap_exchange(s, static_cast<uint8_t>(t));
    }
}

// Parses of messages made here, through nothing of the stand-in that
// locks, while the main thread forks.
void parse_loop(session &s, const std::atomic<bool> &go) {
    kelm_stub_swid_db_entry e[2] = {};
    for (uint16_t i = 0; i < 2; ++i) {
        std::memcpy(e[i].system_id, other_id.id, KELM_SYSTEM_ID_LEN);
        e[i].swid = static_cast<uint16_t>(43 + i);
        e[i].state = 1;
    }
    uint8_t payload[4 + 2 * 24];
    const size_t len = kelm_stub_write_swid_db_msg(payload, sizeof payload, 2, e);
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < parses_per_thread; ++i) {
        ulk_msg *m = ulk_stub_msg_new(KELM_STUB_OPC_SWID_SYSTEM_ID_NOTIFICATION, payload,
                                      static_cast<uint32_t>(len));
        if (m == nullptr) std::exit(1);
        kelm_swid_db_msg *db = nullptr;
        s.parse(
            "ulk_kelm_parse_swid_system_id_notification", m, len,
            [&](const ulk_msg *g) { return ulk_kelm_parse_swid_system_id_notification(0, &db, g); },
            [&] { return db_out(db); });
        std::free(db);
    }
}

std::string process_name() {
    char name[17] = {};
    if (prctl(PR_GET_NAME, name) != 0) return "(unknown)";
    return name;
}

void write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) std::exit(1);
        done += static_cast<size_t>(n);
    }
}

void append_records(const char *path, const std::vector<std::string> &records) {
    if (std::strcmp(path, "-") == 0) return;
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) std::exit(1);
    std::string text;
    for (const std::string &r : records) text += r + "\n";
    write_all(fd, text);
    close(fd);
}

// A child: an exchange of its own; its transcript to fd, its records to
// the file.
[[noreturn]] void child_exchange(int k, int fd, const char *expected) {
    std::string text;
    {
        session s("child");
        ftag_exchange(s, static_cast<uint32_t>(200 + k), 2);
        database_exchange(s, 42);
        s.say("process name " + process_name());
        text = s.out();
        append_records(expected, s.records());
    }
    write_all(fd, text);
    _exit(0);
}

std::string fork_child(int k, const char *expected) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid < 0) std::exit(1);
    if (pid == 0) {
        close(fds[0]);
        child_exchange(k, fds[1], expected);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "child: lost\n";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        text += format("child: ended with status %d\n", status);
    }
    return text;
}

int run(const char *expected) {
    kelm_stub_server *server = kelm_stub_server_start();
    kelm_stub_client_remote_entry node{};
    std::memcpy(node.system_id, other_id.id, KELM_SYSTEM_ID_LEN);
    node.swid = 43;
    bool seeded = server != nullptr && kelm_stub_server_add_ftag_pool(server, 7, 42, 45) == 0 &&
                  kelm_stub_server_set_swid_range(server, 42, 4095) == 0 &&
                  kelm_stub_server_bind_swid(server, other_id.id, 43) == 0 &&
                  kelm_stub_server_add_node(server, 3, &node) == 0;
    for (int t = 0; t < exchange_threads; ++t) {
        seeded = seeded && kelm_stub_server_add_ftag_pool(server, 100 + t, 1, 4) == 0;
    }
    for (int k = 0; k < children; ++k) {
        seeded = seeded && kelm_stub_server_add_ftag_pool(server, 200 + k, 1, 4) == 0;
    }
    if (!seeded) {
        std::fprintf(stderr, "capture_exchange: the server stand-in did not start\n");
        return 1;
    }
    kelm_stub_server_set_local(server, local_id.id, 7, 1);

    std::string text =
        format("messaging library: %s\n",
               length_call() != nullptr ? "with the length call" : "three operations");
    std::vector<std::string> records;
    // The process's first records, from several threads at once: one opens
    // the file, the others record meanwhile.
    text += "== first records\n";
    {
        std::vector<session *> sessions;
        for (int t = 0; t < exchange_threads; ++t) sessions.push_back(new session("first"));
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < exchange_threads; ++t) {
            threads.emplace_back([&sessions, &ready, t] {
                ready.fetch_add(1);
                while (ready.load() < exchange_threads) std::this_thread::yield();
                feature_cap_exchange(*sessions[t], static_cast<uint8_t>(0xF0 + t));
            });
        }
        for (std::thread &th : threads) th.join();
        for (int t = 0; t < exchange_threads; ++t) {
            text += sessions[t]->out();
            records.insert(records.end(), sessions[t]->records().begin(),
                           sessions[t]->records().end());
            delete sessions[t];
        }
    }
    {
        session s("main");
        main_exchange(s, server);
        text += s.out();
        records.insert(records.end(), s.records().begin(), s.records().end());
    }

    text += "== threads\n";
    {
        std::vector<session *> sessions;
        for (int t = 0; t < exchange_threads; ++t) sessions.push_back(new session("thread"));
        std::vector<std::thread> threads;
        for (int t = 0; t < exchange_threads; ++t) {
            threads.emplace_back([&sessions, t] { thread_exchange(*sessions[t], t); });
        }
        for (std::thread &th : threads) th.join();
        for (int t = 0; t < exchange_threads; ++t) {
            text += format("-- thread %d\n", t) + sessions[t]->out();
            records.insert(records.end(), sessions[t]->records().begin(),
                           sessions[t]->records().end());
            delete sessions[t];
        }
    }

    text += "== forks while threads parse\n";
    {
        std::vector<session *> sessions;
        for (int t = 0; t < parse_threads; ++t) sessions.push_back(new session("parser"));
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < parse_threads; ++t) {
            threads.emplace_back([&sessions, &go, t] { parse_loop(*sessions[t], go); });
        }
        go.store(true);
        if (!fork_while_parsing) {
            for (std::thread &th : threads) th.join();
        }
        std::string forked;
        for (int k = 0; k < children; ++k)
            forked += format("-- child %d\n", k) + fork_child(k, expected);
        if (fork_while_parsing) {
            for (std::thread &th : threads) th.join();
        }
        for (int t = 0; t < parse_threads; ++t) {
            text += format("-- parser %d\n", t) + sessions[t]->out();
            records.insert(records.end(), sessions[t]->records().begin(),
                           sessions[t]->records().end());
            delete sessions[t];
        }
        text += forked;
    }
    kelm_stub_server_stop(server);
    text += "process name " + process_name() + "\n";
    write_all(STDOUT_FILENO, text);
    // Each process that records starts a section of its own.
    records.push_back(format("sections at least %d", 1 + children));
    append_records(expected, records);
    return 0;
}

// ---- The check of a capture ---------------------------------------------------

// What breaks the rules of a capture of the shim's, or an empty string:
// each section one interface of LINKTYPE_USER0 in microseconds; each
// packet on it, whole (captured = original = 36 + payload_len), its kelm
// header of version 1 and 36 bytes, reserved 0, src zeros, flag bits 0
// and 1 only, and its time in [since, until].
std::string judge(const kelm_test::capture_contents &cap, uint64_t since, uint64_t until) {
    if (!cap.error.empty()) return cap.error;
    if (cap.sections.empty()) return "no section";
    for (const kelm_test::capture_section &s : cap.sections) {
        if (s.interfaces != 1 || s.linktype != 147 || s.tsresol != 6) {
            return "a section without its one interface of link type 147 in microseconds";
        }
    }
    const std::vector<uint8_t> zeros(8, 0);
    for (size_t i = 0; i < cap.packets.size(); ++i) {
        const kelm_test::captured_packet &p = cap.packets[i];
        const bool whole = p.interface == 0 && p.captured == p.original &&
                           p.captured == 36 + static_cast<uint64_t>(p.payload_len) &&
                           p.payload.size() == p.payload_len;
        const bool header = p.version == 1 && p.header_len == 36 && p.reserved == 0 &&
                            p.src == zeros && (p.flags & ~3u) == 0;
        if (!whole || !header || p.time < since || p.time > until) {
            return format("packet %zu: ", i) + (!whole    ? "not whole"
                                                : !header ? "its header"
                                                          : "its time");
        }
    }
    return "";
}

int check(const char *capture_path, const char *expected_path, uint64_t since, uint64_t until) {
    const kelm_test::capture_contents cap = kelm_test::read_capture_file(capture_path);
    const std::string why = judge(cap, since, until);
    if (!why.empty()) {
        std::fprintf(stderr, "check: %s: %s\n", capture_path, why.c_str());
        return 1;
    }
    std::vector<std::string> got;
    for (const kelm_test::captured_packet &p : cap.packets) {
        got.push_back(record_line(p.direction, p.opcode, p.dst.data(), p.function, p.result,
                                  p.flags, p.payload.data(), p.payload.size()));
    }
    const std::vector<uint8_t> expected_file = kelm_test::file_bytes(expected_path);
    std::vector<std::string> want;
    size_t sections = 0;
    const std::string text(expected_file.begin(), expected_file.end());
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string l = text.substr(start, end - start);
        if (l.rfind("sections at least ", 0) == 0) {
            sections = std::strtoul(l.c_str() + 18, nullptr, 10);
        } else if (!l.empty()) {
            want.push_back(l);
        }
    }
    int failures = 0;
    if (want.empty()) {
        std::fprintf(stderr, "check: %s holds no records\n", expected_path);
        ++failures;
    }
    if (cap.sections.size() < sections) {
        std::fprintf(stderr, "check: %zu sections, not at least %zu\n", cap.sections.size(),
                     sections);
        ++failures;
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    std::vector<std::string> missing, extra;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::back_inserter(extra));
    for (const std::string &l : missing) std::fprintf(stderr, "check: missing: %s\n", l.c_str());
    for (const std::string &l : extra) std::fprintf(stderr, "check: not expected: %s\n", l.c_str());
    failures += static_cast<int>(missing.size() + extra.size());
    std::printf("%zu records in %zu sections; %zu expected; %d failures\n", got.size(),
                cap.sections.size(), want.size(), failures);
    return failures == 0 ? 0 : 1;
}

int read_only(const char *capture_path) {
    const kelm_test::capture_contents cap = kelm_test::read_capture_file(capture_path);
    const std::string why = judge(cap, 0, UINT64_MAX);
    if (!why.empty()) {
        std::fprintf(stderr, "read: %s: %s\n", capture_path, why.c_str());
        return 1;
    }
    std::printf("%zu records in %zu sections\n", cap.packets.size(), cap.sections.size());
    return 0;
}

int storm(int threads, int rounds) {
    kelm_endpoint ep = ulk_stub_endpoint_open();
    ulk_stub_set_recording(0);
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([ep, t, rounds] {
            for (int i = 0; i < rounds; ++i) {
                (void)ulk_kelm_allocate_ftag(ep, static_cast<uint32_t>(t), static_cast<uint32_t>(i),
                                             0);
            }
        });
    }
    for (std::thread &t : senders) t.join();
    ulk_stub_endpoint_close(ep);
    return 0;
}

int closed_stdout() {
    if (fcntl(STDOUT_FILENO, F_GETFD) >= 0) {
        std::fprintf(stderr, "closed-stdout: descriptor 1 is open\n");
        return 1;
    }
    kelm_endpoint ep = ulk_stub_endpoint_open();
    (void)ulk_kelm_allocate_ftag(ep, 1, 2, 0);  // the shim opens its capture
    ulk_stub_endpoint_close(ep);
    std::printf("this line goes nowhere\n");
    const bool flushed = std::fflush(stdout) == 0;
    const int next = open("/dev/null", O_RDONLY);
    std::string wrong;
    if (flushed) wrong += " the printf was written;";
    if (next != STDOUT_FILENO) wrong += format(" the next opening got %d;", next);
    if (wrong.empty()) return 0;
    std::fprintf(stderr, "closed-stdout:%s\n", wrong.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "run") == 0) return run(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "read") == 0) return read_only(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "storm") == 0) {
        return storm(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    if (argc == 2 && std::strcmp(argv[1], "closed-stdout") == 0) return closed_stdout();
    if (argc == 6 && std::strcmp(argv[1], "check") == 0) {
        return check(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
                     std::strtoull(argv[5], nullptr, 10));
    }
    std::fprintf(stderr,
                 "usage: capture_exchange run EXPECTED|-\n"
                 "       capture_exchange check CAPTURE EXPECTED SINCE_US UNTIL_US\n"
                 "       capture_exchange read CAPTURE\n"
                 "       capture_exchange storm THREADS ROUNDS\n"
                 "       capture_exchange closed-stdout\n");
    return 2;
}
