// The cases of every family.  Each body is written once for the library
// function and once for its baseline (PAIR), for a parser also for its
// checked baseline (TRIO), with the same arguments on the same message;
// messages are built here, once, before anything runs.  Most cases are one
// line of a shape (REQUEST, STORES, PARSES, COPIES); the few bodies of their
// own are written out.
#include "cases.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "baseline.h"
#include "kelmapi.hpp"
#include "messages.h"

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

// Registers a case and its timed benchmark.  The bodies are passed as their
// own lambda types so that the timed batches call them inline, with nothing
// but the function between two calls.
template <class Lib, class Base>
void add_case(std::string name, double target, std::string note, Lib lib, Base base) {
    benchmark::RegisterBenchmark(name.c_str(), [lib, base](benchmark::State &s) {
        time_pair(s, lib, base);
    })->UseManualTime();
    g_cases.push_back(bench_case{std::move(name), target, std::move(note), lib, base});
}

// Registers a parser's two cases: NAME, the library against the plain
// baseline, and NAME + checked_suffix, the library against the checked
// baseline (the same length check, written by hand), timed on their own.
template <class Lib, class Base, class Checked>
void add_case(std::string name, double target, std::string note, Lib lib, Base base,
              Checked checked) {
    add_case(name + checked_suffix, checked_target, "", lib, checked);
    add_case(std::move(name), target, std::move(note), lib, base);
}

// One body written once for the library function LIB and the baseline
// BASE: inside it, `call` names the function.
#define PAIR2(LIB, BASE, ...) \
    [=](outcome *o) {         \
        auto call = LIB;      \
        __VA_ARGS__           \
    },                        \
        [=](outcome *o) {     \
            auto call = BASE; \
            __VA_ARGS__       \
        }
#define PAIR(FN, ...) PAIR2(ulk_kelm_##FN, base_##FN, __VA_ARGS__)
// The same for a parser, with its checked baseline third.
#define TRIO(FN, ...)                        \
    PAIR(FN, __VA_ARGS__), [=](outcome *o) { \
        auto call = checked_##FN;            \
        __VA_ARGS__                          \
    }

// ---- Messages and arguments (messages.h) -----------------------------

// The entry counts of the list cases; the switch-ID list requests also at
// the largest count built on the stack.
const unsigned g_counts[] = {1, 64, 4096, 65535};
const unsigned g_request_counts[] = {1, BASE_SWID_LIST_STACK_ENTRIES, 64, 4096, 65535};

std::string sized(const char *name, unsigned n) {
    return std::string(name) + "/" + std::to_string(n);
}
double list_parser_target(unsigned n) { return n >= 64 ? list_target : other_target; }

// ---- The shapes of a case ----------------------------------------------
// Each adds a case named after the function FN (ulk_kelm_FN against
// base_FN) from its arguments, written as in a call after the note; there
// `out` and `b` name what the body declares for the function to fill.

// A request, or any call whose result is all it hands back (what it sends
// the watcher compares on its own).
#define REQUEST(FN, NOTE, ...) \
    add_case(#FN, other_target, NOTE, PAIR(FN, { finish(o, call(__VA_ARGS__)); }))
// The same at entry count N (the name FN/N).
#define REQUEST_AT(FN, N, NOTE, ...) \
    add_case(sized(#FN, N), other_target, NOTE, PAIR(FN, { finish(o, call(__VA_ARGS__)); }))

// A call that stores a T, set to INIT before, in `out`; SHAPE is PAIR, or
// TRIO for a parser.
#define STORES_AS(SHAPE, FN, NOTE, T, INIT, ...)  \
    add_case(#FN, other_target, NOTE, SHAPE(FN, { \
                 T out = INIT;                    \
                 finish(o, call(__VA_ARGS__));    \
                 if (o) o->put(out);              \
             }))
#define STORES(FN, NOTE, T, INIT, ...) STORES_AS(PAIR, FN, NOTE, T, INIT, __VA_ARGS__)
#define PARSES(FN, NOTE, T, INIT, ...) STORES_AS(TRIO, FN, NOTE, T, INIT, __VA_ARGS__)

// A list parser at every entry count n, on LAYOUT's message m of n entries
// (pattern SEED): it hands over a copy of the message's bytes in a block of
// type T, `b`.  The result is stored first: `b` is read after the call has
// set it (in one argument list the order would be the compiler's).
#define COPIES(FN, NOTE, LAYOUT, SEED, T, ...)                          \
    for (unsigned n : g_counts) {                                       \
        const ulk_msg *m = LAYOUT.msg(n, SEED);                         \
        const size_t len = LAYOUT.size(n);                              \
        add_case(sized(#FN, n), list_parser_target(n), NOTE, TRIO(FN, { \
                     T *b = nullptr;                                    \
                     const int32_t r = call(__VA_ARGS__);               \
                     finish(o, r, b, len);                              \
                     std::free(b);                                      \
                 }));                                                   \
    }

// A switch-ID list reply parser at entry count N on the reply M: it hands
// over the entries (LEN bytes) and their count.
#define SWID_LIST_REPLY_AT(FN, N, M, LEN)                                                      \
    add_case(sized(#FN, N), list_parser_target(N), "malloc, copy of 6n; +len call", TRIO(FN, { \
                 uint16_t got = 0;                                                             \
                 uint8_t *b = nullptr;                                                         \
                 const int32_t r = call(0, &g_system_id, g_request_id, M, &got, &b);           \
                 finish(o, r, b, LEN);                                                         \
                 if (o) o->put(got);                                                           \
                 std::free(b);                                                                 \
             }))

// ---- The cases, family by family --------------------------------------

void add_frame_cases() {
    REQUEST(database_update_send, "no work: an empty call");
    STORES(port_bringup_request, "no work: one byte stored", uint8_t, 0, 1, 2, &out);
}

void add_ftag_cases() {
    REQUEST(allocate_ftag, "11 B on the stack, the send", g_ep, 7, 42, g_send_opt);
    REQUEST(delete_ftag, "11 B on the stack, the send", g_ep, 1, 300, 2, g_send_opt);

    const ulk_msg *m = make_msg({0, 0, 0, 7, 0, 1, 0, 0x2a, 0, 0, 0});
    add_case("parse_allocate_ftag_response", other_target, "the 2 messaging calls; +len call",
             TRIO(parse_allocate_ftag_response, {
                 uint32_t context = 0;
                 uint16_t ftag = 0, status = 0;
                 finish(o, call(0, &context, &ftag, &status, m));
                 if (o) o->put(context), o->put(ftag), o->put(status);
             }));
    add_case("parse_delete_ftag_response", other_target, "the 2 messaging calls; +len call",
             TRIO(parse_delete_ftag_response, {
                 uint32_t context = 0, ftag = 0;
                 uint16_t status = 0;
                 finish(o, call(0, &context, &ftag, &status, m));
                 if (o) o->put(context), o->put(ftag), o->put(status);
             }));
}

void add_swid_list_cases() {
    for (unsigned n : g_request_counts) {
        const uint16_t count = static_cast<uint16_t>(n);
        const uint8_t *entries = keep(pattern(6 * size_t{n}, 1));
        const char *note = n <= BASE_SWID_LIST_STACK_ENTRIES
                               ? "stack buffer, copy of 6n, the send"
                               : "malloc+free of 23+6n, copy, the send";
        REQUEST_AT(allocate_swid, n, note, g_ep, &g_system_id, g_request_id, 1, 2, g_send_opt,
                   count, entries);
        REQUEST_AT(delete_swid, n, note, g_ep, &g_system_id, g_request_id, g_send_opt, count,
                   entries);
    }
    for (unsigned n : g_counts) {
        const ulk_msg *m = swid_list_reply.msg(n, 2);
        const size_t len = 6 * size_t{n};
        SWID_LIST_REPLY_AT(parse_allocate_swid_response, n, m, len);
        SWID_LIST_REPLY_AT(parse_delete_swid_response, n, m, len);
    }
}

void add_local_swid_cases() {
    REQUEST(get_my_local_swid_msg, "8 B on the stack, the send", g_ep, &g_system_id, nullptr,
            g_send_opt);
    REQUEST(isis_get_my_local_swid_msg, "system-ID copy, then that request", g_ep, &g_system_id, 1,
            2, g_send_opt);
    REQUEST(get_my_local_swid_only_msg, "8 zero bytes, the send", g_ep, g_send_opt);

    std::vector<uint8_t> reply = pattern(12, 3);
    put_be16(reply, 6, 0x1234);
    reply[11] = 0x01;
    const ulk_msg *m = make_msg(std::move(reply));
    const char *note = "the 2 messaging calls; +len call";
    PARSES(parse_get_my_local_swid_msg, note, uint16_t, 0, 0, nullptr, &out, m);
    PARSES(parse_get_my_local_swid_only_msg, note, uint16_t, 0, 0, &out, m);
    add_case("parse_isis_get_my_local_swid_msg", other_target,
             "14 B cleared, the 2 calls; +len call", TRIO(parse_isis_get_my_local_swid_msg, {
                 kelm_isis_local_swid out;
                 std::memset(&out, 0xff, sizeof out);
                 finish(o, call(0, nullptr, &out, m));
                 if (o) o->put(out);
             }));
    PARSES(parse_swid_notification, note, uint16_t, 0, 0, &out, m);
}

void add_lookup_cases() {
    REQUEST(get_swid, "the caller's 8 B sent where they lie", g_ep, g_get_swid_request, g_send_opt);
    REQUEST(get_swid_database, "4 zero bytes, the send", g_ep, g_send_opt);

    COPIES(parse_get_swid_msg, "malloc, copy of 8+2n; +len call", get_swid_msg, 4,
           kelm_get_swid_msg, 0, &b, m);
    COPIES(parse_swid_system_id_notification, "malloc, copy of 4+24n; +len call", swid_db_msg, 5,
           kelm_swid_db_msg, 0, &b, m);
    COPIES(parse_resp_swid_info, "1 marker test (access); malloc, copy", swid_db_msg, 6,
           kelm_swid_db_msg, 0, g_swid, &b, m);
    {
        // One entry in state 2: refused, nothing handed over.
        const ulk_msg *m = swid_db_state2_msg.msg(1, 6);
        add_case("parse_resp_swid_info/state2", other_target, "refused: no block",
                 TRIO(parse_resp_swid_info, {
                     kelm_swid_db_msg *b = nullptr;
                     finish(o, call(0, g_swid, &b, m), b, 0);
                     std::free(b);
                 }));
    }
    COPIES(parse_get_swid_database_req, "1+n marker tests (access)", swid_db_msg, 7,
           kelm_swid_db_msg, 0, &b, m);
}

void add_client_remote_cases() {
    const char *note = "malloc+free of 42 B (the protocol's), the send";
    REQUEST(allocate_anycast_swid, note, g_ep, &g_system_id, 0, 0, 1, 0x80, g_send_opt, 5);
    REQUEST(delete_anycast_swid, note, g_ep, &g_system_id, 0, g_send_opt, 5);
    REQUEST(query_client_remote_peers, note, g_ep, 5, 77, 2, g_send_opt);
    REQUEST(query_client_remote_nodes, note, g_ep, 3, g_send_opt);
    REQUEST(query_info_for_swid, note, g_ep, 5, g_send_opt);

    COPIES(parse_resp_client_remote_info, "2 marker tests (access); malloc, copy",
           client_remote_reply, 8, kelm_client_remote_msg, 0, g_client_type, m, &b);
    COPIES(parse_client_remote_swid_notification, "malloc, copy of 10+32n; +len call",
           client_remote_msg, 9, kelm_client_remote_msg, 0, &b, m);
}

void add_notification_cases() {
    const ulk_msg *cap = make_msg(pattern(8, 10));
    PARSES(parse_feature_cap_notification, "the 2 calls, 8 B copied; +len call", kelm_feature_cap,
           kelm_feature_cap{}, 0, &out, cap);
    COPIES(parse_es_remote_swid_notification, "malloc, copy of 8+6n; +len call", es_remote_swid_msg,
           11, kelm_es_remote_swid_msg, 0, &b, m);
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
                     for (const kelm_rsvd_ftag_entry &e : b->ftags)
                         o->put(e.status), o->put(e.ftag);
                 }
                 std::free(b);
             }));
}

#include "cxx_cases.inc"

// ---- The cases written from the registry --------------------------------
// generic_cases.inc has one of each request of numbers and of each block
// parser; those without a case above are added here, a parser against its
// checked baseline, which stands for its plain one as well.  With `also`
// (kelm_bench_watch) each one that has a case above is added beside it too,
// named NAME + generic_suffix, so that the generic cases are watched.
bool has_case(const std::string &name) {
    return std::any_of(g_cases.begin(), g_cases.end(),
                       [&](const bench_case &c) { return c.name == name; });
}

void add_generic_cases(bool also) {
    // The name a generic case takes: NAME, or NAME + generic_suffix beside a
    // case of that name; "" when it is not added.
    const auto named = [also](const std::string &name) {
        if (!has_case(name)) return name;
        return also ? name + generic_suffix : std::string();
    };
#define KELM_BENCH_REQUEST(FN, ...)                            \
    if (const std::string name = named(#FN); !name.empty()) {  \
        add_case(name, other_target, "from the registry",      \
                 PAIR(FN, { finish(o, call(__VA_ARGS__)); })); \
    }
#define KELM_BENCH_BLOCK(FN, T, LAYOUT, ...)                       \
    for (unsigned n : g_counts) {                                  \
        const std::string name = named(sized(#FN, n));             \
        if (name.empty()) continue;                                \
        const ulk_msg *m = LAYOUT.msg(n, 12);                      \
        const size_t len = LAYOUT.size(n);                         \
        add_case(name, list_parser_target(n), "from the registry", \
                 PAIR2(ulk_kelm_##FN, checked_##FN,                \
                       {                                           \
                           T *b = nullptr;                         \
                           const int32_t r = call(__VA_ARGS__);    \
                           finish(o, r, b, len);                   \
                           std::free(b);                           \
                       }),                                         \
                 [=](outcome *o) {                                 \
                     auto call = checked_##FN;                     \
                     T *b = nullptr;                               \
                     const int32_t r = call(__VA_ARGS__);          \
                     finish(o, r, b, len);                         \
                     std::free(b);                                 \
                 });                                               \
    }
#include "generic_cases.inc"
#undef KELM_BENCH_BLOCK
#undef KELM_BENCH_REQUEST
}

}  // namespace

const std::vector<bench_case> &all_cases(bool generic_too) {
    if (g_cases.empty()) {
        add_frame_cases();
        add_ftag_cases();
        add_swid_list_cases();
        add_local_swid_cases();
        add_lookup_cases();
        add_client_remote_cases();
        add_notification_cases();
        add_local_cases();
        add_cxx_cases();
        add_generic_cases(generic_too);
    }
    return g_cases;
}

}  // namespace bench
