// Written by messages/gen.py from messages/kelm.toml: edit the registry, not this file.
//
// Each wire layout's fields in the registry's order: a struct of its values,
// write_X, which writes them one after the other with zeros between them,
// and read_X, which reads them so, through the bounds-checked reader, as far
// as the last value (X_read_len bytes).  The encoders and the sequential
// parsers of the library and the server stand-in use them, so what goes on
// the wire is the registry's order.
#ifndef KELM_CORE_LAYOUTS_H
#define KELM_CORE_LAYOUTS_H

#include <cstddef>
#include <cstdint>

#include "core/wire.h"

namespace kelm::layout {

// What a byte field without a value points to.
inline constexpr uint8_t zeros[8] = {};

// kelm_ftag_msg, 11 bytes: its values, by name, so that a designated initializer does not depend
// on the order on the wire.
struct ftag {
    uint32_t context = 0;
    uint32_t ftag = 0;
    uint16_t status = 0;
};

// Writes the 11 bytes in wire order, zeros where no value is.
[[gnu::always_inline]] inline void write_ftag(writer &w, const ftag &v) {
    w.be32(v.context);
    w.be32(v.ftag);
    w.be16(v.status);
    w.zeros(1);  // reserved
}
// Reads bytes 0-9, each value from its place.
[[gnu::always_inline]] inline ftag read_ftag(reader &r) {
    ftag v;
    v.context = r.be32();
    v.ftag = r.be32();
    v.status = r.be16();
    return v;
}
inline constexpr size_t ftag_read_len = 10;

// The header of kelm_swid_list_msg, 17 bytes: its values, by name, so that a designated
// initializer does not depend on the order on the wire.
struct swid_list_header {
    uint16_t num_entries = 0;
    uint16_t param1 = 0;
    uint16_t param2 = 0;
    uint32_t request_id = 0;
    const uint8_t *system_id = zeros;  // 6 bytes
};

// Writes the 17 bytes in wire order, zeros where no value is.
[[gnu::always_inline]] inline void write_swid_list_header(writer &w, const swid_list_header &v) {
    w.bytes(v.system_id, 6);
    w.be32(v.request_id);
    w.be16(v.param1);
    w.be16(v.param2);
    w.zeros(1);  // zero
    w.be16(v.num_entries);
}
// Reads bytes 0-16, each value from its place.
[[gnu::always_inline]] inline swid_list_header read_swid_list_header(reader &r) {
    swid_list_header v;
    v.system_id = r.take(6);
    v.request_id = r.be32();
    v.param1 = r.be16();
    v.param2 = r.be16();
    r.skip(1);  // zero
    v.num_entries = r.be16();
    return v;
}
inline constexpr size_t swid_list_header_read_len = 17;

// An entry of kelm_swid_list_msg, 6 bytes: its values, by name, so that a designated initializer
// does not depend on the order on the wire.
struct swid_list_entry {
    const uint8_t *entry = zeros;  // 6 bytes
};

// Writes the 6 bytes in wire order, zeros where no value is.
[[gnu::always_inline]] inline void write_swid_list_entry(writer &w, const swid_list_entry &v) {
    w.bytes(v.entry, 6);
}
// Reads bytes 0-5, each value from its place.
[[gnu::always_inline]] inline swid_list_entry read_swid_list_entry(reader &r) {
    swid_list_entry v;
    v.entry = r.take(6);
    return v;
}
inline constexpr size_t swid_list_entry_read_len = 6;

// kelm_local_swid_msg, 8 bytes: its values, by name, so that a designated initializer does not
// depend on the order on the wire.
struct local_swid {
    uint8_t flags = 0;
    uint16_t swid = 0;
    const uint8_t *system_id = zeros;  // 6 bytes
};

// Writes the 8 bytes in wire order, zeros where no value is.
[[gnu::always_inline]] inline void write_local_swid(writer &w, const local_swid &v) {
    w.bytes(v.system_id, 6);
    w.be16(v.swid);
}
// Reads bytes 0-7, each value from its place.
[[gnu::always_inline]] inline local_swid read_local_swid(reader &r) {
    local_swid v;
    v.system_id = r.take(6);
    v.swid = r.be16();
    return v;
}
inline constexpr size_t local_swid_read_len = 8;

// Writes the 12 bytes in wire order, zeros where no value is.
[[gnu::always_inline]] inline void write_local_swid_reply(writer &w, const local_swid &v) {
    w.bytes(v.system_id, 6);
    w.be16(v.swid);
    w.zeros(3);
    w.u8(v.flags);
}
// Reads bytes 0-11, each value from its place.
[[gnu::always_inline]] inline local_swid read_local_swid_reply(reader &r) {
    local_swid v;
    v.system_id = r.take(6);
    v.swid = r.be16();
    r.skip(3);
    v.flags = r.u8();
    return v;
}
inline constexpr size_t local_swid_reply_read_len = 12;

// The header of kelm_get_swid_msg, 8 bytes: its values, by name, so that a designated initializer
// does not depend on the order on the wire.
struct get_swid_header {
    uint16_t num_swids = 0;
    const uint8_t *system_id = zeros;  // 6 bytes
};

// Writes the 8 bytes in wire order, zeros where no value is.
[[gnu::always_inline]] inline void write_get_swid_header(writer &w, const get_swid_header &v) {
    w.bytes(v.system_id, 6);
    w.be16(v.num_swids);
}
// Reads bytes 0-7, each value from its place.
[[gnu::always_inline]] inline get_swid_header read_get_swid_header(reader &r) {
    get_swid_header v;
    v.system_id = r.take(6);
    v.num_swids = r.be16();
    return v;
}
inline constexpr size_t get_swid_header_read_len = 8;

// An entry of kelm_get_swid_msg, 2 bytes: its values, by name, so that a designated initializer
// does not depend on the order on the wire.
struct get_swid_entry {
    uint16_t swid = 0;
};

// Writes the 2 bytes in wire order, zeros where no value is.
[[gnu::always_inline]] inline void write_get_swid_entry(writer &w, const get_swid_entry &v) {
    w.be16(v.swid);
}
// Reads bytes 0-1, each value from its place.
[[gnu::always_inline]] inline get_swid_entry read_get_swid_entry(reader &r) {
    get_swid_entry v;
    v.swid = r.be16();
    return v;
}
inline constexpr size_t get_swid_entry_read_len = 2;

// The header of kelm_swid_db_msg, 4 bytes: its values, by name, so that a designated initializer
// does not depend on the order on the wire.
struct swid_db_header {
    uint32_t num_swids = 0;
};

// Writes the 4 bytes in wire order, zeros where no value is.
[[gnu::always_inline]] inline void write_swid_db_header(writer &w, const swid_db_header &v) {
    w.be32(v.num_swids);
}
// Reads bytes 0-3, each value from its place.
[[gnu::always_inline]] inline swid_db_header read_swid_db_header(reader &r) {
    swid_db_header v;
    v.num_swids = r.be32();
    return v;
}
inline constexpr size_t swid_db_header_read_len = 4;

// An entry of kelm_swid_db_msg, 24 bytes: its values, by name, so that a designated initializer
// does not depend on the order on the wire.
struct swid_db_entry {
    const uint8_t *reserved16 = zeros;  // 8 bytes
    const uint8_t *reserved8 = zeros;  // 4 bytes
    uint32_t state = 0;
    uint16_t swid = 0;
    const uint8_t *system_id = zeros;  // 6 bytes
};

// Writes the 24 bytes in wire order, zeros where no value is.
[[gnu::always_inline]] inline void write_swid_db_entry(writer &w, const swid_db_entry &v) {
    w.bytes(v.system_id, 6);
    w.be16(v.swid);
    w.bytes(v.reserved8, 4);
    w.be32(v.state);
    w.bytes(v.reserved16, 8);
}
// Reads bytes 0-23, each value from its place.
[[gnu::always_inline]] inline swid_db_entry read_swid_db_entry(reader &r) {
    swid_db_entry v;
    v.system_id = r.take(6);
    v.swid = r.be16();
    v.reserved8 = r.take(4);
    v.state = r.be32();
    v.reserved16 = r.take(8);
    return v;
}
inline constexpr size_t swid_db_entry_read_len = 24;

// The header of kelm_client_remote_msg, 10 bytes: its values, by name, so that a designated
// initializer does not depend on the order on the wire.
struct client_remote_header {
    uint32_t client_type = 0;
    uint16_t num_swids = 0;
    uint32_t operation = 0;
};

// Writes the 10 bytes in wire order, zeros where no value is.
[[gnu::always_inline]] inline void write_client_remote_header(writer &w,
                                                              const client_remote_header &v) {
    w.be16(v.num_swids);
    w.be32(v.client_type);
    w.be32(v.operation);
}
// Reads bytes 0-9, each value from its place.
[[gnu::always_inline]] inline client_remote_header read_client_remote_header(reader &r) {
    client_remote_header v;
    v.num_swids = r.be16();
    v.client_type = r.be32();
    v.operation = r.be32();
    return v;
}
inline constexpr size_t client_remote_header_read_len = 10;

// An entry of kelm_client_remote_msg, 32 bytes: its values, by name, so that a designated
// initializer does not depend on the order on the wire.
struct client_remote_entry {
    uint8_t flags = 0;
    uint32_t key = 0;
    uint16_t num_peers = 0;
    uint16_t rank = 0;
    uint16_t swid = 0;
    const uint8_t *system_id = zeros;  // 6 bytes
};

// Writes the 32 bytes in wire order, zeros where no value is.
[[gnu::always_inline]] inline void write_client_remote_entry(writer &w,
                                                             const client_remote_entry &v) {
    w.bytes(v.system_id, 6);
    w.be32(v.key);
    w.be16(v.num_peers);
    w.be16(v.rank);
    w.be16(v.swid);
    w.zeros(3);  // reserved16
    w.u8(v.flags);
    w.zeros(12);  // reserved20
}
// Reads bytes 0-19, each value from its place.
[[gnu::always_inline]] inline client_remote_entry read_client_remote_entry(reader &r) {
    client_remote_entry v;
    v.system_id = r.take(6);
    v.key = r.be32();
    v.num_peers = r.be16();
    v.rank = r.be16();
    v.swid = r.be16();
    r.skip(3);  // reserved16
    v.flags = r.u8();
    return v;
}
inline constexpr size_t client_remote_entry_read_len = 20;

// The header of kelm_es_remote_swid_msg, 8 bytes: its values, by name, so that a designated
// initializer does not depend on the order on the wire.
struct es_remote_swid_header {
    uint16_t num_entries = 0;
    uint16_t value16 = 0;
    uint32_t value32 = 0;
};

// Writes the 8 bytes in wire order, zeros where no value is.
[[gnu::always_inline]] inline void write_es_remote_swid_header(writer &w,
                                                               const es_remote_swid_header &v) {
    w.be32(v.value32);
    w.be16(v.value16);
    w.be16(v.num_entries);
}
// Reads bytes 0-7, each value from its place.
[[gnu::always_inline]] inline es_remote_swid_header read_es_remote_swid_header(reader &r) {
    es_remote_swid_header v;
    v.value32 = r.be32();
    v.value16 = r.be16();
    v.num_entries = r.be16();
    return v;
}
inline constexpr size_t es_remote_swid_header_read_len = 8;

// An entry of kelm_es_remote_swid_msg, 6 bytes: its values, by name, so that a designated
// initializer does not depend on the order on the wire.
struct es_remote_swid_entry {
    const uint8_t *entry = zeros;  // 6 bytes
};

// Writes the 6 bytes in wire order, zeros where no value is.
[[gnu::always_inline]] inline void write_es_remote_swid_entry(writer &w,
                                                              const es_remote_swid_entry &v) {
    w.bytes(v.entry, 6);
}
// Reads bytes 0-5, each value from its place.
[[gnu::always_inline]] inline es_remote_swid_entry read_es_remote_swid_entry(reader &r) {
    es_remote_swid_entry v;
    v.entry = r.take(6);
    return v;
}
inline constexpr size_t es_remote_swid_entry_read_len = 6;

}  // namespace kelm::layout

#endif  // KELM_CORE_LAYOUTS_H
