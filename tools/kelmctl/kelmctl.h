// kelmctl: runs the library's request and parse functions on the messaging
// stand-in and shows what goes over the wire.
#ifndef KELMCTL_H
#define KELMCTL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelmapi.h"

namespace kelmctl {

using json = nlohmann::ordered_json;
using bytes = std::vector<uint8_t>;

// Bad input on the command line: reported on one line, exit status 2.
// Whatever of the input it quotes has gone through shown() or quoted().
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr int exit_ok = 0;
constexpr int exit_refused = 1;
constexpr int exit_usage = 2;

// ---- Field values -----------------------------------------------------

enum class kind { u8, u16, u32, s32, system_id, entries, payload8 };

struct field_def {
    const char *name;
    kind type;
};

struct field_value {
    uint32_t number = 0;  // u8, u16, u32; s32 as its 32 bits
    kelm_system_id id{};  // system_id
    bytes data;           // entries (6 bytes each) or payload8
};

// The values of one call, every field it takes present (0, the system
// ID 0000.0000.0000, no entries, eight zero bytes where not given).
class field_map {
public:
    uint32_t number(const char *name) const { return at(name).number; }
    uint16_t u16(const char *name) const { return static_cast<uint16_t>(number(name)); }
    uint8_t u8(const char *name) const { return static_cast<uint8_t>(number(name)); }
    int32_t s32(const char *name) const { return static_cast<int32_t>(number(name)); }
    const kelm_system_id &id(const char *name) const { return at(name).id; }
    const bytes &data(const char *name) const { return at(name).data; }
    // The values as given on the command line, for the report.
    json given;

    std::map<std::string, field_value> values;

private:
    const field_value &at(const char *name) const;
};

// Parses FIELD=VALUE words for `what`, which takes the fields in defs.
// entries and payload also take @FILE (the file's text) or - (standard
// input), for lists too long for a command line.
field_map parse_fields(const std::string &what, const std::vector<std::string> &words,
                       const std::vector<field_def> &defs);

// The fields as the help shows them: "context=u32 ftag=u32", or "none".
std::string field_synopsis(const std::vector<field_def> &defs);

// The most kelmctl reads from a file or standard input: 8 MiB, well above
// the longest input that means something (65,535 list entries, about
// 0.9 MB as text; the largest reply, about 4.2 MB of hex, or 6.3 MB with a
// blank between the bytes).
constexpr size_t input_limit = size_t{8} << 20;

// value itself, or the text of FILE for @FILE, or standard input for -;
// `what` names the value in an error.  More than input_limit bytes is a
// usage_error, found by reading at most input_limit + 1 of them.  No
// command takes two values that could both be -.
std::string input_text(const std::string &what, const std::string &value);

// Input as a message shows it: at most the first shown_limit bytes, then
// "... (N bytes)"; a backslash, a control byte and a byte that is not part
// of valid UTF-8 as \\, \xNN.  The result is printable and valid UTF-8.
constexpr size_t shown_limit = 48;
std::string shown(const std::string &text, size_t limit = shown_limit);
// shown() in single quotes: 'abc', or 'abc...' (N bytes).
std::string quoted(const std::string &text);

// Hex digits, blanks between them allowed; usage_error for anything else.
bytes parse_hex(const std::string &what, const std::string &text);

// report as one line of JSON; bytes of the input that are not UTF-8 (a
// path, a value as given) become U+FFFD, so that the line is valid JSON.
std::string json_line(const json &report);

std::string hex(const uint8_t *p, size_t n);
inline std::string hex(const bytes &b) { return hex(b.data(), b.size()); }
// 001b.54c2.0102
std::string system_id_text(const kelm_system_id &id);
std::string system_id_text(const uint8_t *p);
// The header's name of a result: "success", "KELM_ERR_INVALID", ...
std::string result_name(int32_t result);
// "0x41B40008"
std::string result_hex(int32_t result);
// "0x41B40008 KELM_ERR_INVALID (1102315528)", as the reports print a result.
std::string result_text(int32_t result);
// "KELM_OPC_ALLOCATE_FTAG", or "" for an opcode the library does not send.
std::string opcode_name(uint32_t opcode);

// ---- Requests ----------------------------------------------------------

struct request_def {
    const char *name;  // the request function's name without ulk_kelm_
    std::vector<field_def> fields;
    // Calls the request function; may add to the report (e.g. outputs).
    std::function<int32_t(kelm_endpoint, const field_map &, json &)> call;
};

const std::vector<request_def> &requests();
const request_def &find_request(const std::string &name);

// Runs the request on ep and reports what it sent: request, result,
// destination, opcode, length, payload (null when nothing was sent).
json encode(const request_def &def, kelm_endpoint ep, const field_map &fields);
std::string encode_text(const json &report);

// ---- Parsers -----------------------------------------------------------

// How much of a payload its parser must read, as the registry gives it:
// `fixed` bytes (what they hold: fixed_names), and, when the count_len-byte
// count at count_at is not 0, header + count * entry bytes.
struct layout {
    size_t fixed;
    const char *fixed_names;
    size_t count_at = 0;
    size_t count_len = 0;  // 0: no count
    const char *count_name = "";
    size_t header = 0;
    size_t entry = 0;
};

struct message_def {
    const char *name;  // the parse function's name without ulk_kelm_parse_
    // The values the parser checks the message against; all of them needed.
    std::vector<field_def> fields;
    // Calls the parse function; stores what it decoded in the report.
    std::function<int32_t(const kelm_msg *, const field_map &, json &)> call;
    // Why the parser gave `result` for a payload long enough for the
    // layout (a field it checks), or "" when that is not known.
    std::function<std::string(const uint8_t *, const field_map &, int32_t)> judge = nullptr;
    // What the parser must read, from the registry (tools/kelmctl/shapes.inc).
    layout shape{0, ""};
};

const std::vector<message_def> &messages();
const message_def &find_message(const std::string &name);

// Runs the parser on msg and reports its result and every decoded field,
// and for a result other than 0 why ("reason").  usage_error when a field
// the parser checks against is not given.
json decode(const message_def &def, const kelm_msg *msg, const field_map &fields);
std::string decode_text(const json &report);

// Why def's parser gave `result` for the len bytes at payload: the first
// field or count that needs more bytes than there are, or the checked
// field that differs.
std::string refusal(const message_def &def, const uint8_t *payload, size_t len,
                    const field_map &fields, int32_t result);

// ---- Reserved forwarding-tag status -------------------------------------

// role and role_result: what the multi-chassis stand-in's role query
// stores and returns.
const std::vector<field_def> &status_fields();

// Runs kelm_query_kesto_rsvd_ftag_status on the stand-in set up by fields
// and reports the result and the block's entries.
json rsvd_ftag_status(const field_map &fields);
std::string status_text(const json &report);

// ---- Captures ----------------------------------------------------------

// A capture of the messages in text (kelmctl pcap's lines, pcap_help()),
// the first at start_us, the others 1 us apart: one section, then a packet
// a message.  usage_error naming the line for a line it cannot read, or
// for text without a message.
// At most this many messages a capture, far more than a log excerpt
// holds; it bounds the room a capture takes beside its payloads (72 bytes
// of blocks a message: 7 MB), since a line of 7 bytes already is one.
constexpr size_t max_messages = 100000;
struct capture_bytes {
    bytes data;
    size_t messages = 0;
};
capture_bytes pcap_capture(const std::string &text, uint64_t start_us);

// Puts data in path's place whole, or leaves what was there: written to a
// file beside it (a symbolic link's target beside the target), which is
// then renamed over it, keeping its permissions.  A FIFO or device is
// written in place.  A folder on one of the kernel's file systems is
// refused (EPERM), and a file that would cross the file-size limit
// (EFBIG).  0, or the errno of what failed.
int replace_file(const std::string &path, const bytes &data);

// Reads input (LINES, @FILE or -) and writes its capture to *out_path
// (replaced whole: replace_file), printing what it wrote, or to standard
// output when out_path is null.
int run_pcap(const std::string &input, const std::string *out_path, bool as_json);
std::string pcap_help();

// ---- Commands ----------------------------------------------------------

// Prints each step as text, or with as_json as one JSON object a line.
int run_demo(bool as_json);

}  // namespace kelmctl

#endif  // KELMCTL_H
