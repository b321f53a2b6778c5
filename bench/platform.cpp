// The benchmark programs' platform functions.  In kelm_bench a send does
// nothing at all; in kelm_bench_watch (KELM_BENCH_WATCH) the platform
// functions, malloc, free and access also note what a watched call did.
#include "platform.h"

#ifdef KELM_BENCH_WATCH
#include <dlfcn.h>

#include <algorithm>
#endif

#include "hestor.h"
#include "ovani.h"

namespace {

// Null means nothing is watched. The observation belongs to the caller and must stay alive until
// unwatch().
bench::observation *g_obs = nullptr;

}  // namespace

namespace bench {

void watch(observation *obs) { g_obs = obs; }
void unwatch() { g_obs = nullptr; }

// Pauses nest: an inner one saves null and puts null back, so watching resumes only when the
// outermost ends.
pause::pause() : saved_(g_obs) { g_obs = nullptr; }
pause::~pause() { g_obs = saved_; }

}  // namespace bench

extern "C" uint32_t ulk_opc_get(const ulk_msg *msg) { return msg->opcode; }
extern "C" const uint8_t *ulk_payload_get(const ulk_msg *msg) { return msg->payload; }
extern "C" uint32_t ulk_payload_len_get(const ulk_msg *msg) { return msg->len; }
extern "C" int hestor_pik_get(void) { return 1; }

#ifndef KELM_BENCH_WATCH

extern "C" int ulk_send(ulk_endpoint *, const uint8_t *, uint32_t, const void *, uint32_t, uint32_t,
                        uint32_t, uint32_t) {
    return 0;
}

extern "C" int ovani_api_get_local_perm_role(int32_t *role) {
    *role = bench::local_role;
    return 0;
}

#else

// glibc's own names for its allocator. The definitions below replace malloc, calloc and free, so
// calling those names from inside them would recurse.
extern "C" void *__libc_malloc(size_t n);
extern "C" void *__libc_calloc(size_t n, size_t size);
extern "C" void __libc_free(void *p);

extern "C" int ulk_send(ulk_endpoint *ep, const uint8_t *dst, uint32_t opcode, const void *payload,
                        uint32_t len, uint32_t send_opt, uint32_t word1, uint32_t word2) {
    if (g_obs != nullptr) {
        // Taken before the pause, which sets g_obs to null.
        bench::observation *obs = g_obs;
        // Declared before rec, so that rec is destroyed while still paused and the vectors' own
        // allocations and frees stay out of the counts.
        bench::pause quiet;
        bench::send_record rec{ep, {}, opcode, {}, payload, send_opt, word1, word2};
        std::copy(dst, dst + ULK_ADDR_LEN, rec.dst.begin());
        const auto *p = static_cast<const uint8_t *>(payload);
        // Copies the bytes, since the caller may reuse or free its buffer after the send.
        rec.payload.assign(p, p + len);
        obs->sends.push_back(std::move(rec));
    }
    return 0;
}

extern "C" int ovani_api_get_local_perm_role(int32_t *role) {
    if (g_obs != nullptr) ++g_obs->role_queries;
    *role = bench::local_role;
    return 0;
}

extern "C" void *malloc(size_t n) noexcept {
    if (g_obs != nullptr) {
        bench::observation *obs = g_obs;
        // Without the pause, push_back growing the vector would come back into this malloc and
        // record itself.
        bench::pause quiet;
        obs->malloc_sizes.push_back(n);
    }
    return __libc_malloc(n);
}

// The compiler may turn a malloc followed by clearing the block into calloc.
extern "C" void *calloc(size_t n, size_t size) noexcept {
    if (g_obs != nullptr) {
        bench::observation *obs = g_obs;
        bench::pause quiet;
        // calloc(4, 8) is recorded as 32, just as malloc(32) would be; only callocs tells them
        // apart.
        obs->malloc_sizes.push_back(n * size);
        ++obs->callocs;
    }
    return __libc_calloc(n, size);
}

extern "C" void free(void *p) noexcept {
    // A bare increment allocates nothing, so no pause is needed.
    if (g_obs != nullptr && p != nullptr) ++g_obs->frees;
    __libc_free(p);
}

extern "C" int access(const char *path, int mode) noexcept {
    using access_fn = int (*)(const char *, int);
    // RTLD_NEXT finds the definition after this one in the search order; the lookup runs once, at
    // the first call.
    static const auto real = reinterpret_cast<access_fn>(dlsym(RTLD_NEXT, "access"));
    // Counts each call, whatever the path or result.
    if (g_obs != nullptr) ++g_obs->marker_tests;
    return real(path, mode);
}

#endif
