// Written by messages/gen.py from messages/kelm.toml: edit the registry, not this file.
//
// Each wire layout's fields in the registry's order: a struct of its values,
// write_X, which writes them one after the other with zeros between them,
// and read_X, which takes the bytes as far as the last value (X_read_len
// bytes) from the bounds-checked reader with one test of the received length
// and reads each value from its place.  The encoders and the sequential
// parsers of the library and the server stand-in use them, so what goes on
// the wire is the registry's order.
#ifndef KELM_CORE_LAYOUTS_H
#define KELM_CORE_LAYOUTS_H

#include <cstddef>
#include <cstdint>

#include "core/wire.h"

namespace kelm::layout {

// What a byte field without a value points to (internal to each unit, so
// that a static library defines no symbol of its own for it).
constexpr uint8_t zeros[8] = {};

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
// Reads bytes 0-9, tested against the received length at once, each
// value from its place; all values 0 and the reader failed when they are short.
[[gnu::always_inline]] inline ftag read_ftag(reader &r) {
    ftag v;
    const auto p = r.fixed<10>();
    if (!p.ok()) return v;
    v.context = p.be32<0>();
    v.ftag = p.be32<4>();
    v.status = p.be16<8>();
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
// Reads bytes 0-16, tested against the received length at once, each
// value from its place; all values 0 and the reader failed when they are short.
[[gnu::always_inline]] inline swid_list_header read_swid_list_header(reader &r) {
    swid_list_header v;
    const auto p = r.fixed<17>();
    if (!p.ok()) return v;
    v.system_id = p.bytes<0, 6>();
    v.request_id = p.be32<6>();
    v.param1 = p.be16<10>();
    v.param2 = p.be16<12>();
    v.num_entries = p.be16<15>();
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
// Reads bytes 0-5, tested against the received length at once, each
// value from its place; all values 0 and the reader failed when they are short.
[[gnu::always_inline]] inline swid_list_entry read_swid_list_entry(reader &r) {
    swid_list_entry v;
    const auto p = r.fixed<6>();
    if (!p.ok()) return v;
    v.entry = p.bytes<0, 6>();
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
// Reads bytes 0-7, tested against the received length at once, each
// value from its place; all values 0 and the reader failed when they are short.
[[gnu::always_inline]] inline local_swid read_local_swid(reader &r) {
    local_swid v;
    const auto p = r.fixed<8>();
    if (!p.ok()) return v;
    v.system_id = p.bytes<0, 6>();
    v.swid = p.be16<6>();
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
// Reads bytes 0-11, tested against the received length at once, each
// value from its place; all values 0 and the reader failed when they are short.
[[gnu::always_inline]] inline local_swid read_local_swid_reply(reader &r) {
    local_swid v;
    const auto p = r.fixed<12>();
    if (!p.ok()) return v;
    v.system_id = p.bytes<0, 6>();
    v.swid = p.be16<6>();
    v.flags = p.u8<11>();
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
// Reads bytes 0-7, tested against the received length at once, each
// value from its place; all values 0 and the reader failed when they are short.
[[gnu::always_inline]] inline get_swid_header read_get_swid_header(reader &r) {
    get_swid_header v;
    const auto p = r.fixed<8>();
    if (!p.ok()) return v;
    v.system_id = p.bytes<0, 6>();
    v.num_swids = p.be16<6>();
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
// Reads bytes 0-1, tested against the received length at once, each
// value from its place; all values 0 and the reader failed when they are short.
[[gnu::always_inline]] inline get_swid_entry read_get_swid_entry(reader &r) {
    get_swid_entry v;
    const auto p = r.fixed<2>();
    if (!p.ok()) return v;
    v.swid = p.be16<0>();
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
// Reads bytes 0-3, tested against the received length at once, each
// value from its place; all values 0 and the reader failed when they are short.
[[gnu::always_inline]] inline swid_db_header read_swid_db_header(reader &r) {
    swid_db_header v;
    const auto p = r.fixed<4>();
    if (!p.ok()) return v;
    v.num_swids = p.be32<0>();
    return v;
}
inline constexpr size_t swid_db_header_read_len = 4;

// An entry of kelm_swid_db_msg, 24 bytes: its values, by name, so that a designated initializer
// does not depend on the order on the wire.
struct swid_db_entry {
    const uint8_t *reserved16 = zeros;  // 8 bytes
    const uint8_t *reserved8 = zeros;   // 4 bytes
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
// Reads bytes 0-23, tested against the received length at once, each
// value from its place; all values 0 and the reader failed when they are short.
[[gnu::always_inline]] inline swid_db_entry read_swid_db_entry(reader &r) {
    swid_db_entry v;
    const auto p = r.fixed<24>();
    if (!p.ok()) return v;
    v.system_id = p.bytes<0, 6>();
    v.swid = p.be16<6>();
    v.reserved8 = p.bytes<8, 4>();
    v.state = p.be32<12>();
    v.reserved16 = p.bytes<16, 8>();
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
// Reads bytes 0-9, tested against the received length at once, each
// value from its place; all values 0 and the reader failed when they are short.
[[gnu::always_inline]] inline client_remote_header read_client_remote_header(reader &r) {
    client_remote_header v;
    const auto p = r.fixed<10>();
    if (!p.ok()) return v;
    v.num_swids = p.be16<0>();
    v.client_type = p.be32<2>();
    v.operation = p.be32<6>();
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
// Reads bytes 0-19, tested against the received length at once, each
// value from its place; all values 0 and the reader failed when they are short.
[[gnu::always_inline]] inline client_remote_entry read_client_remote_entry(reader &r) {
    client_remote_entry v;
    const auto p = r.fixed<20>();
    if (!p.ok()) return v;
    v.system_id = p.bytes<0, 6>();
    v.key = p.be32<6>();
    v.num_peers = p.be16<10>();
    v.rank = p.be16<12>();
    v.swid = p.be16<14>();
    v.flags = p.u8<19>();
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
// Reads bytes 0-7, tested against the received length at once, each
// value from its place; all values 0 and the reader failed when they are short.
[[gnu::always_inline]] inline es_remote_swid_header read_es_remote_swid_header(reader &r) {
    es_remote_swid_header v;
    const auto p = r.fixed<8>();
    if (!p.ok()) return v;
    v.value32 = p.be32<0>();
    v.value16 = p.be16<4>();
    v.num_entries = p.be16<6>();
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
// Reads bytes 0-5, tested against the received length at once, each
// value from its place; all values 0 and the reader failed when they are short.
[[gnu::always_inline]] inline es_remote_swid_entry read_es_remote_swid_entry(reader &r) {
    es_remote_swid_entry v;
    const auto p = r.fixed<6>();
    if (!p.ok()) return v;
    v.entry = p.bytes<0, 6>();
    return v;
}
inline constexpr size_t es_remote_swid_entry_read_len = 6;

}  // namespace kelm::layout

#endif  // KELM_CORE_LAYOUTS_H
