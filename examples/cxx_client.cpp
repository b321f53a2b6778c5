// The C++ interface (kelmapi.hpp) against a responder that plays the kelm
// server: allocates a forwarding tag, as allocate_ftag.c does, then a list
// of switch IDs, then walks the switch-ID database.  Every block the library
// hands over is owned by a kelm:: object, so nothing is freed by hand.
#include <stub/ulk_stub.h>
#include <kelmapi.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A received message of the stand-in, freed when it goes out of scope.
struct free_msg {
    void operator()(ulk_msg *m) const { ulk_stub_msg_free(m); }
};
using message = std::unique_ptr<ulk_msg, free_msg>;

int reply(const ulk_stub_send_record *request, const std::vector<std::uint8_t> &payload) {
    ulk_msg *m = ulk_stub_msg_new(0, payload.data(), static_cast<std::uint32_t>(payload.size()));
    if (m == nullptr) return -1;
    ulk_stub_deliver(request->endpoint, m);
    return 0;
}

// The server: a tag of 42 for any context; the switch IDs asked for, with the
// request's system ID and number; a database of two entries.
int play_server(void *, const ulk_stub_send_record *request) {
    const std::uint8_t *p = request->payload;
    switch (request->opcode) {
    case KELM_OPC_ALLOCATE_FTAG:
        return reply(request, {p[0], p[1], p[2], p[3], 0, 0, 0, 42, 0, 0, 0});
    case KELM_OPC_ALLOCATE_SWID:  // the header and entries, without the zero slot
        return reply(request,
                     std::vector<std::uint8_t>(p, p + request->len - KELM_SWID_LIST_ENTRY_LEN));
    case KELM_OPC_GET_SWID_DATABASE:
        return reply(
            request,
            {0,    0,    0,    2,                             // num_swids
             0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02, 0x00, 0x2a,  // system_id, swid 42
             0,    0,    0,    0,    0,    0,    0,    1,    0, 0, 0, 0, 0, 0, 0, 0,  // state 1
             0x00, 0x1b, 0x54, 0xc2, 0x01, 0x03, 0x00, 0x2b,  // system_id, swid 43
             0,    0,    0,    0,    0,    0,    0,    2,    0, 0, 0, 0, 0, 0, 0, 0});  // state 2
    default: return -1;
    }
}

int fail(const char *what, const std::error_code &ec) {
    std::fprintf(stderr, "%s: %s\n", what, ec.message().c_str());
    return 1;
}

}  // namespace

int main() {
    const std::uint8_t server[KELM_SERVER_ADDR_LEN] = KELM_SERVER_ADDR;
    ulk_stub_register(server, play_server, nullptr);
    kelm_endpoint ep = ulk_stub_endpoint_open();

    // A forwarding tag.  A request converts to true when it was sent, by the
    // rule of its C function; error() says why not.
    const kelm::send_opt opt{0};
    if (auto sent = kelm::allocate_ftag(ep, kelm::context{7}, kelm::ftag{0}, opt); !sent) {
        return fail("allocate_ftag", sent.error());
    }
    message m(ulk_stub_receive(ep));
    if (!m) return fail("allocate_ftag", kelm::errc::failed);
    const auto ftag = kelm::parse_allocate_ftag_response(m.get());
    if (!ftag) return fail("allocate_ftag reply", ftag.error());
    std::printf("ftag: context %u, ftag %u, status %u\n", unsigned{ftag->context},
                unsigned{ftag->ftag}, unsigned{ftag->status});

    // Two switch IDs for a system ID.
    const kelm::system_id me = kelm::system_id::parse("001b.54c2.0102").value();
    const kelm::entry6 wanted[] = {{{0x00, 0x2a, 0, 0, 0, 0}}, {{0x00, 0x2b, 0, 0, 0, 0}}};
    const kelm::request_id request_id{0x1234};
    if (auto sent =
            kelm::allocate_swid(ep, me, request_id, kelm::param1{0}, kelm::param2{0}, opt, wanted);
        !sent) {
        return fail("allocate_swid", sent.error());
    }
    m.reset(ulk_stub_receive(ep));
    if (!m) return fail("allocate_swid", kelm::errc::failed);
    const auto list = kelm::parse_allocate_swid_response(m.get(), me, request_id);
    if (!list) return fail("allocate_swid reply", list.error());
    std::printf("switch-ID list for %s: %u entries\n", to_string(me).c_str(),
                unsigned{list->count()});
    for (const kelm::entry6 &e : list.value()) {
        std::printf(" ");
        for (std::uint8_t b : e.bytes) std::printf(" %02x", b);
        std::printf("\n");
    }

    // The database.
    if (auto sent = kelm::get_swid_database(ep, opt); !sent)
        return fail("get_swid_database", sent.error());
    m.reset(ulk_stub_receive(ep));
    if (!m) return fail("get_swid_database", kelm::errc::failed);
    const auto db = kelm::parse_get_swid_database_req(m.get());
    if (!db) return fail("database", db.error());
    std::printf("database: %u switch IDs\n", unsigned{db->count()});
    for (const kelm::swid_db_entry &e : db.value()) {
        std::printf("  swid %u system_id %s state %u\n", unsigned{e.swid},
                    to_string(e.system_id).c_str(), unsigned{e.state});
    }
    // Asking past the end is refused, not undefined.
    if (db->at(db->count()).code() != kelm::errc::invalid) return 1;

    m.reset();
    ulk_stub_endpoint_close(ep);
    return 0;
}
