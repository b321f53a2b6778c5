// kelmctl encode: the request functions, and what they hand to ulk_send.
#include <sstream>

#include "kelmapi.hpp"
#include "kelmctl.h"
#include "stub/ulk_stub.h"

namespace kelmctl {

namespace {

uint16_t entry_count(const bytes &entries) {
    return static_cast<uint16_t>(entries.size() / KELM_SWID_LIST_ENTRY_LEN);
}

const uint8_t *entry_bytes(const bytes &entries) {
    return entries.empty() ? nullptr : entries.data();
}

// The requests whose call is more than their fields in order: an entry
// count and its entries, the caller's 8 bytes, an output.
int32_t call_allocate_swid(kelm_endpoint ep, const field_map &f, json &) {
    const bytes &e = f.data("entries");
    return ulk_kelm_allocate_swid(ep, &f.id("system_id"), f.number("request_id"), f.u16("param1"),
                                  f.u16("param2"), f.number("send_opt"), entry_count(e),
                                  entry_bytes(e));
}

int32_t call_delete_swid(kelm_endpoint ep, const field_map &f, json &) {
    const bytes &e = f.data("entries");
    return ulk_kelm_delete_swid(ep, &f.id("system_id"), f.number("request_id"),
                                f.number("send_opt"), entry_count(e), entry_bytes(e));
}

// The 8 bytes of a get-swid request are laid out by the caller.
int32_t call_get_swid(kelm_endpoint ep, const field_map &f, json &) {
    return ulk_kelm_get_swid(ep, f.data("payload").data(), f.number("send_opt"));
}

// Whether the request's result says that it was sent, by the request's rule
// (kelmapi.hpp's detail::X_sent, from the registry's results); null for an
// entry point that sends nothing.
json sent_by_result(const request_def &def, const field_map &f, int32_t rc) {
    size_t entries = 0;
    for (const field_def &d : def.fields) {
        if (std::string(d.name) == "entries") entries = entry_count(f.data("entries"));
    }
    const std::string name = def.name;
#define KELMCTL_SENT(request, rule) \
    if (name == #request) return (rule).sent();
#include "sent.inc"
#undef KELMCTL_SENT
    static_cast<void>(entries);
    return nullptr;
}

int32_t call_port_bringup_request(kelm_endpoint, const field_map &, json &report) {
    uint8_t done = 0;
    int32_t rc = ulk_kelm_port_bringup_request(0, 0, &done);
    report["done"] = done;
    return rc;
}

}  // namespace

// One row per request function of the registry, in its order: the fields
// (messages/kelm.toml's parameters), and the call.
const std::vector<request_def> &requests() {
    using k = kind;
    static const std::vector<request_def> table = {
        // @generated requests: messages/gen.py writes this from messages/kelm.toml
        {"allocate_ftag",
         {{"context", k::u32}, {"ftag", k::u32}, {"send_opt", k::u32}},
         [](kelm_endpoint ep, const field_map &f, json &) {
             return ulk_kelm_allocate_ftag(ep, f.number("context"), f.number("ftag"),
                                           f.number("send_opt"));
         }},
        {"delete_ftag",
         {{"context", k::u32}, {"ftag", k::u32}, {"status", k::u16}, {"send_opt", k::u32}},
         [](kelm_endpoint ep, const field_map &f, json &) {
             return ulk_kelm_delete_ftag(ep, f.number("context"), f.number("ftag"), f.u16("status"),
                                         f.number("send_opt"));
         }},
        {"allocate_swid",
         {{"system_id", k::system_id},
          {"request_id", k::u32},
          {"param1", k::u16},
          {"param2", k::u16},
          {"entries", k::entries},
          {"send_opt", k::u32}},
         call_allocate_swid},
        {"delete_swid",
         {{"system_id", k::system_id},
          {"request_id", k::u32},
          {"entries", k::entries},
          {"send_opt", k::u32}},
         call_delete_swid},
        {"get_my_local_swid_msg",
         {{"system_id", k::system_id}, {"send_opt", k::u32}},
         [](kelm_endpoint ep, const field_map &f, json &) {
             return ulk_kelm_get_my_local_swid_msg(ep, &f.id("system_id"), nullptr,
                                                   f.number("send_opt"));
         }},
        {"isis_get_my_local_swid_msg",
         {{"system_id", k::system_id}, {"send_opt", k::u32}},
         [](kelm_endpoint ep, const field_map &f, json &) {
             return ulk_kelm_isis_get_my_local_swid_msg(ep, &f.id("system_id"), 0, 0,
                                                        f.number("send_opt"));
         }},
        {"get_my_local_swid_only_msg",
         {{"send_opt", k::u32}},
         [](kelm_endpoint ep, const field_map &f, json &) {
             return ulk_kelm_get_my_local_swid_only_msg(ep, f.number("send_opt"));
         }},
        {"get_swid", {{"payload", k::payload8}, {"send_opt", k::u32}}, call_get_swid},
        {"get_swid_database",
         {{"send_opt", k::u32}},
         [](kelm_endpoint ep, const field_map &f, json &) {
             return ulk_kelm_get_swid_database(ep, f.number("send_opt"));
         }},
        {"query_client_remote_peers",
         {{"swid", k::u16}, {"key", k::u32}, {"client_type", k::u32}, {"send_opt", k::u32}},
         [](kelm_endpoint ep, const field_map &f, json &) {
             return ulk_kelm_query_client_remote_peers(
                 ep, f.u16("swid"), f.number("key"), f.number("client_type"), f.number("send_opt"));
         }},
        {"query_client_remote_nodes",
         {{"client_type", k::u32}, {"send_opt", k::u32}},
         [](kelm_endpoint ep, const field_map &f, json &) {
             return ulk_kelm_query_client_remote_nodes(ep, f.number("client_type"),
                                                       f.number("send_opt"));
         }},
        {"query_info_for_swid",
         {{"swid", k::u16}, {"send_opt", k::u32}},
         [](kelm_endpoint ep, const field_map &f, json &) {
             return ulk_kelm_query_info_for_swid(ep, f.u16("swid"), f.number("send_opt"));
         }},
        {"allocate_anycast_swid",
         {{"system_id", k::system_id},
          {"rank", k::u16},
          {"flags", k::u8},
          {"swid", k::u16},
          {"send_opt", k::u32}},
         [](kelm_endpoint ep, const field_map &f, json &) {
             return ulk_kelm_allocate_anycast_swid(ep, &f.id("system_id"), 0, 0, f.u16("rank"),
                                                   f.u8("flags"), f.number("send_opt"),
                                                   f.u16("swid"));
         }},
        {"delete_anycast_swid",
         {{"system_id", k::system_id}, {"swid", k::u16}, {"send_opt", k::u32}},
         [](kelm_endpoint ep, const field_map &f, json &) {
             return ulk_kelm_delete_anycast_swid(ep, &f.id("system_id"), 0, f.number("send_opt"),
                                                 f.u16("swid"));
         }},
        {"database_update_send",
         {},
         [](kelm_endpoint, const field_map &, json &) { return ulk_kelm_database_update_send(); }},
        {"port_bringup_request", {}, call_port_bringup_request},
        // @end requests
    };
    return table;
}

const request_def &find_request(const std::string &name) {
    std::string known;
    for (const request_def &r : requests()) {
        if (name == r.name) return r;
        known += known.empty() ? "" : ", ";
        known += r.name;
    }
    throw usage_error("unknown request " + quoted(name) + " (requests: " + known + ")");
}

json encode(const request_def &def, kelm_endpoint ep, const field_map &fields) {
    json report;
    report["request"] = def.name;
    report["function"] = std::string("ulk_kelm_") + def.name;
    report["fields"] = fields.given;
    const size_t before = ulk_stub_send_count();
    json extra = json::object();
    const int32_t rc = def.call(ep, fields, extra);
    report["result"] = rc;
    report["result_name"] = result_name(rc);
    report["result_hex"] = result_hex(rc);
    report["sent_by_result"] = sent_by_result(def, fields, rc);
    const size_t after = ulk_stub_send_count();
    if (after > before) {
        const ulk_stub_send_record *sent = ulk_stub_send_get(after - 1);
        report["sent"] = true;
        report["destination"] = hex(sent->dst, ULK_ADDR_LEN);
        report["opcode"] = sent->opcode;
        report["opcode_name"] = opcode_name(sent->opcode);
        report["length"] = sent->len;
        report["payload"] = hex(sent->payload, sent->len);
        report["send_opt"] = sent->send_opt;
    } else {
        report["sent"] = false;
        report["destination"] = nullptr;
        report["opcode"] = nullptr;
        report["opcode_name"] = nullptr;
        report["length"] = nullptr;
        report["payload"] = nullptr;
        report["send_opt"] = nullptr;
    }
    for (auto &[key, value] : extra.items()) report[key] = value;
    return report;
}

std::string encode_text(const json &r) {
    std::ostringstream out;
    out << "request      " << r["function"].get<std::string>() << "\n";
    out << "result       " << result_text(r["result"].get<int32_t>()) << "\n";
    if (!r["sent"].get<bool>()) {
        out << "sent         nothing\n";
    } else {
        const uint32_t opcode = r["opcode"].get<uint32_t>();
        char value[16];
        // As the header writes the opcodes: 0x1540A.
        std::snprintf(value, sizeof value, "0x%05X", static_cast<unsigned>(opcode));
        out << "destination  " << r["destination"].get<std::string>() << "\n";
        out << "opcode       " << r["opcode_name"].get<std::string>() << " " << value << " ("
            << opcode << ")\n";
        out << "length       " << r["length"].get<uint32_t>() << "\n";
        out << "payload      " << r["payload"].get<std::string>() << "\n";
        out << "send_opt     " << r["send_opt"].get<uint32_t>() << "\n";
    }
    if (r.contains("done")) out << "done         " << r["done"].get<unsigned>() << "\n";
    return out.str();
}

}  // namespace kelmctl
