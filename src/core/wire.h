// Byte-order helpers, the bounds-checked payload reader and the bounded
// payload writer.
//
// Every multi-byte field on the wire is big-endian and is read or written
// one byte at a time, so a payload may lie at any address and the host's
// own byte order never matters.
//
// Every helper here is folded into its caller (always_inline).  They are a
// few instructions each, but GCC's -Os build for the target would call most
// of them: a parse of ten bytes then ran twice the instructions of its own
// length check, and the calls took more room than the code they saved.
#ifndef KELM_CORE_WIRE_H
#define KELM_CORE_WIRE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mem.h"

namespace kelm {

[[gnu::always_inline]] inline uint16_t load_be16(const uint8_t *p) {
    return static_cast<uint16_t>((static_cast<uint16_t>(p[0]) << 8) | p[1]);
}

[[gnu::always_inline]] inline uint32_t load_be32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

[[gnu::always_inline]] inline void store_be16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

[[gnu::always_inline]] inline void store_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// A view of the received bytes that have not been read yet.  Every read
// checks the length first and fails closed: a short read marks the reader
// failed, yields 0 or nullptr, and every later read fails as well, so a
// decoder reads its fields top to bottom and tests ok() once.
//
// A failed reader has no bytes left and no position (null), so that every
// read tests one thing, n > remaining: after a failure nothing more than 0
// bytes remains, and a read of 0 bytes yields the null position.
class reader {
public:
    // A null pointer is no payload, whatever length comes with it: the
    // reader is failed from the start.
    [[gnu::always_inline]] reader(const uint8_t *p, size_t len)
        : p_(p), remaining_(p != nullptr ? len : 0) {}

    [[gnu::always_inline]] bool ok() const { return p_ != nullptr; }
    [[gnu::always_inline]] size_t remaining() const { return remaining_; }

    // True when n more bytes can be read; does not consume them.
    [[gnu::always_inline]] bool has(size_t n) const { return ok() && n <= remaining_; }

    // The next n bytes, consumed; nullptr (and failed) when fewer remain.
    [[gnu::always_inline]] const uint8_t *take(size_t n) {
        if (n > remaining_) return fail(), nullptr;
        return advance(n);
    }

    [[gnu::always_inline]] void skip(size_t n) { (void)take(n); }

    // A field; 0 (and failed) when it is not all there.  Each tests the
    // length once and loads from where it stands, so a parser's fields cost
    // what a hand-written test and load would.
    [[gnu::always_inline]] uint8_t u8() {
        if (1 > remaining_) return fail(), 0;
        return advance(1)[0];
    }
    [[gnu::always_inline]] uint16_t be16() {
        if (2 > remaining_) return fail(), 0;
        return load_be16(advance(2));
    }
    [[gnu::always_inline]] uint32_t be32() {
        if (4 > remaining_) return fail(), 0;
        return load_be32(advance(4));
    }

    // The fixed part of a layout, the next N bytes, tested against the
    // received length once and consumed; its fields are then read by offset
    // without a test of their own, each offset checked against N when the
    // parser is compiled.  Empty (ok() false, and the reader failed) when
    // fewer than N bytes remain: test ok() before reading a field.
    template <size_t N>
    class fixed_part {
    public:
        [[gnu::always_inline]] explicit fixed_part(const uint8_t *p) : p_(p) {}
        [[gnu::always_inline]] bool ok() const { return p_ != nullptr; }
        template <size_t Off, size_t Len>
        [[gnu::always_inline]] const uint8_t *bytes() const {
            static_assert(Off + Len <= N, "a field inside the fixed part");
            return p_ + Off;
        }
        template <size_t Off>
        [[gnu::always_inline]] uint8_t u8() const {
            return *bytes<Off, 1>();
        }
        template <size_t Off>
        [[gnu::always_inline]] uint16_t be16() const {
            return load_be16(bytes<Off, 2>());
        }
        template <size_t Off>
        [[gnu::always_inline]] uint32_t be32() const {
            return load_be32(bytes<Off, 4>());
        }

    private:
        const uint8_t *p_;
    };
    template <size_t N>
    [[gnu::always_inline]] fixed_part<N> fixed() {
        return fixed_part<N>(take(N));
    }

    // A counted block at the reader's position: a header of header_len
    // bytes that holds a big-endian Count (uint16_t or uint32_t) at
    // count_at, then count entries of entry_len bytes each.  Consumes and
    // returns the whole block, header included, once the received length
    // holds every entry the count announces (header + count * entry_len
    // bytes, a size checked against size_t).  A count of 0 ends the block
    // after the count: a header that goes on past it is not read.  When the
    // count or the block is short the reader fails and the result is empty.
    struct counted {
        const uint8_t *bytes = nullptr;  // the block's first byte
        uint32_t count = 0;
        size_t size = 0;  // bytes consumed: the block as it is handed over
    };
    template <class Count>
    [[gnu::always_inline]] counted take_counted(size_t header_len, size_t count_at,
                                                size_t entry_len) {
        static_assert(sizeof(Count) == 2 || sizeof(Count) == 4, "a 16- or 32-bit count");
        counted c;
        if (count_at + sizeof(Count) > remaining_) {
            fail();
            return c;
        }
        const uint8_t *count = p_ + count_at;
        c.count = sizeof(Count) == 4 ? load_be32(count) : load_be16(count);
        c.size = count_at + sizeof(Count);
        if (c.count != 0 && !block_size(header_len, c.count, entry_len, &c.size)) {
            fail();
            return counted{};
        }
        c.bytes = take(c.size);
        return c.bytes != nullptr ? c : counted{};
    }

private:
    [[gnu::always_inline]] void fail() {
        p_ = nullptr;
        remaining_ = 0;
    }
    // Consumes n bytes that are there; where they start (null when failed
    // and n is 0).
    [[gnu::always_inline]] const uint8_t *advance(size_t n) {
        const uint8_t *at = p_;
        p_ += n;
        remaining_ -= n;
        return at;
    }

    const uint8_t *p_;  // null once failed
    size_t remaining_;  // 0 once failed
};

// The room of a payload being built that has not been written yet: the
// counterpart of the reader.  An encoder appends its fields in wire order,
// writes the bytes without a value as zeros, and tests done() once at the
// end.  Every write checks the room first and fails closed: a field that
// does not fit is not written, marks the writer failed, and every later
// write fails as well.
class writer {
public:
    [[gnu::always_inline]] writer(uint8_t *p, size_t len) : start_(p), p_(p), remaining_(len) {}

    [[gnu::always_inline]] bool ok() const { return ok_; }
    // Every byte written and none refused: the payload is whole.
    [[gnu::always_inline]] bool done() const { return ok_ && remaining_ == 0; }
    // The payload and the bytes written so far.
    [[gnu::always_inline]] const uint8_t *data() const { return start_; }
    [[gnu::always_inline]] size_t size() const { return static_cast<size_t>(p_ - start_); }

    // n bytes copied from src as they are; src is not read when n is 0.
    [[gnu::always_inline]] void bytes(const void *src, size_t n) {
        uint8_t *b = put(n);
        if (b != nullptr && n != 0) std::memcpy(b, src, n);
    }
    [[gnu::always_inline]] void zeros(size_t n) {
        uint8_t *b = put(n);
        if (b != nullptr) std::memset(b, 0, n);
    }
    [[gnu::always_inline]] void u8(uint8_t v) {
        uint8_t *b = put(1);
        if (b != nullptr) b[0] = v;
    }
    [[gnu::always_inline]] void be16(uint16_t v) {
        uint8_t *b = put(2);
        if (b != nullptr) store_be16(b, v);
    }
    [[gnu::always_inline]] void be32(uint32_t v) {
        uint8_t *b = put(4);
        if (b != nullptr) store_be32(b, v);
    }

private:
    // The next n bytes, to be written now; nullptr (and failed) when fewer
    // remain.
    [[gnu::always_inline]] uint8_t *put(size_t n) {
        if (!ok_ || n > remaining_) {
            ok_ = false;
            return nullptr;
        }
        uint8_t *at = p_;
        p_ += n;
        remaining_ -= n;
        return at;
    }

    uint8_t *start_;
    uint8_t *p_;
    size_t remaining_;
    bool ok_ = true;
};

}  // namespace kelm

#endif  // KELM_CORE_WIRE_H
