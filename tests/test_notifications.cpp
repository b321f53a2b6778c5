// Capability and emulated-switch notifications.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cases/notifications.h"
#include "harness.h"

using namespace kelm_test;
using namespace kelm_test::notification_cases;

namespace {

// Feeds handmade messages to the two notification parsers and checks what reaches the caller. The
// feature capability is copied into the caller's own variable without any allocation, whereas the
// emulated-switch parser allocates a block and hands over its address. Outputs start as a byte
// pattern or a sentinel pointer, so that a refused message or a failed allocation can be shown to
// leave them alone. The allocation counters are reset before each emulated-switch case to make
// their checks exact.
class notifications : public stub_test {};

// ---- feature capability ---------------------------------------------------

// The caller's variable with bytes after it, to see that exactly 8 change.
struct cap_with_tail {
    kelm_feature_cap cap;
    uint8_t tail[4];
};
// With a tail of 4 bytes this also fixes the capability at 8. Padding would appear in cap_hex,
// which prints the whole struct, and upset the comparison.
static_assert(sizeof(cap_with_tail) == 12, "no padding between the two");

std::string cap_hex(const cap_with_tail &v) {
    return to_hex(reinterpret_cast<const uint8_t *>(&v), sizeof v);
}

TEST_F(notifications, feature_cap_copies_exactly_eight_bytes) {
    for (const auto &c : feature_caps()) {
        SCOPED_TRACE(c.name);
        message msg(hex(c.payload), 0x4321);  // the opcode is never consulted
        cap_with_tail v;
        std::memset(&v, 0xEE, sizeof v);
        // When this returns true the case ends here and the direct call below is skipped.
        if (reads_on_without_length(c.result, msg, [&] {
                return ulk_kelm_parse_feature_cap_notification(0, &v.cap, msg);
            })) {
            continue;
        }
        EXPECT_EQ(ulk_kelm_parse_feature_cap_notification(0xFFFFFFFF, &v.cap, msg), c.result);
        EXPECT_EQ(cap_hex(v), to_hex(hex(c.after)));
    }
    EXPECT_EQ(malloc_calls(), 0u);
}

TEST_F(notifications, feature_cap_refuses_a_null_pointer_after_reading_the_message) {
    message msg(hex("0102030405060708"));
    EXPECT_EQ(ulk_kelm_parse_feature_cap_notification(0, nullptr, msg), KELM_ERR_INVALID);
    // One call each shows that the null pointer does not cut the work short: a return before the
    // message was read would leave both counts at 0.
    EXPECT_EQ(opc_get_calls(), 1u);
    EXPECT_EQ(payload_get_calls(), 1u);
}

// ---- emulated-switch remote switch IDs ------------------------------------

TEST_F(notifications, es_remote_copies_header_and_entries) {
    for (const auto &c : es_remote_msgs()) {
        SCOPED_TRACE(c.name);
        malloc_reset();
        message msg(c.payload);
        // A recognisable address that is never followed; finding it unchanged later proves that
        // nothing was handed over.
        kelm_es_remote_swid_msg *out = sentinel<kelm_es_remote_swid_msg>();
        if (reads_on_without_length(c.result, msg, [&] {
                return ulk_kelm_parse_es_remote_swid_notification(0, &out, msg);
            })) {
            continue;
        }
        EXPECT_EQ(ulk_kelm_parse_es_remote_swid_notification(0, &out, msg), c.result);
        expect_handed_over(out, c.payload, c.block_size);
    }
}

TEST_F(notifications, es_remote_hands_over_nothing_without_memory) {
    // The header takes 4 + 2 + 2 = 8 bytes and the count 0003 announces three entries of 6 bytes,
    // so the block is 8 + 18 = 26 bytes.
    const bytes payload = hex("a1b2c3d4 e5f6 0003 010203040506 0708090a0b0c 0d0e0f101112");
    // The same allocation is refused in two ways, by its size and by its position. Either way the
    // parser returns 1 after a single attempt.
    for (bool by_size : {false, true}) {
        SCOPED_TRACE(by_size ? "by size" : "first call");
        malloc_reset();
        if (by_size) {
            malloc_fail_size(26);
        } else {
            malloc_fail_call(1);
        }
        message msg(payload);
        kelm_es_remote_swid_msg *out = sentinel<kelm_es_remote_swid_msg>();
        EXPECT_EQ(ulk_kelm_parse_es_remote_swid_notification(0, &out, msg), 1);
        EXPECT_EQ(out, sentinel<kelm_es_remote_swid_msg>());
        EXPECT_EQ(malloc_sizes(), std::vector<size_t>{26});
    }
}

// Every prefix of a well-formed message is refused, nothing written or
// allocated; the guarded message faults on any read past its end.
TEST_F(notifications, every_shorter_payload_is_refused) {
    const bytes es = hex("a1b2c3d4 e5f6 0002 010203040506 0708090a0b0c");
    // The whole message is 8 + 2 * 6 = 20 bytes. At length 8 the header is complete but both
    // announced entries are missing; at 14 one of the two is there.
    for (size_t len = 0; len < es.size(); ++len) {
        SCOPED_TRACE(len);
        malloc_reset();
        const bytes cut(es.begin(), es.begin() + static_cast<long>(len));
        message msg(cut);
        kelm_es_remote_swid_msg *out = sentinel<kelm_es_remote_swid_msg>();
        EXPECT_EQ(ulk_kelm_parse_es_remote_swid_notification(0, &out, msg), KELM_ERR_INVALID);
        EXPECT_EQ(out, sentinel<kelm_es_remote_swid_msg>());
        // From 8 bytes on the prefix is long enough for a feature capability, so only shorter ones
        // must be refused by that parser.
        if (len < sizeof(kelm_feature_cap)) {
            kelm_feature_cap cap;
            std::memset(&cap, 0xEE, sizeof cap);
            EXPECT_EQ(ulk_kelm_parse_feature_cap_notification(0, &cap, msg), KELM_ERR_INVALID);
            EXPECT_EQ(to_hex(cap.bytes, sizeof cap.bytes), to_hex(fill(8, 0xEE)));
        }
        EXPECT_EQ(malloc_calls(), 0u);
    }
}

}  // namespace
