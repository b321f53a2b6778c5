// Test support: a reader of kelm captures (docs/capture.md), written apart
// from the writer, so that a test reads back what the writer produced.
// Every length is checked against the bytes that remain; a file that does
// not hold whole blocks stops the reading with an error naming the offset.
#ifndef KELM_TEST_CAPTURE_READER_H
#define KELM_TEST_CAPTURE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelm_test {

struct capture_section {
    bool little_endian = true;  // the blocks' byte order, from the magic
    uint16_t major = 0, minor = 0;
    std::string userappl;  // shb_userappl, empty when absent
    // Its interface (a kelm capture has one per section).
    size_t interfaces = 0;
    uint16_t linktype = 0;
    uint32_t snaplen = 0;
    std::string if_name;
    uint8_t tsresol = 6;  // if_tsresol (pcapng's default when absent)
};

struct captured_packet {
    size_t section = 0;  // the section it belongs to, 0 first
    uint32_t interface = 0;
    uint64_t time = 0;  // in the interface's units
    uint32_t captured = 0, original = 0;
    // The kelm header; zeros when the packet is shorter than a header.
    uint8_t version = 0, direction = 0;
    uint16_t header_len = 0;
    uint32_t opcode = 0;
    std::vector<uint8_t> src, dst;
    uint32_t payload_len = 0;
    int32_t result = 0;
    uint16_t function = 0;
    uint8_t flags = 0, reserved = 0;
    std::vector<uint8_t> payload;  // the captured bytes from header_len on
};

struct capture_contents {
    std::vector<capture_section> sections;
    std::vector<captured_packet> packets;
    std::string error;  // empty: every byte was read as whole blocks
};

capture_contents read_capture(const std::vector<uint8_t> &file);
// The file's bytes (empty when it cannot be read), and read_capture of them.
std::vector<uint8_t> file_bytes(const std::string &path);
capture_contents read_capture_file(const std::string &path);

// A fresh folder under /tmp, removed with what it holds.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The process's file-size limit (RLIMIT_FSIZE, soft) set to a number of
// bytes while it lives, then put back.  SIGXFSZ keeps its action (which
// ends the process): a write that starts at the limit fails the test.
class file_size_limit {
public:
    explicit file_size_limit(uint64_t bytes);
    ~file_size_limit();
    file_size_limit(const file_size_limit &) = delete;
    file_size_limit &operator=(const file_size_limit &) = delete;
    bool set() const { return set_; }

private:
    uint64_t old_cur_ = 0;
    bool set_ = false;
};

// This process's name (/proc/self/comm, by prctl).
std::string process_name();

}  // namespace kelm_test

#endif  // KELM_TEST_CAPTURE_READER_H
