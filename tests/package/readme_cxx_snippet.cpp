#include <kelmapi.hpp>

const kelm::send_opt opt{0};                         // the words callers mix up are types
if (auto sent = kelm::get_swid_database(ep, opt); !sent) { /* sent.error().message() */ }
// ... receive the reply as msg ...
auto db = kelm::parse_get_swid_database_req(msg);   // kelm::result<kelm::swid_db>
if (!db) return db.error();                          // std::error_code, category "kelmapi"
for (const kelm::swid_db_entry &e : db.value())      // host-order values
    printf("%u %s\n", e.swid, to_string(e.system_id).c_str());   // "001b.54c2.0102", no blank
// the block is freed with free() when db goes; db->release() hands it to C code
