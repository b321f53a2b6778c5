// Byte-order helpers and the bounds-checked payload reader.
//
// Every multi-byte field on the wire is big-endian and is read or written
// one byte at a time, so a payload may lie at any address and the host's
// own byte order never matters.
#ifndef KELM_CORE_WIRE_H
#define KELM_CORE_WIRE_H

#include <cstddef>
#include <cstdint>

namespace kelm {

inline uint16_t load_be16(const uint8_t *p) {
    return static_cast<uint16_t>((static_cast<uint16_t>(p[0]) << 8) | p[1]);
}

inline uint32_t load_be32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void store_be16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void store_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// A view of the received bytes that have not been read yet.  Every read
// checks the length first and fails closed: a short read marks the reader
// failed, yields 0 or nullptr, and every later read fails as well, so a
// decoder reads its fields top to bottom and tests ok() once.
class reader {
public:
    reader(const uint8_t *p, size_t len) : p_(p), remaining_(len) {}

    bool ok() const { return ok_; }
    size_t remaining() const { return ok_ ? remaining_ : 0; }

    // True when n more bytes can be read; does not consume them.
    bool has(size_t n) const { return ok_ && n <= remaining_; }

    // The next n bytes, consumed; nullptr (and failed) when fewer remain.
    const uint8_t *take(size_t n) {
        if (!has(n)) {
            ok_ = false;
            return nullptr;
        }
        const uint8_t *at = p_;
        p_ += n;
        remaining_ -= n;
        return at;
    }

    void skip(size_t n) { (void)take(n); }

    uint8_t u8() {
        const uint8_t *b = take(1);
        return b ? b[0] : 0;
    }
    uint16_t be16() {
        const uint8_t *b = take(2);
        return b ? load_be16(b) : 0;
    }
    uint32_t be32() {
        const uint8_t *b = take(4);
        return b ? load_be32(b) : 0;
    }

private:
    const uint8_t *p_;
    size_t remaining_;
    bool ok_ = true;
};

}  // namespace kelm

#endif  // KELM_CORE_WIRE_H
