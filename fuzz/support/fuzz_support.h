// The common work of the parsers' fuzz targets.
//
// A target is one function, kelm_fuzz::target(input &).  It takes what its
// caller would know beforehand (a system ID, a request_id, a switch ID, a
// client type, whether the debug marker exists) from the first input bytes,
// builds the received message from the rest, calls its parse function
// through the C ABI and states what must hold for any input:
//   - the result is one the function may give (KELM_ERR_INVALID included);
//   - a block handed over comes from malloc, has exactly the size that its
//     count implies and equals the payload's bytes where it is a copy;
//   - outputs are untouched when nothing is handed over (they are filled
//     with a sentinel first);
//   - nothing the library allocated outlives the call but the blocks it
//     handed over, and the received payload is not written.
// Any violation prints what failed and aborts, so the fuzzer keeps the input.
//
// The same target builds as a libFuzzer program (clang, ASan + UBSan) and as
// a replay program that runs corpus files as ordinary tests (KELM_FUZZ_REPLAY,
// any compiler).  The replay also runs each input a second time with the
// library's first malloc failing.
#ifndef KELM_FUZZ_SUPPORT_H
#define KELM_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "kelmapi.h"

namespace kelm_fuzz {

// Prints "invariant violated: ..." with the place and aborts.
[[noreturn]] void violated(const char *file, int line, const char *what);

#define KELM_FUZZ_EXPECT(cond) \
    ((cond) ? static_cast<void>(0) : ::kelm_fuzz::violated(__FILE__, __LINE__, #cond))

// Bytes that the harness reads itself, with bounds of its own: a field past
// the end reads as 0 and has() tells whether it is there.  Sizes are 64-bit
// so that 4 + 24 n cannot wrap on a 32-bit host.
class bytes_view {
public:
    bytes_view(const uint8_t *p, size_t n) : p_(p), n_(n) {}

    const uint8_t *data() const { return p_; }
    size_t size() const { return n_; }
    bool has(uint64_t n) const { return n <= n_; }

    uint8_t u8(uint64_t off) const { return has(off + 1) ? p_[off] : 0; }
    uint16_t be16(uint64_t off) const { return static_cast<uint16_t>(u8(off) << 8 | u8(off + 1)); }
    uint32_t be32(uint64_t off) const {
        return static_cast<uint32_t>(be16(off)) << 16 | be16(off + 2);
    }
    // True when bytes [off, off + n) are there and equal p[0..n).
    bool equals(uint64_t off, const void *p, uint64_t n) const {
        return has(off + n) && (n == 0 || std::memcmp(p_ + off, p, static_cast<size_t>(n)) == 0);
    }

private:
    const uint8_t *p_;
    size_t n_;
};

// The fuzzer's input: the caller's expectations first, then the payload.
// An input too short for the expectations gives zeros for what is missing
// and an empty payload.
class input {
public:
    input(const uint8_t *data, size_t size) : p_(data), n_(size) {}

    uint8_t u8() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    uint16_t be16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
    uint32_t be32() { return static_cast<uint32_t>(be16()) << 16 | be16(); }
    // The next six bytes as they are, zeros for those the input lacks.
    kelm_system_id system_id() {
        kelm_system_id id{};
        const size_t k = n_ < sizeof id.id ? n_ : sizeof id.id;
        if (k != 0) std::memcpy(id.id, p_, k);
        p_ += k;
        n_ -= k;
        return id;
    }
    // The input byte's bit 0 switches the debug marker file on or off for
    // this input (see debug_marker).
    bool marker() { return (u8() & 1) != 0; }

    // What is left: the payload.
    bytes_view rest() const { return bytes_view(p_, n_); }

private:
    const uint8_t *p_;
    size_t n_;
};

// The received message: a copy of the payload in memory of exactly its
// length (from malloc under AddressSanitizer, against an inaccessible page
// otherwise), so that a read past the received length is caught.  The
// opcode is never consulted by a parser; any value does.
class message {
public:
    explicit message(const bytes_view &payload, uint32_t opcode = 0);
    ~message();  // checks that the payload was not written, then frees it
    message(const message &) = delete;
    message &operator=(const message &) = delete;

    operator const kelm_msg *() const { return msg_; }
    // The harness's own view of the payload bytes (the fuzzer's input).
    const bytes_view &payload() const { return payload_; }

private:
    bytes_view payload_;
    kelm_msg *msg_;
};

// Creates or removes the debug marker file of the library that the targets
// link (its log is emptied every so often and leaves no file behind).
void debug_marker(bool on);

// Output variables: filled with the sentinel byte before the call, so that
// untouched() tells whether the parse wrote them.
constexpr uint8_t sentinel_byte = 0xA5;

template <class T>
void prefill(T &v) {
    std::memset(static_cast<void *>(&v), sentinel_byte, sizeof v);
}

template <class T>
bool untouched(const T &v) {
    const auto *b = reinterpret_cast<const uint8_t *>(&v);
    for (size_t i = 0; i < sizeof v; ++i) {
        if (b[i] != sentinel_byte) return false;
    }
    return true;
}

// The call's result must be one of allowed; it is remembered for the
// checks made when the input is done (a result 1 is right only when a
// malloc of the library failed, and then it is the only right one).
void expect_result(int32_t result, std::initializer_list<int32_t> allowed);

// A block handed over: not null, from malloc with exactly size bytes,
// equal to payload bytes [offset, offset + size).  Releases it.
void expect_block(void *block, uint64_t size, const bytes_view &payload, uint64_t offset);

// What a parse that stores fixed fields must give: a payload that is not
// complete is refused with KELM_ERR_INVALID, every output untouched (false
// is returned); a complete one gives result and true is returned, for the
// target to compare the fields it stored.
template <class... T>
bool expect_fields_or_refusal(int32_t r, bool complete, int32_t result, const T &...outputs) {
    if (!complete) {
        expect_result(r, {KELM_ERR_INVALID});
        KELM_FUZZ_EXPECT((untouched(outputs) && ...));
        return false;
    }
    expect_result(r, {result});
    return true;
}

// The same for the forwarding-tag and local switch-ID reply parsers, which
// refuse a payload that is not complete as a failure: -1, with their
// refusal's values stored, which the target compares (false is returned).
inline bool expect_fields_or_failure(int32_t r, bool complete, int32_t result) {
    expect_result(r, {complete ? result : -1});
    return complete;
}

// What a parse that may hand over one block copied from the payload must do
// with the input at hand: refuse it (a result other than 0), accept it
// handing over nothing (0), or hand over a copy of payload bytes
// [offset, offset + size) (0, or 1 when a malloc of the library failed).
struct copy_outcome {
    int32_t refusal;  // 0 when accepted
    bool copies;
    uint64_t offset, size;
};

inline copy_outcome refused(int32_t result) {
    if (result == 0) violated(__FILE__, __LINE__, "a refusal gives a result other than 0");
    return {result, false, 0, 0};
}
inline copy_outcome nothing_handed_over() { return {0, false, 0, 0}; }
inline copy_outcome copy_of(uint64_t offset, uint64_t size) { return {0, true, offset, size}; }

// Checks the result against the outcome; out is untouched unless the copy
// was handed over, in which case expect_block checks and releases it.
template <class T>
void expect_copy_or_refusal(int32_t r, T *const &out, const bytes_view &payload,
                            const copy_outcome &e) {
    if (e.refusal != 0) {
        expect_result(r, {e.refusal});
    } else if (!e.copies) {
        expect_result(r, {0});
    } else {
        expect_result(r, {0, 1});
    }
    if (r != 0 || !e.copies) {
        KELM_FUZZ_EXPECT(untouched(out));
        return;
    }
    expect_block(out, e.size, payload, e.offset);
}

// The invariants of any parser that may hand over one counted block in
// *out, whatever else it checks (fuzz/generic_target.cpp): the result is
// one of allowed; a block is handed over only with 0 and only for a valid
// payload (its header, the n entries its count announces and the values
// it is checked against), as a copy of its first size bytes; 0 without a
// block only for a valid payload of no entries; out is untouched otherwise.
template <class T>
void expect_block_only_if_valid(int32_t r, std::initializer_list<int32_t> allowed, T *const &out,
                                const bytes_view &payload, bool valid, uint64_t n, uint64_t size) {
    expect_result(r, allowed);
    if (r == 0 && !untouched(out)) {
        KELM_FUZZ_EXPECT(valid);
        expect_block(out, size, payload, 0);
        return;
    }
    KELM_FUZZ_EXPECT(untouched(out));
    KELM_FUZZ_EXPECT(r != 0 || (valid && n == 0));
}

// Defined by each target.
void target(input &in);

}  // namespace kelm_fuzz

#endif  // KELM_FUZZ_SUPPORT_H
