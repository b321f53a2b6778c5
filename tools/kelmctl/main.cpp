// kelmctl: shows what libkelmapi puts on the wire and what it decodes.
//
//   kelmctl encode REQUEST [FIELD=VALUE ...] [--json]
//   kelmctl decode MESSAGE HEX|- [FIELD=VALUE ...] [--json]
//   kelmctl demo
//
// Exit status: 0 done; 1 the library refused (the result is printed);
// 2 bad input (one line on standard error).
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "kelmctl.h"
#include "stub/ulk_stub.h"

namespace {

using namespace kelmctl;

std::string one_line(std::string s) {
    for (char &c : s) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void print(const json &report, bool as_json, std::string (*text)(const json &)) {
    if (as_json) {
        std::cout << report.dump() << "\n";
    } else {
        std::cout << text(report);
    }
}

int run_encode(const std::string &request, const std::vector<std::string> &words, bool as_json) {
    const request_def &def = find_request(request);
    const field_map fields = parse_fields(def.name, words, def.fields);
    kelm_endpoint ep = ulk_stub_endpoint_open();
    const json report = encode(def, ep, fields);
    ulk_stub_endpoint_close(ep);
    print(report, as_json, encode_text);
    return report["result"].get<int32_t>() == 0 ? exit_ok : exit_refused;
}

int run_decode(const std::string &message, const std::string &hex_arg,
               const std::vector<std::string> &words, bool as_json) {
    const message_def &def = find_message(message);
    const field_map fields = parse_fields(def.name, words, def.fields);
    bytes payload;
    if (hex_arg == "-") {
        const std::string input{std::istreambuf_iterator<char>(std::cin),
                                std::istreambuf_iterator<char>()};
        payload = parse_hex("standard input", input);
    } else {
        payload = parse_hex("HEX", hex_arg);
    }
    // The payload ends where an inaccessible page begins, as in the tests:
    // a parser that read past it would fault instead of showing garbage.
    ulk_msg *msg = ulk_stub_msg_new_guarded(0, payload.data(),
                                            static_cast<uint32_t>(payload.size()));
    if (msg == nullptr) throw std::runtime_error("no memory for the message");
    const json report = decode(def, msg, fields);
    ulk_stub_msg_free(msg);
    print(report, as_json, decode_text);
    return report["result"].get<int32_t>() == 0 ? exit_ok : exit_refused;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Shows what libkelmapi sends and decodes, on the messaging stand-in.", "kelmctl"};
    app.set_version_flag("--version", KELMAPI_VERSION_STRING);
    app.require_subcommand(1);

    bool as_json = false;
    std::string request, message, hex_arg;
    std::vector<std::string> words;

    CLI::App *encode_cmd = app.add_subcommand(
        "encode", "Run a request function and print what it sent: destination, opcode, length "
                  "and payload.");
    encode_cmd->add_option("REQUEST", request,
                           "The request function's name without ulk_kelm_, e.g. allocate_ftag")
        ->required();
    encode_cmd->add_option("FIELD=VALUE", words,
                           "Its parameters (context, ftag, status, system_id, request_id, "
                           "param1, param2, entries, rank, flags, swid, key, client_type, "
                           "send_opt, payload); numbers in decimal or 0x hex, 0 where not given");
    encode_cmd->add_flag("--json", as_json, "Print one JSON object");

    CLI::App *decode_cmd = app.add_subcommand(
        "decode", "Run a parse function on a payload and print its result and every decoded "
                  "field.");
    decode_cmd->add_option("MESSAGE", message,
                           "The parse function's name without ulk_kelm_parse_, e.g. "
                           "allocate_ftag_response")
        ->required();
    decode_cmd->add_option("HEX", hex_arg, "The payload in hex, or - to read it from standard input")
        ->required();
    decode_cmd->add_option("FIELD=VALUE", words,
                           "What the parser expects (system_id, request_id, swid, client_type)");
    decode_cmd->add_flag("--json", as_json, "Print one JSON object");

    app.add_subcommand("demo",
                       "One request of every family against a responder that plays the server.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &) {
        std::cout << "kelmctl " << KELMAPI_VERSION_STRING << "\n";
        return exit_ok;
    } catch (const CLI::ParseError &e) {
        const bool unknown_command = argc > 1 && argv[1][0] != '-' && app.get_subcommands().empty();
        if (unknown_command) {
            std::cerr << "kelmctl: unknown command '" << argv[1]
                      << "' (commands: encode, decode, demo)\n";
        } else {
            std::cerr << "kelmctl: " << one_line(e.what()) << "\n";
        }
        return exit_usage;
    }

    try {
        if (encode_cmd->parsed()) return run_encode(request, words, as_json);
        if (decode_cmd->parsed()) return run_decode(message, hex_arg, words, as_json);
        return run_demo();
    } catch (const usage_error &e) {
        std::cerr << "kelmctl: " << one_line(e.what()) << "\n";
        return exit_usage;
    } catch (const std::exception &e) {
        std::cerr << "kelmctl: " << one_line(e.what()) << "\n";
        return exit_refused;
    }
}
