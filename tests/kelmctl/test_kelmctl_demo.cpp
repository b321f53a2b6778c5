// kelmctl demo, and what kelmctl's help lists.
#include "kelmctl_run.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace kelmctl_test {
namespace {

// Runs the kelmctl program through kelmctl() and compares its exit status, standard output and
// standard error with expected text. The demo is checked as text and as JSON Lines, and then the
// two forms against each other, so that a change to one of them alone shows up. The help tests cut
// single rows out of a help text with help_fields and compare them with tables of names and
// fields. The tests share no variables, so they can run in any order.
TEST(kelmctl, demo_walks_through_every_family) {
    const run_result r = kelmctl({"demo"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Each fragment is looked up from the start of the output, so the order of the fragments is
    // not checked. The blanks inside a fragment are: labels fill 13 columns, so "ftag" is followed
    // by nine blanks.
    for (const char *line :
         {"$ kelmctl encode allocate_ftag context=7 ftag=0",
          "opcode       KELM_OPC_ALLOCATE_FTAG 0x15403 (87043)",
          "$ kelmctl decode allocate_ftag_response 000000070000002a000000", "ftag         42",
          "$ kelmctl encode allocate_swid", "entries[1]   002c00000000",
          "$ kelmctl encode get_my_local_swid_msg", "swid_flag    1",
          "$ kelmctl encode get_swid_database",
          "swids[1]     system_id 001b.54c2.0103  swid 43  state 1",
          "$ kelmctl encode query_info_for_swid swid=42",
          "system_id 001b.54c2.0102  key 65577  num_peers 0  rank 0  swid 42  flags 0",
          "$ kelmctl decode es_remote_swid_notification", "ftag 1020  status 1",
          "ftag 1019  status 0", "every request sent and every reply decoded"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line;
    }
    // An error name anywhere in the output fails the test, even when the exit status is 0.
    EXPECT_EQ(r.out.find("KELM_ERR"), std::string::npos);
    EXPECT_EQ(r.err, "");
    // The answers come from the server's state: tag 42, released, is handed
    // out again after 43.
    const size_t again = r.out.find("== The released tag 42 is the lowest free one again");
    ASSERT_NE(again, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ftag         43"), std::string::npos);
    // The search starts at the heading because the same payload, 42 being 0000002a, already stands
    // earlier in the demo's decode command. From the start of the output it would match there and
    // prove nothing about the reuse. The line end in the pattern asks for the payload at the end
    // of a line.
    EXPECT_NE(r.out.find("000000070000002a000000\n", again), std::string::npos) << r.out;
}

// --json makes the demo JSON Lines: one object a step, numbered, each with
// its section and its command lines, the same as the text shows, and a
// summary last.
TEST(kelmctl, demo_json_prints_one_object_a_step) {
    const run_result r = kelmctl({"demo", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    // At least one step and the summary. Without this stop, lines.back() below would be undefined
    // on empty output.
    ASSERT_GE(lines.size(), 2u) << r.out;
    std::vector<std::string> commands, sections;
    // The last line is the summary, which has no step number, so the loop stops one short of it.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // The false argument turns exceptions off: a malformed line gives a discarded value, which
        // then fails the is_object check with the line in the trace.
        const json step = json::parse(lines[i], nullptr, false);
        ASSERT_TRUE(step.is_object());
        EXPECT_EQ(step["step"], i + 1);
        ASSERT_TRUE(step["section"].is_string());
        // A section's name is kept once for a run of steps, as the text prints its heading once:
        // steps in sections A, A, B give A, B. A section that came back later would be listed
        // again.
        if (sections.empty() || sections.back() != step["section"]) {
            sections.push_back(step["section"]);
        }
        // A step is exactly one of a request, a notification or a status. A reply is not counted,
        // since it comes along with a request.
        const int kinds = int(step.contains("request")) + int(step.contains("notification")) +
                          int(step.contains("status"));
        EXPECT_EQ(kinds, 1);
        // The keys are visited in the order the text prints them, request before reply, because
        // the collected commands are later compared in order. A status step adds nothing to
        // commands, so that comparison holds only while the text shows no "  $ " line for it.
        for (const char *key : {"request", "reply", "notification"}) {
            if (!step.contains(key)) continue;
            ASSERT_TRUE(step[key].is_object()) << key << " missing";
            commands.push_back(step[key]["command"]);
            EXPECT_EQ(step[key]["report"]["result"], 0) << key;
        }
        if (step.contains("request")) {
            EXPECT_TRUE(step.contains("reply"));
            EXPECT_EQ(step["request"]["report"]["sent"], true);
        }
        if (step.contains("status")) {
            EXPECT_EQ(step["status"]["report"]["num_ftags"], 2);
        }
    }
    // Both sides are parsed, so the spacing of the printed line does not matter, but a further key
    // or another value fails.
    EXPECT_EQ(json::parse(lines.back()),
              json::parse(R"({"summary":"every request sent and every reply decoded","ok":true})"));
    // The text shows the same steps: its "$ " lines are the commands, its
    // "== " lines the sections.
    const run_result text = kelmctl({"demo"});
    std::vector<std::string> text_commands, text_sections;
    for (const std::string &line : lines_of(text.out)) {
        // rfind with position 0 tests for a prefix. The mark "  $ " is four characters and "== "
        // is three, so the substr calls leave just the command or the section's name.
        if (line.rfind("  $ ", 0) == 0) text_commands.push_back(line.substr(4));
        if (line.rfind("== ", 0) == 0) text_sections.push_back(line.substr(3));
    }
    // Equal vectors mean the same commands in the same order and number, so a step missing from
    // one form or shown twice fails here.
    EXPECT_EQ(commands, text_commands);
    EXPECT_EQ(sections, text_sections);
    EXPECT_GE(sections.size(), 6u);
}

// One encode run. The args leave out the word "encode", which the loop puts in front.
struct opcode_case {
    std::vector<std::string> args;
    const char *line;  // the opcode line of the text report
};

// Opcodes in hex as the header writes them: 0x, then upper-case digits.
TEST(kelmctl, opcodes_show_in_hex_as_the_header_writes_them) {
    // The cases with A, C and E as the last digit tell upper-case from lower-case hex, which
    // 0x15403 alone would not. The decimal in brackets is the same number: 0x15403 is 65536 +
    // 20480 + 1024 + 3 = 87043.
    const opcode_case cases[] = {
        {{"allocate_ftag"}, "opcode       KELM_OPC_ALLOCATE_FTAG 0x15403 (87043)"},
        {{"get_my_local_swid_only_msg"},
         "opcode       KELM_OPC_GET_MY_LOCAL_SWID_ONLY 0x1540A (87050)"},
        {{"get_swid"}, "opcode       KELM_OPC_GET_SWID 0x1540C (87052)"},
        {{"get_swid_database"}, "opcode       KELM_OPC_GET_SWID_DATABASE 0x1540E (87054)"},
        {{"query_info_for_swid"}, "opcode       KELM_OPC_CLIENT_REMOTE_QUERY 0x15412 (87058)"},
    };
    for (const opcode_case &c : cases) {
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        // A whole line has to be equal, unlike the fragments of the demo test, so text added after
        // the closing bracket fails too.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << r.out;
    }
}

// The fields in the row of `name` in a help text ("  NAME  FIELDS" and the
// lines they wrap onto), one blank apart; "no row" when there is none.
std::string help_fields(const std::string &help, const std::string &name) {
    const std::vector<std::string> lines = lines_of(help);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The blank after the name keeps a short name from matching a longer one: "get_swid " does
        // not match the row of get_swid_database. The first matching row wins, so callers cut the
        // text down to a section when a name stands in several.
        if (lines[i].rfind("  " + name + " ", 0) != 0) continue;
        std::string row = lines[i].substr(2 + name.size());
        // A row's own line is indented by two blanks and its continuation lines by six or more, so
        // the next row, a heading or an empty line ends the loop.
        for (size_t k = i + 1; k < lines.size() && lines[k].rfind("      ", 0) == 0; ++k) {
            row += " " + lines[k];
        }
        // Reading word by word drops the column padding and the indents of wrapped lines, so the
        // tables in the test need not know where the help wraps.
        std::istringstream words(row);
        std::string word, fields;
        while (words >> word) fields += (fields.empty() ? "" : " ") + word;
        return fields;
    }
    return "no row";
}

// Each name is looked up twice, in the program's help and in the help of its own command, so the
// two texts cannot differ in their fields. For a message the search begins at "Messages":
// get_my_local_swid_msg as a request takes system_id and send_opt, as a message none, and the
// request's row would be found first.
TEST(kelmctl, help_lists_every_request_and_message_with_its_fields_and_the_exit_codes) {
    const run_result help = kelmctl({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    const std::pair<const char *, const char *> requests[] = {
        {"allocate_ftag", "context=u32 ftag=u32 send_opt=u32"},
        {"delete_ftag", "context=u32 ftag=u32 status=u16 send_opt=u32"},
        {"allocate_swid",
         "system_id=ID request_id=u32 param1=u16 param2=u16 entries=LIST send_opt=u32"},
        {"delete_swid", "system_id=ID request_id=u32 entries=LIST send_opt=u32"},
        {"get_my_local_swid_msg", "system_id=ID send_opt=u32"},
        {"isis_get_my_local_swid_msg", "system_id=ID send_opt=u32"},
        {"get_my_local_swid_only_msg", "send_opt=u32"},
        {"get_swid", "payload=HEX8 send_opt=u32"},
        {"get_swid_database", "send_opt=u32"},
        {"query_client_remote_peers", "swid=u16 key=u32 client_type=u32 send_opt=u32"},
        {"query_client_remote_nodes", "client_type=u32 send_opt=u32"},
        {"query_info_for_swid", "swid=u16 send_opt=u32"},
        {"allocate_anycast_swid", "system_id=ID rank=u16 flags=u8 swid=u16 send_opt=u32"},
        {"delete_anycast_swid", "system_id=ID swid=u16 send_opt=u32"},
        {"database_update_send", "none"},
        {"port_bringup_request", "none"},
    };
    const std::pair<const char *, const char *> messages[] = {
        {"allocate_ftag_response", "none"},
        {"delete_ftag_response", "none"},
        {"allocate_swid_response", "system_id=ID request_id=u32"},
        {"delete_swid_response", "system_id=ID request_id=u32"},
        {"get_my_local_swid_msg", "none"},
        {"get_my_local_swid_only_msg", "none"},
        {"isis_get_my_local_swid_msg", "none"},
        {"swid_notification", "none"},
        {"get_swid_msg", "none"},
        {"swid_system_id_notification", "none"},
        {"resp_swid_info", "swid=u16"},
        {"get_swid_database_req", "none"},
        {"resp_client_remote_info", "client_type=u32"},
        {"client_remote_swid_notification", "none"},
        {"feature_cap_notification", "none"},
        {"es_remote_swid_notification", "none"},
    };
    // Each command's help lists its own names; the program's lists all.
    const std::string encode_help = kelmctl({"encode", "--help"}).out,
                      decode_help = kelmctl({"decode", "--help"}).out,
                      status_help = kelmctl({"status", "--help"}).out;
    for (const auto &[name, fields] : requests) {
        SCOPED_TRACE(name);
        for (const std::string *text : {&help.out, &encode_help}) {
            EXPECT_EQ(help_fields(*text, name), fields);
        }
        // A listed name is one encode knows.
        EXPECT_NE(kelmctl({"encode", name}).status, 2);
    }
    for (const auto &[name, fields] : messages) {
        SCOPED_TRACE(name);
        for (const std::string *text : {&help.out, &decode_help}) {
            // Messages come after requests, and two names are both.
            EXPECT_EQ(
                help_fields(text->substr(std::min(text->find("Messages"), text->size())), name),
                fields);
        }
    }
    for (const std::string *text : {&help.out, &status_help}) {
        const std::string section = "Reserved forwarding-tag status, kelmctl status";
        // If the heading is missing, find gives npos, and min turns that into the text's size.
        // substr then returns an empty string instead of throwing, and the comparison fails with
        // "no row".
        EXPECT_EQ(help_fields(text->substr(std::min(text->find(section), text->size())), "status"),
                  "role=s32 role_result=s32");
    }
    for (const std::string *text : {&help.out, &encode_help, &decode_help, &status_help}) {
        EXPECT_NE(text->find("Exit status: 0 done; 1 the library refused"), std::string::npos)
            << *text;
        EXPECT_NE(text->find("2 bad input"), std::string::npos) << *text;
        EXPECT_NE(text->find("@FILE"), std::string::npos) << *text;
    }
}

TEST(kelmctl, version) {
    const run_result version = kelmctl({"--version"});
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, so nothing but this one line may be printed.
    EXPECT_EQ(version.out, std::string("kelmctl ") + KELMCTL_VERSION + "\n");
    // Under --json, before or after it, one JSON object.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--json", "--version"}, {"--version", "--json"}}) {
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The objects are compared as a whole, so a further key fails as well as a wrong value.
        EXPECT_EQ(json_of(r), json({{"program", "kelmctl"}, {"version", KELMCTL_VERSION}}));
    }
}

}  // namespace
}  // namespace kelmctl_test
