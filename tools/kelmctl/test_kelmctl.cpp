// kelmctl, run as a program: what it prints, in text and JSON, and its exit
// status.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "capture_reader.h"

namespace {

using json = nlohmann::json;

// Runs the kelmctl program as a child process and compares its exit status, standard output and
// standard error with expected values. A test builds argument words, often from a table of rows,
// hands them to kelmctl() and gets back a run_result; json_of, bad_input, lines_of or capture_of
// then turn the raw text into something to compare. Input and output pass through files in a
// scratch folder made for each run, so runs share only the file system and what the test process
// passes on, such as its limits. The build has to define KELMCTL_PATH and KELMCTL_VERSION.
struct run_result {
    // Stays -1 when the scratch folder, the fork or the wait failed, or when a signal ended the
    // program, so it equals no exit status that a test expects.
    int status = -1;
    std::string out, err;
    long max_rss_kib = 0;  // the program's peak resident set
    double seconds = 0;    // wall-clock time, for generous bounds only
};

// Reads in binary, so NUL bytes and carriage returns come through unchanged. A file that cannot be
// opened gives an empty string, the same as an empty file; a test that needs to know whether a
// file exists has to ask access() instead.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs kelmctl with args, the file stdin_path on its standard input, or
// else input; its standard output into out, or to stdout_path ("": closed).
run_result kelmctl(const std::vector<std::string> &args, const std::string &input = "",
                   const char *stdin_path = nullptr, const char *stdout_path = nullptr) {
    // mkdtemp writes the final name over the X's, so the template has to be an array that can be
    // changed. Each run gets a folder of its own, and the fixed names out, err and in cannot clash
    // between runs.
    char dir_template[] = "/tmp/kelmctl-test-XXXXXX";
    const char *dir = mkdtemp(dir_template);
    if (dir == nullptr) return {};
    const std::string out_path = std::string(dir) + "/out", err_path = std::string(dir) + "/err";
    const std::string in_path = stdin_path != nullptr ? stdin_path : std::string(dir) + "/in";
    // The stream is a temporary that is closed at the end of this statement, so the whole input is
    // in the file before the fork. With a file in place of a pipe, the parent need not feed
    // megabytes of input while the child is writing its output.
    if (stdin_path == nullptr) std::ofstream(in_path, std::ios::binary) << input;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // From here to execv the code runs in the child. It leaves through _exit, which skips the
        // exit handlers and the stdio buffers copied from the test process; a plain exit could
        // print the parent's pending output a second time.
        const int in = open(in_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (stdout_path != nullptr) {
            // open returns the lowest free descriptor. With 0 in use and 1 just closed that has to
            // be 1, which the comparison confirms. An empty stdout_path opens nothing and leaves
            // descriptor 1 closed for the program; in both cases the out file stays empty, and so
            // does r.out.
            close(1);
            if (*stdout_path != '\0' && open(stdout_path, O_WRONLY) != 1) _exit(127);
        }
        // execv wants pointers to non-const char and a null pointer at the end. The strings belong
        // to args, which outlives the call, so only their addresses are collected here. The first
        // word is the program's own path, as argv[0] is by convention.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(KELMCTL_PATH));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(KELMCTL_PATH, argv.data());
        // Reached only when execv failed. The tests expect 0, 1 or 2 from kelmctl, so 127 shows up
        // as a mismatch and cannot pass for a result of the program.
        _exit(127);
    }
    run_result r;
    int status = 0;
    rusage usage{};
    // wait4 is used because it also fills in the resource usage of this one child, where getrusage
    // would cover all children waited for so far. The test for pid > 0 keeps a failed fork from
    // waiting for some other process, and WIFEXITED leaves the status at -1 after a death by
    // signal.
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux gives ru_maxrss in KiB, the unit of the field. It stays 0 when there was no child to
    // wait for, since usage starts zeroed.
    r.max_rss_kib = usage.ru_maxrss;
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    // The input file is removed only if it was written here; a stdin_path such as /dev/zero
    // belongs to the caller. rmdir takes only an empty folder, so it has to come after all the
    // removals.
    if (stdin_path == nullptr) std::remove(in_path.c_str());
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    rmdir(dir);
    return r;
}

// Parsing runs with exceptions off, so text that is not JSON gives a discarded value and a failed
// expectation that shows the output. Anything but blanks after the first value also makes the
// parse fail, which is how a second object or a stray line is noticed. The expectation is not
// fatal, because the ASSERT macros cannot be used in a function that returns a value.
json json_of(const run_result &r) {
    json j = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not one JSON object: " << r.out;
    return j;
}

// Each word gets a blank before it, so the text starts with one. Anything over 200 bytes is cut
// there and marked with dots, which keeps a trace readable when an argument runs to 100,000 bytes.
std::string args_text(const std::vector<std::string> &args) {
    std::string s;
    for (const std::string &a : args) s += " " + a;
    return s.size() > 200 ? s.substr(0, 200) + "..." : s;
}

// The message of bad input, which exits with 2: "kelmctl: MESSAGE", the one
// line of standard error, or under --json the one JSON object
// {"error": MESSAGE} on standard output; nothing on the other stream.
std::string bad_input(const run_result &r, bool as_json) {
    EXPECT_EQ(r.status, 2);
    const std::string &line = as_json ? r.out : r.err;
    EXPECT_EQ(as_json ? r.err : r.out, "") << "the other stream";
    // This has to be checked apart from the next expectation. For an empty string find gives npos
    // and size() - 1 wraps round to the same value, so the test for a single line end would pass
    // on no output at all.
    EXPECT_FALSE(line.empty());
    // The first line end has to be the last byte, which rules out both a second line and a missing
    // line end.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
    const std::string text = line.empty() ? line : line.substr(0, line.size() - 1);
    if (!as_json) {
        const std::string prefix = "kelmctl: ";
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        // A message without the prefix has already been reported as a failure; it is returned
        // whole so that the caller's own comparison shows what was printed.
        return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
    }
    const json j = json::parse(text, nullptr, false);
    // The order of the tests matters: j is const, and looking up a key that a const object lacks
    // is undefined, so contains comes before the lookup. The size test refuses any key beside
    // error.
    if (!j.is_object() || j.size() != 1 || !j.contains("error") || !j["error"].is_string()) {
        // ADD_FAILURE marks the test as failed and goes on, which lets a function with a return
        // value report a problem and still return something.
        ADD_FAILURE() << "not one object {\"error\": ...}: " << text;
        return text;
    }
    return j["error"].get<std::string>();
}

// kelmctl COMMAND ARGS... --json
std::vector<std::string> json_command(const char *command, const std::vector<std::string> &args) {
    std::vector<std::string> out = {command};
    out.insert(out.end(), args.begin(), args.end());
    out.push_back("--json");
    return out;
}

// A file with the given text, removed again at the end of the test.
class temp_file {
public:
    explicit temp_file(const std::string &text) {
        char name[] = "/tmp/kelmctl-input-XXXXXX";
        // mkstemp creates the file and fills in the name. Only the name is needed afterwards, so
        // the descriptor is closed and the text is written through a stream opened by path. The
        // copy into path_ has to follow this call, since before it the name still ends in X's.
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path_ = name;
        std::ofstream(path_, std::ios::binary) << text;
    }
    // A copy would hold the same path, and the first of the two to be destroyed would remove the
    // file under the other.
    temp_file(const temp_file &) = delete;
    temp_file &operator=(const temp_file &) = delete;
    // Runs also when an ASSERT returns from the test early, since that is an ordinary return from
    // the function.
    ~temp_file() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The lines of text.
std::vector<std::string> lines_of(const std::string &text) {
    // getline drops the line ends, and a line end at the very end of the text adds no empty entry:
    // "a\nb\n" gives two lines, while "a\n\nb" gives three.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// ---- encode -----------------------------------------------------------------

struct encode_case {
    // The request's name followed by its FIELD=VALUE words. The command encode and the option
    // --json are added by json_command, so front() is the name that the report should repeat.
    std::vector<std::string> args;
    uint32_t opcode;
    const char *opcode_name;
    // In bytes, while the payload beside it is written as hex digits, two to a byte.
    uint32_t length;
    const char *payload;
};

// Each row gives a request and the exact bytes it should produce, with the literals split where
// fields end. Switch-ID lists take 23 + 6 x n bytes: 23 without entries, 29 with one, 35 with two
// and 41 with three, and six zero bytes close each of them. In the anycast rows the key is 0x10000
// + swid - 1, so swid=5 gives 00010004 and 0xffff gives 0001fffe. The peer query has that form for
// client_type=2, but sends key=7 as it is for client_type=3.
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
        // Entries may also be separated by blanks and line ends, as in a file.
        {{"delete_swid", "system_id=0011.2233.4455", "request_id=7",
          "entries= 000000000001\n000000000002 ,\t000000000003\n"},
         87046, "KELM_OPC_DELETE_SWID", 41,
         "001122334455" "00000007" "0000" "0000" "00" "0003" "000000000001" "000000000002"
         "000000000003" "000000000000"},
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
        const std::vector<std::string> args = json_command("encode", c.args);
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Status 0 alone would miss a warning printed beside a good report, so standard error has
        // to be empty too.
        EXPECT_EQ(r.err, "");
        const json j = json_of(r);
        EXPECT_EQ(j["request"], c.args.front());
        EXPECT_EQ(j["result"], 0);
        EXPECT_EQ(j["sent"], true);
        EXPECT_EQ(j["sent_by_result"], true) << "the request's rule agrees with the send";
        EXPECT_EQ(j["destination"], "fe000001000001c0");
        EXPECT_EQ(j["opcode"], c.opcode);
        EXPECT_EQ(j["opcode_name"], c.opcode_name);
        EXPECT_EQ(j["length"], c.length);
        EXPECT_EQ(j["payload"], c.payload);
        // Checks the row, not the program: a length of 11 needs 22 digits. A digit dropped while
        // editing the table is then reported as the row's mistake as well as a payload that
        // differs.
        EXPECT_EQ(std::string(c.payload).size(), 2u * c.length) << "the case's own payload";
    }
}

// The whole text is compared, so the order of the lines and the column where values begin are
// fixed along with the values. ftag is left out and appears as zeros in the payload, and the
// option given in hex, 0x1234, comes back in decimal as 4660.
TEST(kelmctl, encode_passes_send_opt_and_prints_text) {
    const run_result r = kelmctl({"encode", "allocate_ftag", "context=7", "send_opt=0x1234"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "request      ulk_kelm_allocate_ftag\n"
              "result       0x00000000 success (0)\n"
              "destination  fe000001000001c0\n"
              "opcode       KELM_OPC_ALLOCATE_FTAG 0x15403 (87043)\n"
              "length       11\n"
              "payload      0000000700000000000000\n"
              "send_opt     4660\n");
}

// A request that the library refuses still yields a full report, with exit status 1; status 2 is
// kept for input that kelmctl itself rejects. 0x7f sets the seven bits below 0x80 and leaves out
// the one that is needed, and 2 is the first rank past the allowed range.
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
        EXPECT_EQ(j["result_hex"], "0x41B40008");
        EXPECT_EQ(j["sent"], false);
        EXPECT_EQ(j["sent_by_result"], false) << "KELM_ERR_INVALID reads not sent";
        // Nothing went out, so there are no bytes to show; null keeps that apart from a payload
        // that was sent empty, which would be a string.
        EXPECT_TRUE(j["payload"].is_null());
    }
}

// Some entry points report success without sending anything, so sent is false although the result
// is 0. sent_by_result is null because the rule that derives sending from the result covers
// requests only. The text form is checked through the second entry point of this kind.
TEST(kelmctl, encode_runs_the_entry_points_that_send_nothing) {
    const run_result r = kelmctl({"encode", "port_bringup_request", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json j = json_of(r);
    EXPECT_EQ(j["result"], 0);
    EXPECT_EQ(j["sent"], false);
    EXPECT_TRUE(j["sent_by_result"].is_null()) << "not a request";
    EXPECT_EQ(j["done"], 1);
    const run_result text = kelmctl({"encode", "database_update_send"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("sent         nothing\n"), std::string::npos) << text.out;
}

// ---- decode -----------------------------------------------------------------

struct decode_case {
    std::vector<std::string> args;  // MESSAGE HEX [FIELD=VALUE...]
    // The exit status of the program: 0 in the rows whose result is 0 and 1 in the rows where the
    // parser refused, whatever code it gave.
    int status;
    int64_t result;
    const char *fields;  // the decoded fields, as JSON
};

// The same four bytes 0001002a read as ftag 42 in the allocation reply, which keeps the low 16
// bits, and as 65578 in the deletion reply, which keeps all 32. A resp_swid_info row asks for
// switch ID 42 and gets an entry with ID 43 and state 2; its result is 0x41B4000E, so the state is
// judged before the ID. An empty object means that the report holds no decoded field at all.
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
    for (const decode_case &c : cases) {
        const std::vector<std::string> args = json_command("decode", c.args);
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // A copy that can be changed, because the keys are taken out of it below.
        json j = json_of(r);
        EXPECT_EQ(j["message"], c.args.front());
        EXPECT_EQ(j["result"], c.result);
        EXPECT_EQ(j.contains("reason"), c.result != 0) << "a refusal and only a refusal says why";
        // What is left after the report's own keys is what the parser decoded.
        for (const char *key :
             {"message", "function", "fields", "result", "result_name", "result_hex", "reason"}) {
            // Erasing a key that is not there does nothing, so reason can stand in the list
            // although a successful decode has none.
            j.erase(key);
        }
        // The objects are compared whole: a field the parser should not have reported fails the
        // row just as a missing one does. The order of the keys plays no part.
        EXPECT_EQ(j, json::parse(c.fields));
    }
}

// Blanks and line ends between the digits are skipped, so a dump can be piped in as it was copied.
// The 28 bytes in the last line are the 4 of the count and one entry of 24.
TEST(kelmctl, decode_reads_standard_input_and_prints_text) {
    const run_result r = kelmctl({"decode", "get_swid_database_req", "-"},
                                 "00000001\n001b54c20102 002a 00000000 00000001\n"
                                 "0000000000000000\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "message      ulk_kelm_parse_get_swid_database_req\n"
              "result       0x00000000 success (0)\n"
              "num_swids    1\n"
              "swids[0]     system_id 001b.54c2.0102  swid 42  state 1\n"
              "block        28 bytes\n");
}

// The payload is wrong in two ways: it has 16 bytes where 17 are needed, and it names request 8
// where 7 is expected. The reason given is the length, because a field is compared only once the
// payload is long enough to hold the fields being read.
TEST(kelmctl, decode_names_a_refusal_and_says_why_on_the_next_line) {
    const run_result r = kelmctl({"decode", "allocate_swid_response",
                                  "00112233445500000008000000000000", "system_id=001122334455",
                                  "request_id=7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "message      ulk_kelm_parse_allocate_swid_response\n"
              "result       0x41B40008 KELM_ERR_INVALID (1102315528)\n"
              "why          reading system_id to num_entries needs 17 bytes, the payload has 16\n");
}

struct refusal_case {
    std::vector<std::string> args;  // MESSAGE HEX [FIELD=VALUE...]
    int64_t result;
    // Compared as a whole string, so a row fixes the wording as well as the numbers in it.
    const char *reason;
};

// Why a parser refused, from kelmctl's own account of the layouts: the
// first field or count that needs more bytes than the payload has, else the
// checked field that differs.  The result column shows that the library
// refused each payload itself.
TEST(kelmctl, decode_says_why_it_refused) {
    // The address used in the payload pieces below, in the dotted form that the command line
    // takes. Rows that are meant to fail on something else pass it, so that the comparison of
    // system_id succeeds first.
    const std::string sid = "system_id=001b.54c2.0102";
    // 15 bytes: 6 + 4 + 2 + 2 + 1. A row adds the two bytes of num_entries itself, which makes the
    // 17 that the reasons speak of.
    const std::string list_header = "001b54c20102" "00000007" "0000" "0000" "00";
    // One database entry of 24 bytes, 6 + 2 + 4 + 4 + 8, with switch ID 0x002a, which is 42, and
    // state 1. Put after a count of 2 it leaves the payload at 28 bytes where 52 are needed.
    const std::string db_entry_42 = "001b54c20102" "002a" "00000000" "00000001" "0000000000000000";
    // One entry of a client reply, 32 bytes long. After a header of 10 bytes it fills a payload of
    // 42, enough for a count of 1 and short of the 74 that a count of 2 needs.
    const std::string cr_entry = "001b54c20102" "0001002a" "0001" "0000" "002b" "000000" "80" +
                                 std::string(24, '0');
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
    for (const refusal_case &c : cases) {
        const std::vector<std::string> args = json_command("decode", c.args);
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        // Every row here is a refusal, so the exit status is fixed and has no column in the table.
        EXPECT_EQ(r.status, 1) << r.err;
        const json j = json_of(r);
        EXPECT_EQ(j["result"], c.result);
        EXPECT_EQ(j["reason"], c.reason);
    }
}

struct result_case {
    // The complete command line, with the subcommand in it, unlike the rows of the encode and
    // decode tables; the rows here mix three commands.
    std::vector<std::string> args;
    int status;
    const char *line;  // the result line of the text report
    const char *name;  // result_name in JSON
    const char *hex;   // result_hex in JSON
};

// Each row runs twice, once as text and once with --json, so the two forms cannot drift apart in
// how they name a result. Failures of -1 appear in hex as 0xFFFFFFFF, the same 32 bits read
// without a sign, and in decimal as -1.
TEST(kelmctl, results_are_printed_in_hex_by_name_and_in_decimal) {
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
    for (const result_case &c : cases) {
        SCOPED_TRACE(args_text(c.args));
        const run_result text = kelmctl(c.args);
        EXPECT_EQ(text.status, c.status) << text.err;
        const std::vector<std::string> lines = lines_of(text.out);
        // Fatal, because the next line reads the second element. The result is on the second line
        // in the reports of encode, decode and status alike, after the line that names what was
        // run.
        ASSERT_GE(lines.size(), 2u) << text.out;
        EXPECT_EQ(lines[1], c.line);
        // The row is const, so the option goes onto a copy of its words.
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const json j = json_of(kelmctl(args));
        EXPECT_EQ(j["result_name"], c.name);
        EXPECT_EQ(j["result_hex"], c.hex);
    }
}

struct missing_case {
    std::vector<std::string> args;  // MESSAGE HEX [FIELD=VALUE...]
    // The whole line as it stands on standard error, with the program's name and the line end.
    const char *err;
};

// A parser that checks the message against expected values is not run
// without them: with zeros in their place it would accept or refuse the
// wrong messages.  The switch-ID list payloads here name system ID 0 and
// request 0, so a decode with zeros would accept them.
TEST(kelmctl, decode_needs_the_values_the_parser_checks_against) {
    // 17 zero bytes, the shortest complete switch-ID list: both IDs and the count are 0.
    const std::string zero_list = "000000000000" "00000000" "0000" "0000" "00" "0000";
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
    for (const missing_case &c : cases) {
        // The message has to be the same in both forms; only the stream and the wrapping differ,
        // and bad_input takes care of those.
        for (const bool as_json : {false, true}) {
            std::vector<std::string> args = {"decode"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (as_json) args.push_back("--json");
            SCOPED_TRACE(args_text(args));
            const run_result r = kelmctl(args);
            // bad_input strips the prefix and the line end in text form, and JSON has neither, so
            // both are put back here before the comparison with the row's full line.
            EXPECT_EQ("kelmctl: " + bad_input(r, as_json) + "\n", c.err);
        }
    }
    // With the values given, the same payload is accepted.
    const run_result r = kelmctl({"decode", "allocate_swid_response", zero_list,
                                  "system_id=000000000000", "request_id=0"});
    // The counterpart to the refusals: what was missing above was the expected values, not
    // anything in the payload. Zeros are accepted once they are given on the command line.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// ---- long lists -------------------------------------------------------------

// n distinct 12-digit entries, each followed by sep.
std::string entry_list(uint32_t n, const char *sep) {
    std::string out;
    // Twelve digits and the closing NUL need 13 bytes.
    char entry[16];
    for (uint32_t i = 0; i < n; ++i) {
        // The last eight digits are i itself, which makes the entries distinct; the first four are
        // i modulo 7, so that the upper bytes change as well. For i = 8 the entry is 000100000008.
        // The separator follows the last entry too.
        std::snprintf(entry, sizeof entry, "%04x%08x", static_cast<unsigned>(i % 7), i);
        out += entry;
        out += sep;
    }
    return out;
}

// 65,535 entries are far more than a command line holds (one argument of
// about 850 kB); they come from a file or standard input.
TEST(kelmctl, the_largest_lists_come_from_a_file_or_standard_input) {
    // Without separators the list is already the hex that a payload should contain, so it serves
    // as the expected value as well as the body of the reply further down.
    const std::string entries = entry_list(65535, "");
    // The count ffff is 65535, the largest that its two bytes can hold, which is why one entry
    // more has to be refused.
    const std::string header = "001b54c20102" "00000007" "0000" "0000" "00" "ffff";
    // A request closes with six zero bytes after its entries. The reply below is built from the
    // header and the entries only.
    const std::string request = header + entries + "000000000000";
    const temp_file one_a_line(entry_list(65535, "\n"));
    // entry_list also puts a comma after the last entry. It is cut off before the run, because a
    // comma at the end would count as an empty entry and be refused.
    const std::string with_commas = entry_list(65535, ",");
    const std::string sid = "system_id=001b.54c2.0102";

    const run_result from_file = kelmctl(
        {"encode", "allocate_swid", sid, "request_id=7", "entries=@" + one_a_line.path(), "--json"});
    const run_result from_stdin = kelmctl(
        {"encode", "allocate_swid", sid, "request_id=7", "entries=-", "--json"},
        with_commas.substr(0, with_commas.size() - 1));
    // Both ways of reading have to lead to the same payload, so one set of checks serves both
    // runs; the pointers spare a copy of results that are hundreds of kilobytes long.
    for (const run_result *r : {&from_file, &from_stdin}) {
        EXPECT_EQ(r->status, 0) << r->err;
        const json j = json_of(*r);
        EXPECT_EQ(j["length"], 23u + 6u * 65535u);
        // Compared inside EXPECT_TRUE so that a mismatch prints a short note. EXPECT_EQ would
        // print both strings, 2 x 393233 = 786466 digits each.
        EXPECT_TRUE(j["payload"] == request) << "the payload differs";
        // The report repeats the field as it was given, the @ path or the dash, and not the 65,535
        // entries that were read through it.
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
        // Fatal, since the checks below index the array by position and reading past its end is
        // undefined.
        ASSERT_EQ(j["entries"].size(), 65535u);
        EXPECT_EQ(j["entries"][0], entries.substr(0, 12));
        // Entry 65534 is the last one, so the rest of the string from its start is exactly its 12
        // digits.
        EXPECT_EQ(j["entries"][65534], entries.substr(12 * 65534));
    }

    // One more is refused before anything is sent.
    const temp_file too_many(entry_list(65536, "\n"));
    const run_result r =
        kelmctl({"encode", "allocate_swid", "entries=@" + too_many.path(), "--json"});
    // The message names the field and the file that the list came from, so the source is clear
    // although the entries were not on the command line.
    EXPECT_EQ(bad_input(r, true), "entries=@" + too_many.path() + ": more than 65535 entries");
}

// A payload of fixed size goes through the same readers as the lists. The blanks and the line end
// in the files do not count as digits: 0000 0000 0000 002a is eight bytes, of which the last two
// give switch ID 42.
TEST(kelmctl, a_payload_from_a_file_or_standard_input) {
    const temp_file payload("01020304 05060708\n");
    const run_result r = kelmctl({"encode", "get_swid", "payload=@" + payload.path(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_of(r)["payload"], "0102030405060708");
    const run_result piped = kelmctl({"encode", "get_swid", "payload=-", "--json"}, "0a0b0c0d0e0f0102");
    EXPECT_EQ(json_of(piped)["payload"], "0a0b0c0d0e0f0102");
    const temp_file reply("0000 0000 0000 002a\n");
    EXPECT_EQ(json_of(kelmctl({"decode", "swid_notification", "@" + reply.path(), "--json"}))["swid"],
              42);
}

// ---- status -----------------------------------------------------------------

struct status_case {
    std::vector<std::string> fields;
    // In the order in which the report lists the tags: 1020 first, then 1019.
    uint32_t status_1020, status_1019;
};

// Roles 1 and 3 set the status of tag 1019 only, role 2 that of tag 1020 only, role 0 neither, and
// the other values tried, negative ones included, set both. When the role query itself fails, both
// stay 0 even for role=4, which sets both when the query succeeds. The last row gives role_result
// before role to show that the order of the words does not matter.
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
        // The exit status follows the reserved-tag query, which returns 0 in every row, and not
        // role_result, which may be 1 or -1.
        EXPECT_EQ(r.status, 0) << r.err;
        const json j = json_of(r);
        EXPECT_EQ(j["function"], "kelm_query_kesto_rsvd_ftag_status");
        EXPECT_EQ(j["result"], 0);
        EXPECT_EQ(j["num_ftags"], 2);
        // Comparing the whole array fixes the number of entries, their order and their keys at
        // once.
        EXPECT_EQ(j["ftags"], json::parse("[{\"ftag\":1020,\"status\":" +
                                          std::to_string(c.status_1020) +
                                          "},{\"ftag\":1019,\"status\":" +
                                          std::to_string(c.status_1019) + "}]"));
    }
    // A role of -1 gives status 1 for both tags in the table above. Here the role is negative too,
    // and the zeros come from the role query returning 3. The text shows both numbers so that a
    // reader can tell the two cases apart.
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

// ---- bad input --------------------------------------------------------------

struct usage_case {
    std::vector<std::string> args;
    // Looked for anywhere in the message, so a row can name just the telling part and leave out,
    // for example, the list of known names.
    const char *says;  // part of the message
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
        {{"encode", "allocate_swid", "system_id=001b.54c2"}, "not a system ID"},
        {{"encode", "allocate_swid", "system_id=001b.54c2.01zz"}, "not a system ID"},
        {{"encode", "allocate_swid", "entries=001122334455,0011"}, "entry 2 '0011'"},
        {{"encode", "allocate_swid", "entries=001122334455,"}, "entry 2 ''"},
        {{"encode", "get_swid", "payload=0102"}, "not 8 bytes"},
        {{"encode", "allocate_swid", "entries=@/nonexistent/entries"},
         "entries=@/nonexistent/entries: cannot read /nonexistent/entries"},
        {{"encode", "get_swid", "payload=@/nonexistent/payload"}, "cannot read"},
        // A directory opens but does not read; it is not an empty list.
        {{"encode", "allocate_swid", "entries=@/"}, "entries=@/: cannot read /"},
        {{"decode", "allocate_ftag_response", "@/nonexistent/hex"},
         "HEX: cannot read /nonexistent/hex"},
        {{"status", "swid=1"}, "status has no field 'swid' (fields: role, role_result)"},
        {{"demo", "now"}, "unexpected argument 'now'"},
        {{"decode", "allocate_ftag_response"}, "HEX is required"},
        {{"decode", "allocate_ftag_respons", "00"}, "unknown message 'allocate_ftag_respons'"},
        {{"decode", "allocate_ftag_response", "0g"}, "HEX: 'g' at position 2 is not a hex digit"},
        {{"decode", "allocate_ftag_response", "000"}, "odd number of hex digits"},
        {{"decode", "resp_swid_info", "00", "client_type=3"}, "resp_swid_info has no field"},
    };
    // The same under --json: one JSON object {"error": ...} on standard
    // output, before the command or after it, where a script reads.
    for (const usage_case &c : cases) {
        // -1 runs the row without --json, 0 puts the option before all other words and 1 puts it
        // after them. The first row has no words, so for it 0 and 1 come to the same command line.
        for (const int json_at : {-1, 0, 1}) {
            std::vector<std::string> args = c.args;
            if (json_at == 0) args.insert(args.begin(), "--json");
            if (json_at == 1) args.push_back("--json");
            SCOPED_TRACE(args_text(args));
            // bad_input also checks the exit status, the single line and the silence of the other
            // stream; only the wording is left to compare here.
            const std::string message = bad_input(kelmctl(args), json_at >= 0);
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
    // Refused by the command-line parser itself, before it has read --json.
    EXPECT_EQ(bad_input(kelmctl({"pcap", "-o"}), false), "--output: 1 required TEXT missing");
    // Here --json stands before the option that fails, so the parser has read it and the error
    // takes the JSON form, unlike the run above without it.
    EXPECT_EQ(bad_input(kelmctl({"--json", "pcap", "-o"}), true), "--output: 1 required TEXT missing");
    // A JSON error that cannot be written is said on standard error, and
    // the run stays bad input.
    const run_result full = kelmctl({"--json", "encode", "allocate_ftog"}, "", nullptr, "/dev/full");
    // An error on a full device stays 2, the status of bad input. A good report that cannot be
    // written gives 1 instead, as a test near the end of the file checks.
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err.rfind("kelmctl: cannot write standard output", 0), 0u) << full.err;
    EXPECT_EQ(full.err.find('\n'), full.err.size() - 1) << "one line: " << full.err;
}

struct number_case {
    const char *word;  // FIELD=VALUE
    // The full line after the program's name. An empty string is used for the rows that must
    // succeed, since a refusal has some text.
    const char *err;   // "" when accepted
};

// A number that is refused says what is wrong with it, and a field's range
// is its own: unsigned fields from 0, signed ones from -2147483648.
TEST(kelmctl, a_refused_number_says_what_is_wrong) {
    // The rows stand on both sides of each limit: 4294967295 is accepted and 4294967296 is not,
    // -0x80000000 is accepted and -0x80000001 is not. Hex is judged by value and not as a bit
    // pattern, so role=0x80000000 is out of range for a signed field. Positions count from 1 in
    // the value, after the equals sign, with a sign and 0x included: in 0xg the g is at 3.
    const number_case cases[] = {
        // allocate_ftag's context and ftag are u32, delete_ftag's status u16.
        {"context=", "context=: no value"},
        {"context=-1", "context=-1: a negative value where the field is unsigned (0..4294967295)"},
        {"context=-0", "context=-0: a negative value where the field is unsigned (0..4294967295)"},
        {"status=-1", "status=-1: a negative value where the field is unsigned (0..65535)"},
        {"context=+7", "context=+7: a sign where none is allowed: '+' at position 1"},
        {"context=0x", "context=0x: hex without digits after 0x"},
        {"context=0X", "context=0X: hex without digits after 0X"},
        {"context=0x+1", "context=0x+1: not a hex number: '+' at position 3 is not a hex digit"},
        {"context=0xg", "context=0xg: not a hex number: 'g' at position 3 is not a hex digit"},
        {"context=7x", "context=7x: not a decimal number: 'x' at position 2 is not a decimal digit"},
        {"context=1a", "context=1a: not a decimal number: 'a' at position 2 is not a decimal digit"},
        {"context= 7", "context= 7: not a decimal number: ' ' at position 1 is not a decimal digit"},
        {"context=7\u00e9", "context=7\u00e9: not a decimal number: '\u00e9' at position 2 is not a "
                           "decimal digit"},
        {"context=4294967296", "context=4294967296: out of range 0..4294967295"},
        {"context=0x100000000", "context=0x100000000: out of range 0..4294967295"},
        {"context=99999999999999999999999", "context=99999999999999999999999: out of range "
                                            "0..4294967295"},
        {"status=65536", "status=65536: out of range 0..65535"},
        {"context=4294967295", ""},
        {"context=0xFFFFFFFF", ""},
        {"context=0xffffffff", ""},
        {"context=007", ""},
        // status's role and role_result are s32.
        {"role=2147483648", "role=2147483648: out of range -2147483648..2147483647"},
        {"role=-2147483649", "role=-2147483649: out of range -2147483648..2147483647"},
        {"role=0x80000000", "role=0x80000000: out of range -2147483648..2147483647"},
        {"role=-0x80000001", "role=-0x80000001: out of range -2147483648..2147483647"},
        {"role=-", "role=-: a sign without digits"},
        {"role=--5", "role=--5: a sign where none is allowed: '-' at position 2"},
        {"role=-+5", "role=-+5: a sign where none is allowed: '+' at position 2"},
        {"role=+5", "role=+5: a sign where none is allowed: '+' at position 1"},
        {"role=-0x", "role=-0x: hex without digits after 0x"},
        {"role_result=x", "role_result=x: not a decimal number: 'x' at position 1 is not a "
                          "decimal digit"},
        {"role=-2147483648", ""},
        {"role=-0x80000000", ""},
        {"role=2147483647", ""},
    };
    for (const number_case &c : cases) {
        const std::string word = c.word;
        // role and role_result both start with role and belong to the status command, the only one
        // here with signed fields. Any other word goes to delete_ftag, which has the 32-bit
        // context and the 16-bit status; the field named status is therefore not one of the status
        // command.
        const bool status_field = word.rfind("role", 0) == 0;
        const std::vector<std::string> args =
            status_field ? std::vector<std::string>{"status", word}
                         : std::vector<std::string>{"encode", "delete_ftag", word};
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        if (*c.err == '\0') {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            // An accepted number has no message to compare, so the refusal checks below are left
            // out for it.
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("kelmctl: ") + c.err + "\n");
    }
    // The values accepted at the ends of the ranges are the ones sent.
    const json low = json_of(kelmctl({"status", "role=-2147483648", "--json"}));
    // Acceptance alone would not show that the value survived; the lowest signed number has to
    // come back with its sign, and the highest unsigned one has to fill its four payload bytes
    // with ff.
    EXPECT_EQ(low["role"], INT32_MIN);
    const json high = json_of(kelmctl({"encode", "allocate_ftag", "context=0xFFFFFFFF", "--json"}));
    EXPECT_EQ(high["payload"], "ffffffff00000000000000");
}

// An unknown option is named wherever it stands, before anything else is
// judged (a missing REQUEST, an unknown command).
TEST(kelmctl, an_unknown_option_is_named_wherever_it_stands) {
    // Apart from the option, some of these lines are complete and valid, some lack a word and one
    // names a command that does not exist. All have to give the same message, which shows that the
    // option is judged before the rest.
    const std::vector<std::string> cases[] = {
        {"--x"},
        {"--x", "encode", "allocate_ftag"},
        {"encode", "--x"},
        {"encode", "--x", "allocate_ftag"},
        {"encode", "allocate_ftag", "context=7", "--x"},
        {"encode", "allocate_ftag", "--x=7"},
        {"decode", "--x"},
        {"decode", "allocate_ftag_response", "--x", "000000070000002a0000"},
        {"--json", "decode", "allocate_ftag_response", "000000070000002a0000", "--x"},
        {"status", "--x", "role=2"},
        {"demo", "--x"},
        {"frobnicate", "--x"},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        // The form of the expected error is read from the row itself, so a row with --json in it
        // needs no extra column.
        const bool as_json = std::find(args.begin(), args.end(), "--json") != args.end();
        EXPECT_EQ(bad_input(r, as_json), "unknown option --x");
    }
    // A short option is treated the same way and is shown with its single dash.
    const run_result short_option = kelmctl({"encode", "allocate_ftag", "-j"});
    EXPECT_EQ(short_option.err, "kelmctl: unknown option -j\n");
}

TEST(kelmctl, json_may_come_before_or_after_the_command) {
    // The option is tried before the command, directly after it, between the request and its
    // field, and at the end. The payload has to be the same in all four, so --json is not taken
    // for a request or a field.
    const std::vector<std::string> cases[] = {
        {"--json", "encode", "allocate_ftag", "context=7"},
        {"encode", "--json", "allocate_ftag", "context=7"},
        {"encode", "allocate_ftag", "--json", "context=7"},
        {"encode", "allocate_ftag", "context=7", "--json"},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(json_of(r)["payload"], "0000000700000000000000");
    }
    // decode and status get the two outer positions only. The first element spells out its type so
    // that the loop can deduce what the braces contain.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--json", "decode", "swid_notification", "000000000000002a"},
          std::vector<std::string>{"decode", "swid_notification", "000000000000002a", "--json"}}) {
        SCOPED_TRACE(args_text(args));
        EXPECT_EQ(json_of(kelmctl(args))["swid"], 42);
    }
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--json", "status", "role=4"},
          std::vector<std::string>{"status", "role=4", "--json"}}) {
        SCOPED_TRACE(args_text(args));
        EXPECT_EQ(json_of(kelmctl(args))["role"], 4);
    }
}

TEST(kelmctl, malformed_standard_input_is_bad_input) {
    const run_result r = kelmctl({"decode", "allocate_ftag_response", "-"}, "00 11 2");
    // 00 11 2 has five digits; the blanks are skipped and not counted, so the number in the
    // message is 5. The message names standard input as the source because the payload argument
    // was a dash.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelmctl: standard input: odd number of hex digits (5)\n");
}

// ---- what kelmctl reads and what it quotes -----------------------------------

// True when text is printable ASCII and line ends only.
bool printable(const std::string &text) {
    // Works whether char is signed or not: a byte from 0x80 up is negative in the one case and
    // fails the lower bound, and is above 0x7F in the other and fails the upper one. Tabs and
    // carriage returns count as not printable.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); });
}

// A sparse file of the given size, removed again at the end of the test:
// it costs no disk, and reads as zeros.
class sparse_file {
public:
    explicit sparse_file(off_t size) {
        char name[] = "/tmp/kelmctl-sparse-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        // ftruncate sets the length without writing data, so a file of 2 GiB is made at once. The
        // outcome is kept in ok_, because a constructor cannot use the ASSERT macros; the test
        // asks ok() before it relies on the file.
        ok_ = fd >= 0 && ftruncate(fd, size) == 0;
        if (fd >= 0) close(fd);
    }
    // As with temp_file, two objects with one path would remove the same file twice, the first
    // time while the other still needs it.
    sparse_file(const sparse_file &) = delete;
    sparse_file &operator=(const sparse_file &) = delete;
    ~sparse_file() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }
    bool ok() const { return ok_; }

private:
    std::string path_;
    bool ok_ = false;
};

// The refusals expected below spell out 8 MiB and 8388608, so those texts have to change together
// with this value.
constexpr size_t limit = size_t{8} << 20;  // the most kelmctl reads, 8 MiB
// The bounds that inputs of any size stay within: generous, so that a
// loaded machine or a sanitizer does not fail them, and far below what an
// unbounded read of the inputs below takes (gigabytes, and minutes).
constexpr long max_rss_kib = 100 * 1024;
constexpr double max_seconds = 10;

// Input from a file or standard input beyond 8 MiB is refused after reading
// at most one byte more, whatever the file's size (a device that never ends,
// a sparse file far larger than memory); the refusal names the input.
TEST(kelmctl, input_beyond_8_mib_is_refused_early_and_in_little_memory) {
    // The operand is an off_t so that the shift is done in that type; 2 << 30 is 2147483648 and
    // does not fit in a 32-bit int.
    const sparse_file huge(off_t{2} << 30);
    const sparse_file token(off_t{200} << 20);
    // One byte past the limit is the smallest input that must be refused; a later test reads one
    // of exactly the limit.
    const sparse_file just_over(static_cast<off_t>(limit + 1));
    // Without the right sizes the runs would be given shorter input and fail for a reason that has
    // nothing to do with kelmctl, so the test stops here.
    ASSERT_TRUE(huge.ok() && token.ok() && just_over.ok());
    const std::string over = " more than 8 MiB (8388608 bytes)";
    const std::string tail = ", more than any list or payload needs";
    const struct {
        const char *name;
        std::vector<std::string> args;
        // Null gives the program an empty standard input. Otherwise the path is opened as
        // descriptor 0 directly, with no copy of its contents, and kelmctl() does not remove it
        // afterwards.
        const char *stdin_path;
        // The complete message. An input read through @ is named by its field and then by its
        // path, while a payload on standard input is named by that alone.
        std::string says;
    } cases[] = {
        {"entries from /dev/zero", {"encode", "allocate_swid", "entries=@/dev/zero"}, nullptr,
         "entries=@/dev/zero:" + over + " in /dev/zero" + tail},
        {"payload from /dev/zero", {"encode", "get_swid", "payload=@/dev/zero"}, nullptr,
         "payload=@/dev/zero:" + over + " in /dev/zero" + tail},
        {"HEX from /dev/zero", {"decode", "allocate_ftag_response", "@/dev/zero"}, nullptr,
         "HEX:" + over + " in /dev/zero" + tail},
        {"HEX on standard input from /dev/zero", {"decode", "allocate_ftag_response", "-"},
         "/dev/zero", "standard input:" + over + tail},
        {"entries on standard input from /dev/zero",
         {"encode", "delete_swid", "entries=-"}, "/dev/zero",
         "entries=-:" + over + " in standard input" + tail},
        {"a 2 GiB sparse file as entries",
         {"encode", "allocate_swid", "entries=@" + huge.path()}, nullptr,
         "entries=@" + huge.path() + ":" + over + " in " + huge.path() + tail},
        {"a 2 GiB sparse file on standard input", {"decode", "get_swid_database_req", "-"},
         huge.path().c_str(), "standard input:" + over + tail},
        {"one 200 MiB token", {"decode", "get_swid_msg", "@" + token.path()}, nullptr,
         "HEX:" + over + " in " + token.path() + tail},
        {"one byte over the limit", {"encode", "allocate_swid", "entries=@" + just_over.path()},
         nullptr, "entries=@" + just_over.path() + ":" + over + " in " + just_over.path() + tail},
    };
    for (const auto &c : cases) {
        // Each input is read in both forms, since the memory and time bounds have to hold for the
        // JSON error as well.
        for (const char *as_json : {"", "--json"}) {
            std::vector<std::string> args = c.args;
            if (*as_json != '\0') args.push_back(as_json);
            SCOPED_TRACE(std::string(c.name) + ":" + args_text(args));
            const run_result r = kelmctl(args, "", c.stdin_path);
            EXPECT_EQ(bad_input(r, *as_json != '\0'), c.says);
            // This is what shows that the input was not read whole: 2 GiB or an endless device
            // held in memory would go far past 100 MiB, and a refusal with the right words would
            // not reveal it.
            EXPECT_LT(r.max_rss_kib, max_rss_kib);
            EXPECT_LT(r.seconds, max_seconds);
        }
    }
}

// 8 MiB itself is read: a reply padded with blanks to exactly the limit is
// decoded, a list so padded is sent.
TEST(kelmctl, input_of_exactly_8_mib_is_read) {
    std::string reply = "000000070001002a000500";
    // The 22 digits are followed by blanks up to 8388608 bytes. The blanks count towards the limit
    // on input but not towards the payload, which is still 11 bytes long.
    reply.resize(limit, ' ');
    const temp_file at_limit(reply);
    const run_result r =
        kelmctl({"decode", "allocate_ftag_response", "@" + at_limit.path(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_of(r)["ftag"], 42);
    std::string list = "000100000001\n000100000002";
    list.resize(limit, '\n');
    const run_result sent = kelmctl({"encode", "delete_swid", "entries=-", "--json"}, list);
    EXPECT_EQ(sent.status, 0) << sent.err;
    // The line ends used as padding add no entries: 23 bytes for a list without entries and 2 x 6
    // for the two that are there, 35 in all.
    EXPECT_EQ(json_of(sent)["length"], 23 + 2 * 6);
}

struct quoting_case {
    const char *name;
    std::vector<std::string> args;  // @FILE stands for a file holding `file`
    // Written to a temporary file for every row, and left unused by rows without @FILE among their
    // words.
    std::string file;
    std::string says;  // the one line on standard error, after "kelmctl: "
};

// What an error quotes of the input is short, and a byte that is not
// printable, or not UTF-8, is escaped (a backslash too, so that an escape
// reads as one); a NUL byte does not end the message.  Under --json the
// line is the same, and standard output stays empty.
TEST(kelmctl, errors_quote_a_short_escaped_excerpt_of_the_input) {
    // The letter a is a valid hex digit, so the only thing wrong with this entry is its length.
    const std::string big_token(limit, 'a');
    const std::string long_word(100000, '7');
    // 48 bytes is how much of a long word the messages quote before the dots and the full length.
    const std::string aaa(48, 'a');
    // One literal is written in two parts, "\x7f" and "ELF", because a hex escape takes in every
    // hex digit that follows and would swallow the E. The row with a NUL byte passes a length of
    // 6, since a string made from the bare literal would end at the NUL. Entries that end in an
    // open bracket give only the start of a message, before the list of known names.
    const quoting_case cases[] = {
        {"an ELF file as HEX", {"decode", "allocate_ftag_response", "@FILE"}, "\x7f" "ELF\x02",
         "HEX: '\\x7f' at position 1 is not a hex digit"},
        {"a NUL byte in an entry", {"encode", "allocate_swid", "entries=@FILE"},
         std::string("zz\xff\0ab", 6), "entries=@FILE: entry 1 'zz\\xff\\x00ab' is not 12 hex digits"},
        {"a control byte in HEX", {"decode", "swid_notification", "@FILE"}, "00\x1b[2J",
         "HEX: '\\x1b' at position 3 is not a hex digit"},
        {"a token of 8 MiB", {"encode", "allocate_swid", "entries=@FILE"}, big_token,
         "entries=@FILE: entry 1 '" + aaa + "...' (8388608 bytes) is not 12 hex digits"},
        {"a word of 100,000 bytes", {"encode", "allocate_ftag", "context=" + long_word}, "",
         "context=" + std::string(48, '7') + "... (100000 bytes): out of range 0..4294967295"},
        {"a long word without =", {"encode", "allocate_ftag", long_word}, "",
         "'" + std::string(48, '7') + "...' (100000 bytes) is not FIELD=VALUE"},
        {"a control byte in a field's name", {"encode", "allocate_ftag", "con\x1btext=1"}, "",
         "allocate_ftag has no field 'con\\x1btext' (fields: context, ftag, send_opt)"},
        {"a backslash", {"encode", "allocate_ftag", "context=\\x41"}, "",
         "context=\\\\x41: not a decimal number: '\\\\' at position 1 is not a decimal digit"},
        {"bytes that are not UTF-8 in a value", {"decode", "resp_swid_info", "00", "swid=1\xff\xfe"},
         "", "swid=1\\xff\\xfe: not a decimal number: '\\xff' at position 2 is not a decimal digit"},
        {"an overlong encoding", {"encode", "allocate_ftag", "context=\xc0\xaf"}, "",
         "context=\\xc0\\xaf: not a decimal number: '\\xc0' at position 1 is not a decimal digit"},
        {"a C1 control character", {"encode", "allocate_ftag", "context=\xc2\x9b"}, "",
         "context=\\xc2\\x9b: not a decimal number: '\\xc2' at position 1 is not a decimal digit"},
        {"an unknown request", {"encode", "allocate\x07"}, "",
         "unknown request 'allocate\\x07' (requests: "},
        {"an unknown message", {"decode", "\x01", "00"}, "", "unknown message '\\x01' (messages: "},
        {"an unknown command", {"\xff"}, "", "unknown command '\\xff' (commands: "},
        {"an unexpected argument", {"demo", "x\ty"}, "", "unexpected argument 'x\\x09y'"},
        {"an unknown option", {"--\x1b"}, "", "unknown option --\\x1b"},
        {"a path that is not UTF-8", {"encode", "get_swid", "payload=@/nonexistent/\xff"}, "",
         "payload=@/nonexistent/\\xff: cannot read /nonexistent/\\xff: No such file or directory"},
    };
    for (const quoting_case &c : cases) {
        const temp_file file(c.file);
        std::vector<std::string> args;
        std::string says = c.says;
        for (std::string a : c.args) {
            // at + 1 steps over the @, so only the four letters FILE give way to the path and the
            // word keeps its meaning of reading from a file.
            const size_t at = a.find("@FILE");
            if (at != std::string::npos) a.replace(at + 1, 4, file.path());
            args.push_back(a);
        }
        // The expected text may hold the marker more than once, hence the loop. It ends because
        // the path put in contains no @ and cannot form the marker again.
        for (size_t at; (at = says.find("@FILE")) != std::string::npos;) {
            says.replace(at + 1, 4, file.path());
        }
        // Both forms have to carry the same message; in text it is on standard error and with
        // --json it is the error string on standard output, which bad_input tells apart.
        for (const bool as_json : {false, true}) {
            std::vector<std::string> run = args;
            if (as_json) run.push_back("--json");
            SCOPED_TRACE(std::string(c.name) + (as_json ? " --json" : ""));
            const run_result r = kelmctl(run);
            const std::string message = bad_input(r, as_json);
            // Only the start is compared, as some rows stop before the list of names. The next
            // check covers the whole message, so an unescaped byte further on is noticed too.
            EXPECT_EQ(message.rfind(says, 0), 0u) << message;
            EXPECT_TRUE(printable(message)) << message;
            EXPECT_LT(message.size(), 600u);  // the known names of a list included
        }
    }
    // CLI11's own messages are escaped the same way.
    const run_result r = kelmctl({"--json=\xff\x01"});
    // The value given to --json is not one that the option accepts, so the parser refuses it
    // before any command runs; its bytes ff and 01 have to come out escaped like those in
    // kelmctl's own messages.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelmctl: Could not convert: --json = \\xff\\x01\n");
}

// A report that holds what was given, a path or a value that is not UTF-8,
// is valid JSON all the same: those bytes become U+FFFD.
TEST(kelmctl, json_is_valid_whatever_bytes_the_input_holds) {
    char dir_template[] = "/tmp/kelmctl-utf8-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    // Two bytes that occur in no valid UTF-8 text. Linux accepts them in a file name, so the file
    // can be made and opened; only the report has to change them.
    const std::string path = dir + "/payload\xff\xfe";
    std::ofstream(path, std::ios::binary) << "0102030405060708\n";
    const run_result r = kelmctl({"encode", "get_swid", "payload=@" + path, "--json"});
    // The file and folder go before the checks, so nothing that happens in the checks can leave
    // them behind.
    std::remove(path.c_str());
    rmdir(dir.c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    const json j = json_of(r);
    EXPECT_EQ(j["payload"], "0102030405060708");
    // Each of the two bytes is replaced on its own, so the sequence EF BF BD, which is U+FFFD in
    // UTF-8, stands there twice. The payload above shows that the file was opened under its real
    // name.
    EXPECT_EQ(j["fields"]["payload"], "@" + dir + "/payload\xef\xbf\xbd\xef\xbf\xbd");
    // Valid UTF-8 stays as it is.
    const std::string named = "/tmp/kelmctl-\xc3\xa9t\xc3\xa9";
    std::ofstream(named, std::ios::binary) << "0000000000000000";
    const run_result kept = kelmctl({"encode", "get_swid", "payload=@" + named, "--json"});
    std::remove(named.c_str());
    EXPECT_EQ(json_of(kept)["fields"]["payload"], "@" + named);
}

// ---- demo -------------------------------------------------------------------

TEST(kelmctl, demo_walks_through_every_family) {
    const run_result r = kelmctl({"demo"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Each text is looked for anywhere in the output, without regard to order, so steps can be
    // added to the demo without touching this list. The two texts that begin with a tag and its
    // status come from the status step.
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
    // A refused request or reply would print the name of its error, and all of those used in these
    // tests start with KELM_ERR.
    EXPECT_EQ(r.out.find("KELM_ERR"), std::string::npos);
    EXPECT_EQ(r.err, "");
    // The answers come from the server's state: tag 42, released, is handed
    // out again after 43.
    const size_t again = r.out.find("== The released tag 42 is the lowest free one again");
    ASSERT_NE(again, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ftag         43"), std::string::npos);
    // The search starts at the last section's heading. The same reply for tag 42, 0000002a,
    // already occurs in the first allocation near the top, so a search from the beginning would
    // succeed even if the tag had not been handed out again.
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
    // At least one step and the summary. The loop stops short of the last line, which has a
    // different shape and is checked after it.
    ASSERT_GE(lines.size(), 2u) << r.out;
    std::vector<std::string> commands, sections;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const json step = json::parse(lines[i], nullptr, false);
        ASSERT_TRUE(step.is_object());
        EXPECT_EQ(step["step"], i + 1);
        ASSERT_TRUE(step["section"].is_string());
        // Steps of one section repeat its title, while the text prints a heading once. Keeping a
        // title only when it differs from the one before makes the two lists comparable.
        if (sections.empty() || sections.back() != step["section"]) {
            sections.push_back(step["section"]);
        }
        // A step is exactly one of a request, a notification or a status query; the three tests
        // are added up so that none and two both fail.
        const int kinds = int(step.contains("request")) + int(step.contains("notification")) +
                          int(step.contains("status"));
        EXPECT_EQ(kinds, 1);
        // The order of the keys matters: a request's command is collected before that of its
        // reply, the order in which the text shows them.
        for (const char *key : {"request", "reply", "notification"}) {
            if (!step.contains(key)) continue;
            ASSERT_TRUE(step[key].is_object()) << key << " missing";
            commands.push_back(step[key]["command"]);
            EXPECT_EQ(step[key]["report"]["result"], 0) << key;
        }
        if (step.contains("request")) {
            // A notification may come alone, but a request without its reply would be half a step.
            EXPECT_TRUE(step.contains("reply"));
            EXPECT_EQ(step["request"]["report"]["sent"], true);
        }
        if (step.contains("status")) {
            EXPECT_EQ(step["status"]["report"]["num_ftags"], 2);
        }
    }
    EXPECT_EQ(json::parse(lines.back()),
              json::parse(R"({"summary":"every request sent and every reply decoded","ok":true})"));
    // The text shows the same steps: its "$ " lines are the commands, its
    // "== " lines the sections.
    const run_result text = kelmctl({"demo"});
    std::vector<std::string> text_commands, text_sections;
    for (const std::string &line : lines_of(text.out)) {
        // The prefix of two blanks, a dollar sign and a blank is four characters long, and that of
        // a heading three, so what remains is the bare command or title.
        if (line.rfind("  $ ", 0) == 0) text_commands.push_back(line.substr(4));
        if (line.rfind("== ", 0) == 0) text_sections.push_back(line.substr(3));
    }
    EXPECT_EQ(commands, text_commands);
    EXPECT_EQ(sections, text_sections);
    // Two empty lists would also be equal, so a lower bound makes sure that there was something to
    // compare.
    EXPECT_GE(sections.size(), 6u);
}

struct opcode_case {
    // The request and its fields; encode is put in front of them below.
    std::vector<std::string> args;
    const char *line;  // the opcode line of the text report
};

// Opcodes in hex as the header writes them: 0x, then upper-case digits.
TEST(kelmctl, opcodes_show_in_hex_as_the_header_writes_them) {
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
        // The whole line has to match, wherever it stands in the report. 0x1540A, 0x1540C and
        // 0x1540E are the rows that would show lower-case digits.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << r.out;
    }
}

// The fields in the row of `name` in a help text ("  NAME  FIELDS" and the
// lines they wrap onto), one blank apart; "no row" when there is none.
std::string help_fields(const std::string &help, const std::string &name) {
    const std::vector<std::string> lines = lines_of(help);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The blank after the name belongs to the match: without it, a search for get_swid would
        // also stop at the row of get_swid_database. The first row that fits is used.
        if (lines[i].rfind("  " + name + " ", 0) != 0) continue;
        std::string row = lines[i].substr(2 + name.size());
        // A wrapped line starts with at least six blanks and a new row with two, so the loop ends
        // at the next row, at a blank line or at the end of the text.
        for (size_t k = i + 1; k < lines.size() && lines[k].rfind("      ", 0) == 0; ++k) {
            row += " " + lines[k];
        }
        // Reading word by word reduces the padding between columns and the indents of wrapped
        // lines to single blanks, so the result does not depend on where the help was wrapped.
        std::istringstream words(row);
        std::string word, fields;
        while (words >> word) fields += (fields.empty() ? "" : " ") + word;
        return fields;
    }
    return "no row";
}

TEST(kelmctl, help_lists_every_request_and_message_with_its_fields_and_the_exit_codes) {
    const run_result help = kelmctl({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Each name with its fields in the order shown by the help, and none for an entry that takes
    // no fields. Every name is also run, so the table costs one start of the program per row.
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
            EXPECT_EQ(help_fields(text->substr(std::min(text->find("Messages"), text->size())), name), fields);
        }
    }
    for (const std::string *text : {&help.out, &status_help}) {
        const std::string section = "Reserved forwarding-tag status, kelmctl status";
        // Cut at the section's own heading for the same reason as the messages, so that a row
        // named status elsewhere in the help cannot be picked up.
        EXPECT_EQ(help_fields(text->substr(std::min(text->find(section), text->size())), "status"),
                  "role=s32 role_result=s32");
    }
    // All four help texts have to explain the exit statuses and @FILE, so someone who reads the
    // help of a single command misses neither.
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
    EXPECT_EQ(version.out, std::string("kelmctl ") + KELMCTL_VERSION + "\n");
    // Under --json, before or after it, one JSON object.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--json", "--version"}, {"--version", "--json"}}) {
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The whole object is compared, so a further key would fail as well. The version comes
        // from the build, and a new release needs no change here.
        EXPECT_EQ(json_of(r), json({{"program", "kelmctl"}, {"version", KELMCTL_VERSION}}));
    }
}

// ---- pcap -------------------------------------------------------------------

using kelm_test::capture_contents;
using kelm_test::captured_packet;

// Standard output was collected as a string; the reader works on bytes, and NUL bytes inside the
// capture are kept because the copy goes by iterators and not by a C string.
capture_contents capture_of(const std::string &out) {
    return kelm_test::read_capture(std::vector<uint8_t>(out.begin(), out.end()));
}

std::string hex_of(const std::vector<uint8_t> &b) {
    std::string s;
    // Two digits and the NUL that snprintf adds.
    char two[3];
    for (uint8_t v : b) {
        std::snprintf(two, sizeof two, "%02x", v);
        s += two;
    }
    return s;
}

struct pcap_case {
    const char *line;
    uint8_t direction;
    uint32_t opcode;
    uint16_t function;  // the function's place in the registry's list, from 1
    // 1 when the line gives a result and 0 when it does not; the packet's result field is 0 in the
    // second case, so only this tells a result of 0 from none.
    uint8_t flags;
    int32_t result;
    const char *src, *dst, *payload;
};

// A function's name in the opcode's place sets the function, and for a request the opcode too:
// get_swid_database gives function 9 and 0x1540E. A parse function leaves the opcode 0. Without
// dst, a sent message goes to the server's address and a received one gets zeros. The last two
// rows have no payload, and their opcodes are the ends of the 32-bit range.
TEST(kelmctl, pcap_writes_a_packet_a_line_with_the_fields_it_names) {
    const char *server = "fe000001000001c0", *zeros = "0000000000000000";
    const pcap_case cases[] = {
        {"sent 0x15403 00 00 00 07 00 00 00 05 00 00 00", 0, 0x15403, 0, 0, 0, zeros, server,
         "0000000700000005000000"},
        {"sent ulk_kelm_allocate_ftag result=-5 0000000700000005000000", 0, 0x15403, 1, 1, -5,
         zeros, server, "0000000700000005000000"},
        {"sent get_swid_database result=7 src=0102030405060708 dst=1112131415161718 00000000", 0,
         0x1540E, 9, 1, 7, "0102030405060708", "1112131415161718", "00000000"},
        {"received KELM_OPC_ALLOCATE_FTAG function=ulk_kelm_parse_allocate_ftag_response "
         "000000070000006400000000",
         1, 0x15403, 15, 0, 0, zeros, zeros, "000000070000006400000000"},
        // Opcode names in either case, as hex digits.
        {"sent kelm_opc_get_swid 0102030405060708", 0, 0x1540C, 0, 0, 0, zeros, server,
         "0102030405060708"},
        {"sent Kelm_Opc_Get_Swid_Database 00000000", 0, 0x1540E, 0, 0, 0, zeros, server,
         "00000000"},
        {"received ulk_kelm_parse_swid_notification result=0 001b54c20102002a", 1, 0, 22, 1, 0,
         zeros, zeros, "001b54c20102002a"},
        {"received 87168 function=parse_es_remote_swid_notification 0a", 1, 0x15480, 30, 0, 0,
         zeros, zeros, "0a"},
        {"sent 4294967295", 0, 0xFFFFFFFFu, 0, 0, 0, zeros, server, ""},
        {"received 0", 1, 0, 0, 0, 0, zeros, zeros, ""},
    };
    // Comments, blank lines and line ends of either kind between them.
    std::string input = "# copied from a log\n\n";
    // Holds the rows in the order of their lines, so packet i of the capture belongs to used[i].
    std::vector<const pcap_case *> used;
    for (const pcap_case &c : cases) {
        // Each row ends in a carriage return and a line feed and is followed by a line of blanks
        // only. A carriage return taken for part of the payload would be refused as no hex digit,
        // and a blank line taken for a message would change the number of packets.
        input += std::string(c.line) + "\r\n   \n";
        used.push_back(&c);
    }
    const run_result r = kelmctl({"pcap"}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const capture_contents c = capture_of(r.out);
    // If the reader could not make sense of the capture, the fields below would mean nothing, so
    // the test stops with the reader's own message.
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.sections.size(), 1u);
    EXPECT_EQ(c.sections[0].linktype, 147);
    EXPECT_EQ(c.sections[0].userappl, "libkelmapi capture");
    // Fatal, because the loop reads the packets by index.
    ASSERT_EQ(c.packets.size(), used.size());
    for (size_t i = 0; i < used.size(); ++i) {
        const pcap_case &e = *used[i];
        const captured_packet &p = c.packets[i];
        SCOPED_TRACE(e.line);
        EXPECT_EQ(p.direction, e.direction);
        EXPECT_EQ(p.opcode, e.opcode);
        EXPECT_EQ(p.function, e.function);
        EXPECT_EQ(p.flags, e.flags);
        EXPECT_EQ(p.result, e.result);
        EXPECT_EQ(hex_of(p.src), e.src);
        EXPECT_EQ(hex_of(p.dst), e.dst);
        EXPECT_EQ(hex_of(p.payload), e.payload);
        // payload_len is the length of the message in bytes and the row's payload is in hex, so
        // twice the one is the number of digits in the other.
        EXPECT_EQ(p.payload_len * 2, std::string(e.payload).size());
        EXPECT_EQ(p.version, 1);
        EXPECT_EQ(p.header_len, 36);
        EXPECT_EQ(p.original, p.captured);
        // The first packet's time is the time of the run and cannot be known here, so the others
        // are measured from it.
        EXPECT_EQ(p.time, c.packets[0].time + i) << "1 us apart";
    }
}

TEST(kelmctl, pcap_reads_a_file_or_standard_input_and_replaces_the_output_file) {
    const std::string lines = "sent 1 01\nreceived 2 0202\n";
    const temp_file input(lines);
    // A file of 300 bytes makes leftovers visible: if the 240 bytes were written over its start,
    // 60 old ones would remain.
    const temp_file output(std::string(300, 'x'));  // longer than what replaces it
    const run_result from_file = kelmctl({"pcap", "-o", output.path(), "@" + input.path()});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(from_file.out, output.path() + ": 2 messages, 240 bytes\n");
    const std::string written = slurp(output.path());
    const capture_contents c = capture_of(written);
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.packets.size(), 2u);
    EXPECT_EQ(hex_of(c.packets[1].payload), "0202");

    // Runs a second time over the file just written, now with the long option, standard input and
    // JSON. The size has to be 240 again, which also rules out that the capture was appended.
    const run_result from_stdin = kelmctl({"pcap", "--output", output.path(), "-", "--json"}, lines);
    ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
    const json report = json_of(from_stdin);
    EXPECT_EQ(report["file"], output.path());
    EXPECT_EQ(report["messages"], 2);
    // 96 bytes before the first packet and 72 for each of the two. Their payloads are one and two
    // bytes long, and both take four, since pcapng pads to a multiple of four.
    EXPECT_EQ(report["bytes"], 240);
    EXPECT_EQ(slurp(output.path()).size(), 240u) << "96 + 72 + 72: the older bytes are gone";
    // The same packets but for their times, and the line itself as input.
    const run_result inline_lines = kelmctl({"pcap", "sent 1 01"});
    ASSERT_EQ(inline_lines.status, 0);
    EXPECT_EQ(capture_of(inline_lines.out).packets.size(), 1u);
}

// 36 + 262,108 bytes is the most of a packet that Wireshark reads.
TEST(kelmctl, pcap_cuts_a_payload_above_262108_bytes_as_pcapng_marks_it) {
    // Two bytes above the limit, 262110. The line holds twice as many digits, 524220, which is
    // well within the 8 MiB that kelmctl reads.
    const size_t len = 262108 + 2;
    const run_result r = kelmctl({"pcap"}, "received 5 " + std::string(2 * len, 'a') + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const capture_contents c = capture_of(r.out);
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0].payload_len, len) << "the message's length";
    // 36 bytes of header and 262108 of payload are kept, 262144 in all, while the original length
    // stays 262146. The difference between the two is how a reader knows that 2 bytes are missing.
    EXPECT_EQ(c.packets[0].captured, 262144u);
    EXPECT_EQ(c.packets[0].original, 36u + len);
    EXPECT_EQ(c.packets[0].payload.size(), 262108u);
}

TEST(kelmctl, pcap_refuses_a_bad_line_naming_it_and_writes_nothing) {
    const std::pair<const char *, const char *> cases[] = {
        {"sideways 1 00", "line 2: the direction 'sideways' is not sent or received"},
        {"sent", "line 2: no opcode after the direction"},
        {"sent 0x1z 00", "line 2: opcode=0x1z: not a hex number"},
        {"sent 4294967296 00", "line 2: opcode=4294967296: out of range 0..4294967295"},
        {"sent KELM_OPC_NOTHING 00", "line 2: 'KELM_OPC_NOTHING' is no opcode"},
        {"sent kelm_opc_get_swi 00", "line 2: 'kelm_opc_get_swi' is no opcode"},
        {"sent kelm_opc_get_swidx 00", "line 2: 'kelm_opc_get_swidx' is no opcode"},
        {"sent -1 00", "line 2: '-1' is no opcode"},
        {"sent 1 result=x 00", "line 2: result=x: not a decimal number"},
        {"sent 1 result=1 result=2 00", "line 2: field 'result' given twice"},
        {"sent 1 src=0102 00", "line 2: src=0102: not 8 bytes"},
        {"sent 1 size=3 00", "line 2 has no field 'size' (fields: result, src, dst)"},
        {"sent 1 function=ulk_kelm_frobnicate 00",
         "line 2: 'ulk_kelm_frobnicate' is not a request or parse function"},
        {"sent 1 function=kelm_system_id_to_string 00",
         "line 2: 'kelm_system_id_to_string' is not a request or parse function"},
        {"sent ulk_kelm_get_swid function=ulk_kelm_delete_ftag 00",
         "line 2: two functions, ulk_kelm_get_swid and ulk_kelm_delete_ftag"},
        {"received ulk_kelm_allocate_ftag 00",
         "line 2: ulk_kelm_allocate_ftag sends messages, and the line says received"},
        {"sent 1 function=parse_swid_notification 00",
         "line 2: ulk_kelm_parse_swid_notification parses received messages, and the line says "
         "sent"},
        {"sent 1 0g", "line 2: the payload: 'g' at position 2 is not a hex digit"},
        {"sent 1 000", "line 2: the payload: odd number of hex digits (3)"},
    };
    for (const auto &[line, says] : cases) {
        SCOPED_TRACE(line);
        char dir_template[] = "/tmp/kelmctl-pcap-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        const std::string out = std::string(dir_template) + "/out.pcapng";
        // The good line before the faulty one matters: a program that wrote messages as it read
        // them would have made the file by the time it met the error.
        const run_result r = kelmctl({"pcap", "-o", out}, std::string("sent 1 00\n") + line + "\nsent 2 00\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string("kelmctl: ") + says, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
        // Asks for the file itself, since reading it could not tell a missing file from an empty
        // one.
        EXPECT_NE(access(out.c_str(), F_OK), 0) << "no file for a bad input";
        // Succeeds only on an empty folder, which it is when no file was written.
        rmdir(dir_template);
    }
    // Input without a message is refused, whether it is empty or holds only comments and blank
    // lines.
    for (const std::string &input : {std::string(""), std::string("# nothing\n\n")}) {
        const run_result r = kelmctl({"pcap"}, input);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("no message in the input"), std::string::npos) << r.err;
    }
    std::string many;
    // Exactly as many messages as are allowed, each without a payload; the capture has to hold all
    // of them.
    for (int i = 0; i < 100000; ++i) many += "sent 1\n";
    const run_result at_most = kelmctl({"pcap"}, many);
    EXPECT_EQ(at_most.status, 0) << at_most.err;
    EXPECT_EQ(capture_of(at_most.out).packets.size(), 100000u);
    const run_result too_many = kelmctl({"pcap"}, many + "\n# one more\nsent 2\n");
    EXPECT_EQ(too_many.status, 2);
    EXPECT_EQ(too_many.err, "kelmctl: line 100003: more than 100000 messages\n");
    const run_result unreadable = kelmctl({"pcap", "@/nonexistent/lines"});
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_NE(unreadable.err.find("INPUT: cannot read /nonexistent/lines"), std::string::npos)
        << unreadable.err;
    const run_result unwritable = kelmctl({"pcap", "-o", "/nonexistent/out.pcapng", "sent 1"});
    // An output that cannot be made gives 1, while the unreadable input above gives 2: the second
    // is a mistake in what was given, the first a failure to finish valid work.
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("cannot write /nonexistent/out.pcapng"), std::string::npos)
        << unwritable.err;
}

TEST(kelmctl, pcap_writes_no_capture_into_a_kernel_file_nor_across_the_file_size_limit) {
    // Each case: the arguments, the file-size limit kelmctl runs under (0:
    // none), its exit status, a phrase of its error (empty: none) and the
    // bytes then in the output file.  The capture is 168 bytes; SIGXFSZ
    // keeps its action, so a write at the limit would end kelmctl.
    const temp_file output(std::string(300, 'x'));
    struct limit_case {
        const char *what;
        std::vector<std::string> args;
        uint64_t limit;
        int status;
        std::string says;
        size_t output_bytes;
    };
    // The rows share one output file and their order matters. The first three must leave its 300
    // bytes alone, and only the last, with a limit of exactly 168, may replace them; after that
    // the file would be too short for the earlier expectations.
    const limit_case cases[] = {
        {"procfs: the process's name", {"pcap", "-o", "/proc/self/comm", "sent 1 01"}, 0, 1,
         "cannot write /proc/self/comm: Operation not permitted", 300},
        {"a file, the limit below the capture: the old content stays",
         {"pcap", "-o", output.path(), "sent 1 01"}, 100, 1,
         "cannot write " + output.path() + ": File too large", 300},
        {"standard output, the limit below the capture", {"pcap", "sent 1 01"}, 100, 1,
         "cannot write the capture to standard output", 300},
        {"a file, the limit at the capture's end", {"pcap", "-o", output.path(), "sent 1 01"}, 168,
         0, "", 168},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.what);
        run_result r;
        if (c.limit == 0) {
            r = kelmctl(c.args);
        } else {
            // The object lives only for this block and covers the one run. The child inherits
            // resource limits through fork and exec, which is how a limit set in the test process
            // reaches kelmctl.
            const kelm_test::file_size_limit limit(c.limit);
            ASSERT_TRUE(limit.set());
            r = kelmctl(c.args);
        }
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.says.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
        // Checked after every row, including those that do not name the file, so a write that went
        // to the wrong place is noticed as well.
        EXPECT_EQ(slurp(output.path()).size(), c.output_bytes);
    }
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list and not an error; a comparison with the
    // expected names then fails.
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d)) {
            // Copied at once, because the next readdir may reuse the entry. Hidden names are kept,
            // since a temporary file left behind starts with a dot.
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    // readdir gives names in no particular order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// pcap -o FILE puts the capture in FILE's place whole or leaves FILE as it
// was: written beside it and renamed over it, so that a write that fails
// (here the file-size limit; a full disk alike) keeps the old content and
// leaves no file behind.  The file keeps its permissions; a symbolic link
// keeps pointing at the file, which is replaced.
TEST(kelmctl, pcap_replaces_the_output_file_whole_or_leaves_it_as_it_was) {
    char dir_template[] = "/tmp/kelmctl-replace-XXXXXX";
    const char *dir = mkdtemp(dir_template);
    ASSERT_NE(dir, nullptr);
    const std::string file = std::string(dir) + "/out.pcapng", link = std::string(dir) + "/link";
    const std::string old_content(300, 'x');
    std::ofstream(file, std::ios::binary) << old_content;
    // Set explicitly, since the mode of a new file depends on the umask. 0640 also differs from
    // the 0644 that a new capture starts from, so a file made with default permissions does not
    // pass for one that kept its own.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // The target is relative and is resolved from the folder of the link, so both stay together in
    // the scratch folder.
    ASSERT_EQ(symlink("out.pcapng", link.c_str()), 0);
    {
        // The limit covers every regular file that the program writes, the one collecting standard
        // error included. The message expected below is 77 bytes long and fits; a longer folder
        // name could push it past 100 and cut it short.
        const kelm_test::file_size_limit limit(100);  // below the capture's 168 bytes
        ASSERT_TRUE(limit.set());
        const run_result r = kelmctl({"pcap", "-o", file, "sent 1 01"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kelmctl: cannot write " + file + ": File too large\n");
    }
    EXPECT_EQ(slurp(file), old_content);
    // Content alone would not show a temporary file left beside the old one, so the folder's names
    // are compared too.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"link", "out.pcapng"})) << "a file left";

    const run_result through_link = kelmctl({"pcap", "-o", link, "sent 1 01"});
    ASSERT_EQ(through_link.status, 0) << through_link.err;
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"link", "out.pcapng"}));
    struct stat st {};
    // lstat looks at the link itself and stat, further down, at the file behind it. A rename onto
    // the link's own path would have turned it into a regular file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced, not its file";
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The capture is in a new file that took the old one's place, so its mode had to be copied;
    // mkostemp creates files with 0600.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const capture_contents c = capture_of(slurp(file));
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.packets.size(), 1u);
    std::remove(link.c_str());
    std::remove(file.c_str());
    rmdir(dir);
}

// What kelmctl prints is written whole, or it fails: with standard output
// closed or full, each command exits non-zero with one line on standard
// error.
TEST(kelmctl, output_that_cannot_be_written_fails_the_run_with_one_line) {
    // One line for each kind of output: two reports, the demo, the help text and a binary capture.
    const std::vector<std::string> commands[] = {
        {"encode", "allocate_ftag"}, {"status"}, {"demo"}, {"--help"}, {"pcap", "sent 1 01"},
    };
    // The empty string closes descriptor 1, so writing fails with a bad descriptor; /dev/full can
    // be opened but refuses each write as a full disk would.
    for (const char *out : {"", "/dev/full"}) {
        for (const std::vector<std::string> &args : commands) {
            SCOPED_TRACE(args_text(args) + (*out == '\0' ? " >&-" : " >/dev/full"));
            const run_result r = kelmctl(args, "", nullptr, out);
            EXPECT_EQ(r.status, 1);
            // Fatal and first, because the check for a single line would also pass on an empty
            // string.
            ASSERT_FALSE(r.err.empty());
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            EXPECT_EQ(r.err.rfind("kelmctl: cannot write ", 0), 0u) << r.err;
        }
    }
}

TEST(kelmctl, pcap_help_gives_the_line_grammar_and_the_opcode_names) {
    // pcap's own help and the program's general help must both carry the grammar, so the same
    // checks run over the two.
    for (const run_result &h : {kelmctl({"pcap", "--help"}), kelmctl({"--help"})}) {
        EXPECT_EQ(h.status, 0);
        EXPECT_NE(h.out.find("DIRECTION OPCODE [function=NAME] [result=s32] [src=HEX8] [dst=HEX8] HEX"),
                  std::string::npos)
            << h.out;
        // An opcode from the start of the family and the one that the client queries use stand for
        // the whole list, which is wrapped over several lines.
        for (const char *name : {"KELM_OPC_ALLOCATE_FTAG", "KELM_OPC_CLIENT_REMOTE_QUERY"}) {
            EXPECT_NE(h.out.find(name), std::string::npos) << name;
        }
    }
}

}  // namespace
