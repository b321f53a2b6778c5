// The cases of every family.  Each body is written once for the library
// function and once for its baseline (PAIR), with the same arguments on the
// same message; messages are built here, once, before anything runs.
#include "cases.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "baseline.h"
#include "weak_library.h"

namespace bench {
namespace {

std::vector<bench_case> g_cases;

// k calls of one side, back to back; seconds.
template <class Side>
double time_batch(const Side &side, size_t k) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < k; ++i) side(nullptr);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// About this long per batch of one side, so that reading the clock costs
// nothing worth counting.
constexpr double batch_seconds = 20e-6;

// The timed loop of a case: each iteration is one batch of library calls and
// one of baseline calls, in turn first, so that both sides run under the
// same conditions a few microseconds apart and a busy machine slows both
// alike.  Reports the time per call of each side as the counters lib_ns and
// base_ns.
template <class Lib, class Base>
void time_pair(benchmark::State &s, const Lib &lib, const Base &base) {
    size_t k = 1;
    while (time_batch(lib, k) < batch_seconds) k *= 2;
    double lib_s = 0, base_s = 0;
    size_t batches = 0;
    for (auto _ : s) {
        double a, b;
        if (batches % 2 == 0) {
            a = time_batch(lib, k);
            b = time_batch(base, k);
        } else {
            b = time_batch(base, k);
            a = time_batch(lib, k);
        }
        lib_s += a;
        base_s += b;
        ++batches;
        s.SetIterationTime(a + b);
    }
    const double calls = static_cast<double>(batches) * static_cast<double>(k);
    s.counters["lib_ns"] = lib_s / calls * 1e9;
    s.counters["base_ns"] = base_s / calls * 1e9;
}

// Registers a case and, when the library has the function, its timed
// benchmark.  The bodies are passed as their own lambda types so that the
// timed batches call them inline, with nothing but the function between two
// calls.
template <class Lib, class Base>
void add_case(std::string name, double target, std::string note, bool available, Lib lib,
              Base base) {
    if (available) {
        benchmark::RegisterBenchmark(name.c_str(), [lib, base](benchmark::State &s) {
            time_pair(s, lib, base);
        })->UseManualTime();
    }
    g_cases.push_back(bench_case{std::move(name), target, std::move(note), available, lib, base});
}

// One body written once for the library function LIB and the baseline
// BASE: inside it, `call` names the function.
#define PAIR2(LIB, BASE, ...)                         \
    &LIB != nullptr,                                  \
        [=](outcome *o) {                             \
            auto call = LIB;                          \
            __VA_ARGS__                               \
        },                                            \
        [=](outcome *o) {                             \
            auto call = BASE;                         \
            __VA_ARGS__                               \
        }
#define PAIR(FN, ...) PAIR2(ulk_kelm_##FN, base_##FN, __VA_ARGS__)

// ---- Messages and arguments -----------------------------------------

std::deque<std::vector<uint8_t>> g_payloads;
std::deque<ulk_msg> g_msgs;

const ulk_msg *make_msg(std::vector<uint8_t> bytes) {
    g_payloads.push_back(std::move(bytes));
    const auto &p = g_payloads.back();
    g_msgs.push_back(ulk_msg{0x15500u, p.data(), static_cast<uint32_t>(p.size())});
    return &g_msgs.back();
}

void put_be16(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x >> 8);
    v[at + 1] = static_cast<uint8_t>(x);
}
void put_be32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    put_be16(v, at, x >> 16);
    put_be16(v, at + 2, x);
}

// len bytes of a pattern that no field test happens to match.
std::vector<uint8_t> pattern(size_t len, unsigned seed) {
    std::vector<uint8_t> v(len);
    for (size_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>((i * 7 + seed) * 13 + 5);
    return v;
}

struct ulk_endpoint_tag {
    int unused;
} g_endpoint_object;
kelm_endpoint const g_ep = reinterpret_cast<kelm_endpoint>(&g_endpoint_object);
constexpr uint32_t g_send_opt = 9;
const kelm_system_id g_system_id = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02}};
constexpr uint32_t g_request_id = 0x01020304;
constexpr uint16_t g_swid = 0x0102;
constexpr uint32_t g_client_type = 3;
const uint8_t g_get_swid_request[8] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02, 0x00, 0x00};

const unsigned g_counts[] = {1, 64, 4096, 65535};

std::string sized(const char *name, unsigned n) { return std::string(name) + "/" + std::to_string(n); }
double list_parser_target(unsigned n) { return n >= 64 ? list_target : other_target; }

// ---- The cases, family by family --------------------------------------

void add_frame_cases() {
    add_case("database_update_send", other_target, "no work: an empty call",
             PAIR(database_update_send, { finish(o, call()); }));
    add_case("port_bringup_request", other_target, "no work: one byte stored",
             PAIR(port_bringup_request, {
                 uint8_t done = 0;
                 finish(o, call(1, 2, &done));
                 if (o) o->put(done);
             }));
}

void add_ftag_cases() {
    add_case("allocate_ftag", other_target, "11 B on the stack, the send",
             PAIR(allocate_ftag, { finish(o, call(g_ep, 7, 42, g_send_opt)); }));
    add_case("delete_ftag", other_target, "11 B on the stack, the send",
             PAIR(delete_ftag, { finish(o, call(g_ep, 1, 300, 2, g_send_opt)); }));

    const ulk_msg *m = make_msg({0, 0, 0, 7, 0, 1, 0, 0x2a, 0, 0, 0});
    add_case("parse_allocate_ftag_response", other_target, "the 2 messaging calls; +len call",
             PAIR(parse_allocate_ftag_response, {
                 uint32_t context = 0;
                 uint16_t ftag = 0, status = 0;
                 finish(o, call(0, &context, &ftag, &status, m));
                 if (o) o->put(context), o->put(ftag), o->put(status);
             }));
    add_case("parse_delete_ftag_response", other_target, "the 2 messaging calls; +len call",
             PAIR(parse_delete_ftag_response, {
                 uint32_t context = 0, ftag = 0;
                 uint16_t status = 0;
                 finish(o, call(0, &context, &ftag, &status, m));
                 if (o) o->put(context), o->put(ftag), o->put(status);
             }));
}

void add_swid_list_cases() {
    // The requests also at the largest count built on the stack.
    const unsigned request_counts[] = {1, BASE_SWID_LIST_STACK_ENTRIES, 64, 4096, 65535};
    for (unsigned n : request_counts) {
        const uint16_t count = static_cast<uint16_t>(n);
        g_payloads.push_back(pattern(6 * size_t{n}, 1));
        const uint8_t *entries = g_payloads.back().data();
        const char *storage = n <= BASE_SWID_LIST_STACK_ENTRIES
                                  ? "stack buffer, copy of 6n, the send"
                                  : "malloc+free of 23+6n, copy, the send";
        add_case(sized("allocate_swid", n), other_target, storage,
                 PAIR(allocate_swid, {
                     finish(o, call(g_ep, &g_system_id, g_request_id, 1, 2, g_send_opt, count,
                                    entries));
                 }));
        add_case(sized("delete_swid", n), other_target, storage,
                 PAIR(delete_swid, {
                     finish(o, call(g_ep, &g_system_id, g_request_id, g_send_opt, count, entries));
                 }));
    }
    for (unsigned n : g_counts) {
        std::vector<uint8_t> reply = pattern(17 + 6 * size_t{n}, 2);
        std::memcpy(reply.data(), g_system_id.id, 6);
        put_be32(reply, 6, g_request_id);
        put_be16(reply, 15, n);
        const ulk_msg *m = make_msg(std::move(reply));
        const size_t len = 6 * size_t{n};
        const char *note = "malloc, copy of 6n; +len call";
        add_case(sized("parse_allocate_swid_response", n), list_parser_target(n), note,
                 PAIR(parse_allocate_swid_response, {
                     uint16_t got = 0;
                     uint8_t *b = nullptr;
                     finish(o, call(0, &g_system_id, g_request_id, m, &got, &b), b, len);
                     if (o) o->put(got);
                     std::free(b);
                 }));
        add_case(sized("parse_delete_swid_response", n), list_parser_target(n), note,
                 PAIR(parse_delete_swid_response, {
                     uint16_t got = 0;
                     uint8_t *b = nullptr;
                     finish(o, call(0, &g_system_id, g_request_id, m, &got, &b), b, len);
                     if (o) o->put(got);
                     std::free(b);
                 }));
    }
}

void add_local_swid_cases() {
    add_case("get_my_local_swid_msg", other_target, "8 B on the stack, the send",
             PAIR(get_my_local_swid_msg,
                  { finish(o, call(g_ep, &g_system_id, nullptr, g_send_opt)); }));
    add_case("isis_get_my_local_swid_msg", other_target, "system-ID copy, then that request",
             PAIR(isis_get_my_local_swid_msg,
                  { finish(o, call(g_ep, &g_system_id, 1, 2, g_send_opt)); }));
    add_case("get_my_local_swid_only_msg", other_target, "8 zero bytes, the send",
             PAIR(get_my_local_swid_only_msg, { finish(o, call(g_ep, g_send_opt)); }));

    std::vector<uint8_t> reply = pattern(12, 3);
    put_be16(reply, 6, 0x1234);
    reply[11] = 0x01;
    const ulk_msg *m = make_msg(std::move(reply));
    const char *note = "the 2 messaging calls; +len call";
    add_case("parse_get_my_local_swid_msg", other_target, note,
             PAIR(parse_get_my_local_swid_msg, {
                 uint16_t swid = 0;
                 finish(o, call(0, nullptr, &swid, m));
                 if (o) o->put(swid);
             }));
    add_case("parse_get_my_local_swid_only_msg", other_target, note,
             PAIR(parse_get_my_local_swid_only_msg, {
                 uint16_t swid = 0;
                 finish(o, call(0, &swid, m));
                 if (o) o->put(swid);
             }));
    add_case("parse_isis_get_my_local_swid_msg", other_target, "14 B cleared, the 2 calls; +len call",
             PAIR(parse_isis_get_my_local_swid_msg, {
                 kelm_isis_local_swid out;
                 std::memset(&out, 0xff, sizeof out);
                 finish(o, call(0, nullptr, &out, m));
                 if (o) o->put(out);
             }));
    add_case("parse_swid_notification", other_target, note,
             PAIR(parse_swid_notification, {
                 uint16_t swid = 0;
                 finish(o, call(0, &swid, m));
                 if (o) o->put(swid);
             }));
}

// A kelm_swid_db_msg of n entries whose entry 0 is about g_swid in state 1.
const ulk_msg *swid_db_msg(unsigned n, unsigned seed) {
    std::vector<uint8_t> v = pattern(4 + 24 * size_t{n}, seed);
    put_be32(v, 0, n);
    put_be16(v, 4 + 6, g_swid);
    put_be32(v, 4 + 12, 1);
    return make_msg(std::move(v));
}

void add_lookup_cases() {
    add_case("get_swid", other_target, "the caller's 8 B sent where they lie",
             PAIR(get_swid, { finish(o, call(g_ep, g_get_swid_request, g_send_opt)); }));
    add_case("get_swid_database", other_target, "4 zero bytes, the send",
             PAIR(get_swid_database, { finish(o, call(g_ep, g_send_opt)); }));

    for (unsigned n : g_counts) {
        std::vector<uint8_t> v = pattern(8 + 2 * size_t{n}, 4);
        put_be16(v, 6, n);
        const ulk_msg *m = make_msg(std::move(v));
        const size_t len = 8 + 2 * size_t{n};
        add_case(sized("parse_get_swid_msg", n), list_parser_target(n),
                 "malloc, copy of 8+2n; +len call",
                 PAIR(parse_get_swid_msg, {
                     kelm_get_swid_msg *b = nullptr;
                     finish(o, call(0, &b, m), b, len);
                     std::free(b);
                 }));
    }
    for (unsigned n : g_counts) {
        const ulk_msg *m = swid_db_msg(n, 5);
        const size_t len = 4 + 24 * size_t{n};
        add_case(sized("parse_swid_system_id_notification", n), list_parser_target(n),
                 "malloc, copy of 4+24n; +len call",
                 PAIR(parse_swid_system_id_notification, {
                     kelm_swid_db_msg *b = nullptr;
                     finish(o, call(0, &b, m), b, len);
                     std::free(b);
                 }));
    }
    for (unsigned n : g_counts) {
        const ulk_msg *m = swid_db_msg(n, 6);
        const size_t len = 4 + 24 * size_t{n};
        add_case(sized("parse_resp_swid_info", n), list_parser_target(n),
                 "1 marker test (access); malloc, copy",
                 PAIR(parse_resp_swid_info, {
                     kelm_swid_db_msg *b = nullptr;
                     finish(o, call(0, g_swid, &b, m), b, len);
                     std::free(b);
                 }));
    }
    for (unsigned n : g_counts) {
        const ulk_msg *m = swid_db_msg(n, 7);
        const size_t len = 4 + 24 * size_t{n};
        add_case(sized("parse_get_swid_database_req", n), list_parser_target(n),
                 "1+n marker tests (access)",
                 PAIR(parse_get_swid_database_req, {
                     kelm_swid_db_msg *b = nullptr;
                     finish(o, call(0, &b, m), b, len);
                     std::free(b);
                 }));
    }
}

void add_client_remote_cases() {
    const char *note = "malloc+free of 42 B (the protocol's), the send";
    add_case("allocate_anycast_swid", other_target, note,
             PAIR(allocate_anycast_swid, {
                 finish(o, call(g_ep, &g_system_id, 0, 0, 1, 0x80, g_send_opt, 5));
             }));
    add_case("delete_anycast_swid", other_target, note,
             PAIR(delete_anycast_swid, { finish(o, call(g_ep, &g_system_id, 0, g_send_opt, 5)); }));
    add_case("query_client_remote_peers", other_target, note,
             PAIR(query_client_remote_peers, { finish(o, call(g_ep, 5, 77, 2, g_send_opt)); }));
    add_case("query_client_remote_nodes", other_target, note,
             PAIR(query_client_remote_nodes, { finish(o, call(g_ep, 3, g_send_opt)); }));
    add_case("query_info_for_swid", other_target, note,
             PAIR(query_info_for_swid, { finish(o, call(g_ep, 5, g_send_opt)); }));

    for (unsigned n : g_counts) {
        std::vector<uint8_t> v = pattern(10 + 32 * size_t{n}, 8);
        put_be16(v, 0, n);
        put_be32(v, 2, g_client_type);
        put_be32(v, 6, 0);
        const ulk_msg *m = make_msg(std::move(v));
        const size_t len = 10 + 32 * size_t{n};
        add_case(sized("parse_resp_client_remote_info", n), list_parser_target(n),
                 "2 marker tests (access); malloc, copy",
                 PAIR(parse_resp_client_remote_info, {
                     kelm_client_remote_msg *b = nullptr;
                     finish(o, call(0, g_client_type, m, &b), b, len);
                     std::free(b);
                 }));
    }
    for (unsigned n : g_counts) {
        std::vector<uint8_t> v = pattern(10 + 32 * size_t{n}, 9);
        put_be16(v, 0, n);
        const ulk_msg *m = make_msg(std::move(v));
        const size_t len = 10 + 32 * size_t{n};
        add_case(sized("parse_client_remote_swid_notification", n), list_parser_target(n),
                 "malloc, copy of 10+32n; +len call",
                 PAIR(parse_client_remote_swid_notification, {
                     kelm_client_remote_msg *b = nullptr;
                     finish(o, call(0, &b, m), b, len);
                     std::free(b);
                 }));
    }
}

void add_notification_cases() {
    const ulk_msg *cap = make_msg(pattern(8, 10));
    add_case("parse_feature_cap_notification", other_target, "the 2 calls, 8 B copied; +len call",
             PAIR(parse_feature_cap_notification, {
                 kelm_feature_cap out = {};
                 finish(o, call(0, &out, cap));
                 if (o) o->put(out);
             }));
    for (unsigned n : g_counts) {
        std::vector<uint8_t> v = pattern(8 + 6 * size_t{n}, 11);
        put_be16(v, 6, n);
        const ulk_msg *m = make_msg(std::move(v));
        const size_t len = 8 + 6 * size_t{n};
        add_case(sized("parse_es_remote_swid_notification", n), list_parser_target(n),
                 "malloc, copy of 8+6n; +len call",
                 PAIR(parse_es_remote_swid_notification, {
                     kelm_es_remote_swid_msg *b = nullptr;
                     finish(o, call(0, &b, m), b, len);
                     std::free(b);
                 }));
    }
}

void add_local_cases() {
    add_case("kelm_system_id_to_string", other_target, "one snprintf",
             PAIR2(kelm_system_id_to_string, base_system_id_to_string, {
                 char text[100];
                 finish(o, call(text, &g_system_id));
                 if (o) o->add(text, std::strlen(text) + 1);
             }));
    add_case("kelm_query_kesto_rsvd_ftag_status", other_target,
             "1 marker test (access); role query, malloc",
             PAIR2(kelm_query_kesto_rsvd_ftag_status, base_query_kesto_rsvd_ftag_status, {
                 kelm_rsvd_ftag_status *b = nullptr;
                 finish(o, call(&b));
                 if (o && b) {
                     o->put(b->num_ftags);
                     for (const kelm_rsvd_ftag_entry &e : b->ftags) o->put(e.status), o->put(e.ftag);
                 }
                 std::free(b);
             }));
}

}  // namespace

const std::vector<bench_case> &all_cases() {
    if (g_cases.empty()) {
        add_frame_cases();
        add_ftag_cases();
        add_swid_list_cases();
        add_local_swid_cases();
        add_lookup_cases();
        add_client_remote_cases();
        add_notification_cases();
        add_local_cases();
    }
    return g_cases;
}

}  // namespace bench
