/*
 * Walks a pcapng file block by block and gathers its sections and packets, using a cursor that
 * cannot read past the range it was given. The latest section header sets the byte order for the
 * blocks after it, and interfaces and packets attach to the latest section, so a packet is
 * accepted only once that section has an interface. The first malformed block ends the walk, and
 * what was gathered before it is returned along with the error. The rest are scope guards for a
 * temporary folder and the file-size limit, and small process and file helpers.
 */
#include "capture_reader.h"

#include <ftw.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kelm_test {

namespace {

// The bytes 0A 0D 0D 0A give this number in either byte order, so a section header is recognised
// before its order is known.
constexpr uint32_t block_shb = 0x0A0D0D0A;
constexpr uint32_t block_idb = 1;
constexpr uint32_t block_epb = 6;
constexpr size_t kelm_header_len = 36;

// Reads numbers from a range of bytes; a read past its end fails the
// cursor, which then yields zeros.
class cursor {
public:
    // Borrows the bytes without copying, so they must outlive the cursor and the pointers take
    // returns.
    cursor(const uint8_t *p, size_t n, bool little) : p_(p), remaining_(n), little_(little) {}
    bool ok() const { return ok_; }
    size_t remaining() const { return remaining_; }

    const uint8_t *take(size_t n) {
        // Failure is sticky: after one read too long, later reads fail too, even short ones, so
        // callers may read several fields and test ok() once.
        if (!ok_ || n > remaining_) {
            ok_ = false;
            return nullptr;
        }
        const uint8_t *at = p_;
        p_ += n;
        remaining_ -= n;
        return at;
    }
    uint8_t u8() {
        const uint8_t *b = take(1);
        return b ? b[0] : 0;
    }
    uint16_t u16() { return static_cast<uint16_t>(number(2, little_)); }
    uint32_t u32() { return static_cast<uint32_t>(number(4, little_)); }
    uint16_t be16() { return static_cast<uint16_t>(number(2, false)); }
    uint32_t be32() { return static_cast<uint32_t>(number(4, false)); }
    std::vector<uint8_t> bytes(size_t n) {
        const uint8_t *b = take(n);
        return b ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>();
    }

private:
    uint64_t number(size_t n, bool little) {
        const uint8_t *b = take(n);
        uint64_t v = 0;
        for (size_t i = 0; b != nullptr && i < n; ++i) {
            // Bytes 01 02 give 0x0201 in little-endian order and 0x0102 in big-endian order.
            v |= uint64_t{b[i]} << (8 * (little ? i : n - 1 - i));
        }
        return v;
    }

    const uint8_t *p_;
    size_t remaining_;
    bool little_;
    bool ok_ = true;
};

// Reads the options at c until opt_endofopt or the end; calls f(code, value).
template <class F>
bool read_options(cursor &c, F f) {
    while (c.remaining() > 0) {
        const uint16_t code = c.u16();
        const uint16_t len = c.u16();
        const uint8_t *value = c.take(len);
        // Values are padded to a multiple of four: length 5 skips 3 bytes, length 8 skips none.
        c.take((4 - len % 4) % 4);
        // Tested before the code, because a failed read yields zero, which would pass for the
        // end-of-options code.
        if (!c.ok()) return false;
        if (code == 0) return true;
        f(code, value, len);
    }
    return true;
}

void read_packet(const uint8_t *data, uint32_t captured, captured_packet &p) {
    cursor k(data, captured, false);
    // The packet's header fields keep their zeros here, and read_capture still records the packet.
    if (captured < kelm_header_len) return;
    p.version = k.u8();
    p.direction = k.u8();
    p.header_len = k.be16();
    p.opcode = k.be32();
    p.src = k.bytes(8);
    p.dst = k.bytes(8);
    p.payload_len = k.be32();
    p.result = static_cast<int32_t>(k.be32());
    p.function = k.be16();
    p.flags = k.u8();
    p.reserved = k.u8();
    // A header longer than 36 bytes is allowed and its extra bytes are left out of the payload.
    // The payload runs to the captured end, not to payload_len, so a truncated packet shows a
    // shorter one.
    if (p.header_len >= kelm_header_len && p.header_len <= captured) {
        p.payload.assign(data + p.header_len, data + captured);
    }
}

}  // namespace

capture_contents read_capture(const std::vector<uint8_t> &file) {
    capture_contents out;
    size_t at = 0;
    bool little = true;
    auto fail = [&](const char *what) {
        out.error = std::string(what) + " at offset " + std::to_string(at);
        return out;
    };
    while (at < file.size()) {
        const size_t left = file.size() - at;
        if (12 > left) return fail("a block shorter than 12 bytes");
        const uint8_t *b = file.data() + at;
        cursor head(b, left, little);
        uint32_t type = head.u32();
        if (type == block_shb) {
            // The magic after the length gives the section's byte order.
            cursor magic(b + 8, 4, true);
            // Read as little-endian whatever the section's order: bytes 4D 3C 2B 1A give the first
            // value below, the reverse gives the second.
            const uint32_t m = magic.u32();
            if (m == 0x1A2B3C4D) {
                little = true;
            } else if (m == 0x4D3C2B1A) {
                little = false;
            } else {
                return fail("a section header without the byte-order magic");
            }
            // The length is read afresh, since the previous section may have had the other byte
            // order.
            head = cursor(b + 4, left - 4, little);
        }
        const uint32_t len = head.u32();
        // The minimum keeps len - 12 from wrapping and makes the walk advance; the maximum keeps
        // the trailing length inside the file.
        if (len < 12 || len % 4 != 0 || len > left) return fail("a block length out of range");
        cursor tail(b + len - 4, 4, little);
        if (tail.u32() != len) return fail("a block whose two lengths differ");
        cursor body(b + 8, len - 12, little);
        if (type == block_shb) {
            capture_section s;
            s.little_endian = little;
            body.u32();  // the magic
            s.major = body.u16();
            s.minor = body.u16();
            body.take(8);  // section length
            const bool whole = read_options(body, [&](uint16_t code, const uint8_t *v, uint16_t n) {
                if (code == 4) s.userappl.assign(reinterpret_cast<const char *>(v), n);
            });
            if (!body.ok() || !whole) return fail("a section header cut short");
            out.sections.push_back(s);
        } else if (type == block_idb) {
            if (out.sections.empty()) return fail("an interface before any section");
            capture_section &s = out.sections.back();
            // A further interface in the same section raises the count and overwrites the link
            // type and snap length.
            ++s.interfaces;
            s.linktype = body.u16();
            body.u16();
            s.snaplen = body.u32();
            const bool whole = read_options(body, [&](uint16_t code, const uint8_t *v, uint16_t n) {
                if (code == 2) s.if_name.assign(reinterpret_cast<const char *>(v), n);
                if (code == 9 && n == 1) s.tsresol = v[0];
            });
            if (!body.ok() || !whole) return fail("an interface block cut short");
        } else if (type == block_epb) {
            if (out.sections.empty() || out.sections.back().interfaces == 0) {
                return fail("a packet before its interface");
            }
            captured_packet p;
            p.section = out.sections.size() - 1;
            p.interface = body.u32();
            // Read in its own statement because the operands of | have no fixed evaluation order.
            // High 1 and low 2 give 0x100000002.
            const uint64_t high = body.u32();
            p.time = high << 32 | body.u32();
            p.captured = body.u32();
            p.original = body.u32();
            const uint8_t *data = body.take(p.captured);
            if (!body.ok()) return fail("a packet's captured length past its block");
            // Only padding may follow the data, so 37 captured bytes need exactly 3 more, and a
            // packet block carrying options is refused.
            if (body.remaining() != (4 - p.captured % 4) % 4) {
                return fail("a packet block with bytes after its padding");
            }
            read_packet(data, p.captured, p);
            out.packets.push_back(std::move(p));
        }
        // Other blocks are skipped, as pcapng readers do.
        at += len;
    }
    return out;
}

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::vector<uint8_t> b;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return b;
    // An int keeps the byte 0xFF apart from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return b;
}

// An unreadable file looks like an empty one: no sections and no error.
capture_contents read_capture_file(const std::string &path) {
    return read_capture(file_bytes(path));
}

temp_dir::temp_dir() {
    // A writable array, since mkdtemp replaces the X's in place.
    char name[] = "/tmp/kelm_capture.XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("cannot make a folder under /tmp");
    path_ = name;
}

// Depth-first order empties each folder before removing it, and symbolic links are removed rather
// than followed.
temp_dir::~temp_dir() {
    (void)nftw(
        path_.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return std::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

file_size_limit::file_size_limit(uint64_t bytes) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    old_cur_ = limit.rlim_cur;
    // Only the soft limit changes; the hard limit stays, so the destructor can raise the soft one
    // again.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

file_size_limit::~file_size_limit() {
    struct rlimit limit {};
    if (!set_ || getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    limit.rlim_cur = static_cast<rlim_t>(old_cur_);
    (void)setrlimit(RLIMIT_FSIZE, &limit);
}

std::string process_name() {
    // The kernel writes at most 16 bytes, terminator included.
    char name[17] = {};
    if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0) return "";
    return name;
}

}  // namespace kelm_test
