// A reader of kelm captures for the shim's tests: pcapng sections (either
// byte order), their interfaces and packet blocks, and the 36-byte kelm
// header of each packet (docs/capture.md).  Every read is checked against
// what is left of the block it belongs to; a file that breaks a rule is
// refused with the reason.
#ifndef KELM_TEST_CAPTURE_READER_H
#define KELM_TEST_CAPTURE_READER_H

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace capture_reader {

// A record as one line of text, the form that tests compare.
inline std::string line(unsigned direction, uint32_t opcode, const uint8_t dst[8],
                        unsigned function, int32_t result, unsigned flags, const uint8_t *payload,
                        size_t len) {
    std::string s;
    char b[96];
    std::snprintf(b, sizeof b, "dir %u opcode %05" PRIx32 " function %u result %" PRId32
                  " flags %u dst ", direction, opcode, function, result, flags);
    s = b;
    for (size_t i = 0; i < 8; ++i) {
        std::snprintf(b, sizeof b, "%02x", dst[i]);
        s += b;
    }
    std::snprintf(b, sizeof b, " len %zu payload ", len);
    s += b;
    for (size_t i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, "%02x", payload[i]);
        s += b;
    }
    return s;
}

// The bytes not yet read of one block.  A read past the end fails the
// cursor and yields 0; ok() is tested once at the end.
class cursor {
public:
    cursor(const uint8_t *p, size_t n, bool little) : p_(p), left_(n), little_(little) {}
    bool ok() const { return ok_; }
    size_t left() const { return left_; }
    const uint8_t *at() const { return p_; }
    const uint8_t *take(size_t n) {
        if (!ok_ || n > left_) {
            ok_ = false;
            return nullptr;
        }
        const uint8_t *at = p_;
        p_ += n;
        left_ -= n;
        return at;
    }
    uint32_t number(size_t width) {
        const uint8_t *b = take(width);
        uint32_t v = 0;
        for (size_t i = 0; b != nullptr && i < width; ++i) {
            v = (v << 8) | b[little_ ? width - 1 - i : i];
        }
        return v;
    }
    uint16_t u16() { return static_cast<uint16_t>(number(2)); }
    uint32_t u32() { return number(4); }

private:
    const uint8_t *p_;
    size_t left_;
    bool little_;
    bool ok_ = true;
};

struct packet {
    size_t section;  // 0-based
    uint64_t time_us;
    uint32_t original_len;
    std::vector<uint8_t> data;
};

struct capture {
    size_t sections = 0;
    std::vector<packet> packets;
};

// The kelm header and payload of one packet.
struct kelm_record {
    uint8_t version, direction;
    uint16_t header_len;
    uint32_t opcode;
    uint8_t src[8], dst[8];
    uint32_t payload_len;
    int32_t result;
    uint16_t function;
    uint8_t flags, reserved;
    const uint8_t *payload;
};

constexpr uint32_t block_shb = 0x0A0D0D0A;
constexpr uint32_t block_idb = 0x00000001;
constexpr uint32_t block_epb = 0x00000006;
constexpr uint32_t linktype_user0 = 147;

// Reads a whole capture file's bytes; an empty string, or why it is not a
// capture of ours: every section holds one interface of LINKTYPE_USER0
// with microsecond stamps before its packets, every packet is on it.
inline std::string read(const std::vector<uint8_t> &file, capture *out) {
    size_t pos = 0;
    bool little = true;
    bool have_interface = false;
    char why[160];
    while (pos < file.size()) {
        if (file.size() - pos < 12) return "a block shorter than 12 bytes at the end";
        // The type reads the same in either order for an SHB.
        cursor head(file.data() + pos, file.size() - pos, little);
        const uint32_t type = head.u32();
        if (type == block_shb) {
            const uint8_t *magic = file.data() + pos + 8;
            if (magic[0] == 0x4D && magic[1] == 0x3C && magic[2] == 0x2B && magic[3] == 0x1A) {
                little = true;
            } else if (magic[0] == 0x1A && magic[1] == 0x2B && magic[2] == 0x3C && magic[3] == 0x4D) {
                little = false;
            } else {
                return "a section header without the byte-order magic";
            }
        } else if (out->sections == 0) {
            return "a block before the first section header";
        }
        cursor c(file.data() + pos, file.size() - pos, little);
        (void)c.u32();
        const uint32_t len = c.u32();
        if (len < 12 || len % 4 != 0 || len > file.size() - pos) {
            std::snprintf(why, sizeof why, "a block of length %" PRIu32 " at %zu", len, pos);
            return why;
        }
        cursor b(file.data() + pos + 8, len - 12, little);
        cursor trailer(file.data() + pos + len - 4, 4, little);
        if (trailer.u32() != len) return "a block whose trailing length differs";
        if (type == block_shb) {
            (void)b.u32();
            if (b.u16() != 1 || b.u16() != 0) return "a section of a version other than 1.0";
            ++out->sections;
            have_interface = false;
        } else if (type == block_idb) {
            if (have_interface) return "a second interface in one section";
            if (b.u16() != linktype_user0) return "an interface of another link type";
            (void)b.u16();
            (void)b.u32();
            bool microseconds = false;
            while (b.ok() && b.left() >= 4) {
                const uint16_t code = b.u16();
                const uint16_t olen = b.u16();
                const uint8_t *value = b.take((olen + 3u) & ~3u);
                if (code == 9 && olen == 1 && value != nullptr) microseconds = value[0] == 6;
                if (code == 0) break;
            }
            if (!b.ok() || !microseconds) return "an interface without if_tsresol 6";
            have_interface = true;
        } else if (type == block_epb) {
            if (!have_interface) return "a packet before its section's interface";
            packet p;
            p.section = out->sections - 1;
            if (b.u32() != 0) return "a packet on an interface other than 0";
            const uint64_t high = b.u32();
            p.time_us = (high << 32) | b.u32();
            const uint32_t captured = b.u32();
            p.original_len = b.u32();
            const uint8_t *data = b.take(captured);
            if (!b.ok() || b.left() > 3) return "a packet whose captured length is not its block's";
            p.data.assign(data, data + captured);
            out->packets.push_back(p);
        } else {
            std::snprintf(why, sizeof why, "a block of type %08" PRIx32, type);
            return why;
        }
        if (!b.ok()) return "a block shorter than its fields";
        pos += len;
    }
    if (out->sections == 0) return "no section";
    return "";
}

// The packet's kelm header: an empty string, or what is wrong with it.
inline std::string decode(const packet &p, kelm_record *r) {
    cursor c(p.data.data(), p.data.size(), false);
    r->version = static_cast<uint8_t>(c.number(1));
    r->direction = static_cast<uint8_t>(c.number(1));
    r->header_len = c.u16();
    r->opcode = c.u32();
    const uint8_t *src = c.take(8);
    const uint8_t *dst = c.take(8);
    r->payload_len = c.u32();
    r->result = static_cast<int32_t>(c.u32());
    r->function = c.u16();
    r->flags = static_cast<uint8_t>(c.number(1));
    r->reserved = static_cast<uint8_t>(c.number(1));
    if (!c.ok()) return "a packet shorter than the kelm header";
    for (size_t i = 0; i < 8; ++i) {
        r->src[i] = src[i];
        r->dst[i] = dst[i];
    }
    if (r->version != 1 || r->header_len != 36 || r->reserved != 0) {
        return "a kelm header of another version, length or reserved byte";
    }
    r->payload = c.take(r->payload_len);
    if (r->payload == nullptr || c.left() != 0) return "a payload_len other than the packet's";
    if (p.original_len != p.data.size()) return "a packet cut short";
    return "";
}

}  // namespace capture_reader

#endif  // KELM_TEST_CAPTURE_READER_H
