// libkelm_capture.so: records a process's kelm traffic into a capture file,
// loaded with LD_PRELOAD=libkelm_capture.so KELM_CAPTURE=FILE into a process
// that is not changed or rebuilt (docs/capture.md, "Recording a real
// process: the shim").
//
// It defines every request and parse function of libkelmapi.so and
// ulk_send, and so comes before both in the process's lookup order.  Each
// wrapper calls the real function, found with dlsym(RTLD_NEXT), and hands
// back what it returned; the wrappers (wrappers.inc) are written from the
// registry.  What a wrapper records:
//   - a request function notes, for this thread, which function it is (its
//     place in the registry's function list); the outermost one counts, so
//     that the IS-IS local switch-ID request, which calls the plain one,
//     is named as the caller called it;
//   - ulk_send records the request it hands on (direction 0): opcode, dst,
//     the payload, the send's result and that function.  A send outside
//     any kelm request function is recorded only when its opcode is one of
//     the registry's requests (function 0): the process's other traffic
//     stays out of the capture;
//   - a parse function records the message it was given (direction 1,
//     unless the message is null): its opcode, its payload and the parse
//     result.  The payload's length comes from the messaging library's
//     ulk_payload_len_get where it has one (flag bit 1); otherwise the
//     record holds the bytes the parser has read itself (read_len below).
//
// The process sees what it would see without the shim: the same results
// and out-parameters, errno as it was, no lock held (across a fork or
// anywhere), no allocation, no signal.  The capture file is opened at the
// first record, once per process; each record is one writev on a
// descriptor opened with O_APPEND.  A record that cannot be written is
// lost; a file that cannot be opened or written to ends the capture, never
// the process.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capture_writer.h"
#include "kelmapi.h"
#include "ulk.h"

#define SHIM_API extern "C" __attribute__((visibility("default")))

namespace {

namespace cap = kelm_capture;
using cap::errno_kept;

// ---- This thread ------------------------------------------------------------
// Initial-exec: the variables sit in the static TLS block, so that reading
// them never allocates, also in a signal handler.

// The kelm request function this thread is inside, 0 outside any.
__thread uint16_t current_function __attribute__((tls_model("initial-exec"))) = 0;
// Set while this thread records: anything that the recording calls and that
// comes back into the shim goes straight to the real function.
__thread bool recording __attribute__((tls_model("initial-exec"))) = false;

class function_scope {
public:
    explicit function_scope(uint16_t index) : saved_(current_function) {
        if (saved_ == 0) current_function = index;
    }
    ~function_scope() { current_function = saved_; }
    function_scope(const function_scope &) = delete;
    function_scope &operator=(const function_scope &) = delete;

private:
    uint16_t saved_;
};

class recording_scope {
public:
    recording_scope() { recording = true; }
    ~recording_scope() { recording = false; }
    recording_scope(const recording_scope &) = delete;
    recording_scope &operator=(const recording_scope &) = delete;
};

// ---- The real functions -----------------------------------------------------

// A function defined after the shim in the lookup order (libkelmapi.so,
// the messaging library), looked up at load and, while not found, again at
// each call, for a library opened later.
template <class Fn>
class real_fn {
public:
    explicit constexpr real_fn(const char *name) : name_(name) {}

    Fn get() {
        void *p = addr_.load(std::memory_order_acquire);
        if (p == nullptr) {
            const errno_kept keep;
            p = dlsym(RTLD_NEXT, name_);
            if (p != nullptr) addr_.store(p, std::memory_order_release);
        }
        Fn fn;
        static_assert(sizeof fn == sizeof p, "a function pointer from dlsym's");
        std::memcpy(&fn, &p, sizeof fn);
        return fn;
    }

private:
    const char *name_;
    std::atomic<void *> addr_{nullptr};
};

// The messaging library's message calls, which the shim does not define:
// the definitions that libkelmapi.so's own references find (RTLD_DEFAULT,
// also an executable's).  The three are looked up together, the length
// call once: it is there or not, as it was for the library.
using opc_get_fn = uint32_t (*)(const ulk_msg *);
using payload_get_fn = const uint8_t *(*)(const ulk_msg *);
using payload_len_get_fn = uint32_t (*)(const ulk_msg *);

struct message_calls {
    opc_get_fn opc_get;
    payload_get_fn payload_get;
    payload_len_get_fn len_get;  // null: the library has none
};

std::atomic<void *> opc_get_addr{nullptr};
std::atomic<void *> payload_get_addr{nullptr};
std::atomic<void *> len_get_addr{nullptr};

template <class Fn>
Fn as_fn(void *p) {
    Fn fn;
    std::memcpy(&fn, &p, sizeof fn);
    return fn;
}

// False while the messaging library's calls are not found.
bool find_message_calls(message_calls *out) {
    void *payload_get = payload_get_addr.load(std::memory_order_acquire);
    if (payload_get == nullptr) {
        const errno_kept keep;
        void *opc_get = dlsym(RTLD_DEFAULT, "ulk_opc_get");
        payload_get = dlsym(RTLD_DEFAULT, "ulk_payload_get");
        if (opc_get == nullptr || payload_get == nullptr) return false;
        // Stored before the pointer that says all three are known.
        len_get_addr.store(dlsym(RTLD_DEFAULT, "ulk_payload_len_get"), std::memory_order_relaxed);
        opc_get_addr.store(opc_get, std::memory_order_relaxed);
        payload_get_addr.store(payload_get, std::memory_order_release);
    }
    out->payload_get = as_fn<payload_get_fn>(payload_get);
    out->opc_get = as_fn<opc_get_fn>(opc_get_addr.load(std::memory_order_relaxed));
    void *len_get = len_get_addr.load(std::memory_order_relaxed);
    out->len_get = len_get != nullptr ? as_fn<payload_len_get_fn>(len_get) : nullptr;
    return true;
}

// ---- The capture file ---------------------------------------------------------

// KELM_CAPTURE, read once at load; empty: no capture.
char capture_path[4096];

// The capture file's state in this process and the processes forked from
// it: not opened yet; being opened by one thread; open (on capture_fd);
// given up.
enum : int { file_unopened, file_opening, file_open, file_given_up };
std::atomic<int> file_state{file_unopened};
// Set before file_state becomes file_open, never changed after.
int capture_fd = -1;
cap::file_id capture_file;
// The process whose section the file's last packets belong to: a forked
// child appends a section of its own before its first packet.
std::atomic<pid_t> section_pid{0};

// One record into a descriptor of its own, while another thread opens the
// file: its own section, the packet, closed.
void write_alone(const cap::record &r) {
    const int fd = cap::open_capture(capture_path);
    if (fd >= 0) (void)cap::write_record(fd, r);
    cap::close_capture(fd);
}

void give_up() { file_state.store(file_given_up, std::memory_order_release); }

void write_to_file(const cap::record &r) {
    int state = file_state.load(std::memory_order_acquire);
    if (state == file_unopened) {
        if (file_state.compare_exchange_strong(state, file_opening, std::memory_order_acquire)) {
            const int fd = cap::open_capture(capture_path);
            if (fd < 0 || !cap::file_id_of(fd, &capture_file)) {
                cap::close_capture(fd);
                give_up();
                return;
            }
            capture_fd = fd;
            section_pid.store(getpid(), std::memory_order_relaxed);
            file_state.store(file_open, std::memory_order_release);
            state = file_open;
        }
    }
    if (state == file_opening) {
        write_alone(r);
        return;
    }
    if (state != file_open) return;
    const int fd = capture_fd;
    // A process that closes its descriptors may have given the number to a
    // file of its own.
    if (!cap::still_the_file(fd, capture_file)) {
        give_up();  // the descriptor is no longer ours to write, nor to close
        return;
    }
    const pid_t pid = getpid();
    if (section_pid.load(std::memory_order_relaxed) != pid &&
        section_pid.exchange(pid, std::memory_order_relaxed) != pid &&
        cap::write_section(fd) != cap::written::whole) {
        give_up();
        return;
    }
    if (cap::ends_capture(cap::write_record(fd, r))) give_up();
}

bool capturing() { return capture_path[0] != '\0'; }

void record(cap::record &r) {
    const errno_kept keep;
    const recording_scope scope;
    r.time_us = r.time_us != 0 ? r.time_us : cap::now_us();
    write_to_file(r);
}

__attribute__((constructor)) void read_environment() {
    const errno_kept keep;
    // Not in a set-user-ID or otherwise privileged program: its user, not
    // the program's owner, names the variable.
    const char *path = secure_getenv("KELM_CAPTURE");
    if (path != nullptr && std::strlen(path) < sizeof capture_path) {
        std::memcpy(capture_path, path, std::strlen(path) + 1);
    }
    message_calls calls;
    (void)find_message_calls(&calls);
}

// ---- Sends --------------------------------------------------------------------

#define KELM_SHIM_REQUEST(index, name, params, args)
#define KELM_SHIM_PARSE(index, name, params, args, msg, rule)
#define KELM_SHIM_OPCODE(value) value,
constexpr uint32_t request_opcodes[] = {
#include "wrappers.inc"
};
#undef KELM_SHIM_REQUEST
#undef KELM_SHIM_PARSE
#undef KELM_SHIM_OPCODE

bool request_opcode(uint32_t opcode) {
    for (uint32_t o : request_opcodes) {
        if (o == opcode) return true;
    }
    return false;
}

using send_fn = int (*)(ulk_endpoint *, const uint8_t *, uint32_t, const void *, uint32_t, uint32_t,
                        uint32_t, uint32_t);
real_fn<send_fn> real_send("ulk_send");

// ---- Parses ---------------------------------------------------------------------

// What a parser reads of a payload when the messaging library gives no
// length (wrappers.inc): reads bytes before and without its entries; for a
// counted layout also the count (count_width bytes at count_at) and the
// header and entry lengths.  count_width 0: a fixed layout.
struct read_rule {
    uint32_t reads;
    uint32_t count_at;
    uint32_t count_width;
    uint32_t header;
    uint32_t entry;
};
#define KELM_SHIM_FIXED(reads) \
    read_rule { reads, 0, 0, 0, 0 }
#define KELM_SHIM_COUNTED(reads, count_at, count_width, header, entry) \
    read_rule { reads, count_at, count_width, header, entry }

// The bytes that the parser itself read of the payload p, judged by its
// result, so that the record reads none that the parser did not:
//   - a counted layout decoded (result 0) with entries: header + count *
//     entry, the entries it copied; otherwise the bytes up to and with its
//     count, its `reads`;
//   - a fixed layout: its `reads`, unless refused with KELM_ERR_INVALID,
//     which without a length comes only before any read (a null output).
// The size is checked against size_t (a 32-bit count on a 32-bit host).
size_t read_len(const read_rule &rule, const uint8_t *p, int32_t result) {
    if (rule.count_width == 0) return result == KELM_ERR_INVALID ? 0 : rule.reads;
    if (result != 0) return rule.reads;
    const uint8_t *c = p + rule.count_at;
    uint32_t count = 0;
    for (uint32_t i = 0; i < rule.count_width; ++i) count = (count << 8) | c[i];
    size_t body = 0;
    size_t len = 0;
    if (count == 0 || __builtin_mul_overflow(static_cast<size_t>(count), rule.entry, &body) ||
        __builtin_add_overflow(static_cast<size_t>(rule.header), body, &len)) {
        return rule.reads;
    }
    return len;
}

void record_parse(uint16_t function, const ulk_msg *msg, int32_t result, const read_rule &rule) {
    const errno_kept keep;
    message_calls calls;
    if (!find_message_calls(&calls)) return;
    cap::record r;
    r.direction = cap::direction_received;
    r.result = result;
    r.function = function;
    r.flags = cap::flag_result_valid;
    r.opcode = calls.opc_get(msg);
    r.payload = calls.payload_get(msg);
    size_t len = 0;
    if (calls.len_get != nullptr) {
        len = calls.len_get(msg);
        r.flags |= cap::flag_length_from_service;
    } else if (r.payload != nullptr) {
        len = read_len(rule, r.payload, result);
    }
    if (r.payload == nullptr) len = 0;
    if (len > UINT32_MAX) return;  // not to be told in the header: lost
    r.payload_len = static_cast<uint32_t>(len);
    record(r);
}

}  // namespace

SHIM_API int ulk_send(ulk_endpoint *ep, const uint8_t *dst, uint32_t opcode, const void *payload,
                      uint32_t len, uint32_t send_opt, uint32_t word1, uint32_t word2) {
    const send_fn send = real_send.get();
    // No messaging library: nothing was sent, as a negative result says.
    if (send == nullptr) return -1;
    const uint16_t function = current_function;
    if (recording || !capturing() || (function == 0 && !request_opcode(opcode))) {
        return send(ep, dst, opcode, payload, len, send_opt, word1, word2);
    }
    cap::record r;
    r.time_us = cap::now_us();  // when the request was handed over
    const int result = send(ep, dst, opcode, payload, len, send_opt, word1, word2);
    r.direction = cap::direction_sent;
    r.opcode = opcode;
    if (dst != nullptr) std::memcpy(r.dst, dst, sizeof r.dst);
    r.payload = static_cast<const uint8_t *>(payload);
    r.payload_len = payload != nullptr ? len : 0;
    r.result = result;
    r.function = function;
    r.flags = cap::flag_result_valid;
    record(r);
    return result;
}

// A request function that libkelmapi.so does not offer sends nothing and
// says so (-1); a parse function refuses the message (KELM_ERR_INVALID)
// and writes nothing.
#define KELM_SHIM_REQUEST(index, name, params, args)   \
    SHIM_API int32_t name params {                     \
        static real_fn<decltype(&(name))> real(#name); \
        const function_scope scope(index);             \
        const auto fn = real.get();                    \
        if (fn == nullptr) return -1;                  \
        return fn args;                                \
    }
#define KELM_SHIM_PARSE(index, name, params, args, msg, rule) \
    SHIM_API int32_t name params {                            \
        static real_fn<decltype(&(name))> real(#name);        \
        const auto fn = real.get();                           \
        if (fn == nullptr) return KELM_ERR_INVALID;           \
        const int32_t result = fn args;                       \
        if ((msg) != nullptr && !recording && capturing()) {  \
            record_parse(index, msg, result, rule);           \
        }                                                     \
        return result;                                        \
    }
#define KELM_SHIM_OPCODE(value)
#include "wrappers.inc"
