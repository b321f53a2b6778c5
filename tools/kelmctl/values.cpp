// Field values on the command line, and how values are shown.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "kelmapi.hpp"
#include "kelmctl.h"

namespace kelmctl {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool all_hex(const std::string &s) {
    for (char c : s) {
        if (hex_digit(c) < 0) return false;
    }
    return true;
}

// The length of the UTF-8 sequence at text[i] when it is valid and encodes
// a character beyond ASCII that is not a control character, else 0.
size_t printable_utf8(const std::string &text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t n;
    uint32_t code;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        code = c & 0x07u;
    } else {
        return 0;
    }
    if (n > text.size() - i) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(text[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        code = code << 6 | (d & 0x3Fu);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid = code >= least[n] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    return valid && code >= 0xA0 ? n : 0;  // 0x80-0x9F: control characters
}

// The first `limit` bytes of text (a character begun before the limit
// whole), escaped as shown() says; `used` is how many bytes it took.
std::string escaped(const std::string &text, size_t limit, size_t &used) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    size_t i = 0;
    while (i < text.size() && i < limit) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = c >= 0x80 ? printable_utf8(text, i) : 0;
        if (n != 0) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
        ++i;
    }
    used = i;
    return out;
}

// The character at text[i] for a message: its UTF-8 sequence, or the byte.
std::string char_at(const std::string &text, size_t i) {
    return text.substr(i, std::max<size_t>(1, printable_utf8(text, i)));
}

std::string names_of(const std::vector<field_def> &defs) {
    if (defs.empty()) return "none";
    std::string out;
    for (const field_def &s : defs) {
        if (!out.empty()) out += ", ";
        out += s.name;
    }
    return out;
}

[[noreturn]] void bad_number(const std::string &label, const std::string &why) {
    throw usage_error(label + ": " + why);
}

// The digits of a number from text[i] on, decimal or hex after 0x, up to
// max; `range` is the field's range as an error states it.
uint64_t parse_digits(const std::string &label, const std::string &text, size_t i, uint64_t max,
                      const std::string &range) {
    if (i == text.size()) bad_number(label, i == 0 ? "no value" : "a sign without digits");
    if (text[i] == '+' || text[i] == '-') {
        bad_number(label, "a sign where none is allowed: " + quoted(text.substr(i, 1)) +
                              " at position " + std::to_string(i + 1));
    }
    unsigned base = 10;
    if (text.size() - i >= 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
        if (i == text.size()) bad_number(label, "hex without digits after " + text.substr(i - 2));
    }
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0 || static_cast<unsigned>(d) >= base) {
            const char *name = base == 16 ? "hex" : "decimal";
            bad_number(label, std::string("not a ") + name +
                                  " number: " + quoted(char_at(text, i)) + " at position " +
                                  std::to_string(i + 1) + " is not a " + name + " digit");
        }
        value = value * base + static_cast<unsigned>(d);
        if (value > max) bad_number(label, "out of range " + range);
    }
    return value;
}

// An unsigned number up to max.
uint32_t parse_number(const std::string &label, const std::string &text, uint32_t max) {
    const std::string range = "0.." + std::to_string(max);
    if (!text.empty() && text[0] == '-') {
        bad_number(label, "a negative value where the field is unsigned (" + range + ")");
    }
    return static_cast<uint32_t>(parse_digits(label, text, 0, max, range));
}

// Exactly 2 * n hex digits into n bytes.
void hex_into(const std::string &digits, uint8_t *out) {
    for (size_t k = 0; k + 1 < digits.size(); k += 2) {
        out[k / 2] = static_cast<uint8_t>(hex_digit(digits[k]) << 4 | hex_digit(digits[k + 1]));
    }
}

// The grammar of kelm::system_id::parse, the C++ interface's.
kelm_system_id parse_system_id(const std::string &word, const std::string &text) {
    const auto id = kelm::system_id::parse(text);
    if (!id) throw usage_error(word + ": not a system ID (like 001b.54c2.0102 or 001b54c20102)");
    return id->c();
}

// A signed 32-bit number: an optional '-', then digits as parse_number
// takes them.  Its 32 bits, two's complement.
uint32_t parse_signed(const std::string &label, const std::string &text) {
    const std::string range = "-2147483648..2147483647";
    const bool negative = !text.empty() && text[0] == '-';
    const uint64_t magnitude =
        parse_digits(label, text, negative ? 1 : 0, negative ? 0x80000000u : 0x7FFFFFFFu, range);
    return negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
}

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// 12-digit entries separated by a comma or by blanks and line ends.
bytes parse_entries(const std::string &word, const std::string &text) {
    bytes out;
    size_t i = 0, n = 0;
    auto skip_blanks = [&] {
        while (i < text.size() && is_blank(text[i])) ++i;
    };
    skip_blanks();
    bool due = i < text.size();  // an entry comes next
    while (due) {
        const size_t start = i;
        while (i < text.size() && text[i] != ',' && !is_blank(text[i])) ++i;
        const std::string entry = text.substr(start, i - start);
        ++n;
        if (entry.size() != 12 || !all_hex(entry)) {
            throw usage_error(word + ": entry " + std::to_string(n) + " " + quoted(entry) +
                              " is not 12 hex digits");
        }
        if (n > 65535) throw usage_error(word + ": more than 65535 entries");
        out.resize(out.size() + KELM_SWID_LIST_ENTRY_LEN);
        hex_into(entry, out.data() + out.size() - KELM_SWID_LIST_ENTRY_LEN);
        skip_blanks();
        due = i < text.size();
        if (due && text[i] == ',') {
            ++i;
            skip_blanks();
        }
    }
    return out;
}

const char *type_name(kind k) {
    switch (k) {
    case kind::u8: return "u8";
    case kind::u16: return "u16";
    case kind::u32: return "u32";
    case kind::s32: return "s32";
    case kind::system_id: return "ID";
    case kind::entries: return "LIST";
    case kind::payload8: return "HEX8";
    }
    return "";
}

}  // namespace

const field_value &field_map::at(const char *name) const {
    auto it = values.find(name);
    if (it == values.end()) throw std::logic_error(std::string("no field ") + name);
    return it->second;
}

field_map parse_fields(const std::string &what, const std::vector<std::string> &words,
                       const std::vector<field_def> &defs) {
    field_map map;
    for (const field_def &s : defs) {
        field_value v;
        if (s.type == kind::payload8) v.data.assign(8, 0);
        map.values[s.name] = v;
    }
    map.given = json::object();
    std::set<std::string> seen;
    for (const std::string &word : words) {
        size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0) {
            throw usage_error(quoted(word) + " is not FIELD=VALUE");
        }
        const std::string name = word.substr(0, eq), text = word.substr(eq + 1);
        const field_def *def = nullptr;
        for (const field_def &s : defs) {
            if (name == s.name) def = &s;
        }
        if (def == nullptr) {
            throw usage_error(what + " has no field " + quoted(name) +
                              " (fields: " + names_of(defs) + ")");
        }
        if (!seen.insert(name).second) throw usage_error("field '" + name + "' given twice");
        // The word as errors name it; the name is one of ours.
        const std::string label = name + "=" + shown(text);
        field_value &v = map.values[name];
        switch (def->type) {
        case kind::u8: v.number = parse_number(label, text, 0xFF); break;
        case kind::u16: v.number = parse_number(label, text, 0xFFFF); break;
        case kind::u32: v.number = parse_number(label, text, 0xFFFFFFFF); break;
        case kind::s32: v.number = parse_signed(label, text); break;
        case kind::system_id: v.id = parse_system_id(label, text); break;
        case kind::entries: v.data = parse_entries(label, input_text(label, text)); break;
        case kind::payload8:
            v.data = parse_hex(label, input_text(label, text));
            if (v.data.size() != 8) throw usage_error(label + ": not 8 bytes (16 hex digits)");
            break;
        }
        map.given[name] = text;
    }
    return map;
}

std::string shown(const std::string &text, size_t limit) {
    size_t used = 0;
    const std::string s = escaped(text, limit, used);
    return used < text.size() ? s + "... (" + std::to_string(text.size()) + " bytes)" : s;
}

std::string quoted(const std::string &text) {
    size_t used = 0;
    const std::string s = escaped(text, shown_limit, used);
    return used < text.size() ? "'" + s + "...' (" + std::to_string(text.size()) + " bytes)"
                              : "'" + s + "'";
}

std::string field_synopsis(const std::vector<field_def> &defs) {
    if (defs.empty()) return "none";
    std::string out;
    for (const field_def &d : defs) {
        if (!out.empty()) out += " ";
        out += std::string(d.name) + "=" + type_name(d.type);
    }
    return out;
}

std::string input_text(const std::string &what, const std::string &value) {
    if (value != "-" && (value.empty() || value[0] != '@')) return value;
    const bool from_stdin = value == "-";
    const std::string path = from_stdin ? "" : value.substr(1);
    const std::string source = from_stdin ? "standard input" : shown(path);
    std::FILE *f = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
    std::string text;
    bool ok = f != nullptr;
    if (ok) {
        // Never more than the limit and one byte: that byte says the input
        // is too long, whatever the file's size claims (a device, a pipe).
        char buf[65536];
        size_t n;
        while (text.size() <= input_limit &&
               (n = std::fread(buf, 1, std::min(sizeof buf, input_limit + 1 - text.size()), f)) >
                   0) {
            text.append(buf, n);
        }
        ok = std::ferror(f) == 0;
        if (f != stdin) std::fclose(f);
    }
    if (!ok) {
        throw usage_error(what + ": cannot read " + source + ": " + std::strerror(errno));
    }
    if (text.size() > input_limit) {
        // what names standard input itself for a payload read from it.
        throw usage_error(what + ": more than " + std::to_string(input_limit >> 20) + " MiB (" +
                          std::to_string(input_limit) + " bytes)" +
                          (what == source ? "" : " in " + source) +
                          ", more than any list or payload needs");
    }
    return text;
}

bytes parse_hex(const std::string &what, const std::string &text) {
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (is_blank(c)) continue;
        if (hex_digit(c) < 0) {
            throw usage_error(what + ": " + quoted(char_at(text, i)) + " at position " +
                              std::to_string(i + 1) + " is not a hex digit");
        }
        digits += c;
    }
    if (digits.size() % 2 != 0) {
        throw usage_error(what + ": odd number of hex digits (" + std::to_string(digits.size()) +
                          ")");
    }
    bytes out(digits.size() / 2);
    hex_into(digits, out.data());
    return out;
}

std::string json_line(const json &report) {
    return report.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0x0F];
    }
    return out;
}

std::string system_id_text(const kelm_system_id &id) {
    char text[KELM_SYSTEM_ID_TEXT_LEN];
    int n = kelm_system_id_to_string(text, &id);
    // The library's text ends in a blank.
    std::string out(text, n > 0 ? static_cast<size_t>(n) : 0);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string system_id_text(const uint8_t *p) { return system_id_text(kelm_read_system_id(p)); }

std::string result_name(int32_t result) { return kelm_result_name(result); }

std::string result_hex(int32_t result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X",
                  static_cast<unsigned>(static_cast<uint32_t>(result)));
    return text;
}

std::string result_text(int32_t result) {
    return result_hex(result) + " " + result_name(result) + " (" + std::to_string(result) + ")";
}

std::string opcode_name(uint32_t opcode) {
    switch (opcode) {
    // @generated opcodes: messages/gen.py writes this from messages/kelm.toml
    case KELM_OPC_ALLOCATE_FTAG: return "KELM_OPC_ALLOCATE_FTAG";
    case KELM_OPC_DELETE_FTAG: return "KELM_OPC_DELETE_FTAG";
    case KELM_OPC_ALLOCATE_SWID: return "KELM_OPC_ALLOCATE_SWID";
    case KELM_OPC_DELETE_SWID: return "KELM_OPC_DELETE_SWID";
    case KELM_OPC_GET_MY_LOCAL_SWID: return "KELM_OPC_GET_MY_LOCAL_SWID";
    case KELM_OPC_GET_MY_LOCAL_SWID_ONLY: return "KELM_OPC_GET_MY_LOCAL_SWID_ONLY";
    case KELM_OPC_GET_SWID: return "KELM_OPC_GET_SWID";
    case KELM_OPC_GET_SWID_DATABASE: return "KELM_OPC_GET_SWID_DATABASE";
    case KELM_OPC_ALLOCATE_ANYCAST_SWID: return "KELM_OPC_ALLOCATE_ANYCAST_SWID";
    case KELM_OPC_DELETE_ANYCAST_SWID: return "KELM_OPC_DELETE_ANYCAST_SWID";
    case KELM_OPC_CLIENT_REMOTE_QUERY: return "KELM_OPC_CLIENT_REMOTE_QUERY";
    // @end opcodes
    default: return "";
    }
}

}  // namespace kelmctl
