// A program that defines libkelm_debug_print itself receives every debug
// line of the library, and only those for which the marker existed: the
// library's callers test the marker, then call the printer by its name.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "debug_sandbox.h"
#include "harness.h"
#include "stub/ovani_stub.h"
#include "stub/stub_api.h"

using namespace kelm_test;

namespace {
std::mutex g_lock;
std::vector<std::string> g_lines;  // each line as this program's printer made it
// A caller's block pointer that the printer looks at with each line, and
// what it held then.
void *const *g_watched = nullptr;
std::vector<void *> g_watched_at_line;
}  // namespace

STUB_API void libkelm_debug_print(const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(g_lock);
    g_lines.emplace_back(text);
    if (g_watched != nullptr) g_watched_at_line.push_back(*g_watched);
}

namespace {

std::vector<std::string> take_lines() {
    std::lock_guard<std::mutex> g(g_lock);
    std::vector<std::string> out;
    out.swap(g_lines);
    return out;
}

class own_printer : public stub_test {};

// Every function of the library that writes debug lines, and its lines.
struct logging_call {
    const char *name;
    bytes payload;
    int32_t (*call)(const kelm_msg *msg);
    std::vector<std::string> lines;
};

TEST_F(own_printer, receives_every_line_of_the_library_while_the_marker_exists) {
    const bytes db_entry = hex("001b54c20102 0001 00000000 00000000 0000000000000000");
    const bytes remote_entry =
        hex("0a0b0c0d0e0f 11223344 0001 0001 0005 c1c2c3 d4 e1e2e3e4e5e6e7e8e9eaebec");
    ovani_stub_set(0, 2, 1);
    const logging_call calls[] = {
        {"switch-ID database",
         hex("00000001") + db_entry,
         [](const kelm_msg *m) {
             kelm_swid_db_msg *out = nullptr;
             const int32_t r = ulk_kelm_parse_get_swid_database_req(0, &out, m);
             std::free(out);
             return r;
         },
         {"Num Switch-ids sent 1\n", "swids[0] swid = 1 system_id = 001b.54c2.0102 \n"}},
        {"switch-ID info",
         hex("00000001") + db_entry,
         [](const kelm_msg *m) {
             kelm_swid_db_msg *out = nullptr;
             const int32_t r = ulk_kelm_parse_resp_swid_info(0, 1, &out, m);
             std::free(out);
             return r;
         },
         {"Num Switch-ids sent 1\n"}},
        {"client-remote reply",
         hex("0001 00000002 00000004") + remote_entry,
         [](const kelm_msg *m) {
             kelm_client_remote_msg *out = nullptr;
             const int32_t r = ulk_kelm_parse_resp_client_remote_info(0, 2, m, &out);
             std::free(out);
             return r;
         },
         {"Received swid 5 num peers1 and rank1 \n",
          "Num Switch-ids sent 1 and status was  Fail\n"}},
        {"reserved-tag status",
         {},
         [](const kelm_msg *) {
             kelm_rsvd_ftag_status *out = nullptr;
             const int32_t r = kelm_query_kesto_rsvd_ftag_status(&out);
             std::free(out);
             return r;
         },
         {"Status of the node is 2, number of ftags being sent is 2 and the ftag status are 1 and 0\n"}},
    };
    for (const bool marker : {true, false}) {
        for (const auto &c : calls) {
            SCOPED_TRACE(std::string(c.name) + (marker ? ", marker present" : ", marker absent"));
            message msg(c.payload);
            take_lines();
            if (marker) {
                debug_capture cap;
                EXPECT_EQ(c.call(msg), 0);
            } else {
                debug_quiet quiet;
                EXPECT_EQ(c.call(msg), 0);
            }
            EXPECT_EQ(take_lines(), marker ? c.lines : std::vector<std::string>{});
        }
    }
    struct stat sb;
    EXPECT_NE(stat(debug_sandbox::log_path().c_str(), &sb), 0)
        << "the library's own printer never ran";
}

// The client-remote reply parser writes its first line, then stores the
// block's address for the caller, then tests the marker for its second
// line: the printer sees the caller's pointer unchanged during the first
// line and set to the block during the second; with the marker gone after
// the first line's test, the one line still sees it unchanged and the block
// is handed over all the same.
TEST_F(own_printer, client_remote_reply_stores_the_block_between_its_two_lines) {
    const bytes payload = hex(
        "0001 00000002 00000000 0a0b0c0d0e0f 11223344 0001 0001 0005 c1c2c3 d4 e1e2e3e4e5e6e7e8e9eaebec");
    void *const unchanged = sentinel_address();
    for (const bool marker_stays : {true, false}) {
        SCOPED_TRACE(marker_stays ? "marker present"
                                  : "marker removed after the first line's test");
        message msg(payload);
        kelm_client_remote_msg *out = sentinel<kelm_client_remote_msg>();
        take_lines();
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_watched = reinterpret_cast<void *const *>(&out);
            g_watched_at_line.clear();
        }
        debug_capture cap;
        if (!marker_stays) debug_sandbox::drop_marker_after_check(1);
        const int32_t r = ulk_kelm_parse_resp_client_remote_info(0, 2, msg, &out);
        debug_sandbox::drop_marker_after_check(0);
        std::vector<void *> seen;
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_watched = nullptr;
            seen.swap(g_watched_at_line);
        }
        EXPECT_EQ(r, 0);
        ASSERT_NE(static_cast<void *>(out), unchanged) << "the block is handed over";
        const std::vector<void *> expected =
            marker_stays ? std::vector<void *>{unchanged, out} : std::vector<void *>{unchanged};
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(take_lines().size(), marker_stays ? 2u : 1u);
        std::free(out);
    }
}

}  // namespace
