// kelmctl demo: one request of every family against the kelm server
// stand-in, each reply decoded, the answers coming from the state the server
// keeps; then the server's notifications and the locally answered
// forwarding-tag status.  As text, or with --json as JSON Lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "kelmctl.h"
#include "stub/kelm_server_stub.h"
#include "stub/ulk_stub.h"

namespace kelmctl {

namespace {

const uint8_t demo_system_id[KELM_SYSTEM_ID_LEN] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02};
const uint8_t other_system_id[KELM_SYSTEM_ID_LEN] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03};

// What the server holds before the first request: a pool of four tags for
// context 7, switch IDs from 42 on with 43 bound to the other switch, this
// switch's own switch ID, and one node of client type 3.
bool seed(kelm_stub_server *server) {
    kelm_stub_client_remote_entry node{};
    std::memcpy(node.system_id, other_system_id, KELM_SYSTEM_ID_LEN);
    node.swid = 43;
    return kelm_stub_server_add_ftag_pool(server, 7, 42, 45) == 0 &&
           kelm_stub_server_set_swid_range(server, 42, 4095) == 0 &&
           kelm_stub_server_bind_swid(server, other_system_id, 43) == 0 &&
           kelm_stub_server_add_node(server, 3, &node) == 0;
}

std::string indented(const std::string &text, const char *margin = "    ") {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) out += margin + line + "\n";
    return out;
}

std::string joined(const std::vector<std::string> &words) {
    std::string out;
    for (const std::string &w : words) out += " " + w;
    return out;
}

struct exchange {
    const char *title;  // nullptr: the family of the step before
    std::vector<std::string> request;
    const char *reply;
    std::vector<std::string> reply_fields;
};

// The demo's steps, each a JSON object: under --json one line each (JSON
// Lines), else as text, a section's title before its first step.
//   {"step": n, "section": title, KEY: {"command": "kelmctl ...", "report": {...}}, ...}
// KEY is "request" and "reply" for an exchange (reply null when none came),
// "notification" for a message the server sent unasked (null when none
// came, "message" naming the one awaited), "status" for the reserved
// forwarding-tag status.  A last object {"summary": text, "ok": bool}
// ends the run.
class demo_output {
public:
    explicit demo_output(bool as_json) : as_json_(as_json) {}

    void section(const char *title) {
        if (title != nullptr) section_ = title;
    }

    void step(json s) {
        json line = {{"step", ++steps_}, {"section", section_}};
        for (auto &[key, value] : s.items()) line[key] = value;
        if (as_json_) {
            std::cout << json_line(line) << "\n";
            return;
        }
        if (section_ != printed_) std::cout << "\n== " << section_ << "\n";
        printed_ = section_;
        std::cout << text(line);
    }

    void summary(bool ok, const std::string &what) {
        if (as_json_) {
            std::cout << json_line({{"summary", what}, {"ok", ok}}) << "\n";
        } else {
            std::cout << (steps_ == 0 ? "" : "\n") << what << "\n";
        }
    }

private:
    static std::string command(const json &part) {
        return "  $ " + part["command"].get<std::string>() + "\n";
    }

    static std::string text(const json &s) {
        std::string out;
        if (s.contains("request")) {
            out += command(s["request"]) + indented(encode_text(s["request"]["report"]));
            if (s["reply"].is_null()) return out + "    (no reply)\n";
            return out + "  the server answers:\n" + command(s["reply"]) +
                   indented(decode_text(s["reply"]["report"]));
        }
        if (s.contains("notification")) {
            const json &n = s["notification"];
            if (n.is_null()) return "  (no " + s["message"].get<std::string>() + ")\n";
            return command(n) + indented(decode_text(n["report"]));
        }
        return indented(status_text(s["status"]["report"]), "  ");
    }

    bool as_json_;
    std::string section_, printed_;
    int steps_ = 0;
};

// Decodes msg as `message` with the words: the command and the report.
json decode_step(const std::string &message, const std::vector<std::string> &words,
                 const kelm_msg *msg) {
    const message_def &def = find_message(message);
    const field_map fields = parse_fields(def.name, words, def.fields);
    const std::string payload = hex(ulk_payload_get(msg), ulk_payload_len_get(msg));
    return {{"command", "kelmctl decode " + message + " " + payload + joined(words)},
            {"report", decode(def, msg, fields)}};
}

bool accepted(const json &part) { return part["report"]["result"].get<int32_t>() == 0; }

bool run_exchange(demo_output &out, kelm_endpoint ep, const exchange &x) {
    out.section(x.title);
    const request_def &def = find_request(x.request.front());
    const std::vector<std::string> words(x.request.begin() + 1, x.request.end());
    const field_map fields = parse_fields(def.name, words, def.fields);
    json step = {
        {"request",
         {{"command", "kelmctl encode" + joined(x.request)}, {"report", encode(def, ep, fields)}}},
        {"reply", nullptr}};
    bool ok = accepted(step["request"]);
    ulk_msg *reply = ulk_stub_receive(ep);
    if (reply != nullptr) {
        step["reply"] = decode_step(x.reply, x.reply_fields, reply);
        ulk_stub_msg_free(reply);
    }
    ok = reply != nullptr && accepted(step["reply"]) && ok;
    out.step(step);
    return ok;
}

// Decodes the oldest message on ep as `message`.
bool run_notification(demo_output &out, kelm_endpoint ep, const char *message) {
    json step = {{"message", message}, {"notification", nullptr}};
    ulk_msg *msg = ulk_stub_receive(ep);
    if (msg != nullptr) {
        step["notification"] = decode_step(message, {}, msg);
        ulk_stub_msg_free(msg);
    }
    out.step(step);
    return msg != nullptr && accepted(step["notification"]);
}

bool run_rsvd_ftag_status(demo_output &out) {
    out.section("Reserved forwarding-tag status (answered in the process, nothing sent)");
    const json part = {
        {"command", "kelmctl status role=2"},
        {"report", rsvd_ftag_status(parse_fields("status", {"role=2"}, status_fields()))}};
    out.step({{"status", part}});
    return accepted(part);
}

}  // namespace

int run_demo(bool as_json) {
    demo_output out(as_json);
    kelm_stub_server *server = kelm_stub_server_start();
    if (server == nullptr || !seed(server)) {
        kelm_stub_server_stop(server);
        out.summary(false, "the server stand-in could not be started");
        return exit_refused;
    }
    kelm_endpoint ep = ulk_stub_endpoint_open();
    const std::string sid = "system_id=" + system_id_text(demo_system_id);

    const std::vector<exchange> exchanges = {
        {"Forwarding tags (context 7 holds the tags 42 to 45)",
         {"allocate_ftag", "context=7", "ftag=0"},
         "allocate_ftag_response",
         {}},
        {nullptr, {"allocate_ftag", "context=7", "ftag=0"}, "allocate_ftag_response", {}},
        {nullptr, {"delete_ftag", "context=7", "ftag=42"}, "delete_ftag_response", {}},
        {"The released tag 42 is the lowest free one again",
         {"allocate_ftag", "context=7", "ftag=0"},
         "allocate_ftag_response",
         {}},
        {"Switch-ID allocation and release (43 is bound to another switch)",
         {"allocate_swid", sid, "request_id=1", "entries=002a00000000,000000000000"},
         "allocate_swid_response",
         {sid, "request_id=1"}},
        {nullptr,
         {"delete_swid", sid, "request_id=2", "entries=002c00000000"},
         "delete_swid_response",
         {sid, "request_id=2"}},
        {"Local switch-ID queries", {"get_my_local_swid_msg", sid}, "get_my_local_swid_msg", {}},
        {nullptr, {"isis_get_my_local_swid_msg", sid}, "isis_get_my_local_swid_msg", {}},
        {nullptr, {"get_my_local_swid_only_msg"}, "get_my_local_swid_only_msg", {}},
        {"Switch-ID lookup and database",
         {"get_swid", "payload=" + hex(demo_system_id, KELM_SYSTEM_ID_LEN) + "0000"},
         "get_swid_msg",
         {}},
        {nullptr, {"get_swid_database"}, "get_swid_database_req", {}},
        {"Client-remote queries and anycast switch IDs",
         {"allocate_anycast_swid", sid, "rank=1", "flags=0x80", "swid=5"},
         "resp_client_remote_info",
         {"client_type=2"}},
        {nullptr,
         {"query_client_remote_peers", "swid=5", "client_type=2"},
         "resp_client_remote_info",
         {"client_type=2"}},
        {nullptr,
         {"query_client_remote_nodes", "client_type=3"},
         "resp_client_remote_info",
         {"client_type=3"}},
        {nullptr, {"query_info_for_swid", "swid=42"}, "resp_client_remote_info", {"client_type=3"}},
    };
    kelm_stub_server_set_local(server, demo_system_id, 42, 1);
    bool ok = true;
    for (const exchange &x : exchanges) ok = run_exchange(out, ep, x) && ok;

    out.section("Notifications the server sends unasked");
    kelm_stub_server_subscribe(server, ep);
    kelm_stub_server_set_local(server, demo_system_id, 50, 1);  // a new local switch ID
    ok = run_notification(out, ep, "swid_notification") && ok;
    const uint8_t next_free[6] = {};  // switch ID 0: the lowest free one
    const kelm_system_id other = kelm_read_system_id(other_system_id);
    ok = ulk_kelm_allocate_swid(ep, &other, 3, 0, 0, 0, 1, next_free) == 0 && ok;
    ulk_stub_msg_free(ulk_stub_receive(ep));  // the reply; the binding's announcement follows
    ok = run_notification(out, ep, "swid_system_id_notification") && ok;
    kelm_stub_server_unsubscribe(server, ep);

    kelm_stub_client_remote_entry member{};
    std::memcpy(member.system_id, demo_system_id, KELM_SYSTEM_ID_LEN);
    member.key = 5 + 0xFFFF;
    member.num_peers = 1;
    member.rank = 1;
    member.swid = 5;
    member.flags = 0x80;
    const uint8_t cap[8] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
    uint8_t es_entries[12];
    std::memcpy(es_entries, demo_system_id, 6);
    std::memcpy(es_entries + 6, other_system_id, 6);
    ok = kelm_stub_deliver_client_remote_msg(ep, KELM_STUB_OPC_CLIENT_REMOTE_NOTIFICATION, 2, 0, 1,
                                             &member) == 0 &&
         run_notification(out, ep, "client_remote_swid_notification") && ok;
    ok = kelm_stub_deliver_feature_cap(ep, KELM_STUB_OPC_FEATURE_CAP_NOTIFICATION, cap) == 0 &&
         run_notification(out, ep, "feature_cap_notification") && ok;
    ok = kelm_stub_deliver_es_remote_swid_msg(ep, KELM_STUB_OPC_ES_REMOTE_NOTIFICATION, 7, 1, 2,
                                              es_entries) == 0 &&
         run_notification(out, ep, "es_remote_swid_notification") && ok;

    ok = run_rsvd_ftag_status(out) && ok;

    ulk_stub_endpoint_close(ep);
    kelm_stub_server_stop(server);
    out.summary(ok, ok ? "every request sent and every reply decoded" : "a step failed");
    return ok ? exit_ok : exit_refused;
}

}  // namespace kelmctl
