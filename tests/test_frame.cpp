// The entry points that do no work, and the harness's own guarantees.
#include <csetjmp>
#include <csignal>

#include "harness.h"

using namespace kelm_test;

namespace {

class frame : public stub_test {};

TEST_F(frame, database_update_send_sends_nothing) {
    EXPECT_EQ(ulk_kelm_database_update_send(), 0);
    EXPECT_EQ(ulk_stub_send_count(), 0u);
}

TEST_F(frame, port_bringup_request_sets_exactly_one_byte) {
    for (uint8_t before : {0x00, 0x01, 0x7F, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(before));
        uint8_t bytes3[3] = {0xAA, before, 0xAA};
        EXPECT_EQ(ulk_kelm_port_bringup_request(0xFFFFFFFF, 0, &bytes3[1]), 0);
        EXPECT_EQ(bytes3[0], 0xAA);
        EXPECT_EQ(bytes3[1], 1);
        EXPECT_EQ(bytes3[2], 0xAA);
    }
    EXPECT_EQ(ulk_stub_send_count(), 0u);
}

// The guarded message really faults one byte past its payload, so that the
// parsers' tests catch an over-read even without a sanitizer.
sigjmp_buf g_fault;
void on_fault(int) { siglongjmp(g_fault, 1); }

TEST(harness, guarded_message_faults_past_its_end) {
    message msg(hex("01 02 03"));
    const volatile uint8_t *p = ulk_payload_get(msg);
    ASSERT_EQ(ulk_payload_len_get(msg), 3u);
    EXPECT_EQ(p[2], 3);
    struct sigaction sa {}, old_segv{}, old_bus{};
    sa.sa_handler = on_fault;
    sigaction(SIGSEGV, &sa, &old_segv);
    sigaction(SIGBUS, &sa, &old_bus);
    volatile bool faulted = false;
    if (sigsetjmp(g_fault, 1) == 0) {
        (void)p[3];
    } else {
        faulted = true;
    }
    sigaction(SIGSEGV, &old_segv, nullptr);
    sigaction(SIGBUS, &old_bus, nullptr);
    EXPECT_TRUE(faulted);
}

}  // namespace
