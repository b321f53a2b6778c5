// malloc, calloc and free of the test program: forward to the next
// definition (the C library's, or a sanitizer's), counting and failing the
// library's calls.  calloc counts as an allocation like malloc, since a
// compiler may turn a malloc that is cleared at once into calloc.
#include "fail_malloc.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "stub/stub_api.h"

namespace {

using malloc_fn = void *(*)(size_t);
using calloc_fn = void *(*)(size_t, size_t);
using free_fn = void (*)(void *);

malloc_fn g_real_malloc = nullptr;
calloc_fn g_real_calloc = nullptr;
free_fn g_real_free = nullptr;

// dlsym may allocate while the real functions are being looked up; those few
// early blocks come from here (zeroed, never reused) and are never released.
alignas(16) unsigned char g_arena[8192];
size_t g_arena_used = 0;
bool g_resolving = false;

void *arena_alloc(size_t n) {
    size_t at = (g_arena_used + 15) & ~static_cast<size_t>(15);
    if (at > sizeof g_arena || n > sizeof g_arena - at) return nullptr;
    g_arena_used = at + n;
    return g_arena + at;
}

bool in_arena(const void *p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    auto lo = reinterpret_cast<uintptr_t>(g_arena);
    return a >= lo && a < lo + sizeof g_arena;
}

void resolve() {
    g_resolving = true;
    g_real_malloc = reinterpret_cast<malloc_fn>(dlsym(RTLD_NEXT, "malloc"));
    g_real_calloc = reinterpret_cast<calloc_fn>(dlsym(RTLD_NEXT, "calloc"));
    g_real_free = reinterpret_cast<free_fn>(dlsym(RTLD_NEXT, "free"));
    g_resolving = false;
}

// The address range of libkelmapi's code, found once all libraries are loaded.
std::atomic<uintptr_t> g_lib_lo{0};
std::atomic<uintptr_t> g_lib_hi{0};

int find_library(struct dl_phdr_info *info, size_t, void *) {
    // Match the file name only: the folder a build lives in may carry any name.
    const char *name = info->dlpi_name == nullptr ? nullptr : std::strrchr(info->dlpi_name, '/');
    name = name != nullptr ? name + 1 : info->dlpi_name;
    if (name == nullptr || std::strncmp(name, "libkelmapi", 10) != 0) return 0;
    uintptr_t lo = UINTPTR_MAX, hi = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (start < lo) lo = start;
        if (start + ph.p_memsz > hi) hi = start + ph.p_memsz;
    }
    g_lib_lo = lo;
    g_lib_hi = hi;
    return 1;
}

bool from_library(const void *ret) {
    auto a = reinterpret_cast<uintptr_t>(ret);
    return a >= g_lib_lo.load(std::memory_order_relaxed) &&
           a < g_lib_hi.load(std::memory_order_relaxed);
}

constexpr size_t max_sizes = 64;
std::atomic<size_t> g_calls{0};
std::atomic<size_t> g_frees{0};
std::atomic<size_t> g_fail_call{0};  // 0: none
std::atomic<bool> g_fail_size_armed{false};
std::atomic<size_t> g_fail_size{0};
std::atomic<bool> g_fail_everyone{false};
std::atomic<size_t> g_everyone_refused{0};
size_t g_sizes[max_sizes];

struct locate_at_start {
    locate_at_start() { dl_iterate_phdr(find_library, nullptr); }
} g_locate;

}  // namespace

// Both must be exported from the test program, or the library binds to the C
// library's and nothing is counted or failed.  The build hides symbols by
// default, and only some compilers exempt these two from that on their own:
// STUB_API exports them.

// True (and counted) while every allocation fails.
static bool everyone_fails() {
    if (!g_fail_everyone.load(std::memory_order_relaxed)) return false;
    g_everyone_refused.fetch_add(1);
    return true;
}

// Counts one allocation of the library's; true when it must fail.
static bool library_allocation_fails(size_t n) {
    size_t call = g_calls.fetch_add(1) + 1;
    if (call <= max_sizes) g_sizes[call - 1] = n;
    if (call == g_fail_call.load()) return true;
    return g_fail_size_armed.load() && n == g_fail_size.load();
}

STUB_API void *malloc(size_t n) {
    if (g_real_malloc == nullptr) {
        if (g_resolving) return arena_alloc(n);
        resolve();
    }
    if (from_library(__builtin_return_address(0)) && library_allocation_fails(n)) return nullptr;
    if (everyone_fails()) return nullptr;
    return g_real_malloc(n);
}

STUB_API void *calloc(size_t count, size_t size) {
    size_t n = 0;
    const bool wraps = __builtin_mul_overflow(count, size, &n);
    if (g_real_calloc == nullptr) {
        if (g_resolving) return wraps ? nullptr : arena_alloc(n);
        resolve();
    }
    if (!wraps && from_library(__builtin_return_address(0)) && library_allocation_fails(n)) {
        return nullptr;
    }
    if (everyone_fails()) return nullptr;
    return g_real_calloc(count, size);
}

STUB_API void free(void *p) {
    if (p == nullptr || in_arena(p)) return;
    if (g_real_free == nullptr) resolve();
    if (from_library(__builtin_return_address(0))) g_frees.fetch_add(1);
    g_real_free(p);
}

// A static library has no code range of its own in the program: the tests'
// static copy calls these instead of malloc, calloc and free (its objcopy
// step in src/CMakeLists.txt renames them), and every call is the library's.
STUB_API void *kelm_test_lib_malloc(size_t n) {
    if (library_allocation_fails(n)) return nullptr;
    return malloc(n);
}

STUB_API void *kelm_test_lib_calloc(size_t count, size_t size) {
    size_t n = 0;
    if (!__builtin_mul_overflow(count, size, &n) && library_allocation_fails(n)) return nullptr;
    return calloc(count, size);
}

STUB_API void kelm_test_lib_free(void *p) {
    if (p != nullptr && !in_arena(p)) g_frees.fetch_add(1);
    free(p);
}

namespace kelm_test {

void malloc_reset() {
    if (g_lib_hi.load() == 0) dl_iterate_phdr(find_library, nullptr);
    g_fail_call = 0;
    g_fail_size_armed = false;
    g_fail_everyone = false;
    g_everyone_refused = 0;
    g_calls = 0;
    g_frees = 0;
}

void malloc_fail_call(size_t n) { g_fail_call = g_calls.load() + n; }

void malloc_fail_size(size_t size) {
    g_fail_size = size;
    g_fail_size_armed = true;
}

void malloc_fail_everyone(bool on) { g_fail_everyone = on; }
size_t malloc_everyone_refused() { return g_everyone_refused.load(); }

size_t malloc_calls() { return g_calls.load(); }
size_t free_calls() { return g_frees.load(); }

std::vector<size_t> malloc_sizes() {
    size_t n = g_calls.load();
    if (n > max_sizes) n = max_sizes;
    return std::vector<size_t>(g_sizes, g_sizes + n);
}

}  // namespace kelm_test
