// kelmctl pcap: hex payloads, one message a line, into a capture
// (docs/capture.md), for payloads copied from a log or a debugger.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "capture_writer.h"
#include "kelmctl.h"

namespace kelmctl {

namespace {

namespace cap = kelm_capture;

enum class function_kind { request, parse, other };

struct registry_function {
    const char *name;
    function_kind kind;
    uint32_t opcode;  // a request's; 0 for the others
};

constexpr function_kind kind_request = function_kind::request;
constexpr function_kind kind_parse = function_kind::parse;
constexpr function_kind kind_log = function_kind::other;
constexpr function_kind kind_local = function_kind::other;
constexpr function_kind kind_noop = function_kind::other;

// Every function in the registry's order: a capture numbers them from 1.
#define KELMCTL_FUNCTION(name, kind, opcode) {#name, kind_##kind, opcode},
#define KELMCTL_OPCODE(name)
const registry_function functions[] = {
#include "functions.inc"
};
#undef KELMCTL_FUNCTION
#undef KELMCTL_OPCODE

#define KELMCTL_FUNCTION(name, kind, opcode)
#define KELMCTL_OPCODE(name) {#name, name},
const std::pair<const char *, uint32_t> opcodes[] = {
#include "functions.inc"
};
#undef KELMCTL_FUNCTION
#undef KELMCTL_OPCODE

constexpr char request_prefix[] = "ulk_kelm_";

// The place (from 1) of a request or parse function named name, with or
// without ulk_kelm_; 0 when there is none.
uint16_t function_number(const std::string &name) {
    for (size_t i = 0; i < std::size(functions); ++i) {
        const std::string full = functions[i].name;
        if (functions[i].kind == function_kind::other) continue;
        if (name == full || request_prefix + name == full) return static_cast<uint16_t>(i + 1);
    }
    return 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line's words up to the payload, and where the payload starts.
struct line_words {
    std::vector<std::string> words;
    size_t payload_at;
};

// The first words of a line: the direction, the opcode and the NAME=VALUE
// words after it; the payload is the rest of the line from the first word
// after them that holds no '='.
line_words split(const std::string &line) {
    line_words out{{}, line.size()};
    size_t i = 0;
    while (true) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i == line.size()) break;
        size_t end = i;
        while (end < line.size() && !is_blank(line[end])) ++end;
        const std::string word = line.substr(i, end - i);
        if (out.words.size() >= 2 && word.find('=') == std::string::npos) {
            out.payload_at = i;
            break;
        }
        out.words.push_back(word);
        i = end;
    }
    return out;
}

const std::vector<field_def> &option_fields() {
    static const std::vector<field_def> defs = {
        {"result", kind::s32}, {"src", kind::payload8}, {"dst", kind::payload8}};
    return defs;
}

const bytes &server_addr() {
    static const bytes addr = {0xFE, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xC0};
    return addr;
}

// One message of the input.
struct message {
    cap::record rec;
    bytes payload;
};

std::string line_label(size_t n) { return "line " + std::to_string(n); }

// Whether word is name in either case, as hex digits are read.
bool same_name(const std::string &word, const char *name) {
    size_t i = 0;
    for (; i < word.size() && name[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(word[i])) != name[i]) return false;
    }
    return i == word.size() && name[i] == '\0';
}

// A line's opcode word: a number, an opcode's name in either case, or a
// request or parse function's name, which also gives the function (a
// request: its opcode too).
void read_opcode(const std::string &label, const std::string &word, message &m) {
    for (const auto &[name, value] : opcodes) {
        if (same_name(word, name)) {
            m.rec.opcode = value;
            return;
        }
    }
    if (const uint16_t f = function_number(word); f != 0) {
        m.rec.function = f;
        m.rec.opcode = functions[f - 1].opcode;
        return;
    }
    if (word.empty() || word[0] < '0' || word[0] > '9') {
        throw usage_error(label + ": " + quoted(word) +
                          " is no opcode: a number, an opcode's name (KELM_OPC_GET_SWID) or a "
                          "request or parse function's name");
    }
    const std::string field = "opcode=" + word;
    m.rec.opcode = parse_fields(label, {field}, {{"opcode", kind::u32}}).number("opcode");
}

message read_line(size_t n, const std::string &line) {
    const std::string label = line_label(n);
    const line_words w = split(line);
    message m;
    const std::string &direction = w.words[0];
    if (direction == "sent") {
        m.rec.direction = cap::direction_sent;
    } else if (direction == "received") {
        m.rec.direction = cap::direction_received;
    } else {
        throw usage_error(label + ": the direction " + quoted(direction) +
                          " is not sent or received");
    }
    if (w.words.size() < 2) throw usage_error(label + ": no opcode after the direction");
    try {
        read_opcode(label, w.words[1], m);
        std::vector<std::string> options;
        for (size_t i = 2; i < w.words.size(); ++i) {
            const std::string &word = w.words[i];
            if (word.rfind("function=", 0) == 0) {
                const std::string name = word.substr(9);
                const uint16_t f = function_number(name);
                if (f == 0) {
                    throw usage_error(label + ": " + quoted(name) +
                                      " is not a request or parse function of the registry");
                }
                if (m.rec.function != 0 && m.rec.function != f) {
                    throw usage_error(label + ": two functions, " +
                                      std::string(functions[m.rec.function - 1].name) + " and " +
                                      functions[f - 1].name);
                }
                m.rec.function = f;
            } else {
                options.push_back(word);
            }
        }
        const field_map given = parse_fields(label, options, option_fields());
        if (given.given.contains("result")) {
            m.rec.result = given.s32("result");
            m.rec.flags |= cap::flag_result_valid;
        }
        const bytes &src = given.data("src");
        const bytes &dst = given.given.contains("dst") || m.rec.direction != cap::direction_sent
                               ? given.data("dst")
                               : server_addr();
        std::memcpy(m.rec.src, src.data(), cap::addr_len);
        std::memcpy(m.rec.dst, dst.data(), cap::addr_len);
        m.payload = parse_hex(label + ": the payload", line.substr(w.payload_at));
    } catch (const usage_error &e) {
        // Errors of the shared readers name the field, not the line.
        const std::string what = e.what();
        if (what.rfind(label + ":", 0) == 0 || what.rfind(label + " ", 0) == 0) throw;
        throw usage_error(label + ": " + what);
    }
    if (m.rec.function != 0) {
        const registry_function &f = functions[m.rec.function - 1];
        const bool sends = f.kind == function_kind::request;
        if (sends != (m.rec.direction == cap::direction_sent)) {
            throw usage_error(label + ": " + f.name + (sends ? " sends" : " parses received") +
                              " messages, and the line says " + direction);
        }
    }
    static_assert(input_limit < UINT32_MAX, "a payload's length is 32 bits");
    m.rec.payload_len = static_cast<uint32_t>(m.payload.size());
    return m;
}

// All of data into fd: 0, or the errno of the write that failed.
int write_all(int fd, const bytes &data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        done += static_cast<size_t>(w);
    }
    return 0;
}

// 0 when a capture may go into the folder of path (not one of the kernel's
// file systems, where a "file" is a control), else the errno that says why.
int folder_takes_a_capture(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const bool kernel = cap::on_kernel_file_system(fd);
    (void)close(fd);
    return kernel ? EPERM : 0;
}

// Writes data to a file that is not a regular one (a FIFO, a device), as it
// is: there is no old content to keep.
int write_in_place(const std::string &path, const bytes &data) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = cap::on_kernel_file_system(fd) ? EPERM : 0;
    if (error == 0 && !cap::fits_size_limit(fd, data.size())) error = EFBIG;
    if (error == 0) error = write_all(fd, data);
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace

int replace_file(const std::string &path, const bytes &data) {
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return write_in_place(path, data);
    // A symbolic link keeps pointing at the file, which is replaced.
    std::string target = path;
    if (exists) {
        char *resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return errno;
        target = resolved;
        std::free(resolved);
    }
    if (const int error = folder_takes_a_capture(target); error != 0) return error;
    // Beside the file, so that the renaming stays on its file system.
    const size_t slash = target.rfind('/');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    std::string temp = target.substr(0, name_at) + "." + target.substr(name_at) + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    // The file's permissions, or a new file's (0644 less the umask).
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
        const mode_t mask = umask(0);
        (void)umask(mask);
        mode = 0644 & ~mask;
    }
    int error = fchmod(fd, mode) != 0 ? errno : 0;
    if (error == 0 && !cap::fits_size_limit(fd, data.size())) error = EFBIG;
    if (error == 0) error = write_all(fd, data);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) (void)unlink(temp.c_str());
    return error;
}

capture_bytes pcap_capture(const std::string &text, uint64_t start_us) {
    // Each message goes into the capture as it is read, so that what is held
    // is the capture alone: at most the payloads' bytes and max_messages
    // blocks' room beside them.
    capture_bytes c;
    bytes &out = c.data;
    out.resize(cap::section_len);
    cap::encode_section(out.data());
    size_t n = 0, start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++n;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        if (c.messages == max_messages) {
            throw usage_error(line_label(n) + ": more than " + std::to_string(max_messages) +
                              " messages");
        }
        message m = read_line(n, line);
        m.rec.time_us = start_us + c.messages;
        m.rec.payload = m.payload.data();
        uint8_t head[cap::packet_head_len], tail[cap::packet_tail_max];
        const cap::packet_layout l = cap::encode_packet(m.rec, head, tail);
        out.insert(out.end(), head, head + sizeof head);
        out.insert(out.end(), m.payload.begin(), m.payload.begin() + l.captured);
        out.insert(out.end(), tail, tail + l.tail_len);
        ++c.messages;
    }
    if (c.messages == 0) throw usage_error("pcap: no message in the input (one a line)");
    return c;
}

int run_pcap(const std::string &input, const std::string *out_path, bool as_json) {
    const std::string what = input == "-" ? "standard input" : "INPUT";
    const capture_bytes c = pcap_capture(input_text(what, input), cap::now_us());
    const bytes &capture = c.data;
    if (out_path == nullptr) {
        if (isatty(STDOUT_FILENO)) {
            throw usage_error(
                "pcap: a capture is binary; name a file with -o FILE or redirect "
                "standard output");
        }
        // The writer's rules for a capture's descriptor hold for standard
        // output too: nothing into a kernel's file system, and no write that
        // the file-size limit would end with SIGXFSZ.
        if (cap::on_kernel_file_system(STDOUT_FILENO) ||
            !cap::fits_size_limit(STDOUT_FILENO, capture.size())) {
            throw std::runtime_error("cannot write the capture to standard output");
        }
        std::cout.write(reinterpret_cast<const char *>(capture.data()),
                        static_cast<std::streamsize>(capture.size()));
        std::cout.flush();
        if (!std::cout) throw std::runtime_error("cannot write the capture to standard output");
        return exit_ok;
    }
    // Written whole or not at all: the input was read first.
    const int error = replace_file(*out_path, capture);
    if (error != 0) {
        throw std::runtime_error("cannot write " + shown(*out_path) + ": " + std::strerror(error));
    }
    const size_t packets = c.messages;
    json report = json::object();
    report["file"] = *out_path;
    report["messages"] = packets;
    report["bytes"] = capture.size();
    if (as_json) {
        std::cout << json_line(report) << "\n";
    } else {
        std::cout << shown(*out_path, 8 * shown_limit) << ": " << packets << " messages, "
                  << capture.size() << " bytes\n";
    }
    return exit_ok;
}

std::string pcap_help() {
    // The opcodes' names, wrapped at 79 columns.
    std::string names, line = "Opcodes:";
    for (const auto &[name, value] : opcodes) {
        (void)value;
        if (line.size() + 1 + std::strlen(name) > 79) {
            names += line + "\n";
            line.assign(1, ' ');  // not = " ": gcc 12 at -O3 warns of an overlap that is not there
        }
        line += std::string(" ") + name;
    }
    names += line + "\n\n";
    return "Captures, kelmctl pcap [-o FILE] [LINES|@FILE|-]: one message a line, read from\n"
           "FILE, standard input (- or nothing) or the argument itself, written as a pcapng\n"
           "capture (docs/capture.md) to FILE (replaced) or standard output:\n"
           "  DIRECTION OPCODE [function=NAME] [result=s32] [src=HEX8] [dst=HEX8] HEX\n"
           "  DIRECTION  sent or received\n"
           "  OPCODE     u32, an opcode's name (either case), or a request or parse\n"
           "             function's name, which also sets function (and a request's\n"
           "             opcode)\n"
           "  NAME       a request or parse function, with or without ulk_kelm_: a\n"
           "             dissector decodes the payload by its layout; requests are sent,\n"
           "             parse functions read received messages\n"
           "  result     the send's or the parse's result (flagged valid); none if not given\n"
           "  src, dst   the endpoints' 8-byte addresses; dst of a sent message is the\n"
           "             server's (fe000001000001c0) if not given, the others zeros\n"
           "  HEX        the payload, the rest of the line, blanks allowed (may be empty);\n"
           "             one above 262108 bytes is cut there (36 + 262108 bytes is the most\n"
           "             Wireshark reads of a packet), as pcapng marks a cut packet\n"
           "Blank lines and lines starting with # are skipped; at most 100000 messages.  The\n"
           "messages are 1 us apart from the time of the run.\n" +
           names;
}

}  // namespace kelmctl
