// kelmctl with long lists of entries: requests and messages at the lists'
// limits.
#include "kelmctl_run.h"

namespace kelmctl_test {
namespace {

// n distinct 12-digit entries, each followed by sep.
std::string entry_list(uint32_t n, const char *sep) {
    std::string out;
    char entry[16];
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(entry, sizeof entry, "%04x%08x", static_cast<unsigned>(i % 7), i);
        out += entry;
        out += sep;
    }
    return out;
}

// 65,535 entries are far more than a command line holds (one argument of
// about 850 kB); they come from a file or standard input.
TEST(kelmctl, the_largest_lists_come_from_a_file_or_standard_input) {
    const std::string entries = entry_list(65535, "");
    // (Kept as written: a message's fields are adjacent literals, which
    // clang-format would put on lines of their own.)
    // clang-format off
    const std::string header = "001b54c20102" "00000007" "0000" "0000" "00" "ffff";
    // clang-format on
    const std::string request = header + entries + "000000000000";
    const temp_file one_a_line(entry_list(65535, "\n"));
    const std::string with_commas = entry_list(65535, ",");
    const std::string sid = "system_id=001b.54c2.0102";

    const run_result from_file = kelmctl({"encode", "allocate_swid", sid, "request_id=7",
                                          "entries=@" + one_a_line.path(), "--json"});
    const run_result from_stdin =
        kelmctl({"encode", "allocate_swid", sid, "request_id=7", "entries=-", "--json"},
                with_commas.substr(0, with_commas.size() - 1));
    for (const run_result *r : {&from_file, &from_stdin}) {
        EXPECT_EQ(r->status, 0) << r->err;
        const json j = json_of(*r);
        EXPECT_EQ(j["length"], 23u + 6u * 65535u);
        EXPECT_TRUE(j["payload"] == request) << "the payload differs";
        EXPECT_EQ(j["fields"]["entries"], r == &from_file ? "@" + one_a_line.path() : "-");
    }

    const temp_file reply(header + entries);
    const run_result decoded_file = kelmctl(
        {"decode", "allocate_swid_response", "@" + reply.path(), sid, "request_id=7", "--json"});
    const run_result decoded_stdin =
        kelmctl({"decode", "allocate_swid_response", "-", sid, "request_id=7", "--json"},
                header + "\n" + entries + "\n");
    for (const run_result *r : {&decoded_file, &decoded_stdin}) {
        EXPECT_EQ(r->status, 0) << r->err;
        const json j = json_of(*r);
        EXPECT_EQ(j["num_entries"], 65535);
        EXPECT_EQ(j["block_bytes"], 6u * 65535u);
        ASSERT_EQ(j["entries"].size(), 65535u);
        EXPECT_EQ(j["entries"][0], entries.substr(0, 12));
        EXPECT_EQ(j["entries"][65534], entries.substr(12 * 65534));
    }

    // One more is refused before anything is sent.
    const temp_file too_many(entry_list(65536, "\n"));
    const run_result r =
        kelmctl({"encode", "allocate_swid", "entries=@" + too_many.path(), "--json"});
    EXPECT_EQ(bad_input(r, true), "entries=@" + too_many.path() + ": more than 65535 entries");
}

TEST(kelmctl, a_payload_from_a_file_or_standard_input) {
    const temp_file payload("01020304 05060708\n");
    const run_result r = kelmctl({"encode", "get_swid", "payload=@" + payload.path(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_of(r)["payload"], "0102030405060708");
    const run_result piped =
        kelmctl({"encode", "get_swid", "payload=-", "--json"}, "0a0b0c0d0e0f0102");
    EXPECT_EQ(json_of(piped)["payload"], "0a0b0c0d0e0f0102");
    const temp_file reply("0000 0000 0000 002a\n");
    EXPECT_EQ(
        json_of(kelmctl({"decode", "swid_notification", "@" + reply.path(), "--json"}))["swid"],
        42);
}

}  // namespace
}  // namespace kelmctl_test
