#include "harness.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kelm_test {

bytes hex(const std::string &text) {
    bytes out;
    int hi = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw std::invalid_argument("not a hex digit in: " + text);
        }
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    if (hi >= 0) throw std::invalid_argument("odd number of hex digits in: " + text);
    return out;
}

std::string to_hex(const uint8_t *p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", p[i]);
        s += buf;
    }
    return s;
}

bytes fill(size_t n, uint8_t v) { return bytes(n, v); }

bytes operator+(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const bytes &server_addr() {
    static const bytes addr = {0xFE, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xC0};
    return addr;
}

message::message(const bytes &payload, uint32_t opcode)
    : msg_(ulk_stub_msg_new_guarded(opcode, payload.data(), static_cast<uint32_t>(payload.size()))) {
    if (msg_ == nullptr) throw std::runtime_error("cannot map a guarded message");
}

message::~message() { ulk_stub_msg_free(msg_); }

void stub_test::SetUp() {
    ulk_stub_reset();
    malloc_reset();
    ep = ulk_stub_endpoint_open();
}

void stub_test::TearDown() {
    ulk_stub_endpoint_close(ep);
    ulk_stub_reset();
}

const ulk_stub_send_record &stub_test::only_send() {
    static const ulk_stub_send_record none{};
    EXPECT_EQ(ulk_stub_send_count(), 1u);
    const ulk_stub_send_record *rec = ulk_stub_send_get(0);
    return rec ? *rec : none;
}

void stub_test::expect_request(const ulk_stub_send_record &rec, uint32_t opcode,
                               const bytes &payload, uint32_t send_opt) {
    EXPECT_EQ(rec.endpoint, ep);
    EXPECT_EQ(to_hex(rec.dst, sizeof rec.dst), to_hex(server_addr()));
    EXPECT_EQ(rec.opcode, opcode);
    EXPECT_EQ(rec.len, payload.size());
    EXPECT_EQ(rec.payload ? to_hex(rec.payload, rec.len) : std::string("(none)"), to_hex(payload));
    EXPECT_EQ(rec.send_opt, send_opt);
    EXPECT_EQ(rec.word1, 0u);
    EXPECT_EQ(rec.word2, 0u);
}

}  // namespace kelm_test

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "stub/hestor_stub.h"

namespace kelm_test {
namespace debug_sandbox {

std::string marker_path() { return std::string(KELM_TEST_DEBUG_SANDBOX) + "/kelm_debug_print_file"; }

std::string log_path() {
    return std::string(KELM_TEST_DEBUG_SANDBOX) + "/libkelm.log." + std::to_string(hestor_pik_get()) +
           "." + std::to_string(getpid());
}

void set_marker(bool present) {
    if (present) {
        mkdir(KELM_TEST_DEBUG_SANDBOX, 0755);
        std::ofstream(marker_path()).put('\n');
    } else {
        unlink(marker_path().c_str());
    }
}

std::string read_log(size_t offset) {
    std::ifstream in(log_path(), std::ios::binary);
    if (!in) return "";
    std::ostringstream all;
    all << in.rdbuf();
    std::string s = all.str();
    return offset >= s.size() ? "" : s.substr(offset);
}

size_t log_size() {
    struct stat sb;
    return stat(log_path().c_str(), &sb) == 0 ? static_cast<size_t>(sb.st_size) : 0;
}

}  // namespace debug_sandbox

debug_capture::debug_capture() : start_(debug_sandbox::log_size()) { debug_sandbox::set_marker(true); }

debug_capture::~debug_capture() { debug_sandbox::set_marker(false); }

std::vector<std::string> debug_capture::lines() const {
    std::string text = debug_sandbox::read_log(start_);
    // The header, written when the log is opened, is not a line of ours.
    const std::string header = "KELM debug file \n--------------------\n";
    if (text.compare(0, header.size(), header) == 0) text.erase(0, header.size());
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    const size_t prefix = 15;  // "MM/DD HH:MM:SS "
    while (std::getline(in, line)) out.push_back(line.size() >= prefix ? line.substr(prefix) : line);
    return out;
}

}  // namespace kelm_test
