// ulk_kelm_parse_feature_cap_notification: the first input byte's bit 0
// asks for a null output pointer; the rest is the notification, whose first
// 8 bytes are copied as they are.
#include "support/fuzz_support.h"

void kelm_fuzz::target(input &in) {
    const bool null_out = (in.u8() & 1) != 0;
    const message msg(in.rest());
    const bytes_view &p = msg.payload();

    kelm_feature_cap cap;
    prefill(cap);
    const int32_t r = ulk_kelm_parse_feature_cap_notification(0, null_out ? nullptr : &cap, msg);

    if (!expect_fields_or_refusal(r, !null_out && p.has(8), 0, cap)) return;
    KELM_FUZZ_EXPECT(p.equals(0, cap.bytes, sizeof cap.bytes));
}
