// The check shared by the parsers of a message that announces a count of
// entries and is handed over whole: the rest of the input is the message.
// A count of 0 gives 0 and no block, and needs only the count itself; a
// message with the header and the n entries its count announces hands over
// a copy of its first header + entry n bytes; a shorter one is refused.
#ifndef KELM_FUZZ_COUNTED_MESSAGE_H
#define KELM_FUZZ_COUNTED_MESSAGE_H

#include "fuzz_support.h"

namespace kelm_fuzz {

struct counted_layout {
    uint64_t count_at;     // where the big-endian count stands
    uint64_t count_bytes;  // 2 or 4
    uint64_t header;       // bytes before the first entry
    uint64_t entry;        // bytes of one entry
};

template <class T>
void check_counted_message(input &in, int32_t (*parse)(uint32_t, T **, const kelm_msg *),
                           const counted_layout &layout) {
    const message msg(in.rest());
    const bytes_view &p = msg.payload();

    T *out;
    prefill(out);
    const int32_t r = parse(0, &out, msg);

    const uint64_t n = layout.count_bytes == 4 ? p.be32(layout.count_at) : p.be16(layout.count_at);
    const uint64_t size = layout.header + layout.entry * n;
    const bool complete = p.has(layout.count_at + layout.count_bytes) && (n == 0 || p.has(size));
    expect_copy_or_refusal(r, out, p,
                           !complete ? refused(KELM_ERR_INVALID)
                           : n == 0  ? nothing_handed_over()
                                     : copy_of(0, size));
}

}  // namespace kelm_fuzz

#endif  // KELM_FUZZ_COUNTED_MESSAGE_H
