// kelmctl: shows what libkelmapi puts on the wire and what it decodes.
//
//   kelmctl [--json] encode REQUEST [FIELD=VALUE ...]
//   kelmctl [--json] decode MESSAGE HEX|@FILE|- [FIELD=VALUE ...]
//   kelmctl [--json] status [role=N] [role_result=N]
//   kelmctl [--json] demo
//   kelmctl [--json] pcap [-o FILE] [LINES|@FILE|-]
//
// --json may also come after the command; demo prints one JSON object a
// step (JSON Lines).  Exit status: 0 done; 1 the
// library refused (the result is printed); 2 bad input (one line on
// standard error, or with --json one object {"error": ...} on standard
// output).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "kelmctl.h"
#include "stub/ulk_stub.h"

namespace {

using namespace kelmctl;

// A message from elsewhere (CLI11, the C++ library) as one line, line ends
// as blanks, escaped as kelmctl's own messages escape what they quote.
std::string one_line(std::string s) {
    // This has to come before shown(), which would write a line end as an escape such as \x0A
    // instead of a blank.
    for (char &c : s) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // The limit is 8 * 48 = 384 bytes rather than the default 48, so that a whole sentence from a
    // library usually survives uncut.
    return shown(s, 8 * shown_limit);
}

// The text function is called only when JSON is not wanted. It has to end its own lines, while the
// JSON form gets its line end here.
void print(const json &report, bool as_json, std::string (*text)(const json &)) {
    if (as_json) {
        std::cout << json_line(report) << "\n";
    } else {
        std::cout << text(report);
    }
}

// Whether --json is among the words before "--", wherever it stands: known
// before the words are parsed, so that an error in them and --version
// print JSON too.
bool json_asked(int argc, char **argv) {
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
        if (std::string(argv[i]) == "--json") return true;
    }
    return false;
}

// The report must hold an integer "result". An exit status cannot carry a 32-bit result, so
// 0x41B40008, like every other value but 0, ends as exit status 1, and the number itself is found
// only in the printed report.
int exit_for(const json &report) {
    return report["result"].get<int32_t>() == 0 ? exit_ok : exit_refused;
}

// The name and the fields are checked before the endpoint is opened, so a usage_error from either
// leaves no endpoint behind. encode() copies what was sent into the report, which is why the
// endpoint can be closed before printing.
int run_encode(const std::string &request, const std::vector<std::string> &words, bool as_json) {
    const request_def &def = find_request(request);
    const field_map fields = parse_fields(def.name, words, def.fields);
    kelm_endpoint ep = ulk_stub_endpoint_open();
    const json report = encode(def, ep, fields);
    ulk_stub_endpoint_close(ep);
    print(report, as_json, encode_text);
    return exit_for(report);
}

// The message name and the fields are checked before the payload is read, so a typing error there
// is reported without waiting for standard input.
int run_decode(const std::string &message, const std::string &hex_arg,
               const std::vector<std::string> &words, bool as_json) {
    const message_def &def = find_message(message);
    const field_map fields = parse_fields(def.name, words, def.fields);
    // This only names the source in error messages; an @FILE argument is reported as HEX too.
    const std::string what = hex_arg == "-" ? "standard input" : "HEX";
    const bytes payload = parse_hex(what, input_text(what, hex_arg));
    // The payload ends where an inaccessible page begins, as in the tests:
    // a parser that read past it would fault instead of showing garbage.
    const std::unique_ptr<ulk_msg, void (*)(ulk_msg *)> msg(
        ulk_stub_msg_new_guarded(0, payload.data(), static_cast<uint32_t>(payload.size())),
        ulk_stub_msg_free);
    // Running out of memory is not the user's bad input, so it is not a usage_error: main() turns
    // it into exit status 1, not 2.
    if (msg == nullptr) throw std::runtime_error("no memory for the message");
    // decode() only borrows the message. The unique_ptr frees it on every way out, including the
    // usage_error thrown when a field the parser checks is not given.
    const json report = decode(def, msg.get(), fields);
    print(report, as_json, decode_text);
    return exit_for(report);
}

int run_status(const std::vector<std::string> &words, bool as_json) {
    const json report = rsvd_ftag_status(parse_fields("status", words, status_fields()));
    print(report, as_json, status_text);
    return exit_for(report);
}

// "  NAME  FIELDS" lines, the fields wrapped under their column.
std::string name_lines(const std::vector<std::pair<std::string, std::string>> &rows) {
    // The fields start after 36 characters, and a line is broken before it would pass 79.
    constexpr size_t column = 36, width = 79;
    std::string out;
    for (const auto &[name, fields] : rows) {
        std::string line = "  " + name;
        // Short names are padded to the column; a name too long for it still gets one blank after
        // it, so it never runs into its fields.
        line.resize(std::max(column, line.size() + 1), ' ');
        size_t start = 0;
        while (start < fields.size()) {
            size_t end = fields.find(' ', start);
            if (end == std::string::npos) end = fields.size();
            const std::string word = fields.substr(start, end - start);
            // A line no longer than the column holds no field yet, so it is never broken: a word
            // too wide for any line is printed whole instead of leaving an empty line. With 70
            // characters in the line, "send_opt=u32" would make 70 + 1 + 12 = 83 and moves down,
            // while an 8-character word makes exactly 79 and stays.
            if (line.size() > column && line.size() + 1 + word.size() > width) {
                out += line + "\n";
                // Exactly column blanks mark the new line as empty, so the next word is added
                // without a separating blank.
                line.assign(column, ' ');
            } else if (line.size() > column) {
                line += ' ';
            }
            line += word;
            // Steps over the blank. After the last word start is one past the size, which ends the
            // loop.
            start = end + 1;
        }
        out += line + "\n";
    }
    return out;
}

// The rows come from the table that encode looks names up in, so a request added there shows up in
// the help by itself.
std::string requests_help() {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const request_def &r : requests()) rows.emplace_back(r.name, field_synopsis(r.fields));
    return "Requests, kelmctl encode REQUEST [FIELD=VALUE ...]; a field not given is 0:\n" +
           name_lines(rows) + "\n";
}

std::string messages_help() {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const message_def &m : messages()) rows.emplace_back(m.name, field_synopsis(m.fields));
    return "Messages, kelmctl decode MESSAGE HEX|@FILE|- [FIELD=VALUE ...]; the fields are\n"
           "what the parser checks the message against, each one needed:\n" +
           name_lines(rows) + "\n";
}

std::string status_help() {
    return "Reserved forwarding-tag status, kelmctl status [FIELD=VALUE ...]; a field not\n"
           "given is 0:\n" +
           name_lines({{"status", field_synopsis(status_fields())}}) +
           "  role is the local role the multi-chassis stand-in reports, role_result what\n"
           "  its role query returns (not 0: no role known).\n\n";
}

const char values_help[] =
    "Values: u8, u16, u32, s32 in decimal or 0x hex, an s32 also negative (-7);\n"
    "ID a system ID, 001b.54c2.0102 or 001b54c20102; LIST 12-digit hex entries\n"
    "separated by commas or blanks; HEX8 8 bytes in hex.  A LIST, a HEX8 and the\n"
    "payload HEX can also be @FILE (read from FILE) or - (standard input), of at\n"
    "most 8 MiB.  --json, before or after the command, prints one JSON object;\n"
    "with demo one a step (JSON Lines).\n\n";

const char exit_help[] =
    "Exit status: 0 done; 1 the library refused or reported failure (the result is\n"
    "printed, and for a decode why), or the output could not be written whole (one\n"
    "line on standard error); 2 bad input (one line on standard error, or with\n"
    "--json one object {\"error\": ...} on standard output).\n";

// Cuts "--colour=red" to "--colour"; without a "=" find() gives npos and substr() keeps the whole
// word.
std::string option_name(const std::string &word) { return word.substr(0, word.find('=')); }

// Set once the run has said on standard error why it failed: its one line.
bool complained = false;

// Says why the run failed, one line on standard error, or with as_json one
// object {"error": why} on standard output (whose writing is checked as
// all output is): status.
int complain(const std::string &why, int status, bool as_json = false) {
    if (as_json) {
        std::cout << json_line({{"error", why}}) << "\n";
        return status;
    }
    std::cerr << "kelmctl: " << why << "\n";
    complained = true;
    return status;
}

}  // namespace

// Runs the command line; its exit status.
int run(int argc, char **argv) {
    CLI::App app{"Shows what libkelmapi sends and decodes, on the messaging stand-in.", "kelmctl"};
    app.set_version_flag("--version", KELMAPI_VERSION_STRING);
    // Unknown words are collected, not refused, so that the checks below
    // name an unknown option wherever it stands; --json is the program's
    // own option and passes through from the commands.
    app.allow_extras();
    app.fallthrough();

    bool as_json = false;
    const bool json_errors = json_asked(argc, argv);
    std::string request, message, hex_arg;
    std::vector<std::string> words;
    app.add_flag("--json", as_json,
                 "Print one JSON object, or with demo one a step (also after the command)");

    CLI::App *encode_cmd = app.add_subcommand(
        "encode",
        "Run a request function and print what it sent: destination, opcode, length "
        "and payload.");
    const CLI::Option *request_opt = encode_cmd->add_option(
        "REQUEST", request, "The request function's name without ulk_kelm_, e.g. allocate_ftag");
    encode_cmd->add_option("FIELD=VALUE", words, "Its parameters, 0 where not given");
    encode_cmd->footer(requests_help() + values_help + exit_help);

    CLI::App *decode_cmd = app.add_subcommand(
        "decode",
        "Run a parse function on a payload and print its result, why it refused it, "
        "and every decoded field.");
    const CLI::Option *message_opt =
        decode_cmd->add_option("MESSAGE", message,
                               "The parse function's name without ulk_kelm_parse_, e.g. "
                               "allocate_ftag_response");
    const CLI::Option *hex_opt =
        decode_cmd->add_option("HEX", hex_arg,
                               "The payload in hex, @FILE to read it from FILE, or - from standard "
                               "input");
    decode_cmd->add_option("FIELD=VALUE", words, "The values the parser checks against");
    decode_cmd->footer(messages_help() + values_help + exit_help);

    CLI::App *status_cmd = app.add_subcommand(
        "status", "Run the reserved forwarding-tag status query on the multi-chassis stand-in.");
    status_cmd->add_option("FIELD=VALUE", words, "role and role_result");
    status_cmd->footer(status_help() + values_help + exit_help);

    app.add_subcommand("demo",
                       "One request of every family against a responder that plays the server.");

    std::string pcap_input = "-", pcap_out;
    CLI::App *pcap_cmd = app.add_subcommand(
        "pcap", "Turn hex payloads, one message a line, into a capture for Wireshark or tshark.");
    const CLI::Option *pcap_out_opt = pcap_cmd->add_option("-o,--output", pcap_out,
                                                           "The capture file, replaced (default: "
                                                           "standard output)");
    pcap_cmd->add_option("INPUT", pcap_input,
                         "The lines themselves, @FILE to read them from FILE, or - (the "
                         "default) from standard input");
    pcap_cmd->footer(pcap_help() + values_help + exit_help);

    app.footer(requests_help() + messages_help() + status_help() + pcap_help() + values_help +
               exit_help);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &) {
        if (json_errors) {
            std::cout << json_line({{"program", "kelmctl"}, {"version", KELMAPI_VERSION_STRING}})
                      << "\n";
        } else {
            std::cout << "kelmctl " << KELMAPI_VERSION_STRING << "\n";
        }
        return exit_ok;
    } catch (const CLI::ParseError &e) {
        return complain(one_line(e.what()), exit_usage, json_errors);
    }

    try {
        const std::vector<std::string> extra = app.remaining(true);
        for (const std::string &w : extra) {
            if (w.size() > 1 && w[0] == '-' && w != "--") {
                throw usage_error("unknown option " + shown(option_name(w)));
            }
        }
        if (app.get_subcommands().empty()) {
            if (!extra.empty()) {
                throw usage_error("unknown command " + quoted(extra.front()) +
                                  " (commands: encode, decode, status, demo, pcap)");
            }
            throw usage_error(
                "a subcommand is required: encode, decode, status, demo or pcap "
                "(kelmctl --help)");
        }
        for (const std::string &w : extra) {
            if (w != "--") throw usage_error("unexpected argument " + quoted(w));
        }
        if (encode_cmd->parsed()) {
            if (request_opt->count() == 0) throw usage_error("encode: REQUEST is required");
            return run_encode(request, words, as_json);
        }
        if (decode_cmd->parsed()) {
            if (message_opt->count() == 0) throw usage_error("decode: MESSAGE is required");
            if (hex_opt->count() == 0) throw usage_error("decode: HEX is required");
            return run_decode(message, hex_arg, words, as_json);
        }
        if (status_cmd->parsed()) return run_status(words, as_json);
        if (pcap_cmd->parsed()) {
            return run_pcap(pcap_input, pcap_out_opt->count() != 0 ? &pcap_out : nullptr, as_json);
        }
        return run_demo(as_json);
    } catch (const usage_error &e) {
        return complain(e.what(), exit_usage, as_json || json_errors);
    } catch (const std::exception &e) {
        return complain(one_line(e.what()), exit_refused, as_json || json_errors);
    }
}

namespace {

// The exit status once what went to standard output is written whole: a
// run whose output did not go (a full disk, /dev/full) fails with one
// line on standard error.
int with_output_written(int status) {
    errno = 0;
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (std::cout.good() && flushed && !std::ferror(stdout)) return status;
    if (complained) return status;  // its line is said already
    return complain(std::string("cannot write standard output: ") +
                        (error != 0 ? std::strerror(error) : "a write failed"),
                    status == exit_ok ? exit_refused : status);
}

}  // namespace

int main(int argc, char **argv) {
    // Everything kelmctl reports goes to standard output: without one it
    // fails at once, before anything it opens could take descriptor 1.
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        return complain(std::string("cannot write standard output: ") + std::strerror(EBADF),
                        exit_refused);
    }
    return with_output_written(run(argc, argv));
}
