// The benchmark programs' own platform functions.
//
// The programs define ulk_send, ulk_opc_get, ulk_payload_get,
// ulk_payload_len_get, hestor_pik_get and ovani_api_get_local_perm_role
// themselves and link no stand-in; the library and the baselines both call
// these definitions, and in kelm_bench a send does no work at all.
// kelm_bench_watch also defines malloc, calloc, free and access, each passing
// straight on to the C library's, so that one call of a case can be
// watched: what it sent, what it allocated and how often it tested the
// marker file.  kelm_bench has none of these pass-throughs, so its timings
// see the C library's own malloc and access.
#ifndef KELM_BENCH_PLATFORM_H
#define KELM_BENCH_PLATFORM_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ulk.h"

// A received message: the payload where it lies and its length.
struct ulk_msg {
    uint32_t opcode;
    const uint8_t *payload;
    uint32_t len;
};

namespace bench {

struct send_record {
    ulk_endpoint *ep;
    std::array<uint8_t, ULK_ADDR_LEN> dst;
    uint32_t opcode;
    std::vector<uint8_t> payload;
    const void *payload_ptr;
    uint32_t send_opt;
    uint32_t word1;
    uint32_t word2;

    bool operator==(const send_record &) const = default;
};

// What one watched call did through the platform and the C library.
struct observation {
    std::vector<send_record> sends;
    std::vector<size_t> malloc_sizes;  // of malloc and calloc
    size_t callocs = 0;
    size_t frees = 0;         // of non-null pointers
    size_t marker_tests = 0;  // access() calls
    size_t role_queries = 0;  // ovani_api_get_local_perm_role calls
};

// Watches every call from now until unwatch() (kelm_bench_watch only);
// nothing is watched while a pause is in scope (the watcher's own
// bookkeeping).
void watch(observation *obs);
void unwatch();

class pause {
public:
    pause();
    ~pause();
    pause(const pause &) = delete;
    pause &operator=(const pause &) = delete;

private:
    observation *saved_;
};

// The role the multi-chassis manager reports.
constexpr int32_t local_role = 2;

}  // namespace bench

#endif  // KELM_BENCH_PLATFORM_H
