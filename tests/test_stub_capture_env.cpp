// ULK_STUB_CAPTURE names the messaging stand-in's capture: read once, at
// the first message.  The variable is set while the program loads, before
// the stand-in carries anything; each test runs in a process of its own.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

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

// What the stand-in writes on descriptor 2 while f runs.
template <class F>
std::string complaints_of(F f) {
    const std::string to = folder() / "stderr.txt";
    const int file = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = dup(2);
    if (file < 0 || err < 0 || dup2(file, 2) != 2) {
        ADD_FAILURE() << "cannot redirect descriptor 2";
        return {};
    }
    close(file);
    f();
    (void)dup2(err, 2);
    close(err);
    const std::vector<uint8_t> b = kelm_test::file_bytes(to);
    return std::string(b.begin(), b.end());
}

const uint8_t dst[8] = {9, 9, 9, 9, 9, 9, 9, 8};

TEST(stub_capture_environment, a_name_of_one_letter_is_a_name) {
    ASSERT_TRUE(variable_set);
    ASSERT_EQ(setenv("ULK_STUB_CAPTURE", "c", 1), 0);
    const int here = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(here, 0);
    ASSERT_EQ(chdir(folder().path().c_str()), 0);
    const int sent = ulk_send(nullptr, dst, 0x701, dst, 1, 0, 0, 0);
    ulk_stub_capture_close();
    ASSERT_EQ(fchdir(here), 0);
    close(here);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(kelm_test::read_capture_file(folder() / "c").packets.size(), 1u);
}

// The program closed its input: the capture opens above descriptor 2,
// without a complaint, and the program's next opening gets 0 back.
TEST(stub_capture_environment, opens_above_a_closed_descriptor_0_without_complaint) {
    ASSERT_TRUE(variable_set);
    const int input = dup(0);
    ASSERT_GE(input, 0);
    int programs = -1;
    const std::string said = complaints_of([&programs] {
        (void)close(0);
        (void)ulk_send(nullptr, dst, 0x702, dst, 1, 0, 0, 0);
        programs = open("/dev/null", O_RDONLY);
        ulk_stub_capture_close();
    });
    if (programs >= 0) (void)close(programs);
    ASSERT_EQ(dup2(input, 0), 0);
    close(input);
    EXPECT_EQ(said, "");
    EXPECT_EQ(programs, 0) << "the capture took descriptor 0";
    const capture_contents c = kelm_test::read_capture_file(named);
    EXPECT_EQ(c.error, "");
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0].opcode, 0x702u);
}

// A name that cannot be opened is complained about once; the stand-in
// then carries messages uncaptured, and a capture opened later by
// another thread is written.
TEST(stub_capture_environment, a_name_that_cannot_be_opened_is_complained_about) {
    ASSERT_TRUE(variable_set);
    const std::string refused = folder() / "missing/refused.pcapng";
    ASSERT_EQ(setenv("ULK_STUB_CAPTURE", refused.c_str(), 1), 0);
    const std::string said = complaints_of([] {
        EXPECT_EQ(ulk_send(nullptr, dst, 0x703, dst, 1, 0, 0, 0), 0);
        EXPECT_EQ(ulk_send(nullptr, dst, 0x703, dst, 1, 0, 0, 0), 0);
    });
    EXPECT_EQ(said, "ulk_stub: cannot write the capture ULK_STUB_CAPTURE=" + refused + "\n");
    const std::string mine = folder() / "mine.pcapng";
    std::promise<void> finished;
    std::thread other([&] {
        EXPECT_EQ(ulk_stub_capture_open(mine.c_str()), 0);
        (void)ulk_send(nullptr, dst, 0x704, dst, 1, 0, 0, 0);
        ulk_stub_capture_close();
        finished.set_value();
    });
    // A thread that has not finished by then hangs.
    if (finished.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        other.detach();
        FAIL() << "another thread's opening hangs";
    }
    other.join();
    EXPECT_EQ(kelm_test::read_capture_file(mine).packets.size(), 1u);
}

// A closing before the first message closes the environment's capture.
TEST(stub_capture_environment, a_closing_before_the_first_message_closes_it) {
    ASSERT_TRUE(variable_set);
    ulk_stub_capture_close();
    EXPECT_EQ(ulk_send(nullptr, dst, 0x705, dst, 1, 0, 0, 0), 0);
    const capture_contents c = kelm_test::read_capture_file(named);
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.sections.size(), 1u) << "opened, then closed";
    EXPECT_EQ(c.packets.size(), 0u);
}

}  // namespace
