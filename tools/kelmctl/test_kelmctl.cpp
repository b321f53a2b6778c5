// kelmctl, run as a program: what it prints, in text and JSON, and its exit
// status.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

struct run_result {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs kelmctl with args, input on its standard input.
run_result kelmctl(const std::vector<std::string> &args, const std::string &input = "") {
    char dir_template[] = "/tmp/kelmctl-test-XXXXXX";
    const char *dir = mkdtemp(dir_template);
    if (dir == nullptr) return {};
    const std::string in_path = std::string(dir) + "/in", out_path = std::string(dir) + "/out",
                      err_path = std::string(dir) + "/err";
    std::ofstream(in_path, std::ios::binary) << input;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(in_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(KELMCTL_PATH));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(KELMCTL_PATH, argv.data());
        _exit(127);
    }
    run_result r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
    }
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    rmdir(dir);
    return r;
}

json json_of(const run_result &r) {
    json j = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not one JSON object: " << r.out;
    return j;
}

std::string args_text(const std::vector<std::string> &args) {
    std::string s;
    for (const std::string &a : args) s += " " + a;
    return s;
}

// ---- encode -----------------------------------------------------------------

struct encode_case {
    std::vector<std::string> args;
    uint32_t opcode;
    const char *opcode_name;
    uint32_t length;
    const char *payload;
};

TEST(kelmctl, encode_sends_each_request_byte_for_byte) {
    const encode_case cases[] = {
        {{"allocate_ftag", "context=7", "ftag=0"}, 87043, "KELM_OPC_ALLOCATE_FTAG", 11,
         "0000000700000000000000"},
        {{"delete_ftag", "context=1", "ftag=300", "status=2"}, 87044, "KELM_OPC_DELETE_FTAG", 11,
         "000000010000012c000200"},
        {{"allocate_swid", "system_id=001122334455", "request_id=7", "param1=1", "param2=2",
          "entries=AABBCCDDEEFF"},
         87045, "KELM_OPC_ALLOCATE_SWID", 29,
         "001122334455" "00000007" "0001" "0002" "00" "0001" "aabbccddeeff" "000000000000"},
        {{"delete_swid", "system_id=0011.2233.4455", "request_id=7"}, 87046,
         "KELM_OPC_DELETE_SWID", 23, "00112233445500000007" "00000000000000000000000000"},
        {{"delete_swid", "system_id=0011.2233.4455", "request_id=7",
          "entries=000000000001,000000000002"},
         87046, "KELM_OPC_DELETE_SWID", 35,
         "001122334455" "00000007" "0000" "0000" "00" "0002" "000000000001" "000000000002"
         "000000000000"},
        {{"get_my_local_swid_msg", "system_id=001122334455"}, 87047, "KELM_OPC_GET_MY_LOCAL_SWID",
         8, "0011223344550000"},
        {{"isis_get_my_local_swid_msg", "system_id=001122334455"}, 87047,
         "KELM_OPC_GET_MY_LOCAL_SWID", 8, "0011223344550000"},
        {{"get_my_local_swid_only_msg"}, 87050, "KELM_OPC_GET_MY_LOCAL_SWID_ONLY", 8,
         "0000000000000000"},
        {{"get_swid", "payload=0102030405060708"}, 87052, "KELM_OPC_GET_SWID", 8,
         "0102030405060708"},
        {{"get_swid_database"}, 87054, "KELM_OPC_GET_SWID_DATABASE", 4, "00000000"},
        {{"allocate_anycast_swid", "system_id=020000000007", "rank=1", "flags=0x80", "swid=5"},
         87056, "KELM_OPC_ALLOCATE_ANYCAST_SWID", 42,
         "0001" "00000002" "00000000" "020000000007" "00010004" "0001" "0001" "0005" "000000"
         "80" "000000000000000000000000"},
        {{"delete_anycast_swid", "system_id=020000000007", "swid=0xffff"}, 87057,
         "KELM_OPC_DELETE_ANYCAST_SWID", 42,
         "0001" "00000002" "00000001" "020000000007" "0001fffe" "0000" "0000" "ffff" "000000"
         "00" "000000000000000000000000"},
        {{"query_client_remote_peers", "client_type=2", "swid=5", "key=7"}, 87058,
         "KELM_OPC_CLIENT_REMOTE_QUERY", 42,
         "0001" "00000002" "00000003" "000000000000" "00010004" "0000" "0000" "0005" "000000"
         "00" "000000000000000000000000"},
        {{"query_client_remote_peers", "client_type=3", "swid=5", "key=7"}, 87058,
         "KELM_OPC_CLIENT_REMOTE_QUERY", 42,
         "0001" "00000003" "00000003" "000000000000" "00000007" "0000" "0000" "0005" "000000"
         "00" "000000000000000000000000"},
        {{"query_client_remote_nodes", "client_type=9"}, 87058, "KELM_OPC_CLIENT_REMOTE_QUERY",
         42, "0001" "00000009" "00000002"
         "00000000000000000000000000000000" "00000000000000000000000000000000"},
        {{"query_info_for_swid", "swid=0x1234"}, 87058, "KELM_OPC_CLIENT_REMOTE_QUERY", 42,
         "0001" "00000003" "00000005" "0000000000000000000000000000" "1234"
         "00000000000000000000000000000000"},
    };
    for (const encode_case &c : cases) {
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--json");
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const json j = json_of(r);
        EXPECT_EQ(j["request"], c.args.front());
        EXPECT_EQ(j["result"], 0);
        EXPECT_EQ(j["sent"], true);
        EXPECT_EQ(j["destination"], "fe000001000001c0");
        EXPECT_EQ(j["opcode"], c.opcode);
        EXPECT_EQ(j["opcode_name"], c.opcode_name);
        EXPECT_EQ(j["length"], c.length);
        EXPECT_EQ(j["payload"], c.payload);
        EXPECT_EQ(std::string(c.payload).size(), 2u * c.length) << "the case's own payload";
    }
}

TEST(kelmctl, encode_passes_send_opt_and_prints_text) {
    const run_result r = kelmctl({"encode", "allocate_ftag", "context=7", "send_opt=0x1234"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "request      ulk_kelm_allocate_ftag\n"
              "result       0 (success)\n"
              "destination  fe000001000001c0\n"
              "opcode       KELM_OPC_ALLOCATE_FTAG 0x15403 (87043)\n"
              "length       11\n"
              "payload      0000000700000000000000\n"
              "send_opt     4660\n");
}

TEST(kelmctl, encode_shows_a_refused_request_and_exits_1) {
    // The anycast allocation needs bit 0x80 in flags and rank 0 or 1.
    for (const char *bad : {"flags=0x7f", "rank=2"}) {
        const std::vector<std::string> args = {"encode", "allocate_anycast_swid", "swid=5", bad,
                                               "--json"};
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        EXPECT_EQ(r.status, 1);
        const json j = json_of(r);
        EXPECT_EQ(j["result"], 0x41B40008);
        EXPECT_EQ(j["result_name"], "KELM_ERR_INVALID");
        EXPECT_EQ(j["sent"], false);
        EXPECT_TRUE(j["payload"].is_null());
    }
}

TEST(kelmctl, encode_runs_the_entry_points_that_send_nothing) {
    const run_result r = kelmctl({"encode", "port_bringup_request", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json j = json_of(r);
    EXPECT_EQ(j["result"], 0);
    EXPECT_EQ(j["sent"], false);
    EXPECT_EQ(j["done"], 1);
    const run_result text = kelmctl({"encode", "database_update_send"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("sent         nothing\n"), std::string::npos) << text.out;
}

// ---- decode -----------------------------------------------------------------

struct decode_case {
    std::vector<std::string> args;  // MESSAGE HEX [FIELD=VALUE...]
    int status;
    int64_t result;
    const char *fields;  // the decoded fields, as JSON
};

TEST(kelmctl, decode_shows_every_field) {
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
        // Short payloads are refused with nothing decoded.
        {{"allocate_ftag_response", "000000070000"}, 1, 0x41B40008, "{}"},
        {{"get_swid_msg", "001b54c20102" "0002" "0001"}, 1, 0x41B40008, "{}"},
        {{"allocate_swid_response", "", "system_id=001122334455"}, 1, 0x41B40008, "{}"},
    };
    for (const decode_case &c : cases) {
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--json");
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        json j = json_of(r);
        EXPECT_EQ(j["message"], c.args.front());
        EXPECT_EQ(j["result"], c.result);
        // What is left after the report's own keys is what the parser decoded.
        for (const char *key : {"message", "function", "fields", "result", "result_name"}) {
            j.erase(key);
        }
        EXPECT_EQ(j, json::parse(c.fields));
    }
}

TEST(kelmctl, decode_reads_standard_input_and_prints_text) {
    const run_result r = kelmctl({"decode", "get_swid_database_req", "-"},
                                 "00000001\n001b54c20102 002a 00000000 00000001\n"
                                 "0000000000000000\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "message      ulk_kelm_parse_get_swid_database_req\n"
              "result       0 (success)\n"
              "num_swids    1\n"
              "swids[0]     system_id 001b.54c2.0102  swid 42  state 1\n"
              "block        28 bytes\n");
}

TEST(kelmctl, decode_names_a_refusal) {
    const run_result r = kelmctl({"decode", "allocate_swid_response",
                                  "00112233445500000008000000000000", "system_id=001122334455",
                                  "request_id=7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "message      ulk_kelm_parse_allocate_swid_response\n"
              "result       1102315528 (KELM_ERR_INVALID)\n");
}

// ---- bad input --------------------------------------------------------------

struct usage_case {
    std::vector<std::string> args;
    const char *says;  // part of the one line on standard error
};

TEST(kelmctl, bad_input_prints_one_line_and_exits_2) {
    const usage_case cases[] = {
        {{}, "subcommand"},
        {{"encode"}, "REQUEST"},
        {{"frobnicate"}, "frobnicate"},
        {{"encode", "allocate_ftog"}, "unknown request 'allocate_ftog'"},
        {{"encode", "allocate_ftag", "swid=1"}, "allocate_ftag has no field 'swid'"},
        {{"encode", "allocate_ftag", "context"}, "'context' is not FIELD=VALUE"},
        {{"encode", "allocate_ftag", "context=7", "context=8"}, "field 'context' given twice"},
        {{"encode", "allocate_ftag", "context=7x"}, "context=7x: not a decimal number"},
        {{"encode", "allocate_ftag", "context=0x"}, "context=0x: not a decimal number"},
        {{"encode", "allocate_ftag", "context=0xg"}, "context=0xg: not a hex number"},
        {{"encode", "allocate_ftag", "context="}, "context=: not a number"},
        {{"encode", "allocate_ftag", "context=4294967296"}, "out of range 0..4294967295"},
        {{"encode", "delete_ftag", "status=65536"}, "status=65536: out of range 0..65535"},
        {{"encode", "allocate_anycast_swid", "flags=0x100"}, "out of range 0..255"},
        {{"encode", "allocate_swid", "system_id=001b.54c2"}, "not a system ID"},
        {{"encode", "allocate_swid", "system_id=001b.54c2.01zz"}, "not a system ID"},
        {{"encode", "allocate_swid", "entries=001122334455,0011"}, "entry 2 '0011'"},
        {{"encode", "allocate_swid", "entries=001122334455,"}, "entry 2 ''"},
        {{"encode", "get_swid", "payload=0102"}, "not 8 bytes"},
        {{"encode", "allocate_ftag", "--jsn"}, "--jsn"},
        {{"decode", "allocate_ftag_respons", "00"}, "unknown message 'allocate_ftag_respons'"},
        {{"decode", "allocate_ftag_response", "0g"}, "HEX: 'g' at position 2 is not a hex digit"},
        {{"decode", "allocate_ftag_response", "000"}, "odd number of hex digits"},
        {{"decode", "resp_swid_info", "00", "client_type=3"}, "resp_swid_info has no field"},
        {{"decode", "resp_swid_info", "00", "swid=65536"}, "out of range"},
    };
    for (const usage_case &c : cases) {
        SCOPED_TRACE(args_text(c.args));
        const run_result r = kelmctl(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(kelmctl, malformed_standard_input_is_bad_input) {
    const run_result r = kelmctl({"decode", "allocate_ftag_response", "-"}, "00 11 2");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelmctl: standard input: odd number of hex digits (5)\n");
}

// ---- demo -------------------------------------------------------------------

TEST(kelmctl, demo_walks_through_every_family) {
    const run_result r = kelmctl({"demo"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char *line :
         {"$ kelmctl encode allocate_ftag context=7 ftag=0",
          "opcode       KELM_OPC_ALLOCATE_FTAG 0x15403 (87043)",
          "$ kelmctl decode allocate_ftag_response 000000070000002a000000",
          "ftag         42", "$ kelmctl encode allocate_swid", "entries[1]   002c00000000",
          "$ kelmctl encode get_my_local_swid_msg", "swid_flag    1",
          "$ kelmctl encode get_swid_database",
          "swids[1]     system_id 001b.54c2.0103  swid 43  state 1",
          "$ kelmctl encode query_info_for_swid swid=42",
          "system_id 001b.54c2.0102  key 65577  num_peers 0  rank 0  swid 42  flags 0",
          "$ kelmctl decode es_remote_swid_notification", "ftag 1020  status 1",
          "ftag 1019  status 0", "every request sent and every reply decoded"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line;
    }
    EXPECT_EQ(r.out.find("KELM_ERR"), std::string::npos);
    EXPECT_EQ(r.err, "");
    // The answers come from the server's state: tag 42, released, is handed
    // out again after 43.
    const size_t again = r.out.find("== The released tag 42 is the lowest free one again");
    ASSERT_NE(again, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ftag         43"), std::string::npos);
    EXPECT_NE(r.out.find("000000070000002a000000\n", again), std::string::npos) << r.out;
}

TEST(kelmctl, help_and_version) {
    const run_result help = kelmctl({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("encode"), std::string::npos);
    const run_result version = kelmctl({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("1.0.0"), std::string::npos) << version.out;
}

}  // namespace
