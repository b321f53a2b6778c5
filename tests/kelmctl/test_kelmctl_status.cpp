// kelmctl status: the reserved forwarding-tag query with the chosen role.
#include "kelmctl_run.h"

namespace kelmctl_test {
namespace {

// One row: the role arguments and the status wanted for each tag, in the order the report lists
// the tags, 1020 before 1019.
struct status_case {
    std::vector<std::string> fields;
    uint32_t status_1020, status_1019;
};

// Roles 0 to 3 each give a fixed pair: 2 sets only tag 1020, 1 and 3 only tag 1019, 0 neither. The
// other values tried, negative and very large ones included, set both. A nonzero role_result
// clears both, whether it comes before or after role.
TEST(kelmctl, status_runs_the_reserved_tag_query_with_the_chosen_role) {
    const status_case cases[] = {
        {{}, 0, 0},
        {{"role=0"}, 0, 0},
        {{"role=1"}, 0, 1},
        {{"role=2"}, 1, 0},
        {{"role=3"}, 0, 1},
        {{"role=4"}, 1, 1},
        {{"role=5"}, 1, 1},
        {{"role=-1"}, 1, 1},
        {{"role=0x7fffffff"}, 1, 1},
        // A failed role query: no role known, whatever the role holds.
        {{"role=2", "role_result=1"}, 0, 0},
        {{"role=4", "role_result=-1"}, 0, 0},
        {{"role_result=-1", "role=1"}, 0, 0},
    };
    for (const status_case &c : cases) {
        const std::vector<std::string> args = json_command("status", c.fields);
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const json j = json_of(r);
        EXPECT_EQ(j["function"], "kelm_query_kesto_rsvd_ftag_status");
        EXPECT_EQ(j["result"], 0);
        EXPECT_EQ(j["num_ftags"], 2);
        EXPECT_EQ(
            j["ftags"],
            json::parse("[{\"ftag\":1020,\"status\":" + std::to_string(c.status_1020) +
                        "},{\"ftag\":1019,\"status\":" + std::to_string(c.status_1019) + "}]"));
    }
    // A negative role sets both statuses in the -1 row above; here they are 0 because the role
    // query returns 3, while the tag query itself still reports success.
    const run_result text = kelmctl({"status", "role=-7", "role_result=3"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "query        kelm_query_kesto_rsvd_ftag_status\n"
              "result       0x00000000 success (0)\n"
              "role         -7 (the role query returns 3)\n"
              "num_ftags    2\n"
              "ftags[0]     ftag 1020  status 0\n"
              "ftags[1]     ftag 1019  status 0\n");
}

}  // namespace
}  // namespace kelmctl_test
