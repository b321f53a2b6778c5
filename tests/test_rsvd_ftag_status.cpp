// Status of the reserved forwarding tags 1020 and 1019, from the local role.
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_sandbox.h"
#include "harness.h"
#include "stub/ovani_stub.h"

using namespace kelm_test;

namespace {

class rsvd_ftag_status : public stub_test {
protected:
    void TearDown() override {
        ovani_stub_set(0, 0, 1);
        stub_test::TearDown();
    }
};

std::string status_line(int32_t role, uint32_t s1020, uint32_t s1019) {
    return "Status of the node is " + std::to_string(role) +
           ", number of ftags being sent is 2 and the ftag status are " + std::to_string(s1020) +
           " and " + std::to_string(s1019);
}

struct role_case {
    const char *name;
    int query_result;  // what the multi-chassis manager returns
    int32_t role;      // what it stores
    bool writes_role;
    uint32_t status_1020;
    uint32_t status_1019;
    int32_t printed_role;
};

const role_case roles[] = {
    {"role 0", 0, 0, true, 0, 0, 0},
    {"role 1", 0, 1, true, 0, 1, 1},
    {"role 2", 0, 2, true, 1, 0, 2},
    {"role 3", 0, 3, true, 0, 1, 3},
    {"role 4", 0, 4, true, 1, 1, 4},
    {"role 5", 0, 5, true, 1, 1, 5},
    {"role 12 prints in decimal", 0, 12, true, 1, 1, 12},
    {"role -1", 0, -1, true, 1, 1, -1},
    {"role INT32_MIN", 0, INT32_MIN, true, 1, 1, INT32_MIN},
    {"query fails, role 2 left behind", -1, 2, true, 0, 0, 2},
    {"query fails with 1, role 4 left behind", 1, 4, true, 0, 0, 4},
    {"query fails, nothing written", -3, 9, false, 0, 0, 0},
};

void expect_block(const kelm_rsvd_ftag_status *st, uint32_t s1020, uint32_t s1019) {
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->num_ftags, 2u);
    EXPECT_EQ(st->ftags[0].ftag, 1020u);
    EXPECT_EQ(st->ftags[0].status, s1020);
    EXPECT_EQ(st->ftags[1].ftag, 1019u);
    EXPECT_EQ(st->ftags[1].status, s1019);
}

TEST_F(rsvd_ftag_status, block_and_line_follow_the_role) {
    for (const auto &c : roles) {
        SCOPED_TRACE(c.name);
        ovani_stub_set(c.query_result, c.role, c.writes_role ? 1 : 0);
        malloc_reset();
        const unsigned long asked = ovani_stub_calls();
        kelm_rsvd_ftag_status dummy;
        kelm_rsvd_ftag_status *st = &dummy;
        int32_t r;
        std::string text;
        {
            debug_capture cap;
            r = kelm_query_kesto_rsvd_ftag_status(&st);
            text = cap.text();
        }
        EXPECT_EQ(r, 0);
        EXPECT_NE(st, &dummy);
        expect_block(st, c.status_1020, c.status_1019);
        EXPECT_EQ(ovani_stub_calls(), asked + 1) << "the role is asked once per call";
        EXPECT_EQ(malloc_sizes(), std::vector<size_t>{sizeof(kelm_rsvd_ftag_status)});
        EXPECT_EQ(free_calls(), 0u) << "the block is the caller's";
        EXPECT_EQ(text, status_line(c.printed_role, c.status_1020, c.status_1019) + "\n");
        std::free(st);
    }
    EXPECT_EQ(ulk_stub_send_count(), 0u) << "answered without the server";
}

// The block is cleared before it is filled, so that its padding (bytes
// 10-11 and 18-19) holds 0 and no byte a caller may copy or compare is left
// as malloc gave it.  A block of the same size, filled with FF and freed
// just before, is the one malloc hands out next (glibc's per-thread cache;
// under ASan every new block is filled anyway), so uncleared padding shows.
TEST_F(rsvd_ftag_status, padding_is_zero_whatever_malloc_hands_out) {
    void *used = std::malloc(sizeof(kelm_rsvd_ftag_status));
    ASSERT_NE(used, nullptr);
    std::memset(used, 0xFF, sizeof(kelm_rsvd_ftag_status));
    asm volatile("" : : "r"(used) : "memory");  // the compiler may not drop the fill
    std::free(used);
    kelm_rsvd_ftag_status *st = nullptr;
    ASSERT_EQ(kelm_query_kesto_rsvd_ftag_status(&st), 0);
    ASSERT_NE(st, nullptr);
    ASSERT_EQ(sizeof *st, 20u);
    const auto *image = reinterpret_cast<const uint8_t *>(st);
    EXPECT_EQ(to_hex(image + 10, 2), "00 00");
    EXPECT_EQ(to_hex(image + 18, 2), "00 00");
    std::free(st);
}

TEST_F(rsvd_ftag_status, without_the_marker_the_results_are_the_same_and_nothing_is_written) {
    debug_quiet quiet;
    for (const auto &c : roles) {
        SCOPED_TRACE(c.name);
        ovani_stub_set(c.query_result, c.role, c.writes_role ? 1 : 0);
        const size_t before = debug_sandbox::log_size();
        kelm_rsvd_ftag_status *st = nullptr;
        EXPECT_EQ(kelm_query_kesto_rsvd_ftag_status(&st), 0);
        expect_block(st, c.status_1020, c.status_1019);
        EXPECT_EQ(debug_sandbox::log_size(), before);
        std::free(st);
    }
}

TEST_F(rsvd_ftag_status, failed_allocation_leaves_the_pointer_null_and_writes_one_line) {
    ovani_stub_set(0, 2, 1);
    for (bool marker : {true, false}) {
        SCOPED_TRACE(marker ? "marker present" : "marker absent");
        kelm_rsvd_ftag_status dummy;
        kelm_rsvd_ftag_status *st = &dummy;
        const unsigned long asked = ovani_stub_calls();
        malloc_reset();
        malloc_fail_call(1);
        int32_t r;
        std::string text;
        size_t grew;
        if (marker) {
            debug_capture cap;
            r = kelm_query_kesto_rsvd_ftag_status(&st);
            text = cap.text();
            grew = 1;
        } else {
            debug_quiet quiet;
            const size_t before = debug_sandbox::log_size();
            r = kelm_query_kesto_rsvd_ftag_status(&st);
            grew = debug_sandbox::log_size() - before;
        }
        EXPECT_EQ(r, 1);
        EXPECT_EQ(st, nullptr);
        if (st != &dummy) std::free(st);  // should there be a block after all
        EXPECT_EQ(ovani_stub_calls(), asked + 1) << "the role was asked before the allocation";
        EXPECT_EQ(malloc_calls(), 1u);
        if (marker) {
            // The log's bytes: the text ends in a blank, then the line end.
            EXPECT_EQ(text, "Failed to allocate memory for response \n");
        } else {
            EXPECT_EQ(grew, 0u);
        }
    }
}

// The marker is tested right before each line, and never remembered.
TEST_F(rsvd_ftag_status, the_marker_is_tested_anew_for_every_line) {
    ovani_stub_set(0, 1, 1);
    debug_capture cap;
    const unsigned long checks = debug_sandbox::marker_checks();
    debug_sandbox::drop_marker_after_check(2);  // gone after the second line's test
    kelm_rsvd_ftag_status *st[4] = {};
    for (auto &p : st) EXPECT_EQ(kelm_query_kesto_rsvd_ftag_status(&p), 0);
    EXPECT_EQ(debug_sandbox::marker_checks(), checks + 4) << "one test per line, none remembered";
    EXPECT_EQ(cap.lines(), (std::vector<std::string>{status_line(1, 0, 1), status_line(1, 0, 1)}));

    debug_sandbox::set_marker(true);  // back: the very next line is written
    kelm_rsvd_ftag_status *again = nullptr;
    EXPECT_EQ(kelm_query_kesto_rsvd_ftag_status(&again), 0);
    EXPECT_EQ(cap.lines().size(), 3u);
    for (auto *p : st) std::free(p);
    std::free(again);
}

}  // namespace
