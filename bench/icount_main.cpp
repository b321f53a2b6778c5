// kelm_icount: one call of every library function, of its plain baseline
// and, for a parser, of its checked baseline, each between two marks, for
// bench/icount.py, which counts their instructions under qemu-ppc.
//
// The program calls each side once to warm up (the lazy binding of its
// calls, the C library's first malloc of a size), then once between
// icount_begin() and icount_end().  What runs between the two marks outside
// this program's own code is the call: the function, what it calls in the
// libraries (messaging stand-ins, malloc, memcpy, access) and the call's
// stub; the program's own instructions (the arguments, the marks) are not
// counted.  So between the marks the program calls nothing in a library
// but the measured function: blocks are freed after the second mark.
//
// Output, one record a line, fields separated by tabs:
//   code  LOW HIGH            the program's code lies in [LOW, HIGH)
//   marks BEGIN END           the addresses of icount_begin and icount_end
//   call  NAME SIDE RESULT    a measured call, in the order of the marks
//                             (SIDE: library, plain, checked)
// The messages, arguments and messaging stand-ins are those of kelm_bench
// (bench/platform.cpp): a send does nothing.
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "baseline.h"
#include "messages.h"
#include "platform.h"

namespace {

volatile int g_mark;

}  // namespace

// Not inlined, not merged with each other, not analysed across: their
// addresses are where a measured call starts and ends.
extern "C" __attribute__((noinline, noipa)) void icount_begin() { g_mark = 1; }
extern "C" __attribute__((noinline, noipa)) void icount_end() { g_mark = 2; }

namespace {

struct measured {
    std::string name;
    const char *side;
    int32_t result;
};
std::vector<measured> g_calls;

// The call of one side, between the marks when `marked`.
struct meter {
    bool marked;
    template <class Call>
    int32_t operator()(Call call) const {
        if (marked) icount_begin();
        const int32_t r = call();
        if (marked) icount_end();
        return r;
    }
};

// BODY(call, run) makes one call of the function `call` through run(...);
// each side is called once unmarked, then once marked.
template <class Body, class Fn>
void side(const std::string &name, const char *which, Body body, Fn fn) {
    (void)body(fn, meter{false});
    g_calls.push_back({name, which, body(fn, meter{true})});
}

template <class Body, class Fn>
void two(const std::string &name, Body body, Fn lib, Fn plain) {
    side(name, "library", body, lib);
    side(name, "plain", body, plain);
}

template <class Body, class Fn>
void three(const std::string &name, Body body, Fn lib, Fn plain, Fn checked) {
    two(name, body, lib, plain);
    side(name, "checked", body, checked);
}

// The three sides of ulk_kelm_FN, base_FN and checked_FN, or the first two.
#define THREE(NAME, FN, ...) \
    three(                   \
        NAME, [&](auto call, meter run) { __VA_ARGS__ }, ulk_kelm_##FN, base_##FN, checked_##FN)
#define TWO(NAME, FN, ...) \
    two(                   \
        NAME, [&](auto call, meter run) { __VA_ARGS__ }, ulk_kelm_##FN, base_##FN)

// ---- Messages and arguments: kelm_bench's (messages.h) -----------------

using bench::g_client_type;
using bench::g_ep;
using bench::g_get_swid_request;
using bench::g_request_id;
using bench::g_send_opt;
using bench::g_swid;
using bench::g_system_id;
using bench::keep;
using bench::make_msg;
using bench::pattern;
using bench::put_be16;

// The entry counts of the list cases.
const unsigned g_counts[] = {1, 64};

std::string sized(const char *name, unsigned n) {
    return std::string(name) + "/" + std::to_string(n);
}

// ---- The cases ---------------------------------------------------------

void requests() {
    TWO("database_update_send", database_update_send, return run([&] { return call(); }););
    TWO("port_bringup_request", port_bringup_request, uint8_t done = 0;
        return run([&] { return call(1, 2, &done); }););
    TWO("allocate_ftag", allocate_ftag, return run([&] { return call(g_ep, 7, 42, g_send_opt); }););
    TWO("delete_ftag", delete_ftag, return run([&] { return call(g_ep, 1, 300, 2, g_send_opt); }););
    for (unsigned n : g_counts) {
        const uint16_t count = static_cast<uint16_t>(n);
        const uint8_t *entries = keep(pattern(6 * size_t{n}, 1));
        TWO(sized("allocate_swid", n), allocate_swid, return run([&] {
                return call(g_ep, &g_system_id, g_request_id, 1, 2, g_send_opt, count, entries);
            }););
        TWO(sized("delete_swid", n), delete_swid, return run([&] {
                return call(g_ep, &g_system_id, g_request_id, g_send_opt, count, entries);
            }););
    }
    TWO("get_my_local_swid_msg", get_my_local_swid_msg,
        return run([&] { return call(g_ep, &g_system_id, nullptr, g_send_opt); }););
    TWO("isis_get_my_local_swid_msg", isis_get_my_local_swid_msg,
        return run([&] { return call(g_ep, &g_system_id, 1, 2, g_send_opt); }););
    TWO("get_my_local_swid_only_msg", get_my_local_swid_only_msg,
        return run([&] { return call(g_ep, g_send_opt); }););
    TWO("get_swid", get_swid,
        return run([&] { return call(g_ep, g_get_swid_request, g_send_opt); }););
    TWO("get_swid_database", get_swid_database,
        return run([&] { return call(g_ep, g_send_opt); }););
    TWO("allocate_anycast_swid", allocate_anycast_swid,
        return run([&] { return call(g_ep, &g_system_id, 0, 0, 1, 0x80, g_send_opt, 5); }););
    TWO("delete_anycast_swid", delete_anycast_swid,
        return run([&] { return call(g_ep, &g_system_id, 0, g_send_opt, 5); }););
    TWO("query_client_remote_peers", query_client_remote_peers,
        return run([&] { return call(g_ep, 5, 77, 2, g_send_opt); }););
    TWO("query_client_remote_nodes", query_client_remote_nodes,
        return run([&] { return call(g_ep, 3, g_send_opt); }););
    TWO("query_info_for_swid", query_info_for_swid,
        return run([&] { return call(g_ep, 5, g_send_opt); }););
}

void fixed_parsers() {
    const ulk_msg *ftag = make_msg({0, 0, 0, 7, 0, 1, 0, 0x2a, 0, 0, 0});
    THREE("parse_allocate_ftag_response", parse_allocate_ftag_response, uint32_t context = 0;
          uint16_t ftag_value = 0, status = 0;
          return run([&] { return call(0, &context, &ftag_value, &status, ftag); }););
    THREE("parse_delete_ftag_response", parse_delete_ftag_response, uint32_t context = 0;
          uint32_t ftag_value = 0; uint16_t status = 0;
          return run([&] { return call(0, &context, &ftag_value, &status, ftag); }););

    std::vector<uint8_t> reply = pattern(12, 3);
    put_be16(reply, 6, 0x1234);
    reply[11] = 0x01;
    const ulk_msg *local = make_msg(std::move(reply));
    THREE("parse_get_my_local_swid_msg", parse_get_my_local_swid_msg, uint16_t swid = 0;
          return run([&] { return call(0, nullptr, &swid, local); }););
    THREE("parse_get_my_local_swid_only_msg", parse_get_my_local_swid_only_msg, uint16_t swid = 0;
          return run([&] { return call(0, &swid, local); }););
    THREE("parse_isis_get_my_local_swid_msg", parse_isis_get_my_local_swid_msg,
          kelm_isis_local_swid out;
          std::memset(&out, 0xff, sizeof out);
          return run([&] { return call(0, nullptr, &out, local); }););
    THREE("parse_swid_notification", parse_swid_notification, uint16_t swid = 0;
          return run([&] { return call(0, &swid, local); }););

    const ulk_msg *cap = make_msg(pattern(8, 10));
    THREE("parse_feature_cap_notification", parse_feature_cap_notification, kelm_feature_cap out{};
          return run([&] { return call(0, &out, cap); }););
}

// A list parser that hands over a block of type T in `b`, freed after the
// call (outside the marks).
#define BLOCK(T, ...)                                   \
    T *b = nullptr;                                     \
    const int32_t r = run([&] { return __VA_ARGS__; }); \
    std::free(b);                                       \
    return r;

void list_parsers() {
    for (unsigned n : g_counts) {
        const ulk_msg *swid_list = bench::swid_list_reply.msg(n, 2);
        THREE(sized("parse_allocate_swid_response", n), parse_allocate_swid_response,
              uint16_t got = 0;
              BLOCK(uint8_t, call(0, &g_system_id, g_request_id, swid_list, &got, &b)));
        THREE(sized("parse_delete_swid_response", n), parse_delete_swid_response, uint16_t got = 0;
              BLOCK(uint8_t, call(0, &g_system_id, g_request_id, swid_list, &got, &b)));

        const ulk_msg *get_swid = bench::get_swid_msg.msg(n, 4);
        THREE(sized("parse_get_swid_msg", n), parse_get_swid_msg,
              BLOCK(kelm_get_swid_msg, call(0, &b, get_swid)));
        const ulk_msg *db5 = bench::swid_db_msg.msg(n, 5);
        THREE(sized("parse_swid_system_id_notification", n), parse_swid_system_id_notification,
              BLOCK(kelm_swid_db_msg, call(0, &b, db5)));
        const ulk_msg *db6 = bench::swid_db_msg.msg(n, 6);
        THREE(sized("parse_resp_swid_info", n), parse_resp_swid_info,
              BLOCK(kelm_swid_db_msg, call(0, g_swid, &b, db6)));
        const ulk_msg *db7 = bench::swid_db_msg.msg(n, 7);
        THREE(sized("parse_get_swid_database_req", n), parse_get_swid_database_req,
              BLOCK(kelm_swid_db_msg, call(0, &b, db7)));

        const ulk_msg *remote_reply = bench::client_remote_reply.msg(n, 8);
        THREE(sized("parse_resp_client_remote_info", n), parse_resp_client_remote_info,
              BLOCK(kelm_client_remote_msg, call(0, g_client_type, remote_reply, &b)));
        const ulk_msg *remote = bench::client_remote_msg.msg(n, 9);
        THREE(sized("parse_client_remote_swid_notification", n),
              parse_client_remote_swid_notification,
              BLOCK(kelm_client_remote_msg, call(0, &b, remote)));
        const ulk_msg *es = bench::es_remote_swid_msg.msg(n, 11);
        THREE(sized("parse_es_remote_swid_notification", n), parse_es_remote_swid_notification,
              BLOCK(kelm_es_remote_swid_msg, call(0, &b, es)));
    }
}

// The cases written from the registry (generic_cases.inc) that have none
// above: a request against base_X, a block parser against its checked
// baseline, which stands for its plain one as well.
bool measured_already(const std::string &name) {
    for (const measured &m : g_calls) {
        if (m.name == name) return true;
    }
    return false;
}

void generic_cases() {
    using bench::g_u16;
    using bench::g_u32;
    using bench::list_layout;
    using bench::put_be32;
#define KELM_BENCH_REQUEST(FN, ...) \
    if (!measured_already(#FN)) TWO(#FN, FN, return run([&] { return call(__VA_ARGS__); }););
#define KELM_BENCH_BLOCK(FN, T, LAYOUT, ...)                                          \
    for (unsigned n : g_counts) {                                                     \
        if (measured_already(sized(#FN, n))) continue;                                \
        const ulk_msg *m = LAYOUT.msg(n, 12);                                         \
        three(                                                                        \
            sized(#FN, n), [&](auto call, meter run) { BLOCK(T, call(__VA_ARGS__)) }, \
            ulk_kelm_##FN, checked_##FN, checked_##FN);                               \
    }
#include "generic_cases.inc"
#undef KELM_BENCH_BLOCK
#undef KELM_BENCH_REQUEST
}

void local_calls() {
    two(
        "kelm_system_id_to_string",
        [&](auto call, meter run) {
            char text[100];
            return run([&] { return static_cast<int32_t>(call(text, &g_system_id)); });
        },
        kelm_system_id_to_string, base_system_id_to_string);
    two(
        "kelm_query_kesto_rsvd_ftag_status",
        [&](auto call, meter run) { BLOCK(kelm_rsvd_ftag_status, call(&b)) },
        kelm_query_kesto_rsvd_ftag_status, base_query_kesto_rsvd_ftag_status);
}

// The program's own executable segment.
int find_code(dl_phdr_info *info, size_t, void *data) {
    auto *range = static_cast<uintptr_t *>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
            range[0] = info->dlpi_addr + ph.p_vaddr;
            range[1] = range[0] + ph.p_memsz;
        }
    }
    return 1;  // the first object is the program
}

}  // namespace

int main() {
    uintptr_t code[2] = {0, 0};
    dl_iterate_phdr(find_code, code);
    requests();
    fixed_parsers();
    list_parsers();
    local_calls();
    generic_cases();
    std::printf("code\t%#lx\t%#lx\n", static_cast<unsigned long>(code[0]),
                static_cast<unsigned long>(code[1]));
    std::printf("marks\t%#lx\t%#lx\n", reinterpret_cast<unsigned long>(&icount_begin),
                reinterpret_cast<unsigned long>(&icount_end));
    for (const measured &m : g_calls) {
        std::printf("call\t%s\t%s\t%ld\n", m.name.c_str(), m.side, static_cast<long>(m.result));
    }
    return code[1] > code[0] ? 0 : 1;
}
