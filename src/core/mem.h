// Blocks from malloc, owned until handed over, and size arithmetic that
// cannot wrap on a 32-bit size_t.
#ifndef KELM_CORE_MEM_H
#define KELM_CORE_MEM_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kelm {

struct free_deleter {
    [[gnu::always_inline]] void operator()(void *p) const { std::free(p); }
};

// A malloc'd block that is freed on every path unless release() hands it
// over to the caller.
using block = std::unique_ptr<uint8_t, free_deleter>;

[[gnu::always_inline]] inline block alloc_block(size_t n) {
    return block(static_cast<uint8_t *>(std::malloc(n)));
}

// A block from malloc with its n bytes cleared; empty when malloc fails.
// Left alone, the compiler turns malloc followed by a clear into calloc (GCC
// 12 does for the 32-bit PowerPC target), which the library does not call:
// its blocks come from malloc, and calloc's path is the slower one for
// small blocks.  The empty asm hides where p came from, so the clear stays
// a clear.
[[gnu::always_inline]] inline block alloc_cleared_block(size_t n) {
    block b = alloc_block(n);
    if (b) {
        uint8_t *p = b.get();
        asm("" : "+r"(p));
        std::memset(p, 0, n);
    }
    return b;
}

// Hands the caller a block of n bytes from malloc holding a copy of the n
// bytes at p, in *out; false, with *out left alone, when malloc fails.  For
// n = 0, malloc(0) decides and nothing is copied; p points into a payload
// even then (a reader's position).  A plain malloc, not a block: nothing
// can fail between the allocation and the hand-over, and on the target's
// -Os build the block's destructor stayed a call after release().
template <class Block>
[[gnu::always_inline]] inline bool hand_over_copy(const uint8_t *p, size_t n, Block **out) {
    void *b = std::malloc(n);
    if (b == nullptr) return false;
    std::memcpy(b, p, n);
    *out = static_cast<Block *>(b);
    return true;
}

// header + count * width, or false when that does not fit in size_t.
[[gnu::always_inline]] inline bool block_size(size_t header, uint32_t count, size_t width,
                                              size_t *out) {
    size_t body = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(count), width, &body)) return false;
    return !__builtin_add_overflow(header, body, out);
}

}  // namespace kelm

#endif  // KELM_CORE_MEM_H
