// What kelmctl reads (its limits in bytes, memory and time) and what it
// quotes back of its input.
#include "kelmctl_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace kelmctl_test {
namespace {

// True when text is printable ASCII and line ends only.
bool printable(const std::string &text) {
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
        ok_ = fd >= 0 && ftruncate(fd, size) == 0;
        if (fd >= 0) close(fd);
    }
    sparse_file(const sparse_file &) = delete;
    sparse_file &operator=(const sparse_file &) = delete;
    ~sparse_file() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }
    bool ok() const { return ok_; }

private:
    std::string path_;
    bool ok_ = false;
};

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
    const sparse_file huge(off_t{2} << 30);
    const sparse_file token(off_t{200} << 20);
    const sparse_file just_over(static_cast<off_t>(limit + 1));
    ASSERT_TRUE(huge.ok() && token.ok() && just_over.ok());
    const std::string over = " more than 8 MiB (8388608 bytes)";
    const std::string tail = ", more than any list or payload needs";
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *stdin_path;
        std::string says;
    } cases[] = {
        {"entries from /dev/zero",
         {"encode", "allocate_swid", "entries=@/dev/zero"},
         nullptr,
         "entries=@/dev/zero:" + over + " in /dev/zero" + tail},
        {"payload from /dev/zero",
         {"encode", "get_swid", "payload=@/dev/zero"},
         nullptr,
         "payload=@/dev/zero:" + over + " in /dev/zero" + tail},
        {"HEX from /dev/zero",
         {"decode", "allocate_ftag_response", "@/dev/zero"},
         nullptr,
         "HEX:" + over + " in /dev/zero" + tail},
        {"HEX on standard input from /dev/zero",
         {"decode", "allocate_ftag_response", "-"},
         "/dev/zero",
         "standard input:" + over + tail},
        {"entries on standard input from /dev/zero",
         {"encode", "delete_swid", "entries=-"},
         "/dev/zero",
         "entries=-:" + over + " in standard input" + tail},
        {"a 2 GiB sparse file as entries",
         {"encode", "allocate_swid", "entries=@" + huge.path()},
         nullptr,
         "entries=@" + huge.path() + ":" + over + " in " + huge.path() + tail},
        {"a 2 GiB sparse file on standard input",
         {"decode", "get_swid_database_req", "-"},
         huge.path().c_str(),
         "standard input:" + over + tail},
        {"one 200 MiB token",
         {"decode", "get_swid_msg", "@" + token.path()},
         nullptr,
         "HEX:" + over + " in " + token.path() + tail},
        {"one byte over the limit",
         {"encode", "allocate_swid", "entries=@" + just_over.path()},
         nullptr,
         "entries=@" + just_over.path() + ":" + over + " in " + just_over.path() + tail},
    };
    for (const auto &c : cases) {
        for (const char *as_json : {"", "--json"}) {
            std::vector<std::string> args = c.args;
            if (*as_json != '\0') args.push_back(as_json);
            SCOPED_TRACE(std::string(c.name) + ":" + args_text(args));
            const run_result r = kelmctl(args, "", c.stdin_path);
            EXPECT_EQ(bad_input(r, *as_json != '\0'), c.says);
            EXPECT_LT(r.max_rss_kib, max_rss_kib);
            EXPECT_LT(r.seconds, max_seconds);
        }
    }
}

// 8 MiB itself is read: a reply padded with blanks to exactly the limit is
// decoded, a list so padded is sent.
TEST(kelmctl, input_of_exactly_8_mib_is_read) {
    std::string reply = "000000070001002a000500";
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
    EXPECT_EQ(json_of(sent)["length"], 23 + 2 * 6);
}

struct quoting_case {
    const char *name;
    std::vector<std::string> args;  // @FILE stands for a file holding `file`
    std::string file;
    std::string says;  // the one line on standard error, after "kelmctl: "
};

// What an error quotes of the input is short, and a byte that is not
// printable, or not UTF-8, is escaped (a backslash too, so that an escape
// reads as one); a NUL byte does not end the message.  Under --json the
// line is the same, and standard output stays empty.
TEST(kelmctl, errors_quote_a_short_escaped_excerpt_of_the_input) {
    const std::string big_token(limit, 'a');
    const std::string long_word(100000, '7');
    const std::string aaa(48, 'a');
    const quoting_case cases[] = {
        {"an ELF file as HEX",
         {"decode", "allocate_ftag_response", "@FILE"},
         "\x7f"
         "ELF\x02",
         "HEX: '\\x7f' at position 1 is not a hex digit"},
        {"a NUL byte in an entry",
         {"encode", "allocate_swid", "entries=@FILE"},
         std::string("zz\xff\0ab", 6),
         "entries=@FILE: entry 1 'zz\\xff\\x00ab' is not 12 hex digits"},
        {"a control byte in HEX",
         {"decode", "swid_notification", "@FILE"},
         "00\x1b[2J",
         "HEX: '\\x1b' at position 3 is not a hex digit"},
        {"a token of 8 MiB",
         {"encode", "allocate_swid", "entries=@FILE"},
         big_token,
         "entries=@FILE: entry 1 '" + aaa + "...' (8388608 bytes) is not 12 hex digits"},
        {"a word of 100,000 bytes",
         {"encode", "allocate_ftag", "context=" + long_word},
         "",
         "context=" + std::string(48, '7') + "... (100000 bytes): out of range 0..4294967295"},
        {"a long word without =",
         {"encode", "allocate_ftag", long_word},
         "",
         "'" + std::string(48, '7') + "...' (100000 bytes) is not FIELD=VALUE"},
        {"a control byte in a field's name",
         {"encode", "allocate_ftag", "con\x1btext=1"},
         "",
         "allocate_ftag has no field 'con\\x1btext' (fields: context, ftag, send_opt)"},
        {"a backslash",
         {"encode", "allocate_ftag", "context=\\x41"},
         "",
         "context=\\\\x41: not a decimal number: '\\\\' at position 1 is not a decimal digit"},
        {"bytes that are not UTF-8 in a value",
         {"decode", "resp_swid_info", "00", "swid=1\xff\xfe"},
         "",
         "swid=1\\xff\\xfe: not a decimal number: '\\xff' at position 2 is not a decimal digit"},
        {"an overlong encoding",
         {"encode", "allocate_ftag", "context=\xc0\xaf"},
         "",
         "context=\\xc0\\xaf: not a decimal number: '\\xc0' at position 1 is not a decimal digit"},
        {"a C1 control character",
         {"encode", "allocate_ftag", "context=\xc2\x9b"},
         "",
         "context=\\xc2\\x9b: not a decimal number: '\\xc2' at position 1 is not a decimal digit"},
        {"an unknown request",
         {"encode", "allocate\x07"},
         "",
         "unknown request 'allocate\\x07' (requests: "},
        {"an unknown message", {"decode", "\x01", "00"}, "", "unknown message '\\x01' (messages: "},
        {"an unknown command", {"\xff"}, "", "unknown command '\\xff' (commands: "},
        {"an unexpected argument", {"demo", "x\ty"}, "", "unexpected argument 'x\\x09y'"},
        {"an unknown option", {"--\x1b"}, "", "unknown option --\\x1b"},
        {"a path that is not UTF-8",
         {"encode", "get_swid", "payload=@/nonexistent/\xff"},
         "",
         "payload=@/nonexistent/\\xff: cannot read /nonexistent/\\xff: No such file or directory"},
    };
    for (const quoting_case &c : cases) {
        const temp_file file(c.file);
        std::vector<std::string> args;
        std::string says = c.says;
        for (std::string a : c.args) {
            const size_t at = a.find("@FILE");
            if (at != std::string::npos) a.replace(at + 1, 4, file.path());
            args.push_back(a);
        }
        for (size_t at; (at = says.find("@FILE")) != std::string::npos;) {
            says.replace(at + 1, 4, file.path());
        }
        for (const bool as_json : {false, true}) {
            std::vector<std::string> run = args;
            if (as_json) run.push_back("--json");
            SCOPED_TRACE(std::string(c.name) + (as_json ? " --json" : ""));
            const run_result r = kelmctl(run);
            const std::string message = bad_input(r, as_json);
            EXPECT_EQ(message.rfind(says, 0), 0u) << message;
            EXPECT_TRUE(printable(message)) << message;
            EXPECT_LT(message.size(), 600u);  // the known names of a list included
        }
    }
    // CLI11's own messages are escaped the same way.
    const run_result r = kelmctl({"--json=\xff\x01"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelmctl: Could not convert: --json = \\xff\\x01\n");
}

// A report that holds what was given, a path or a value that is not UTF-8,
// is valid JSON all the same: those bytes become U+FFFD.
TEST(kelmctl, json_is_valid_whatever_bytes_the_input_holds) {
    char dir_template[] = "/tmp/kelmctl-utf8-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string path = dir + "/payload\xff\xfe";
    std::ofstream(path, std::ios::binary) << "0102030405060708\n";
    const run_result r = kelmctl({"encode", "get_swid", "payload=@" + path, "--json"});
    std::remove(path.c_str());
    rmdir(dir.c_str());
    EXPECT_EQ(r.status, 0) << r.err;
    const json j = json_of(r);
    EXPECT_EQ(j["payload"], "0102030405060708");
    EXPECT_EQ(j["fields"]["payload"], "@" + dir + "/payload\xef\xbf\xbd\xef\xbf\xbd");
    // Valid UTF-8 stays as it is.
    const std::string named = "/tmp/kelmctl-\xc3\xa9t\xc3\xa9";
    std::ofstream(named, std::ios::binary) << "0000000000000000";
    const run_result kept = kelmctl({"encode", "get_swid", "payload=@" + named, "--json"});
    std::remove(named.c_str());
    EXPECT_EQ(json_of(kept)["fields"]["payload"], "@" + named);
}

}  // namespace
}  // namespace kelmctl_test
