// The harness behind fuzz_support.h: the per-input checks, the message, the
// debug marker and log, and libFuzzer's entry point.
#include "fuzz_support.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hestor.h"
#include "stub/ulk_stub.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELM_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELM_FUZZ_ASAN 1
#endif
#endif

#ifdef KELM_FUZZ_ASAN
// The allocator interface of AddressSanitizer (GCC ships no header for it).
extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void *p);
int __sanitizer_get_ownership(const volatile void *p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *));
}
#endif

#ifdef KELM_FUZZ_REPLAY
#include "fail_malloc.h"
#include "replay.h"
#endif

namespace kelm_fuzz {

namespace {

// What one input has done so far.
struct input_state {
    bool result_seen = false;
    int32_t result = 0;
    size_t blocks = 0;  // blocks handed over (and released by expect_block)
};
input_state g_input;

#ifdef KELM_FUZZ_ASAN
// The heap of the thread that runs the inputs, kept by AddressSanitizer's
// allocation hooks.  Other threads (libFuzzer's own) are not counted, so
// that their allocations cannot pass for the library's.
pthread_t g_input_thread;
bool g_heap_counting = false;
size_t g_heap_blocks = 0;  // live blocks allocated on the input thread
size_t g_heap_bytes = 0;

// Sizes as the allocator keeps them (a malloc(0) block counts as one byte
// both ways).
void on_malloc(const volatile void *p, size_t) {
    if (!g_heap_counting || !pthread_equal(pthread_self(), g_input_thread)) return;
    ++g_heap_blocks;
    g_heap_bytes += __sanitizer_get_allocated_size(p);
}

void on_free(const volatile void *p) {
    if (!g_heap_counting || p == nullptr || !pthread_equal(pthread_self(), g_input_thread)) return;
    --g_heap_blocks;
    g_heap_bytes -= __sanitizer_get_allocated_size(p);
}

void count_heap() {
    g_input_thread = pthread_self();
    if (__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) == 0) {
        violated(__FILE__, __LINE__, "cannot install the allocation hooks");
    }
}
#endif

#ifdef KELM_FUZZ_REPLAY
bool g_fail_first_malloc = false;
size_t g_last_mallocs = 0;
#endif

// The library's log stream is opened once per process.  Open it now, so
// that no input sees the stream's one-time allocation, then drop its name
// and keep a descriptor of our own to empty the file now and then: a long
// run neither leaves files behind nor fills the disk.
int g_log_fd = -1;
constexpr unsigned log_trim_every = 1024;  // inputs

void open_debug_log() {
    libkelm_debug_print("fuzz harness: debug log opened\n");
    const std::string name = std::string(KELM_FUZZ_LOG_BASE) + "." +
                             std::to_string(hestor_pik_get()) + "." + std::to_string(getpid());
    g_log_fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (g_log_fd < 0) violated(__FILE__, __LINE__, "the library did not open its debug log");
    unlink(name.c_str());
}

void trim_debug_log() {
    static unsigned inputs = 0;
    if (++inputs % log_trim_every == 0 && ftruncate(g_log_fd, 0) != 0) {
        violated(__FILE__, __LINE__, "cannot empty the debug log");
    }
}

void prepare_process() {
    open_debug_log();
#ifdef KELM_FUZZ_ASAN
    count_heap();
#endif
}

bool malloc_failed() {
#ifdef KELM_FUZZ_REPLAY
    return g_fail_first_malloc && kelm_test::malloc_calls() >= 1;
#else
    return false;  // AddressSanitizer reports a failing malloc instead of returning null
#endif
}

void begin_input() {
    static const bool ready = (prepare_process(), true);
    (void)ready;
    trim_debug_log();
    g_input = input_state{};
#ifdef KELM_FUZZ_REPLAY
    kelm_test::malloc_reset();
    if (g_fail_first_malloc) kelm_test::malloc_fail_call(1);
#endif
#ifdef KELM_FUZZ_ASAN
    g_heap_blocks = g_heap_bytes = 0;
    g_heap_counting = true;
#endif
}

void end_input() {
    KELM_FUZZ_EXPECT(g_input.result_seen);
    const bool failed = malloc_failed();
    if (failed) {
        // The block could not be had: the only right answer is 1, nothing handed over.
        KELM_FUZZ_EXPECT(g_input.result == 1);
        KELM_FUZZ_EXPECT(g_input.blocks == 0);
    }
    KELM_FUZZ_EXPECT(g_input.result != 1 || failed);
#ifdef KELM_FUZZ_REPLAY
    // Every block the library got is released by it or was handed over.
    g_last_mallocs = kelm_test::malloc_calls();
    const size_t got = g_last_mallocs - (failed ? 1 : 0);
    KELM_FUZZ_EXPECT(got == kelm_test::free_calls() + g_input.blocks);
    kelm_test::malloc_reset();
#endif
#ifdef KELM_FUZZ_ASAN
    // Whatever this input allocated is released again (blocks handed over
    // are released by expect_block).
    g_heap_counting = false;
    KELM_FUZZ_EXPECT(g_heap_blocks == 0 && g_heap_bytes == 0);
#endif
}

}  // namespace

void violated(const char *file, int line, const char *what) {
    std::fprintf(stderr, "invariant violated: %s (%s:%d)\n", what, file, line);
    std::abort();
}

message::message(const bytes_view &payload, uint32_t opcode) : payload_(payload) {
    const auto len = static_cast<uint32_t>(payload.size());
#ifdef KELM_FUZZ_ASAN
    // A zero-length payload still gets one byte from the stand-in's malloc,
    // where AddressSanitizer would let a one-byte over-read pass.
    msg_ = len == 0 ? ulk_stub_msg_new_guarded(opcode, payload.data(), len)
                    : ulk_stub_msg_new(opcode, payload.data(), len);
#else
    msg_ = ulk_stub_msg_new_guarded(opcode, payload.data(), len);
#endif
    if (msg_ == nullptr) violated(__FILE__, __LINE__, "the message stand-in has no memory");
}

message::~message() {
    KELM_FUZZ_EXPECT(ulk_payload_len_get(msg_) == payload_.size());
    KELM_FUZZ_EXPECT(payload_.equals(0, ulk_payload_get(msg_), payload_.size()));
    ulk_stub_msg_free(msg_);
}

// Set anew for every input: programs that run at the same time share the
// marker, so a state remembered from an earlier input may be stale.
void debug_marker(bool on) {
    if (on) {
        const int fd = open(KELM_FUZZ_MARKER_PATH, O_WRONLY | O_CREAT, 0644);
        if (fd < 0) violated(__FILE__, __LINE__, "cannot create the debug marker");
        close(fd);
    } else {
        unlink(KELM_FUZZ_MARKER_PATH);
    }
}

void expect_result(int32_t result, std::initializer_list<int32_t> allowed) {
    KELM_FUZZ_EXPECT(!g_input.result_seen);  // one parse call per input
    g_input.result_seen = true;
    g_input.result = result;
    bool found = false;
    for (int32_t a : allowed) found = found || a == result;
    if (!found) {
        std::fprintf(stderr, "result %d (0x%08x) is not one of:", result,
                     static_cast<uint32_t>(result));
        for (int32_t a : allowed) std::fprintf(stderr, " %d", a);
        std::fprintf(stderr, "\n");
        violated(__FILE__, __LINE__, "the result is one the function may give");
    }
}

void expect_block(void *block, uint64_t size, const bytes_view &payload, uint64_t offset) {
    KELM_FUZZ_EXPECT(block != nullptr);
#ifdef KELM_FUZZ_ASAN
    KELM_FUZZ_EXPECT(__sanitizer_get_ownership(block));
    // AddressSanitizer reports a malloc(0) block as one byte long.
    const size_t got = __sanitizer_get_allocated_size(block);
    KELM_FUZZ_EXPECT(got == size || (size == 0 && got == 1));
#endif
#ifdef KELM_FUZZ_REPLAY
    bool asked = false;
    for (size_t s : kelm_test::malloc_sizes()) asked = asked || s == size;
    KELM_FUZZ_EXPECT(asked);  // the library asked malloc for exactly this size
#endif
    KELM_FUZZ_EXPECT(payload.equals(offset, block, size));
    std::free(block);
    ++g_input.blocks;
}

#ifdef KELM_FUZZ_REPLAY
namespace replay {
void fail_first_malloc(bool on) { g_fail_first_malloc = on; }
size_t library_mallocs() { return g_last_mallocs; }
}  // namespace replay
#endif

}  // namespace kelm_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kelm_fuzz::begin_input();
    {
        kelm_fuzz::input in(data, size);
        kelm_fuzz::target(in);
    }
    kelm_fuzz::end_input();
    return 0;
}
