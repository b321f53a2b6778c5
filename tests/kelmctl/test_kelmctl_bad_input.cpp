// kelmctl on bad input: one line that says what is wrong, and exit status 2.
#include "kelmctl_run.h"

#include <algorithm>

namespace kelmctl_test {
namespace {

// One row of the table below: the words given to kelmctl, without --json, and a piece of text to
// look for in the message. Matching only a piece leaves the wording around it free to change.
// Empty args means a run with no words at all.
struct usage_case {
    std::vector<std::string> args;
    const char *says;  // part of the message
};

// The exit status, the single line or object and the silence of the other stream are left to
// bad_input, so the loop only has to look at the message text.
TEST(kelmctl, bad_input_prints_one_line_and_exits_2) {
    // Entries and characters are counted from 1 in the messages. The list 001122334455, with its
    // trailing comma has an empty second entry, hence "entry 2 ''", and in 0g the bad digit stands
    // at position 2.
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
        // -1 leaves --json out, 0 puts it first and 1 puts it last. For the row without words, 0
        // and 1 come to the same command line.
        for (const int json_at : {-1, 0, 1}) {
            // A copy, because the row is used again for the next place of --json and must not keep
            // the one added here.
            std::vector<std::string> args = c.args;
            if (json_at == 0) args.insert(args.begin(), "--json");
            if (json_at == 1) args.push_back("--json");
            // The rows share the same checks, so a failure can only be told apart by the command
            // line in the trace.
            SCOPED_TRACE(args_text(args));
            // A json_at of 0 or 1 means --json was given, which tells bad_input to take the
            // message from standard output instead of standard error.
            const std::string message = bad_input(kelmctl(args), json_at >= 0);
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
    }
    // Refused by the command-line parser itself, before it has read --json.
    EXPECT_EQ(bad_input(kelmctl({"pcap", "-o"}), false), "--output: 1 required TEXT missing");
    // The option is typed as -o, but the message names it by its long form. These two messages are
    // compared whole, not by a piece.
    EXPECT_EQ(bad_input(kelmctl({"--json", "pcap", "-o"}), true),
              "--output: 1 required TEXT missing");
    // A JSON error that cannot be written is said on standard error, and
    // the run stays bad input.
    const run_result full =
        kelmctl({"--json", "encode", "allocate_ftog"}, "", nullptr, "/dev/full");
    // /dev/full is the Linux device on which writes fail for lack of space. bad_input cannot serve
    // here: --json was given, yet the message is expected on standard error.
    EXPECT_EQ(full.status, 2);
    // rfind from position 0 matches only at the start, so this is a prefix test. What follows the
    // prefix is left open.
    EXPECT_EQ(full.err.rfind("kelmctl: cannot write standard output", 0), 0u) << full.err;
    // The first newline must also be the last character. On empty text both sides would be npos
    // and agree, so it is the prefix check before this one that rules out an empty message.
    EXPECT_EQ(full.err.find('\n'), full.err.size() - 1) << "one line: " << full.err;
}

// The field name at the start of word also picks the command it is tried with. err leaves out the
// "kelmctl: " in front and the newline at the end, which the comparison adds.
struct number_case {
    const char *word;  // FIELD=VALUE
    const char *err;   // "" when accepted
};

// A number that is refused says what is wrong with it, and a field's range
// is its own: unsigned fields from 0, signed ones from -2147483648.
TEST(kelmctl, a_refused_number_says_what_is_wrong) {
    // Positions count from 1 within the value, so in 0x+1 the sign is at position 3. The limits
    // are tried from both sides: 4294967295 passes and 4294967296 does not. 0x80000000 is
    // 2147483648, one too many for a signed field, while -0x80000000 just fits. The value of 23
    // nines is beyond 64 bits too and must still be called out of range, not wrap to a small
    // number. The two-byte character é is quoted whole, not cut after its first byte.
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
        {"context=7x",
         "context=7x: not a decimal number: 'x' at position 2 is not a decimal digit"},
        {"context=1a",
         "context=1a: not a decimal number: 'a' at position 2 is not a decimal digit"},
        {"context= 7",
         "context= 7: not a decimal number: ' ' at position 1 is not a decimal digit"},
        {"context=7\u00e9",
         "context=7\u00e9: not a decimal number: '\u00e9' at position 2 is not a "
         "decimal digit"},
        {"context=4294967296", "context=4294967296: out of range 0..4294967295"},
        {"context=0x100000000", "context=0x100000000: out of range 0..4294967295"},
        {"context=99999999999999999999999",
         "context=99999999999999999999999: out of range "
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
        {"role_result=x",
         "role_result=x: not a decimal number: 'x' at position 1 is not a "
         "decimal digit"},
        {"role=-2147483648", ""},
        {"role=-0x80000000", ""},
        {"role=2147483647", ""},
    };
    for (const number_case &c : cases) {
        const std::string word = c.word;
        // The prefix covers both role and role_result, which go to the status command. The other
        // words, among them the field named status, go to encode delete_ftag.
        const bool status_field = word.rfind("role", 0) == 0;
        const std::vector<std::string> args =
            status_field ? std::vector<std::string>{"status", word}
                         : std::vector<std::string>{"encode", "delete_ftag", word};
        SCOPED_TRACE(args_text(args));
        const run_result r = kelmctl(args);
        // An empty err marks an accepted word: the run must succeed without a word on standard
        // error, and the checks for a refusal are skipped.
        if (*c.err == '\0') {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The whole of standard error is compared, so an extra line or a missing newline fails
        // too.
        EXPECT_EQ(r.err, std::string("kelmctl: ") + c.err + "\n");
    }
    // The values accepted at the ends of the ranges are the ones sent.
    const json low = json_of(kelmctl({"status", "role=-2147483648", "--json"}));
    // Exit status 0 alone would not show a value that was clipped or had its sign changed on the
    // way, so the number is read back.
    EXPECT_EQ(low["role"], INT32_MIN);
    const json high = json_of(kelmctl({"encode", "allocate_ftag", "context=0xFFFFFFFF", "--json"}));
    // The payload is 11 bytes: context in the first four as ffffffff, then seven zero bytes for
    // what was not given.
    EXPECT_EQ(high["payload"], "ffffffff00000000000000");
}

// An unknown option is named wherever it stands, before anything else is
// judged (a missing REQUEST, an unknown command).
TEST(kelmctl, an_unknown_option_is_named_wherever_it_stands) {
    // The rows put --x beside other mistakes, such as encode without its request or the command
    // frobnicate, and the option must win. In --x=7 the name ends before the equals sign, so the
    // message is the same.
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
        // Taken from the row itself, since one of them carries --json and its message is then on
        // standard output.
        const bool as_json = std::find(args.begin(), args.end(), "--json") != args.end();
        EXPECT_EQ(bad_input(r, as_json), "unknown option --x");
    }
    // A short option is named with its single dash.
    const run_result short_option = kelmctl({"encode", "allocate_ftag", "-j"});
    EXPECT_EQ(short_option.err, "kelmctl: unknown option -j\n");
}

// Comparing decoded or encoded values, not just the exit status, shows that --json was taken out
// of the words and not read as a request or a field.
TEST(kelmctl, json_may_come_before_or_after_the_command) {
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
        // context=7 fills the first four bytes, 00000007, and the other seven stay zero wherever
        // --json stands.
        EXPECT_EQ(json_of(r)["payload"], "0000000700000000000000");
    }
    // The list in braces lives as long as the loop, so the references to its elements stay valid.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--json", "decode", "swid_notification", "000000000000002a"},
          std::vector<std::string>{"decode", "swid_notification", "000000000000002a", "--json"}}) {
        SCOPED_TRACE(args_text(args));
        // The payload is six bytes of system ID and then 002a, which is 42.
        EXPECT_EQ(json_of(kelmctl(args))["swid"], 42);
    }
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--json", "status", "role=4"},
          std::vector<std::string>{"status", "role=4", "--json"}}) {
        SCOPED_TRACE(args_text(args));
        EXPECT_EQ(json_of(kelmctl(args))["role"], 4);
    }
}

// The argument - takes the hex from standard input. Spaces are not counted: 00 11 2 has five
// digits, the number in the message. The message names standard input as the source, where hex on
// the command line is called HEX.
TEST(kelmctl, malformed_standard_input_is_bad_input) {
    const run_result r = kelmctl({"decode", "allocate_ftag_response", "-"}, "00 11 2");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kelmctl: standard input: odd number of hex digits (5)\n");
}

}  // namespace
}  // namespace kelmctl_test
