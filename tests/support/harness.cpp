#include "harness.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "stub/stub_api.h"

namespace kelm_test {

// Pairs digits through hi, which is -1 between bytes: for "1b", hi becomes 1, then 1 << 4 | 11
// gives 0x1b. Blanks are skipped without touching hi, so they may even split a pair.
bytes hex(const std::string &text) {
    bytes out;
    int hi = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw std::invalid_argument("not a hex digit in: " + text);
        }
        int v =
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    if (hi >= 0) throw std::invalid_argument("odd number of hex digits in: " + text);
    return out;
}

std::string to_hex(const uint8_t *p, size_t n) {
    std::string s;
    // Room for a blank, two digits and the terminating null.
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", p[i]);
        s += buf;
    }
    return s;
}

bytes fill(size_t n, uint8_t v) { return bytes(n, v); }

bytes operator+(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const bytes &server_addr() {
    static const bytes addr = {0xFE, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xC0};
    return addr;
}

message::message(const bytes &payload, uint32_t opcode)
    : msg_(
          ulk_stub_msg_new_guarded(opcode, payload.data(), static_cast<uint32_t>(payload.size()))) {
    if (msg_ == nullptr) throw std::runtime_error("cannot map a guarded message");
    // The stand-in's own ulk_payload_get, so that the test's count of the
    // library's calls stays as it was.
    static const auto stand_in_payload_get =
        reinterpret_cast<const uint8_t *(*)(const kelm_msg *)>(dlsym(RTLD_NEXT, "ulk_payload_get"));
    // The guard page starts right after the payload, so this is also the start of the range in
    // which reads_on_without_length recognises a fault.
    end_ = stand_in_payload_get(msg_) + payload.size();
}

bool payload_length_offered() {
    static const bool offered = dlsym(RTLD_DEFAULT, "ulk_payload_len_get") != nullptr;
    return offered;
}

namespace {

// A run that names the messaging library it means (KELM_TEST_MESSAGING
// "three-ops", as the three_ops.* runs do, or "with-length") fails at once
// when it finds the other: a table that passes either way proves nothing
// about the library it did not run against.
class messaging_library_check : public ::testing::Environment {
    // A fatal failure here makes GoogleTest skip the tests of the run, so none of them passes
    // against the wrong library.
    void SetUp() override {
        const char *meant = std::getenv("KELM_TEST_MESSAGING");
        if (meant == nullptr) return;
        const std::string want(meant);
        ASSERT_TRUE(want == "three-ops" || want == "with-length") << "KELM_TEST_MESSAGING=" << want;
        ASSERT_EQ(payload_length_offered(), want == "with-length")
            << "KELM_TEST_MESSAGING=" << want << " but the messaging library "
            << (payload_length_offered() ? "offers" : "lacks") << " ulk_payload_len_get";
    }
};

// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object.
[[maybe_unused]] ::testing::Environment *const g_messaging_check =
    ::testing::AddGlobalTestEnvironment(new messaging_library_check);

}  // namespace

namespace {

// The child's verdicts.
constexpr int within_payload = 0;
constexpr int read_past_end = 42;
constexpr int block_past_end = 43;
constexpr int faulted_elsewhere = 44;

const uint8_t *g_guard_begin = nullptr;
const uint8_t *g_guard_end = nullptr;

// Leaves by _exit, which is safe in a signal handler and runs none of the exit handlers the child
// inherited from the test program.
void on_child_fault(int, siginfo_t *info, void *) {
    const auto *at = static_cast<const uint8_t *>(info->si_addr);
    _exit(at >= g_guard_begin && at < g_guard_end ? read_past_end : faulted_elsewhere);
}

}  // namespace

bool reads_on_without_length(int32_t expected, const message &msg,
                             const std::function<int32_t()> &parse) {
    // The expected result is tested first, so other cases of a table never cost a fork.
    return expected == KELM_ERR_INVALID && reads_on_without_length(msg, parse);
}

bool reads_on_without_length(const message &msg, const std::function<int32_t()> &parse) {
    if (payload_length_offered()) return false;
    // Empties the stdio buffers before the fork, or the child would inherit pending output and
    // could print it a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        // The range must be set before the handlers are installed, since they read it. It is one
        // page wide: a fault anywhere else counts as faulted_elsewhere and fails the test.
        g_guard_begin = msg.end();
        g_guard_end = msg.end() + sysconf(_SC_PAGESIZE);
        struct sigaction sa {};
        sa.sa_sigaction = on_child_fault;
        sa.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &sa, nullptr);
        sigaction(SIGBUS, &sa, nullptr);
        // A parse that hangs is killed by SIGALRM; the parent then sees no normal exit and reports
        // a failure.
        alarm(20);
        const size_t payload_len =
            static_cast<size_t>(msg.end() - ulk_payload_get(msg));  // in the child only
        malloc_reset();
        // Refuses the parser's first allocation, so that it stops before filling a block sized
        // from counts the payload does not back.
        malloc_fail_call(1);
        const int32_t r = parse();
        const std::vector<size_t> sizes = malloc_sizes();
        // A refused call still has its size recorded. With an 8-byte payload whose counts ask for
        // 24 bytes, sizes is {24} and parse returns 1, so the verdict is block_past_end; a request
        // of 8 bytes or fewer stays within_payload.
        const bool past = r == 1 && sizes.size() == 1 && sizes[0] > payload_len;
        _exit(past ? block_past_end : within_payload);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) &&
        (WEXITSTATUS(status) == read_past_end || WEXITSTATUS(status) == block_past_end)) {
        return true;
    }
    // Neither verdict of reading on was given, so anything but a clean within_payload exit is a
    // test failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == within_payload)
        << "the parse failed in another way, status " << status;
    return false;
}

message::~message() { ulk_stub_msg_free(msg_); }

namespace {
std::atomic<size_t> g_opc_get_calls{0};
std::atomic<size_t> g_payload_get_calls{0};
std::function<void()> g_opc_get_hook;  // run inside ulk_opc_get when set
std::atomic<const kelm_msg *> g_null_payload{nullptr};
}  // namespace

size_t opc_get_calls() { return g_opc_get_calls.load(); }
void set_opc_get_hook(std::function<void()> hook) { g_opc_get_hook = std::move(hook); }
size_t payload_get_calls() { return g_payload_get_calls.load(); }

null_payload_message::null_payload_message(uint32_t len) {
    const bytes zeros(len);
    msg_ = ulk_stub_msg_new(0, zeros.data(), len);
    if (msg_ == nullptr) throw std::runtime_error("cannot make a message");
    const kelm_msg *none = nullptr;
    // Claims the single slot only if it is empty. On failure the message is freed by hand, because
    // the destructor does not run when a constructor throws.
    if (!g_null_payload.compare_exchange_strong(none, msg_)) {
        ulk_stub_msg_free(msg_);
        throw std::logic_error("one null-payload message at a time");
    }
}

null_payload_message::~null_payload_message() {
    // The slot is cleared before the message is freed, so that a later message at the same address
    // is not answered with null.
    g_null_payload = nullptr;
    ulk_stub_msg_free(msg_);
}

void stub_test::SetUp() {
    ulk_stub_reset();
    malloc_reset();
    g_opc_get_calls = 0;
    g_payload_get_calls = 0;
    g_opc_get_hook = nullptr;
    ep = ulk_stub_endpoint_open();
}

void stub_test::TearDown() {
    ulk_stub_endpoint_close(ep);
    ulk_stub_reset();
}

// Without a send it returns a zeroed record, so callers can go on comparing fields after the
// failed expectation; with several it returns the first.
const ulk_stub_send_record &stub_test::only_send() {
    static const ulk_stub_send_record none{};
    EXPECT_EQ(ulk_stub_send_count(), 1u);
    const ulk_stub_send_record *rec = ulk_stub_send_get(0);
    return rec ? *rec : none;
}

void stub_test::expect_request(const ulk_stub_send_record &rec, uint32_t opcode,
                               const bytes &payload, uint32_t send_opt) {
    EXPECT_EQ(rec.endpoint, ep);
    EXPECT_EQ(to_hex(rec.dst, sizeof rec.dst), to_hex(server_addr()));
    EXPECT_EQ(rec.opcode, opcode);
    EXPECT_EQ(rec.len, payload.size());
    // A null payload pointer reads as "(none)", which differs even from the empty text of an empty
    // payload: a request without payload must still record a non-null pointer.
    EXPECT_EQ(rec.payload ? to_hex(rec.payload, rec.len) : std::string("(none)"), to_hex(payload));
    EXPECT_EQ(rec.send_opt, send_opt);
    EXPECT_EQ(rec.word1, 0u);
    EXPECT_EQ(rec.word2, 0u);
}

void *sentinel_address() {
    static uint8_t dummy;
    return &dummy;
}

// The counts run from the last malloc reset, so any other library allocation since then fails the
// check too. The fatal assertions return early, which keeps the sentinel's static byte from
// reaching free.
void expect_handed_over(void *out, const bytes &expected) {
    if (expected.empty()) {
        EXPECT_EQ(out, sentinel_address()) << "nothing handed over, the pointer untouched";
        EXPECT_EQ(malloc_calls(), 0u);
        return;
    }
    ASSERT_NE(out, sentinel_address()) << "a block handed over";
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(malloc_sizes(), std::vector<size_t>{expected.size()});
    EXPECT_EQ(to_hex(static_cast<const uint8_t *>(out), expected.size()), to_hex(expected));
    std::free(out);
}

void expect_handed_over(void *out, const bytes &payload, size_t n) {
    // Must be fatal: the iterator range below would run past the payload's end if n were larger.
    ASSERT_GE(payload.size(), n) << "the block is a part of the payload";
    expect_handed_over(out, bytes(payload.begin(), payload.begin() + static_cast<long>(n)));
}

void stub_test::expect_requests(const std::vector<request_case> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the sends of the previous case so that only_send finds just this one; the
        // endpoint from SetUp stays in use across these resets.
        ulk_stub_reset();
        EXPECT_EQ(c.call(ep), 0);
        expect_request(only_send(), c.opcode, c.payload, c.send_opt);
    }
}

}  // namespace kelm_test

// The library's ulk_opc_get and ulk_payload_get land here (the program's
// definitions come first).
namespace {
template <class F>
F next_definition(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

STUB_API uint32_t ulk_opc_get(const kelm_msg *msg) {
    static const auto next = next_definition<uint32_t (*)(const kelm_msg *)>("ulk_opc_get");
    kelm_test::g_opc_get_calls.fetch_add(1);
    if (kelm_test::g_opc_get_hook) kelm_test::g_opc_get_hook();
    return next(msg);
}

STUB_API const uint8_t *ulk_payload_get(const kelm_msg *msg) {
    static const auto next =
        next_definition<const uint8_t *(*)(const kelm_msg *)>("ulk_payload_get");
    kelm_test::g_payload_get_calls.fetch_add(1);
    // The call is counted before this test, so null answers count as well. While no null-payload
    // message exists the slot is null, and a null msg is then answered here instead of being
    // forwarded.
    if (msg == kelm_test::g_null_payload.load()) return nullptr;
    return next(msg);
}
