// kelmctl decode: the parse functions, every field they decode, and why
// they refuse a payload.  Blocks are taken and read through kelmapi.hpp.
#include <map>
#include <sstream>

#include "kelmapi.hpp"
#include "kelmctl.h"
#include "ulk.h"

namespace kelmctl {

namespace {

// resp_swid_info refuses a single entry in this state.
constexpr uint32_t refused_state = 2;

// What each parser must read, from the registry (messages/kelm.toml).
const layout &shape_of(const std::string &name) {
    static const std::map<std::string, layout> shapes = {
#define KELMCTL_SHAPE(NAME, ...) {#NAME, layout{__VA_ARGS__}},
#include "shapes.inc"
#undef KELMCTL_SHAPE
    };
    return shapes.at(name);
}

std::string differs(const char *field, const std::string &got, const std::string &expected) {
    return std::string(field) + " is " + got + ", expected " + expected;
}

// The switch-ID list replies name the request they answer.
std::string judge_swid_list(const uint8_t *p, const field_map &f, int32_t) {
    const kelm_system_id got = kelm_read_system_id(p + KELM_SWID_LIST_SYSTEM_ID_OFF);
    if (!kelm_system_id_equal(&got, &f.id("system_id"))) {
        return differs("system_id", system_id_text(got), system_id_text(f.id("system_id")));
    }
    const uint32_t request_id = kelm_read_be32(p + KELM_SWID_LIST_REQUEST_ID_OFF);
    if (request_id != f.number("request_id")) {
        return differs("request_id", std::to_string(request_id),
                       std::to_string(f.number("request_id")));
    }
    return "";
}

std::string judge_client_remote_reply(const uint8_t *p, const field_map &f, int32_t) {
    if (kelm_read_be16(p + KELM_CLIENT_REMOTE_NUM_SWIDS_OFF) == 0) {
        return "num_swids is 0: the reply carries no entry";
    }
    const uint32_t client_type = kelm_read_be32(p + KELM_CLIENT_REMOTE_CLIENT_TYPE_OFF);
    if (client_type != f.number("client_type")) {
        return differs("client_type", std::to_string(client_type),
                       std::to_string(f.number("client_type")));
    }
    return "";
}

std::string judge_swid_info(const uint8_t *p, const field_map &f, int32_t) {
    const uint32_t n = kelm_read_be32(p + KELM_SWID_DB_NUM_SWIDS_OFF);
    if (n == 0) return "num_swids is 0: the reply carries no entry";
    const uint8_t *entry0 = p + KELM_SWID_DB_HEADER_LEN;
    const uint32_t state = kelm_read_be32(entry0 + KELM_SWID_DB_ENTRY_STATE_OFF);
    if (n == 1 && state == refused_state) {
        return "the only entry's state is " + std::to_string(state);
    }
    const uint16_t swid = kelm_read_be16(entry0 + KELM_SWID_DB_ENTRY_SWID_OFF);
    if (swid != f.u16("swid")) {
        return differs("entry 0's swid", std::to_string(swid), std::to_string(f.u16("swid")));
    }
    return "";
}

std::string entry_hex(const kelm::entry6 &e) { return hex(e.bytes.data(), e.bytes.size()); }

// The switch-ID list replies: the same for allocation and release.
template <typename Parse>
int32_t swid_list_reply(Parse parse, const kelm_msg *msg, const field_map &f, json &out) {
    const kelm::result<kelm::swid_list> r =
        parse(msg, kelm::system_id(f.id("system_id")), kelm::request_id(f.number("request_id")));
    if (!r) return r.c_result();
    out["num_entries"] = r->count();
    json list = json::array();
    for (const kelm::entry6 &e : *r) list.push_back(entry_hex(e));
    out["entries"] = list;
    out["block_bytes"] = r->size_bytes();
    return r.c_result();
}

// @generated displays: messages/gen.py writes this from messages/kelm.toml
void show_fields(const kelm::get_swid_list &b, json &out) {
    out["system_id"] = system_id_text(b.system_id().c());
    out["num_swids"] = b.count();
    json list = json::array();
    for (const std::uint16_t e : b) list.push_back(e);
    out["swids"] = list;
}

void show_fields(const kelm::swid_db &b, json &out) {
    out["num_swids"] = b.count();
    json list = json::array();
    for (const kelm::swid_db_entry &e : b) {
        list.push_back(
            {{"system_id", system_id_text(e.system_id.c())}, {"swid", e.swid}, {"state", e.state}});
    }
    out["swids"] = list;
}

void show_fields(const kelm::client_remote &b, json &out) {
    out["num_swids"] = b.count();
    out["client_type"] = b.client_type();
    out["operation"] = b.operation();
    json list = json::array();
    for (const kelm::client_remote_entry &e : b) {
        list.push_back({{"system_id", system_id_text(e.system_id.c())},
                        {"key", e.key},
                        {"num_peers", e.num_peers},
                        {"rank", e.rank},
                        {"swid", e.swid},
                        {"flags", e.flags}});
    }
    out["entries"] = list;
}

void show_fields(const kelm::es_remote_swid &b, json &out) {
    out["value32"] = b.value32();
    out["value16"] = b.value16();
    out["num_entries"] = b.count();
    json list = json::array();
    for (const kelm::entry6 &e : b) list.push_back(entry_hex(e));
    out["entries"] = list;
}
// @end displays

// A block's fields and the bytes handed over; none handed over is shown as
// such.
template <class Block>
int32_t show_block(const kelm::result<Block> &r, json &out) {
    if (!r) return r.c_result();
    if (!*r) {
        out["block_bytes"] = nullptr;
        return r.c_result();
    }
    show_fields(*r, out);
    out["block_bytes"] = r->size_bytes();
    return r.c_result();
}

// The parsers whose call is more than numbers stored: a block, a caller's
// structure, or a result of -1 that still stores the values.  The
// forwarding-tag and local switch-ID reply parsers store on every call: -1
// reports a reply that says failure, or one refused, which stores context
// 0, ftag 0 and KELM_FTAG_STATUS_REFUSED, or switch ID 0.
int32_t decode_allocate_ftag_response(const kelm_msg *msg, const field_map &, json &out) {
    uint32_t context = 0;
    uint16_t ftag = 0, status = 0;
    const int32_t rc = ulk_kelm_parse_allocate_ftag_response(0, &context, &ftag, &status, msg);
    out = {{"context", context}, {"ftag", ftag}, {"status", status}};
    return rc;
}

int32_t decode_delete_ftag_response(const kelm_msg *msg, const field_map &, json &out) {
    uint32_t context = 0, ftag = 0;
    uint16_t status = 0;
    const int32_t rc = ulk_kelm_parse_delete_ftag_response(0, &context, &ftag, &status, msg);
    out = {{"context", context}, {"ftag", ftag}, {"status", status}};
    return rc;
}

int32_t decode_allocate_swid_response(const kelm_msg *msg, const field_map &f, json &out) {
    return swid_list_reply(kelm::parse_allocate_swid_response, msg, f, out);
}

int32_t decode_delete_swid_response(const kelm_msg *msg, const field_map &f, json &out) {
    return swid_list_reply(kelm::parse_delete_swid_response, msg, f, out);
}

int32_t decode_get_my_local_swid_msg(const kelm_msg *msg, const field_map &, json &out) {
    uint16_t swid = 0;
    const int32_t rc = ulk_kelm_parse_get_my_local_swid_msg(0, nullptr, &swid, msg);
    out["swid"] = swid;
    return rc;
}

int32_t decode_get_my_local_swid_only_msg(const kelm_msg *msg, const field_map &, json &out) {
    uint16_t swid = 0;
    const int32_t rc = ulk_kelm_parse_get_my_local_swid_only_msg(0, &swid, msg);
    out["swid"] = swid;
    return rc;
}

int32_t decode_isis_get_my_local_swid_msg(const kelm_msg *msg, const field_map &, json &out) {
    kelm_isis_local_swid s{};
    const int32_t rc = ulk_kelm_parse_isis_get_my_local_swid_msg(0, nullptr, &s, msg);
    out = {{"swid", kelm_isis_local_swid_swid(&s)},
           {"swid_flag", kelm_isis_local_swid_flag(&s)},
           {"block", hex(s.bytes, sizeof s.bytes)}};
    return rc;
}

int32_t decode_feature_cap_notification(const kelm_msg *msg, const field_map &, json &out) {
    kelm_feature_cap cap{};
    const int32_t rc = ulk_kelm_parse_feature_cap_notification(0, &cap, msg);
    if (rc == 0) out["feature_cap"] = hex(cap.bytes, sizeof cap.bytes);
    return rc;
}

// Why a parser gave its result for a payload long enough for its layout,
// where a field it checks tells.
std::string judge_delete_ftag(const uint8_t *p, const field_map &, int32_t rc) {
    const uint16_t status = kelm_read_be16(p + KELM_FTAG_STATUS_OFF);
    return rc == -1 ? "status is " + std::to_string(status) + ", not 0" : "";
}

std::string judge_local_swid_only(const uint8_t *, const field_map &, int32_t rc) {
    return std::string(rc == -1 ? "swid is 0: no local switch ID" : "");
}

using judge_fn = std::string (*)(const uint8_t *, const field_map &, int32_t);

judge_fn judge_of(const std::string &name) {
    static const std::map<std::string, judge_fn> judges = {
        {"delete_ftag_response", judge_delete_ftag},
        {"allocate_swid_response", judge_swid_list},
        {"delete_swid_response", judge_swid_list},
        {"get_my_local_swid_only_msg", judge_local_swid_only},
        {"resp_swid_info", judge_swid_info},
        {"resp_client_remote_info", judge_client_remote_reply},
    };
    const auto it = judges.find(name);
    return it == judges.end() ? nullptr : it->second;
}

// Each row's shape (what its parser must read) and judge.
std::vector<message_def> completed(std::vector<message_def> table) {
    for (message_def &m : table) {
        m.shape = shape_of(m.name);
        m.judge = judge_of(m.name);
    }
    return table;
}

}  // namespace

// One row per parse function of the registry, in its order: the fields it
// checks the message against (messages/kelm.toml's parameters), and the call.
const std::vector<message_def> &messages() {
    using k = kind;
    static const std::vector<message_def> table = completed({
        // @generated messages: messages/gen.py writes this from messages/kelm.toml
        {"allocate_ftag_response", {}, decode_allocate_ftag_response},
        {"delete_ftag_response", {}, decode_delete_ftag_response},
        {"allocate_swid_response",
         {{"system_id", k::system_id}, {"request_id", k::u32}},
         decode_allocate_swid_response},
        {"delete_swid_response",
         {{"system_id", k::system_id}, {"request_id", k::u32}},
         decode_delete_swid_response},
        {"get_my_local_swid_msg", {}, decode_get_my_local_swid_msg},
        {"get_my_local_swid_only_msg", {}, decode_get_my_local_swid_only_msg},
        {"isis_get_my_local_swid_msg", {}, decode_isis_get_my_local_swid_msg},
        {"swid_notification",
         {},
         [](const kelm_msg *msg, const field_map &, json &out) {
             uint16_t swid = 0;
             const int32_t rc = ulk_kelm_parse_swid_notification(0, &swid, msg);
             if (rc == 0) out = {{"swid", swid}};
             return rc;
         }},
        {"get_swid_msg",
         {},
         [](const kelm_msg *msg, const field_map &, json &out) {
             return show_block(kelm::parse_get_swid_msg(msg), out);
         }},
        {"swid_system_id_notification",
         {},
         [](const kelm_msg *msg, const field_map &, json &out) {
             return show_block(kelm::parse_swid_system_id_notification(msg), out);
         }},
        {"resp_swid_info",
         {{"swid", k::u16}},
         [](const kelm_msg *msg, const field_map &f, json &out) {
             return show_block(kelm::parse_resp_swid_info(msg, kelm::swid(f.u16("swid"))), out);
         }},
        {"get_swid_database_req",
         {},
         [](const kelm_msg *msg, const field_map &, json &out) {
             return show_block(kelm::parse_get_swid_database_req(msg), out);
         }},
        {"resp_client_remote_info",
         {{"client_type", k::u32}},
         [](const kelm_msg *msg, const field_map &f, json &out) {
             return show_block(kelm::parse_resp_client_remote_info(
                                   msg, kelm::client_type(f.number("client_type"))),
                               out);
         }},
        {"client_remote_swid_notification",
         {},
         [](const kelm_msg *msg, const field_map &, json &out) {
             return show_block(kelm::parse_client_remote_swid_notification(msg), out);
         }},
        {"feature_cap_notification", {}, decode_feature_cap_notification},
        {"es_remote_swid_notification",
         {},
         [](const kelm_msg *msg, const field_map &, json &out) {
             return show_block(kelm::parse_es_remote_swid_notification(msg), out);
         }},
        // @end messages
    });
    return table;
}

const message_def &find_message(const std::string &name) {
    std::string known;
    for (const message_def &m : messages()) {
        if (name == m.name) return m;
        known += known.empty() ? "" : ", ";
        known += m.name;
    }
    throw usage_error("unknown message " + quoted(name) + " (messages: " + known + ")");
}

std::string refusal(const message_def &def, const uint8_t *p, size_t len, const field_map &f,
                    int32_t result) {
    const layout &l = def.shape;
    const std::string has = ", the payload has " + std::to_string(len);
    if (len < l.fixed) {
        return std::string("reading ") + l.fixed_names + " needs " + std::to_string(l.fixed) +
               " bytes" + has;
    }
    if (l.count_len != 0) {
        const uint64_t n =
            l.count_len == 2 ? kelm_read_be16(p + l.count_at) : kelm_read_be32(p + l.count_at);
        const uint64_t need = l.header + n * l.entry;
        if (n != 0 && need > len) {
            return std::string(l.count_name) + " " + std::to_string(n) + " needs " +
                   std::to_string(l.header) + " + " + std::to_string(n) + " x " +
                   std::to_string(l.entry) + " = " + std::to_string(need) + " bytes" + has;
        }
    }
    const std::string why = def.judge ? def.judge(p, f, result) : "";
    if (!why.empty()) return why;
    if (result == 1) return "no memory for the block";
    return "kelmctl does not know why";
}

json decode(const message_def &def, const kelm_msg *msg, const field_map &fields) {
    // Without them the parser would check against zeros: it would refuse
    // the right message and could accept a wrong one.
    std::string missing;
    for (const field_def &d : def.fields) {
        if (fields.given.contains(d.name)) continue;
        missing += (missing.empty() ? "" : ", ") + std::string(d.name);
    }
    if (!missing.empty()) {
        throw usage_error(std::string(def.name) + " needs the values it checks the message " +
                          "against: " + field_synopsis(def.fields) + "; not given: " + missing);
    }
    json report;
    report["message"] = def.name;
    report["function"] = std::string("ulk_kelm_parse_") + def.name;
    report["fields"] = fields.given;
    json decoded = json::object();
    const int32_t rc = def.call(msg, fields, decoded);
    report["result"] = rc;
    report["result_name"] = result_name(rc);
    report["result_hex"] = result_hex(rc);
    if (rc != 0) {
        report["reason"] = refusal(def, ulk_payload_get(msg), ulk_payload_len_get(msg), fields, rc);
    }
    for (auto &[key, value] : decoded.items()) report[key] = value;
    return report;
}

namespace {

std::string scalar_text(const json &v) {
    if (v.is_null()) return "none";
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

std::string padded(const std::string &s, size_t width) {
    return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

}  // namespace

std::string decode_text(const json &r) {
    std::ostringstream out;
    out << "message      " << r["function"].get<std::string>() << "\n";
    out << "result       " << result_text(r["result"].get<int32_t>()) << "\n";
    if (r.contains("reason")) out << "why          " << r["reason"].get<std::string>() << "\n";
    for (const auto &[key, value] : r.items()) {
        if (key == "message" || key == "function" || key == "fields" || key == "result" ||
            key == "result_name" || key == "result_hex" || key == "reason") {
            continue;
        }
        if (key == "block_bytes") {
            out << padded("block", 13)
                << (value.is_null() ? std::string("none handed over")
                                    : scalar_text(value) + " bytes")
                << "\n";
            continue;
        }
        if (!value.is_array()) {
            out << padded(key, 13) << scalar_text(value) << "\n";
            continue;
        }
        for (size_t i = 0; i < value.size(); ++i) {
            out << padded(key + "[" + std::to_string(i) + "]", 13);
            const json &item = value[i];
            if (item.is_object()) {
                bool first = true;
                for (const auto &[k, v] : item.items()) {
                    out << (first ? "" : "  ") << k << " " << scalar_text(v);
                    first = false;
                }
            } else {
                out << scalar_text(item);
            }
            out << "\n";
        }
    }
    return out.str();
}

}  // namespace kelmctl
