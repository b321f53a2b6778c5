#include <cstdio>

#include <kelmapi.hpp>
#include <stub/kelm_server_stub.h>  // on a host: the server's and the messaging stand-ins
#include <stub/ulk_stub.h>

int main() {
    const std::uint8_t id[KELM_SYSTEM_ID_LEN] = {0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02};
    kelm_stub_server *server = kelm_stub_server_start();  // answers inside the send
    if (server == nullptr || kelm_stub_server_bind_swid(server, id, 42) != 0) return 1;
    kelm_endpoint ep = ulk_stub_endpoint_open();

    const kelm::send_opt opt{0};                          // the words callers mix up are types
    if (auto sent = kelm::get_swid_database(ep, opt); !sent) {
        std::printf("not sent: %s\n", sent.error().message().c_str());
        return 1;
    }
    kelm_msg *msg = ulk_stub_receive(ep);                 // the reply, on our endpoint
    auto db = kelm::parse_get_swid_database_req(msg);     // kelm::result<kelm::swid_db>
    ulk_stub_msg_free(msg);                               // the block is a copy
    if (!db) {                                            // std::error_code, category "kelmapi"
        std::printf("refused: %s\n", db.error().message().c_str());
        return 1;
    }
    for (const kelm::swid_db_entry &e : db.value())       // host-order values
        std::printf("%u %s\n", e.swid, to_string(e.system_id).c_str());  // "001b.54c2.0102", no blank
    // the block is freed with free() when db goes; db->release() hands it to C code
    kelm_stub_server_stop(server);
    ulk_stub_endpoint_close(ep);
    return 0;
}
