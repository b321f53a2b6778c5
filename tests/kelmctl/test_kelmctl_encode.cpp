// kelmctl encode: each request sent byte for byte, a refused request and the
// entry points that send nothing.
#include "kelmctl_run.h"

namespace kelmctl_test {
namespace {

// Runs kelmctl encode and reads its report for the three ways a call can end. A sent request exits
// 0 and shows its opcode, length and payload; a refused one exits 1 with a null payload; an entry
// point that sends nothing exits 0 with sent false. An encode_case pairs the arguments of one run
// with the opcode, length and bytes expected of it, and most checks read the JSON report, with a
// few on the text form.
struct encode_case {
    std::vector<std::string> args;
    uint32_t opcode;
    const char *opcode_name;
    uint32_t length;
    const char *payload;
};

// Numbers go out with the high byte first: ftag=300 is 0000012c. The swid lists take 23 + 6n
// bytes: a 17-byte header ending in the count n, the entries, and six zero bytes, so no entries
// give 23 and two give 35. The anycast and query messages are 42 bytes. In the anycast ones and in
// the peers query with client_type 2, the four bytes after the system ID are 0x10000 + swid - 1,
// so swid=5 gives 00010004 and key=7 is not used; client_type 3 sends the key as given.
TEST(kelmctl, encode_sends_each_request_byte_for_byte) {
    // (Kept as written: a message's fields are adjacent literals, which
    // clang-format would put on lines of their own.)
    // clang-format off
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
    // clang-format on
    for (const encode_case &c : cases) {
        const std::vector<std::string> args = json_command("encode", c.args);
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const json j = json_of(r);
        // The JSON report repeats the name from the command line, while the text report gives the
        // function's name with ulk_kelm_ in front. It also tells get_my_local_swid_msg from its
        // isis_ form, as both send the same opcode and payload.
        EXPECT_EQ(j["request"], c.args.front());
        EXPECT_EQ(j["result"], 0);
        EXPECT_EQ(j["sent"], true);
        // sent tells whether a message went out, sent_by_result what the result value says about
        // it. The two have to agree.
        EXPECT_EQ(j["sent_by_result"], true) << "the request's rule agrees with the send";
        EXPECT_EQ(j["destination"], "fe000001000001c0");
        EXPECT_EQ(j["opcode"], c.opcode);
        EXPECT_EQ(j["opcode_name"], c.opcode_name);
        EXPECT_EQ(j["length"], c.length);
        EXPECT_EQ(j["payload"], c.payload);
        // This checks the table, not kelmctl: a byte is two hex digits, so length 11 needs 22
        // characters. It catches a slip in the payloads that are put together from several
        // literals.
        EXPECT_EQ(std::string(c.payload).size(), 2u * c.length) << "the case's own payload";
    }
}

// Comparing the whole text fixes the order of the lines and the 13-column labels. send_opt is read
// as hex and printed in decimal, 0x1234 being 4660, and it leaves the payload alone. The ftag is
// not given and goes out as zero.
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

TEST(kelmctl, encode_shows_a_refused_request_and_exits_1) {
    // The anycast allocation needs bit 0x80 in flags and rank 0 or 1.
    for (const char *bad : {"flags=0x7f", "rank=2"}) {
        // 0x7f sets the bits below 0x80 and leaves just that one out, and 2 is the first rank
        // above the range. Both values are well formed, so the refusal comes from the library and
        // the status is 1, not the 2 of bad input.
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
        // With nothing sent the payload is null, which a reader can tell from the empty string of
        // an empty message.
        EXPECT_TRUE(j["payload"].is_null());
    }
}

TEST(kelmctl, encode_runs_the_entry_points_that_send_nothing) {
    const run_result r = kelmctl({"encode", "port_bringup_request", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json j = json_of(r);
    EXPECT_EQ(j["result"], 0);
    EXPECT_EQ(j["sent"], false);
    // Null stands for "does not apply": there is no send rule to read the result by, which differs
    // from the false of a refused request.
    EXPECT_TRUE(j["sent_by_result"].is_null()) << "not a request";
    EXPECT_EQ(j["done"], 1);
    const run_result text = kelmctl({"encode", "database_update_send"});
    EXPECT_EQ(text.status, 0);
    // The text form says in words that nothing was sent, and the exit status is still 0.
    EXPECT_NE(text.out.find("sent         nothing\n"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace kelmctl_test
