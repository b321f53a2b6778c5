// ULK_STUB_CAPTURE names the messaging stand-in's capture: read once, at
// the first message.  The variable is set while the program loads, before
// the stand-in carries anything; each test runs in a process of its own.
#include <stdlib.h>

#include <string>

#include "capture_reader.h"
#include "harness.h"

namespace {

using kelm_test::capture_contents;

const kelm_test::temp_dir &folder() {
    static const kelm_test::temp_dir dir;
    return dir;
}
const std::string named = folder() / "from_environment.pcapng";
const bool variable_set = setenv("ULK_STUB_CAPTURE", named.c_str(), 1) == 0;

TEST(stub_capture_environment, names_the_file_at_the_first_message_and_is_read_once) {
    ASSERT_TRUE(variable_set);
    EXPECT_TRUE(kelm_test::file_bytes(named).empty()) << "nothing before the first message";
    const uint8_t dst[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    const uint8_t payload[2] = {0x12, 0x34};
    ASSERT_EQ(ulk_send(nullptr, dst, 0x501, payload, 2, 0, 0, 0), 0);
    // Changed after the first message: no longer looked at.
    const std::string other = folder() / "later.pcapng";
    ASSERT_EQ(setenv("ULK_STUB_CAPTURE", other.c_str(), 1), 0);
    ASSERT_EQ(ulk_send(nullptr, dst, 0x502, payload, 1, 0, 0, 0), 0);
    ulk_stub_capture_close();
    EXPECT_TRUE(kelm_test::file_bytes(other).empty());
    const capture_contents c = kelm_test::read_capture_file(named);
    EXPECT_EQ(c.error, "");
    ASSERT_EQ(c.packets.size(), 2u);
    EXPECT_EQ(c.packets[0].opcode, 0x501u);
    EXPECT_EQ(kelm_test::to_hex(c.packets[0].payload), "12 34");
    EXPECT_EQ(c.packets[1].opcode, 0x502u);
    EXPECT_EQ(c.packets[1].result, 0);
    EXPECT_EQ(c.packets[1].flags, 1);
}

TEST(stub_capture_environment, a_test_api_capture_replaces_it) {
    ASSERT_TRUE(variable_set);
    const std::string mine = folder() / "mine.pcapng";
    ASSERT_EQ(ulk_stub_capture_open(mine.c_str()), 0);
    const size_t before = kelm_test::read_capture_file(named).packets.size();
    const uint8_t dst[8] = {};
    ASSERT_EQ(ulk_send(nullptr, dst, 0x601, dst, 0, 0, 0, 0), 0);
    ulk_stub_capture_close();
    EXPECT_EQ(kelm_test::read_capture_file(mine).packets.size(), 1u);
    EXPECT_EQ(kelm_test::read_capture_file(named).packets.size(), before)
        << "the environment's capture gets no more messages";
}

}  // namespace
