// kelmctl demo: one request of every family against a responder that plays
// the kelm server on the messaging stand-in, each reply decoded; then the
// server's notifications and the locally answered forwarding-tag status.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "kelmctl.h"
#include "stub/ovani_stub.h"
#include "stub/ulk_stub.h"

namespace kelmctl {

namespace {

const uint8_t demo_system_id[6] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02};

void put16(bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(bytes &b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
void put(bytes &b, const uint8_t *p, size_t n) { b.insert(b.end(), p, p + n); }
void zeros(bytes &b, size_t n) { b.insert(b.end(), n, 0); }

// A kelm_swid_db_entry.
void db_entry(bytes &b, const uint8_t *system_id, uint32_t swid, uint32_t state) {
    put(b, system_id, 6);
    put16(b, swid);
    zeros(b, 4);
    put32(b, state);
    zeros(b, 8);
}

// A kelm_client_remote_entry.
void client_remote_entry(bytes &b, const uint8_t *system_id, uint32_t key, uint32_t num_peers,
                         uint32_t rank, uint32_t swid, uint8_t flags) {
    put(b, system_id, 6);
    put32(b, key);
    put16(b, num_peers);
    put16(b, rank);
    put16(b, swid);
    zeros(b, 3);
    b.push_back(flags);
    zeros(b, 12);
}

uint32_t be16_at(const uint8_t *p) { return kelm_read_be16(p); }

// What the server answers to a request; empty: no answer.
bytes server_reply(const ulk_stub_send_record &req) {
    const uint8_t *p = req.payload;
    bytes r;
    switch (req.opcode) {
    case KELM_OPC_ALLOCATE_FTAG:  // the same context, tag 42, status 0
        put(r, p, 4);
        put32(r, 42);
        zeros(r, 3);
        break;
    case KELM_OPC_DELETE_FTAG:  // the same context and tag, status 0
        put(r, p, 8);
        zeros(r, 3);
        break;
    case KELM_OPC_ALLOCATE_SWID:
    case KELM_OPC_DELETE_SWID:  // the request's header and entries
        if (req.len >= KELM_SWID_LIST_HEADER_LEN) {
            put(r, p, KELM_SWID_LIST_HEADER_LEN + 6 * static_cast<size_t>(be16_at(p + 15)));
        }
        break;
    case KELM_OPC_GET_MY_LOCAL_SWID:  // switch ID 42, swid_flag set
        put(r, p, 6);
        put16(r, 42);
        zeros(r, 3);
        r.push_back(0x01);
        break;
    case KELM_OPC_GET_MY_LOCAL_SWID_ONLY:
        zeros(r, 6);
        put16(r, 42);
        break;
    case KELM_OPC_GET_SWID:  // the system ID's switch IDs 42 and 43
        put(r, p, 6);
        put16(r, 2);
        put16(r, 42);
        put16(r, 43);
        break;
    case KELM_OPC_GET_SWID_DATABASE: {
        static const uint8_t other[6] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03};
        put32(r, 2);
        db_entry(r, demo_system_id, 42, 1);
        db_entry(r, other, 43, 1);
        break;
    }
    case KELM_OPC_CLIENT_REMOTE_QUERY: {  // one entry about the asked switch ID
        const uint32_t swid = be16_at(p + 24);
        put16(r, 1);
        put(r, p + 2, 4);  // client_type
        put32(r, 0);       // operation: passed
        client_remote_entry(r, demo_system_id, swid + 0xFFFF, 1, 0, swid, 0x80);
        break;
    }
    case KELM_OPC_ALLOCATE_ANYCAST_SWID:
    case KELM_OPC_DELETE_ANYCAST_SWID:  // the request, operation 0: passed
        put(r, p, 6);
        put32(r, 0);
        put(r, p + 10, req.len - 10);
        break;
    default: break;
    }
    return r;
}

int play_server(void *, const ulk_stub_send_record *req) {
    const bytes reply = server_reply(*req);
    if (reply.empty()) return 0;
    ulk_msg *msg = ulk_stub_msg_new(req->opcode, reply.data(), static_cast<uint32_t>(reply.size()));
    if (msg == nullptr) return -1;
    ulk_stub_deliver(req->endpoint, msg);
    return 0;
}

std::string indented(const std::string &text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) out += "    " + line + "\n";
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

// Decodes msg as `message` with the words, prints both; true when accepted.
bool show_decode(const std::string &message, const std::vector<std::string> &words,
                 const kelm_msg *msg) {
    const message_def &def = find_message(message);
    const field_map fields = parse_fields(def.name, words, def.fields);
    const std::string payload = hex(ulk_payload_get(msg), ulk_payload_len_get(msg));
    std::cout << "  $ kelmctl decode " << message << " " << payload << joined(words) << "\n";
    const json report = decode(def, msg, fields);
    std::cout << indented(decode_text(report));
    return report["result"].get<int32_t>() == 0;
}

bool run_exchange(kelm_endpoint ep, const exchange &x) {
    if (x.title != nullptr) std::cout << "\n== " << x.title << "\n";
    const request_def &def = find_request(x.request.front());
    const std::vector<std::string> words(x.request.begin() + 1, x.request.end());
    const field_map fields = parse_fields(def.name, words, def.fields);
    std::cout << "  $ kelmctl encode" << joined(x.request) << "\n";
    const json report = encode(def, ep, fields);
    std::cout << indented(encode_text(report));
    bool ok = report["result"].get<int32_t>() == 0;
    ulk_msg *reply = ulk_stub_receive(ep);
    if (reply == nullptr) {
        std::cout << "    (no reply)\n";
        return false;
    }
    std::cout << "  the server answers:\n";
    ok = show_decode(x.reply, x.reply_fields, reply) && ok;
    ulk_stub_msg_free(reply);
    return ok;
}

bool run_notification(const char *message, const bytes &payload) {
    ulk_msg *msg = ulk_stub_msg_new(0, payload.data(), static_cast<uint32_t>(payload.size()));
    if (msg == nullptr) return false;
    const bool ok = show_decode(message, {}, msg);
    ulk_stub_msg_free(msg);
    return ok;
}

bool run_rsvd_ftag_status() {
    std::cout << "\n== Reserved forwarding-tag status (answered in the process, nothing sent)\n";
    ovani_stub_set(0, 2, 1);
    std::cout << "  kelm_query_kesto_rsvd_ftag_status, local role 2\n";
    kelm_rsvd_ftag_status *status = nullptr;
    const int32_t rc = kelm_query_kesto_rsvd_ftag_status(&status);
    std::cout << "    result       " << rc << " (" << result_name(rc) << ")\n";
    if (rc != 0 || status == nullptr) return false;
    std::cout << "    num_ftags    " << status->num_ftags << "\n";
    for (uint32_t i = 0; i < status->num_ftags && i < 2; ++i) {
        std::cout << "    ftags[" << i << "]     ftag " << status->ftags[i].ftag << "  status "
                  << status->ftags[i].status << "\n";
    }
    std::free(status);
    return true;
}

}  // namespace

int run_demo() {
    const uint8_t server[KELM_SERVER_ADDR_LEN] = KELM_SERVER_ADDR;
    ulk_stub_register(server, play_server, nullptr);
    kelm_endpoint ep = ulk_stub_endpoint_open();
    const std::string sid = "system_id=" + system_id_text(demo_system_id);

    const std::vector<exchange> exchanges = {
        {"Forwarding tags", {"allocate_ftag", "context=7", "ftag=0"}, "allocate_ftag_response", {}},
        {nullptr, {"delete_ftag", "context=7", "ftag=42"}, "delete_ftag_response", {}},
        {"Switch-ID allocation and release",
         {"allocate_swid", sid, "request_id=1", "param1=1", "entries=000100000001,000100000002"},
         "allocate_swid_response",
         {sid, "request_id=1"}},
        {nullptr,
         {"delete_swid", sid, "request_id=2", "entries=000100000002"},
         "delete_swid_response",
         {sid, "request_id=2"}},
        {"Local switch-ID queries", {"get_my_local_swid_msg", sid}, "get_my_local_swid_msg", {}},
        {nullptr, {"isis_get_my_local_swid_msg", sid}, "isis_get_my_local_swid_msg", {}},
        {nullptr, {"get_my_local_swid_only_msg"}, "get_my_local_swid_only_msg", {}},
        {"Switch-ID lookup and database",
         {"get_swid", "payload=" + hex(demo_system_id, 6) + "0000"},
         "get_swid_msg",
         {}},
        {nullptr, {"get_swid_database"}, "get_swid_database_req", {}},
        {"Client-remote queries and anycast switch IDs",
         {"query_info_for_swid", "swid=42"},
         "resp_client_remote_info",
         {"client_type=3"}},
        {nullptr,
         {"allocate_anycast_swid", sid, "rank=1", "flags=0x80", "swid=5"},
         "resp_client_remote_info",
         {"client_type=2"}},
    };
    bool ok = true;
    for (const exchange &x : exchanges) ok = run_exchange(ep, x) && ok;

    std::cout << "\n== Notifications the server sends unasked\n";
    bytes swid_note;
    put(swid_note, demo_system_id, 6);
    put16(swid_note, 42);
    ok = run_notification("swid_notification", swid_note) && ok;
    bytes db_note;
    put32(db_note, 1);
    db_entry(db_note, demo_system_id, 42, 1);
    ok = run_notification("swid_system_id_notification", db_note) && ok;
    bytes cr_note;
    put16(cr_note, 1);
    put32(cr_note, 2);
    put32(cr_note, 0);
    client_remote_entry(cr_note, demo_system_id, 5 + 0xFFFF, 1, 1, 5, 0x80);
    ok = run_notification("client_remote_swid_notification", cr_note) && ok;
    ok = run_notification("feature_cap_notification",
                          bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}) && ok;
    bytes es_note;
    put32(es_note, 7);
    put16(es_note, 1);
    put16(es_note, 2);
    put(es_note, demo_system_id, 6);
    static const uint8_t es_entry[6] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03};
    put(es_note, es_entry, 6);
    ok = run_notification("es_remote_swid_notification", es_note) && ok;

    ok = run_rsvd_ftag_status() && ok;

    ulk_stub_endpoint_close(ep);
    ulk_stub_register(server, nullptr, nullptr);
    std::cout << "\n" << (ok ? "every request sent and every reply decoded" : "a step failed")
              << "\n";
    return ok ? exit_ok : exit_refused;
}

}  // namespace kelmctl
