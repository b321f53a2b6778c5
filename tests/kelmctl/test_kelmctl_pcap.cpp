// kelmctl's captures: the pcapng files its commands write.
#include "kelmctl_run.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "capture_reader.h"

namespace kelmctl_test {
namespace {

using kelm_test::capture_contents;
using kelm_test::captured_packet;

// Feeds message lines to kelmctl pcap and reads the capture it writes back with capture_of, so the
// checks are on packet fields and not on raw bytes. The captures come from standard output or from
// a file read with slurp. Other tests look at what must not happen: a bad line leaves no file, a
// failed write leaves the old file as it was, and output that cannot be written ends in an error.
// Those compare exit statuses, error texts, file sizes and the names in a folder.
capture_contents capture_of(const std::string &out) {
    return kelm_test::read_capture(std::vector<uint8_t>(out.begin(), out.end()));
}

// Two lower-case digits a byte with leading zeros kept, so 0x0a gives "0a" and the string is twice
// as long as the input. The buffer holds the two digits and the closing NUL.
std::string hex_of(const std::vector<uint8_t> &b) {
    std::string s;
    char two[3];
    for (uint8_t v : b) {
        std::snprintf(two, sizeof two, "%02x", v);
        s += two;
    }
    return s;
}

// An input line and the packet it has to become. src, dst and payload are written in hex, as
// hex_of gives them.
struct pcap_case {
    const char *line;
    // 0 for sent, 1 for received.
    uint8_t direction;
    uint32_t opcode;
    uint16_t function;  // the function's place in the registry's list, from 1
    // 1 when the line has a result= field, else 0. This tells result=0 from no result, since both
    // leave 0 in the result itself.
    uint8_t flags;
    int32_t result;
    const char *src, *dst, *payload;
};

// What stands in the opcode's place decides two fields. A number or an opcode name sets the opcode
// and leaves function 0; a request's name, with or without ulk_kelm_, sets both, so
// get_swid_database gives 0x1540E and function 9; a parse function sets just the function and
// leaves opcode 0. Without src and dst a sent message goes from zeros to the server's address, and
// a received one has zeros for both.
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
    std::vector<const pcap_case *> used;
    for (const pcap_case &c : cases) {
        // The carriage return must not end up in the last word of a line, which here is either the
        // payload or, as in "sent 4294967295", the opcode. The line of blanks after it must not
        // count as a message.
        input += std::string(c.line) + "\r\n   \n";
        used.push_back(&c);
    }
    const run_result r = kelmctl({"pcap"}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const capture_contents c = capture_of(r.out);
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.sections.size(), 1u);
    EXPECT_EQ(c.sections[0].linktype, 147);
    EXPECT_EQ(c.sections[0].userappl, "libkelmapi capture");
    // The loop pairs packets with cases by index, so the numbers have to be equal before it
    // starts. Comments and blank lines therefore gave no packets.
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
        // payload_len counts bytes, the case's string hex digits, two a byte.
        EXPECT_EQ(p.payload_len * 2, std::string(e.payload).size());
        EXPECT_EQ(p.version, 1);
        EXPECT_EQ(p.header_len, 36);
        // The two lengths are equal as long as nothing was cut from the packet.
        EXPECT_EQ(p.original, p.captured);
        // Times are taken relative to the first packet, because the start depends on when the test
        // runs. The steps keep the packets in the order of their lines.
        EXPECT_EQ(p.time, c.packets[0].time + i) << "1 us apart";
    }
}

TEST(kelmctl, pcap_reads_a_file_or_standard_input_and_replaces_the_output_file) {
    const std::string lines = "sent 1 01\nreceived 2 0202\n";
    const temp_file input(lines);
    const temp_file output(std::string(300, 'x'));  // longer than what replaces it
    const run_result from_file = kelmctl({"pcap", "-o", output.path(), "@" + input.path()});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    // With -o the capture goes to the file, which leaves standard output free for this report. The
    // 240 bytes are 96 before the first packet and 72 for each packet: 36 bytes of header and 1 or
    // 2 of payload, padded to 40, and 32 of the packet block itself.
    EXPECT_EQ(from_file.out, output.path() + ": 2 messages, 240 bytes\n");
    const std::string written = slurp(output.path());
    const capture_contents c = capture_of(written);
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.packets.size(), 2u);
    EXPECT_EQ(hex_of(c.packets[1].payload), "0202");

    const run_result from_stdin =
        kelmctl({"pcap", "--output", output.path(), "-", "--json"}, lines);
    ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
    const json report = json_of(from_stdin);
    EXPECT_EQ(report["file"], output.path());
    EXPECT_EQ(report["messages"], 2);
    EXPECT_EQ(report["bytes"], 240);
    EXPECT_EQ(slurp(output.path()).size(), 240u) << "96 + 72 + 72: the older bytes are gone";
    // The same packets but for their times, and the line itself as input.
    const run_result inline_lines = kelmctl({"pcap", "sent 1 01"});
    ASSERT_EQ(inline_lines.status, 0);
    // A line given as the argument is read as input directly, without the @ of a file name or the
    // - of standard input.
    EXPECT_EQ(capture_of(inline_lines.out).packets.size(), 1u);
}

// 36 + 262,108 bytes is the most of a packet that Wireshark reads.
TEST(kelmctl, pcap_cuts_a_payload_above_262108_bytes_as_pcapng_marks_it) {
    // Two bytes above the most that is kept, so the cut is visible in the numbers.
    const size_t len = 262108 + 2;
    // The line has 524,220 hex digits, more than Linux takes in one argument, so it goes in
    // through standard input.
    const run_result r = kelmctl({"pcap"}, "received 5 " + std::string(2 * len, 'a') + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const capture_contents c = capture_of(r.out);
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0].payload_len, len) << "the message's length";
    // 36 + 262,108 = 262,144 bytes are stored, while the original length stays 36 + 262,110 =
    // 262,146. The gap between the two is how pcapng marks a cut packet, and the header's
    // payload_len keeps the full length as well.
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
        // mkdtemp writes the folder's name over the X's, so the template has to be a writable
        // array. A new folder for each case means that an output file found there can only come
        // from this run.
        char dir_template[] = "/tmp/kelmctl-pcap-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        const std::string out = std::string(dir_template) + "/out.pcapng";
        const run_result r =
            kelmctl({"pcap", "-o", out}, std::string("sent 1 00\n") + line + "\nsent 2 00\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The expected text is a prefix, so the message may go on after it.
        EXPECT_EQ(r.err.rfind(std::string("kelmctl: ") + says, 0), 0u) << r.err;
        // The first line end is also the last character, so the error is a single line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
        // access gives 0 for a file that exists. The output must not be created before the whole
        // input has been read and accepted.
        EXPECT_NE(access(out.c_str(), F_OK), 0) << "no file for a bad input";
        rmdir(dir_template);
    }
    for (const std::string &input : {std::string(""), std::string("# nothing\n\n")}) {
        const run_result r = kelmctl({"pcap"}, input);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("no message in the input"), std::string::npos) << r.err;
    }
    std::string many;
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
    // An output that cannot be written exits 1, while an input that cannot be read counts as bad
    // input and exits 2.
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
    // One run of kelmctl and the state it has to leave behind.
    struct limit_case {
        const char *what;
        std::vector<std::string> args;
        uint64_t limit;
        int status;
        std::string says;
        size_t output_bytes;
    };
    // The order of the cases matters, as they share one output file. The first three must leave
    // its 300 bytes alone, and the last replaces them with the 168 of the capture; run earlier, it
    // would change the size the others expect. A limit of 168 equals the capture's size and still
    // lets it through.
    const limit_case cases[] = {
        {"procfs: the process's name",
         {"pcap", "-o", "/proc/self/comm", "sent 1 01"},
         0,
         1,
         "cannot write /proc/self/comm: Operation not permitted",
         300},
        {"a file, the limit below the capture: the old content stays",
         {"pcap", "-o", output.path(), "sent 1 01"},
         100,
         1,
         "cannot write " + output.path() + ": File too large",
         300},
        {"standard output, the limit below the capture",
         {"pcap", "sent 1 01"},
         100,
         1,
         "cannot write the capture to standard output",
         300},
        {"a file, the limit at the capture's end",
         {"pcap", "-o", output.path(), "sent 1 01"},
         168,
         0,
         "",
         168},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.what);
        run_result r;
        if (c.limit == 0) {
            r = kelmctl(c.args);
        } else {
            // The limit object lives to the end of this block, so kelmctl runs while it stands. r
            // is declared outside the block to be checked afterwards.
            const kelm_test::file_size_limit limit(c.limit);
            ASSERT_TRUE(limit.set());
            r = kelmctl(c.args);
        }
        EXPECT_EQ(r.status, c.status) << r.err;
        // The empty phrase needs its own check, because find with an empty string succeeds on any
        // text, and an unexpected error would pass.
        if (c.says.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
        // The size is checked after each case, also after those that write elsewhere, so a stray
        // write to this file would show.
        EXPECT_EQ(slurp(output.path()).size(), c.output_bytes);
    }
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, which the callers' comparisons then
    // report.
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            // readdir also returns the folder itself and its parent, which are not files a run
            // could have left.
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    // readdir gives the names in no set order, and the callers compare with a fixed list.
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
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // kelmctl opens the file.
    std::ofstream(file, std::ios::binary) << old_content;
    // 0640 differs from the 0644 a new file gets under the usual umask, so permissions that were
    // not carried over show below.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // The target is relative and is resolved from the link's own folder, not from the folder the
    // test runs in.
    ASSERT_EQ(symlink("out.pcapng", link.c_str()), 0);
    {
        const kelm_test::file_size_limit limit(100);  // below the capture's 168 bytes
        ASSERT_TRUE(limit.set());
        const run_result r = kelmctl({"pcap", "-o", file, "sent 1 01"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kelmctl: cannot write " + file + ": File too large\n");
    }
    EXPECT_EQ(slurp(file), old_content);
    // A temporary file left beside the output after the failed write would appear here as a third
    // name.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"link", "out.pcapng"})) << "a file left";

    const run_result through_link = kelmctl({"pcap", "-o", link, "sent 1 01"});
    ASSERT_EQ(through_link.status, 0) << through_link.err;
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"link", "out.pcapng"}));
    struct stat st {};
    // lstat looks at the link itself. The stat below would follow a link, so it is called on the
    // file's own path for the permissions.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced, not its file";
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask takes off the file type bits and keeps the permissions. Since the capture is
    // renamed over the old file, the file here is a new one, and its permissions have to be set to
    // those of the old.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const capture_contents c = capture_of(slurp(file));
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.packets.size(), 1u);
    std::remove(link.c_str());
    std::remove(file.c_str());
    // rmdir removes only an empty folder, so the link and the file have to go first.
    rmdir(dir);
}

// What kelmctl prints is written whole, or it fails: with standard output
// closed or full, each command exits non-zero with one line on standard
// error.
TEST(kelmctl, output_that_cannot_be_written_fails_the_run_with_one_line) {
    const std::vector<std::string> commands[] = {
        {"encode", "allocate_ftag"}, {"status"}, {"demo"}, {"--help"}, {"pcap", "sent 1 01"},
    };
    // The empty string runs kelmctl with standard output closed. /dev/full can be opened, but a
    // write to it fails as on a full disk, so here the error appears when the output is written.
    for (const char *out : {"", "/dev/full"}) {
        for (const std::vector<std::string> &args : commands) {
            SCOPED_TRACE(args_text(args) + (*out == '\0' ? " >&-" : " >/dev/full"));
            const run_result r = kelmctl(args, "", nullptr, out);
            EXPECT_EQ(r.status, 1);
            // This has to come before the next check. On an empty string find gives npos and
            // size() - 1 wraps round to the same value, so the one-line test would pass without
            // any error text.
            ASSERT_FALSE(r.err.empty());
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            // The rest of the message is left open, because the commands write different things
            // and the two outputs fail for different reasons.
            EXPECT_EQ(r.err.rfind("kelmctl: cannot write ", 0), 0u) << r.err;
        }
    }
}

// The grammar and the names have to stand both in the command's own help and in the program's. The
// two opcode names are samples from the list.
TEST(kelmctl, pcap_help_gives_the_line_grammar_and_the_opcode_names) {
    for (const run_result &h : {kelmctl({"pcap", "--help"}), kelmctl({"--help"})}) {
        EXPECT_EQ(h.status, 0);
        EXPECT_NE(
            h.out.find("DIRECTION OPCODE [function=NAME] [result=s32] [src=HEX8] [dst=HEX8] HEX"),
            std::string::npos)
            << h.out;
        for (const char *name : {"KELM_OPC_ALLOCATE_FTAG", "KELM_OPC_CLIENT_REMOTE_QUERY"}) {
            EXPECT_NE(h.out.find(name), std::string::npos) << name;
        }
    }
}

}  // namespace
}  // namespace kelmctl_test
