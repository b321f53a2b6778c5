// The server stand-in's writers of the messages that the library parses, and
// their delivery to an endpoint (stub/kelm_server_stub.h).
#include <cstdlib>

#include "kelm_server_wire.h"
#include "stub/stub_api.h"

using namespace kelm_stub;

// ---- Writers -------------------------------------------------------------------

STUB_API size_t kelm_stub_write_ftag_reply(uint8_t *buf, size_t cap, uint32_t context,
                                           uint32_t ftag, uint16_t status) {
    return write_message(buf, cap, KELM_FTAG_LEN, [&](kelm::writer &w) {
        wire::write_ftag(w, {.context = context, .ftag = ftag, .status = status});
    });
}

STUB_API size_t kelm_stub_write_swid_list_reply(uint8_t *buf, size_t cap,
                                                const uint8_t system_id[6], uint32_t request_id,
                                                uint16_t param1, uint16_t param2,
                                                uint16_t num_entries, const uint8_t *entries) {
    const size_t len = sized(KELM_SWID_LIST_HEADER_LEN, num_entries, KELM_SWID_LIST_ENTRY_LEN);
    return write_message(buf, cap, len, [&](kelm::writer &w) {
        wire::write_swid_list_header(w, {.num_entries = num_entries,
                                         .param1 = param1,
                                         .param2 = param2,
                                         .request_id = request_id,
                                         .system_id = system_id});
        w.bytes(entries, size_t{num_entries} * KELM_SWID_LIST_ENTRY_LEN);
    });
}

STUB_API size_t kelm_stub_write_local_swid_reply(uint8_t *buf, size_t cap,
                                                 const uint8_t system_id[6], uint16_t swid,
                                                 int swid_flag) {
    return write_message(buf, cap, local_swid_reply_len, [&](kelm::writer &w) {
        const uint8_t flags = swid_flag != 0 ? KELM_LOCAL_SWID_FLAG : 0;
        wire::write_local_swid_reply(w, {.flags = flags, .swid = swid, .system_id = system_id});
    });
}

STUB_API size_t kelm_stub_write_swid_notification(uint8_t *buf, size_t cap,
                                                  const uint8_t system_id[6], uint16_t swid) {
    return write_message(buf, cap, KELM_LOCAL_SWID_LEN, [&](kelm::writer &w) {
        wire::write_local_swid(w, {.swid = swid, .system_id = system_id});
    });
}

STUB_API size_t kelm_stub_write_get_swid_msg(uint8_t *buf, size_t cap, const uint8_t system_id[6],
                                             uint16_t num_swids, const uint16_t *swids) {
    const size_t len = sized(KELM_GET_SWID_HEADER_LEN, num_swids, KELM_GET_SWID_ENTRY_LEN);
    return write_message(buf, cap, len, [&](kelm::writer &w) {
        wire::write_get_swid_header(w, {.num_swids = num_swids, .system_id = system_id});
        for (size_t i = 0; i < num_swids; ++i) wire::write_get_swid_entry(w, {.swid = swids[i]});
    });
}

STUB_API size_t kelm_stub_write_swid_db_msg(uint8_t *buf, size_t cap, uint32_t num_swids,
                                            const kelm_stub_swid_db_entry *entries) {
    const size_t len = sized(KELM_SWID_DB_HEADER_LEN, num_swids, KELM_SWID_DB_ENTRY_LEN);
    return write_message(buf, cap, len, [&](kelm::writer &w) {
        wire::write_swid_db_header(w, {.num_swids = num_swids});
        for (size_t i = 0; i < num_swids; ++i) put_db_entry(w, entries[i]);
    });
}

STUB_API size_t kelm_stub_write_client_remote_msg(uint8_t *buf, size_t cap, uint32_t client_type,
                                                  uint32_t operation, uint16_t num_swids,
                                                  const kelm_stub_client_remote_entry *entries) {
    const size_t len =
        sized(KELM_CLIENT_REMOTE_HEADER_LEN, num_swids, KELM_CLIENT_REMOTE_ENTRY_LEN);
    return write_message(buf, cap, len, [&](kelm::writer &w) {
        wire::write_client_remote_header(
            w, {.client_type = client_type, .num_swids = num_swids, .operation = operation});
        for (size_t i = 0; i < num_swids; ++i) put_client_remote_entry(w, entries[i]);
    });
}

STUB_API size_t kelm_stub_write_feature_cap(uint8_t *buf, size_t cap, const uint8_t cap_bytes[8]) {
    return write_message(buf, cap, KELM_FEATURE_CAP_LEN,
                         [&](kelm::writer &w) { w.bytes(cap_bytes, KELM_FEATURE_CAP_LEN); });
}

STUB_API size_t kelm_stub_write_es_remote_swid_msg(uint8_t *buf, size_t cap, uint32_t value32,
                                                   uint16_t value16, uint16_t num_entries,
                                                   const uint8_t *entries) {
    const size_t len = sized(KELM_ES_REMOTE_HEADER_LEN, num_entries, KELM_ES_REMOTE_ENTRY_LEN);
    return write_message(buf, cap, len, [&](kelm::writer &w) {
        wire::write_es_remote_swid_header(
            w, {.num_entries = num_entries, .value16 = value16, .value32 = value32});
        w.bytes(entries, size_t{num_entries} * KELM_ES_REMOTE_ENTRY_LEN);
    });
}

// ---- Building and delivering ------------------------------------------------------

STUB_API int kelm_stub_deliver_bytes(ulk_endpoint *ep, uint32_t opcode, const uint8_t *payload,
                                     size_t len) {
    if (len > UINT32_MAX) return -1;
    ulk_msg *m = ulk_stub_msg_new(opcode, payload, static_cast<uint32_t>(len));
    if (m == nullptr) return -1;
    ulk_stub_deliver(ep, m);
    return 0;
}

namespace {

// Builds with the writer and delivers; -1 when the length does not fit.
template <class Writer>
int build_and_deliver(ulk_endpoint *ep, uint32_t opcode, Writer writer) {
    const size_t len = writer(nullptr, 0);
    if (len == 0) return -1;
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(len));
    if (buf == nullptr) return -1;
    writer(buf, len);
    const int rc = kelm_stub_deliver_bytes(ep, opcode, buf, len);
    std::free(buf);
    return rc;
}

}  // namespace

STUB_API int kelm_stub_deliver_ftag_reply(ulk_endpoint *ep, uint32_t opcode, uint32_t context,
                                          uint32_t ftag, uint16_t status) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_ftag_reply(b, c, context, ftag, status);
    });
}

STUB_API int kelm_stub_deliver_swid_list_reply(ulk_endpoint *ep, uint32_t opcode,
                                               const uint8_t system_id[6], uint32_t request_id,
                                               uint16_t param1, uint16_t param2,
                                               uint16_t num_entries, const uint8_t *entries) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_swid_list_reply(b, c, system_id, request_id, param1, param2,
                                               num_entries, entries);
    });
}

STUB_API int kelm_stub_deliver_local_swid_reply(ulk_endpoint *ep, uint32_t opcode,
                                                const uint8_t system_id[6], uint16_t swid,
                                                int swid_flag) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_local_swid_reply(b, c, system_id, swid, swid_flag);
    });
}

STUB_API int kelm_stub_deliver_swid_notification(ulk_endpoint *ep, uint32_t opcode,
                                                 const uint8_t system_id[6], uint16_t swid) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_swid_notification(b, c, system_id, swid);
    });
}

STUB_API int kelm_stub_deliver_get_swid_msg(ulk_endpoint *ep, uint32_t opcode,
                                            const uint8_t system_id[6], uint16_t num_swids,
                                            const uint16_t *swids) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_get_swid_msg(b, c, system_id, num_swids, swids);
    });
}

STUB_API int kelm_stub_deliver_swid_db_msg(ulk_endpoint *ep, uint32_t opcode, uint32_t num_swids,
                                           const kelm_stub_swid_db_entry *entries) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_swid_db_msg(b, c, num_swids, entries);
    });
}

STUB_API int kelm_stub_deliver_client_remote_msg(ulk_endpoint *ep, uint32_t opcode,
                                                 uint32_t client_type, uint32_t operation,
                                                 uint16_t num_swids,
                                                 const kelm_stub_client_remote_entry *entries) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_client_remote_msg(b, c, client_type, operation, num_swids, entries);
    });
}

STUB_API int kelm_stub_deliver_feature_cap(ulk_endpoint *ep, uint32_t opcode,
                                           const uint8_t cap_bytes[8]) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_feature_cap(b, c, cap_bytes);
    });
}

STUB_API int kelm_stub_deliver_es_remote_swid_msg(ulk_endpoint *ep, uint32_t opcode,
                                                  uint32_t value32, uint16_t value16,
                                                  uint16_t num_entries, const uint8_t *entries) {
    return build_and_deliver(ep, opcode, [&](uint8_t *b, size_t c) {
        return kelm_stub_write_es_remote_swid_msg(b, c, value32, value16, num_entries, entries);
    });
}
