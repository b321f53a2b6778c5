// malloc, calloc and free of the test program: forward to the next
// definition (the C library's, or a sanitizer's), counting and failing the
// calls of the library and of the platform stand-ins, and keeping the blocks
// they hold.  calloc counts as an allocation like malloc, since a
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

// ---- Whose code a call comes from ------------------------------------------

constexpr size_t max_sizes = 64;

// One code's address range (found once all libraries are loaded), counts
// and armed failures.
struct code_state {
    const char *file;  // the start of its file's name
    std::atomic<uintptr_t> lo{0};
    std::atomic<uintptr_t> hi{0};
    std::atomic<size_t> calls{0};
    std::atomic<size_t> frees{0};
    std::atomic<size_t> held{0};
    std::atomic<size_t> fail_call{0};  // 0: none
    std::atomic<bool> fail_size_armed{false};
    std::atomic<size_t> fail_size{0};
    size_t sizes[max_sizes] = {};
};

// In the order of kelm_test::from.
code_state g_code[] = {{"libkelmapi"}, {"libulk_stub.so"}, {"libkelm_server_stub.so"}};
constexpr int code_count = static_cast<int>(sizeof g_code / sizeof g_code[0]);
constexpr int library = 0;
constexpr int nobody = -1;

code_state &state_of(kelm_test::from code) { return g_code[static_cast<int>(code)]; }

int find_code(struct dl_phdr_info *info, size_t, void *) {
    // Match the file name only: the folder a build lives in may carry any name.
    const char *name = info->dlpi_name == nullptr ? nullptr : std::strrchr(info->dlpi_name, '/');
    name = name != nullptr ? name + 1 : info->dlpi_name;
    if (name == nullptr) return 0;
    for (code_state &c : g_code) {
        if (c.hi.load() != 0 || std::strncmp(name, c.file, std::strlen(c.file)) != 0) continue;
        uintptr_t lo = UINTPTR_MAX, hi = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
            const auto &ph = info->dlpi_phdr[i];
            if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
            uintptr_t start = info->dlpi_addr + ph.p_vaddr;
            if (start < lo) lo = start;
            if (start + ph.p_memsz > hi) hi = start + ph.p_memsz;
        }
        c.lo = lo;
        c.hi = hi;
    }
    return 0;
}

void find_codes() {
    for (const code_state &c : g_code) {
        if (c.hi.load() == 0) {
            dl_iterate_phdr(find_code, nullptr);
            return;
        }
    }
}

// The code that ret lies in, or nobody.
int code_at(const void *ret) {
    auto a = reinterpret_cast<uintptr_t>(ret);
    for (int i = 0; i < code_count; ++i) {
        if (a >= g_code[i].lo.load(std::memory_order_relaxed) &&
            a < g_code[i].hi.load(std::memory_order_relaxed)) {
            return i;
        }
    }
    return nobody;
}

struct locate_at_start {
    locate_at_start() { find_codes(); }
} g_locate;

// ---- The blocks held ------------------------------------------------------------
//
// Each block a code got, as its address with the code's number in the two
// low bits (malloc aligns far more), in an open-addressed table: a block
// goes into the first free or emptied slot from its own, and is looked for
// from there up to the first slot never used.  No lock: slots change by
// compare-and-swap, and only a reset makes a used slot free again.

constexpr unsigned block_bits = 16;
constexpr size_t block_slots = size_t{1} << block_bits;
constexpr size_t block_limit = block_slots / 4 * 3;
constexpr uintptr_t never_used = 0;
constexpr uintptr_t emptied = 1;  // no block lies at address 0
std::atomic<uintptr_t> g_blocks[block_slots];
std::atomic<size_t> g_blocks_used{0};  // slots not never_used
uint32_t g_used_slots[block_slots];    // which ones, for a reset to clear

size_t slot_of(uintptr_t a) {
    return static_cast<size_t>((static_cast<uint64_t>(a >> 4) * 0x9E3779B97F4A7C15u) >>
                               (64 - block_bits));
}
size_t next_slot(size_t i) { return (i + 1) & (block_slots - 1); }

void *held_by(int code, void *p) {
    if (code == nobody || p == nullptr) return p;
    g_code[code].held.fetch_add(1);
    if (g_blocks_used.load() >= block_limit) return p;  // counted, never forgotten
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t entry = a | static_cast<uintptr_t>(code);
    for (size_t i = slot_of(a);; i = next_slot(i)) {
        uintptr_t seen = g_blocks[i].load();
        while (seen == never_used || seen == emptied) {
            if (g_blocks[i].compare_exchange_weak(seen, entry)) {
                if (seen == never_used) {
                    g_used_slots[g_blocks_used.fetch_add(1)] = static_cast<uint32_t>(i);
                }
                return p;
            }
        }
    }
}

void forget_block(void *p) {
    if (g_blocks_used.load() == 0) return;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    for (size_t i = slot_of(a), probes = 0; probes < block_slots; i = next_slot(i), ++probes) {
        const uintptr_t seen = g_blocks[i].load();
        if (seen == never_used) return;
        if (seen != emptied && (seen & ~uintptr_t{3}) == a) {
            g_blocks[i].store(emptied);
            g_code[seen & 3].held.fetch_sub(1);
            return;
        }
    }
}

// ---- Failing -------------------------------------------------------------------

std::atomic<bool> g_fail_everyone{false};
std::atomic<size_t> g_everyone_refused{0};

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

// Counts one allocation of code's; true when it must fail.
static bool allocation_fails(int code, size_t n) {
    if (code == nobody) return false;
    code_state &c = g_code[code];
    size_t call = c.calls.fetch_add(1) + 1;
    if (call <= max_sizes) c.sizes[call - 1] = n;
    if (call == c.fail_call.load()) return true;
    return c.fail_size_armed.load() && n == c.fail_size.load();
}

STUB_API void *malloc(size_t n) {
    if (g_real_malloc == nullptr) {
        if (g_resolving) return arena_alloc(n);
        resolve();
    }
    const int code = code_at(__builtin_return_address(0));
    if (allocation_fails(code, n)) return nullptr;
    if (everyone_fails()) return nullptr;
    return held_by(code, g_real_malloc(n));
}

STUB_API void *calloc(size_t count, size_t size) {
    size_t n = 0;
    const bool wraps = __builtin_mul_overflow(count, size, &n);
    if (g_real_calloc == nullptr) {
        if (g_resolving) return wraps ? nullptr : arena_alloc(n);
        resolve();
    }
    const int code = wraps ? nobody : code_at(__builtin_return_address(0));
    if (allocation_fails(code, n)) return nullptr;
    if (everyone_fails()) return nullptr;
    return held_by(code, g_real_calloc(count, size));
}

STUB_API void free(void *p) {
    if (p == nullptr || in_arena(p)) return;
    if (g_real_free == nullptr) resolve();
    const int code = code_at(__builtin_return_address(0));
    if (code != nobody) g_code[code].frees.fetch_add(1);
    forget_block(p);
    g_real_free(p);
}

// A static library has no code range of its own in the program: the tests'
// static copy calls these instead of malloc, calloc and free (its objcopy
// step in src/CMakeLists.txt renames them), and every call is the library's.
STUB_API void *kelm_test_lib_malloc(size_t n) {
    if (allocation_fails(library, n)) return nullptr;
    return held_by(library, malloc(n));
}

STUB_API void *kelm_test_lib_calloc(size_t count, size_t size) {
    size_t n = 0;
    if (!__builtin_mul_overflow(count, size, &n) && allocation_fails(library, n)) return nullptr;
    return held_by(library, calloc(count, size));
}

STUB_API void kelm_test_lib_free(void *p) {
    if (p != nullptr && !in_arena(p)) g_code[library].frees.fetch_add(1);
    free(p);
}

namespace kelm_test {

void malloc_reset() {
    find_codes();
    g_fail_everyone = false;
    g_everyone_refused = 0;
    for (code_state &c : g_code) {
        c.fail_call = 0;
        c.fail_size_armed = false;
        c.calls = 0;
        c.frees = 0;
        c.held = 0;
    }
    const size_t used = g_blocks_used.load();
    for (size_t k = 0; k < used; ++k) g_blocks[g_used_slots[k]].store(never_used);
    g_blocks_used = 0;
}

void malloc_fail_call_in(from code, size_t n) {
    code_state &c = state_of(code);
    c.fail_call = c.calls.load() + n;
}

void malloc_fail_size_in(from code, size_t size) {
    code_state &c = state_of(code);
    c.fail_size = size;
    c.fail_size_armed = true;
}

size_t malloc_calls_in(from code) { return state_of(code).calls.load(); }
size_t free_calls_in(from code) { return state_of(code).frees.load(); }
size_t malloc_held_in(from code) { return state_of(code).held.load(); }

std::vector<size_t> malloc_sizes_in(from code) {
    const code_state &c = state_of(code);
    size_t n = c.calls.load();
    if (n > max_sizes) n = max_sizes;
    return std::vector<size_t>(c.sizes, c.sizes + n);
}

void malloc_fail_call(size_t n) { malloc_fail_call_in(from::library, n); }
void malloc_fail_size(size_t size) { malloc_fail_size_in(from::library, size); }
size_t malloc_calls() { return malloc_calls_in(from::library); }
size_t free_calls() { return free_calls_in(from::library); }
std::vector<size_t> malloc_sizes() { return malloc_sizes_in(from::library); }

void malloc_fail_everyone(bool on) { g_fail_everyone = on; }
size_t malloc_everyone_refused() { return g_everyone_refused.load(); }

}  // namespace kelm_test
