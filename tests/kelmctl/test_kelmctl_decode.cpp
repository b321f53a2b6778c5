// kelmctl decode: each message's fields, results and refusals, in text and
// JSON.
#include "kelmctl_run.h"

namespace kelmctl_test {
namespace {

// args follows the word decode. status is the exit status of the program and result the value the
// parser returned. fields is parsed before it is compared, so spacing and key order in it do not
// matter, but a missing or extra key does.
struct decode_case {
    std::vector<std::string> args;  // MESSAGE HEX [FIELD=VALUE...]
    int status;
    int64_t result;
    const char *fields;  // the decoded fields, as JSON
};

// Numbers are read high byte first: in delete_ftag_response the bytes 0001002a give ftag 65578 and
// 0100 gives status 256. That status makes the result -1, while allocate_ftag_response with status
// 5 still succeeds. block_bytes is not measured alike in the messages: two entries of 6 bytes give
// 12 for allocate_swid_response, but get_swid_msg counts its 8 leading bytes as well, 8 + 3 x 2 =
// 14. Without entries it is 0 in the switch-ID list replies and null in the notifications shown.
TEST(kelmctl, decode_shows_every_field) {
    // (Kept as written: a message's fields are adjacent literals, which
    // clang-format would put on lines of their own.)
    // clang-format off
    const decode_case cases[] = {
        {{"allocate_ftag_response", "000000070001002a000500"}, 0, 0,
         R"({"context":7,"ftag":42,"status":5})"},
        {{"delete_ftag_response", "000000070001002a0100"}, 1, -1,
         R"({"context":7,"ftag":65578,"status":256})"},
        {{"allocate_swid_response",
          "001122334455" "00000007" "ffff" "ffff" "ff" "0002" "aabbccddeeff" "010203040506",
          "system_id=0011.2233.4455", "request_id=7"},
         0, 0, R"({"num_entries":2,"entries":["aabbccddeeff","010203040506"],"block_bytes":12})"},
        {{"delete_swid_response", "001122334455" "00000007" "0000" "0000" "00" "0000",
          "system_id=001122334455", "request_id=7"},
         0, 0, R"({"num_entries":0,"entries":[],"block_bytes":0})"},
        {{"get_my_local_swid_msg", "0000000000001234"}, 0, 0, R"({"swid":4660})"},
        {{"get_my_local_swid_only_msg", "0000000000000000"}, 1, -1, R"({"swid":0})"},
        {{"isis_get_my_local_swid_msg", "000000000000123400000001"}, 0, 0,
         R"({"swid":4660,"swid_flag":1,"block":"0800000012340000000000000000"})"},
        {{"swid_notification", "ffffffffffff002a"}, 0, 0, R"({"swid":42})"},
        {{"get_swid_msg", "001b54c20102" "0003" "0001" "1234" "ffff"}, 0, 0,
         R"({"system_id":"001b.54c2.0102","num_swids":3,"swids":[1,4660,65535],"block_bytes":14})"},
        {{"get_swid_database_req",
          "00000002"
          "001b54c20102" "002a" "00000000" "00000001" "0000000000000000"
          "001b54c20103" "ffff" "00000000" "00000002" "0000000000000000"},
         0, 0,
         R"({"num_swids":2,"swids":[)"
         R"({"system_id":"001b.54c2.0102","swid":42,"state":1},)"
         R"({"system_id":"001b.54c2.0103","swid":65535,"state":2}],"block_bytes":52})"},
        {{"swid_system_id_notification", "00000000"}, 0, 0, R"({"block_bytes":null})"},
        {{"resp_swid_info",
          "00000001" "001b54c20102" "002a" "00000000" "00000001" "0000000000000000", "swid=42"},
         0, 0,
         R"({"num_swids":1,"swids":[{"system_id":"001b.54c2.0102","swid":42,"state":1}],)"
         R"("block_bytes":28})"},
        {{"resp_swid_info", "00000000", "swid=42"}, 1, 0x41B40000, "{}"},
        {{"resp_swid_info",
          "00000001" "001b54c20102" "002b" "00000000" "00000002" "0000000000000000", "swid=42"},
         1, 0x41B4000E, "{}"},
        {{"resp_client_remote_info",
          "0001" "00000003" "00000004"
          "001b54c20102" "0001002a" "0001" "0000" "002b" "000000" "80" "000000000000000000000000",
          "client_type=3"},
         0, 0,
         R"({"num_swids":1,"client_type":3,"operation":4,"entries":[)"
         R"({"system_id":"001b.54c2.0102","key":65578,"num_peers":1,"rank":0,"swid":43,)"
         R"("flags":128}],"block_bytes":42})"},
        {{"resp_client_remote_info", "0001" "00000002" "00000000" + std::string(64, '0'),
          "client_type=3"},
         1, 0x41B40008, "{}"},
        {{"client_remote_swid_notification", "0000" "00000002" "00000000"}, 0, 0,
         R"({"block_bytes":null})"},
        {{"feature_cap_notification", "0102030405060708"}, 0, 0,
         R"({"feature_cap":"0102030405060708"})"},
        {{"es_remote_swid_notification", "00000007" "0001" "0001" "001b54c20102"}, 0, 0,
         R"({"value32":7,"value16":1,"num_entries":1,"entries":["001b54c20102"],)"
         R"("block_bytes":14})"},
        // Short payloads are refused with nothing decoded; the forwarding-tag
        // and local switch-ID reply parsers refuse them as failures, with
        // the values they store for one.
        {{"allocate_ftag_response", "000000070000"}, 1, -1,
         R"({"context":0,"ftag":0,"status":65535})"},
        {{"delete_ftag_response", "000000070001002a01"}, 1, -1,
         R"({"context":0,"ftag":0,"status":65535})"},
        {{"get_my_local_swid_msg", "00000000000012"}, 1, -1, R"({"swid":0})"},
        {{"isis_get_my_local_swid_msg", "0000000000001234000000"}, 1, -1,
         R"({"swid":0,"swid_flag":0,"block":"0000000000000000000000000000"})"},
        {{"swid_notification", "00000000000012"}, 1, 0x41B40008, "{}"},
        {{"get_swid_msg", "001b54c20102" "0002" "0001"}, 1, 0x41B40008, "{}"},
        {{"allocate_swid_response", "", "system_id=001122334455", "request_id=0"}, 1, 0x41B40008,
         "{}"},
    };
    // clang-format on
    for (const decode_case &c : cases) {
        // Puts decode in front and --json at the end, so the table holds only what differs.
        const std::vector<std::string> args = json_command("decode", c.args);
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        // Exit status 1 is a message the parser refused, apart from the 2 of bad input. Standard
        // error is shown on a mismatch, as it would say why the run went wrong.
        EXPECT_EQ(r.status, c.status) << r.err;
        // Not const, because keys are taken out of it below.
        json j = json_of(r);
        EXPECT_EQ(j["message"], c.args.front());
        EXPECT_EQ(j["result"], c.result);
        // The two must agree in both directions: a reason beside result 0 fails just as a refusal
        // without one.
        EXPECT_EQ(j.contains("reason"), c.result != 0) << "a refusal and only a refusal says why";
        // What is left after the report's own keys is what the parser decoded.
        for (const char *key :
             {"message", "function", "fields", "result", "result_name", "result_hex", "reason"}) {
            // Erasing a key that is not there does nothing, so reason can stand in the list for
            // successful rows too.
            j.erase(key);
        }
        // A comparison of the whole object. A refusal that decodes nothing must leave exactly {},
        // so a field leaking out of a refused message fails here.
        EXPECT_EQ(j, json::parse(c.fields));
    }
}

// Line breaks and spaces in the hex are skipped. The payload is a count of 1 in 4 bytes and one
// entry of 24, which gives the block of 28 bytes.
TEST(kelmctl, decode_reads_standard_input_and_prints_text) {
    const run_result r = kelmctl({"decode", "get_swid_database_req", "-"},
                                 "00000001\n001b54c20102 002a 00000000 00000001\n"
                                 "0000000000000000\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The text is compared to the last space: labels are padded to 13 columns, the first line has
    // the name of the parser function and not the message word, and list entries are numbered from
    // 0.
    EXPECT_EQ(r.out,
              "message      ulk_kelm_parse_get_swid_database_req\n"
              "result       0x00000000 success (0)\n"
              "num_swids    1\n"
              "swids[0]     system_id 001b.54c2.0102  swid 42  state 1\n"
              "block        28 bytes\n");
}

// The payload is 16 bytes, one short of the 17 before the entries. Its request_id is 8 where 7 is
// expected, but the length is judged first, so only the length is reported.
TEST(kelmctl, decode_names_a_refusal_and_says_why_on_the_next_line) {
    const run_result r =
        kelmctl({"decode", "allocate_swid_response", "00112233445500000008000000000000",
                 "system_id=001122334455", "request_id=7"});
    EXPECT_EQ(r.status, 1);
    // Nothing may follow the reason: the fields of a refused message are not printed.
    EXPECT_EQ(r.out,
              "message      ulk_kelm_parse_allocate_swid_response\n"
              "result       0x41B40008 KELM_ERR_INVALID (1102315528)\n"
              "why          reading system_id to num_entries needs 17 bytes, the payload has 16\n");
}

// There is no exit status in the row, as a refusal ends with 1 throughout this table. reason is
// compared whole, numbers included.
struct refusal_case {
    std::vector<std::string> args;  // MESSAGE HEX [FIELD=VALUE...]
    int64_t result;
    const char *reason;
};

// Why a parser refused, from kelmctl's own account of the layouts: the
// first field or count that needs more bytes than the payload has, else the
// checked field that differs.  The result column shows that the library
// refused each payload itself.
TEST(kelmctl, decode_says_why_it_refused) {
    // The same system ID that list_header carries, so that rows using both get past the check of
    // system_id and reach the fault they are about.
    const std::string sid = "system_id=001b.54c2.0102";
    // clang-format off
    const std::string list_header = "001b54c20102" "00000007" "0000" "0000" "00";
    // One entry of 24 bytes: system ID (6), swid 42 (2), four zero bytes, state 1 (4) and eight
    // zero bytes. Being well formed, it leaves the count or the expected swid as the only thing to
    // refuse.
    const std::string db_entry_42 = "001b54c20102" "002a" "00000000" "00000001" "0000000000000000";
    // One entry of 32 bytes: 20 written out here and 12 zero bytes from the 24 digits added at the
    // end. A payload with it is 10 + 32 = 42 bytes long.
    const std::string cr_entry = "001b54c20102" "0001002a" "0001" "0000" "002b" "000000" "80" +
                                 std::string(24, '0');
    // The needed size is the fixed part plus count times entry size: num_entries 2 needs 17 + 2 x
    // 6 = 29 bytes, and a header with one entry has only 23. A count of zero can be judged before
    // the length: resp_client_remote_info with just 0000 is told that it carries no entry, not
    // that 2 bytes are too few. The two replies differ in the result for that, 0x41B40008 here and
    // 0x41B40000 for resp_swid_info.
    const refusal_case cases[] = {
        // Fixed fields.
        {{"allocate_ftag_response", "000000070000"}, -1,
         "reading context, ftag and status needs 10 bytes, the payload has 6"},
        {{"delete_ftag_response", "000000070000002a00"}, -1,
         "reading context, ftag and status needs 10 bytes, the payload has 9"},
        {{"get_my_local_swid_msg", "00000000000012"}, -1,
         "reading system_id and swid needs 8 bytes, the payload has 7"},
        {{"swid_notification", ""}, 0x41B40008,
         "reading system_id and swid needs 8 bytes, the payload has 0"},
        {{"isis_get_my_local_swid_msg", "0000000000001234000000"}, -1,
         "reading system_id, swid and the byte of swid_flag needs 12 bytes, the payload has 11"},
        {{"feature_cap_notification", "01020304050607"}, 0x41B40008,
         "reading the 8 capability bytes needs 8 bytes, the payload has 7"},
        {{"allocate_swid_response", "001b54c20102", sid, "request_id=7"}, 0x41B40008,
         "reading system_id to num_entries needs 17 bytes, the payload has 6"},
        {{"get_swid_msg", "001b54c20102" "00"}, 0x41B40008,
         "reading system_id and num_swids needs 8 bytes, the payload has 7"},
        {{"swid_system_id_notification", "000000"}, 0x41B40008,
         "reading num_swids needs 4 bytes, the payload has 3"},
        {{"client_remote_swid_notification", "00"}, 0x41B40008,
         "reading num_swids needs 2 bytes, the payload has 1"},
        {{"es_remote_swid_notification", "00000007000100"}, 0x41B40008,
         "reading value32, value16 and num_entries needs 8 bytes, the payload has 7"},
        // Counts.
        {{"delete_swid_response", list_header + "0002" "aabbccddeeff", sid, "request_id=7"},
         0x41B40008, "num_entries 2 needs 17 + 2 x 6 = 29 bytes, the payload has 23"},
        {{"get_swid_msg", "001b54c20102" "0002" "0001"}, 0x41B40008,
         "num_swids 2 needs 8 + 2 x 2 = 12 bytes, the payload has 10"},
        {{"get_swid_database_req", "00000002" + db_entry_42}, 0x41B40008,
         "num_swids 2 needs 4 + 2 x 24 = 52 bytes, the payload has 28"},
        // A count whose size would not fit in 32 bits.
        {{"swid_system_id_notification", "ffffffff" + db_entry_42}, 0x41B40008,
         "num_swids 4294967295 needs 4 + 4294967295 x 24 = 103079215084 bytes, the payload has "
         "28"},
        {{"resp_client_remote_info", "0001" "00000003" "00000004", "client_type=3"}, 0x41B40008,
         "num_swids 1 needs 10 + 1 x 32 = 42 bytes, the payload has 10"},
        {{"client_remote_swid_notification", "0002" "00000003" "00000000" + cr_entry},
         0x41B40008, "num_swids 2 needs 10 + 2 x 32 = 74 bytes, the payload has 42"},
        {{"es_remote_swid_notification", "00000007" "0001" "0002" "001b54c20102"}, 0x41B40008,
         "num_entries 2 needs 8 + 2 x 6 = 20 bytes, the payload has 14"},
        // Checked fields.
        {{"allocate_swid_response", "001122334455" "00000007" "0000" "0000" "00" "0000", sid,
          "request_id=7"},
         0x41B40008, "system_id is 0011.2233.4455, expected 001b.54c2.0102"},
        {{"allocate_swid_response", list_header + "0000", sid, "request_id=8"}, 0x41B40008,
         "request_id is 7, expected 8"},
        {{"resp_swid_info", "00000000", "swid=42"}, 0x41B40000,
         "num_swids is 0: the reply carries no entry"},
        {{"resp_swid_info",
          "00000001" "001b54c20102" "002a" "00000000" "00000002" "0000000000000000", "swid=42"},
         0x41B4000E, "the only entry's state is 2"},
        {{"resp_swid_info", "00000001" + db_entry_42, "swid=43"}, 0x41B40008,
         "entry 0's swid is 42, expected 43"},
        {{"resp_client_remote_info", "0000", "client_type=3"}, 0x41B40008,
         "num_swids is 0: the reply carries no entry"},
        {{"resp_client_remote_info", "0001" "00000002" "00000000" + cr_entry, "client_type=3"},
         0x41B40008, "client_type is 2, expected 3"},
        // Failures reported with the values stored.
        {{"delete_ftag_response", "000000070000002a0100"}, -1, "status is 256, not 0"},
        {{"get_my_local_swid_only_msg", "001b54c201020000"}, -1, "swid is 0: no local switch ID"},
    };
    // clang-format on
    for (const refusal_case &c : cases) {
        const std::vector<std::string> args = json_command("decode", c.args);
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        // A 2 here would mean that kelmctl rejected the arguments and the parser never judged the
        // payload.
        EXPECT_EQ(r.status, 1) << r.err;
        const json j = json_of(r);
        // Checked beside the reason because the two come from different places: the result from
        // the library, the reason from kelmctl. A reason alone could be right while the parser had
        // accepted the message.
        EXPECT_EQ(j["result"], c.result);
        EXPECT_EQ(j["reason"], c.reason);
    }
}

// args holds the command as well, since encode, decode and status are tried together. line is
// compared whole, with its padding.
struct result_case {
    std::vector<std::string> args;
    int status;
    const char *line;  // the result line of the text report
    const char *name;  // result_name in JSON
    const char *hex;   // result_hex in JSON
};

// One 32-bit value is shown three ways. -1 keeps its sign in decimal but is 0xFFFFFFFF in hex, and
// 0x41B40008 is 1102315528. The encode row with flags=0x7f is well-formed input with a failing
// result, so it exits with 1 and not 2.
TEST(kelmctl, results_are_printed_in_hex_by_name_and_in_decimal) {
    // clang-format off
    const result_case cases[] = {
        {{"encode", "allocate_ftag"}, 0, "result       0x00000000 success (0)", "success",
         "0x00000000"},
        {{"encode", "allocate_anycast_swid", "flags=0x7f"}, 1,
         "result       0x41B40008 KELM_ERR_INVALID (1102315528)", "KELM_ERR_INVALID",
         "0x41B40008"},
        {{"decode", "resp_swid_info", "00000000", "swid=1"}, 1,
         "result       0x41B40000 KELM_ERR_NO_ENTRIES (1102315520)", "KELM_ERR_NO_ENTRIES",
         "0x41B40000"},
        {{"decode", "resp_swid_info",
          "00000001" "001b54c20102" "0001" "00000000" "00000002" "0000000000000000", "swid=1"},
         1, "result       0x41B4000E KELM_ERR_ENTRY_STATE (1102315534)", "KELM_ERR_ENTRY_STATE",
         "0x41B4000E"},
        {{"decode", "delete_ftag_response", "00000007000000010001"}, 1,
         "result       0xFFFFFFFF failed (-1)", "failed", "0xFFFFFFFF"},
        {{"status", "role=2"}, 0, "result       0x00000000 success (0)", "success", "0x00000000"},
    };
    // clang-format on
    for (const result_case &c : cases) {
        SCOPED_TRACE(args_text(c.args));
        // The row runs twice, first as text and then with --json, so both reports are held to the
        // same result.
        const run_result text = kelmctl(c.args);
        EXPECT_EQ(text.status, c.status) << text.err;
        const std::vector<std::string> lines = lines_of(text.out);
        // An assertion that ends the test, as the next check reads the second line and would run
        // past the end of a shorter report.
        ASSERT_GE(lines.size(), 2u) << text.out;
        // The result is the second line, after the one that names the message or request.
        EXPECT_EQ(lines[1], c.line);
        // The row is const, so --json goes onto a copy.
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const json j = json_of(kelmctl(args));
        EXPECT_EQ(j["result_name"], c.name);
        EXPECT_EQ(j["result_hex"], c.hex);
    }
}

// err is the whole line as standard error has it, with the program's name in front and the newline
// at the end.
struct missing_case {
    std::vector<std::string> args;  // MESSAGE HEX [FIELD=VALUE...]
    const char *err;
};

// A parser that checks the message against expected values is not run
// without them: with zeros in their place it would accept or refuse the
// wrong messages.  The switch-ID list payloads here name system ID 0 and
// request 0, so a decode with zeros would accept them.
TEST(kelmctl, decode_needs_the_values_the_parser_checks_against) {
    // clang-format off
    const std::string zero_list = "000000000000" "00000000" "0000" "0000" "00" "0000";
    // The first list in a message names the values the parser needs, whether given or not, and
    // only the part after "not given" shrinks: with system_id on the command line just request_id
    // is left there. The payloads are complete for their counts, so their length gives no other
    // ground for a refusal.
    const missing_case cases[] = {
        {{"allocate_swid_response", zero_list},
         "kelmctl: allocate_swid_response needs the values it checks the message against: "
         "system_id=ID request_id=u32; not given: system_id, request_id\n"},
        {{"delete_swid_response", zero_list, "system_id=000000000000"},
         "kelmctl: delete_swid_response needs the values it checks the message against: "
         "system_id=ID request_id=u32; not given: request_id\n"},
        {{"allocate_swid_response", zero_list, "request_id=0"},
         "kelmctl: allocate_swid_response needs the values it checks the message against: "
         "system_id=ID request_id=u32; not given: system_id\n"},
        {{"resp_swid_info", "00000001" "000000000000" "0000" "00000000" "00000001" +
                                std::string(16, '0')},
         "kelmctl: resp_swid_info needs the values it checks the message against: swid=u16; "
         "not given: swid\n"},
        {{"resp_client_remote_info", "0001" "00000000" "00000000" + std::string(64, '0')},
         "kelmctl: resp_client_remote_info needs the values it checks the message against: "
         "client_type=u32; not given: client_type\n"},
    };
    // clang-format on
    for (const missing_case &c : cases) {
        // Both forms are tried, as the message must be the same on either stream.
        for (const bool as_json : {false, true}) {
            std::vector<std::string> args = {"decode"};
            // Built by hand instead of with json_command, which would add --json to the plain run
            // too.
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (as_json) args.push_back("--json");
            SCOPED_TRACE(args_text(args));
            const run_result r = kelmctl(args);
            // bad_input returns the message alone, so the prefix and the newline are put back.
            // That lets one expected text serve for the plain line and for the JSON object.
            EXPECT_EQ("kelmctl: " + bad_input(r, as_json) + "\n", c.err);
        }
    }
    // With the values given, the same payload is accepted.
    const run_result r = kelmctl(
        {"decode", "allocate_swid_response", zero_list, "system_id=000000000000", "request_id=0"});
    // The counterpart to the refusals above: a zero that was given is a value like another, and
    // only a value left out stops the run. It also shows that zero_list itself is well formed, so
    // the refusals came from the missing values.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
}  // namespace kelmctl_test
