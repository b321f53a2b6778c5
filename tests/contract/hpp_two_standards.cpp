// kelmapi.hpp in one program built from a C++17 and a C++20 translation
// unit: this file twice, once with -std=c++17 and once with -std=c++20
// -DKELM_TWO_STANDARDS_MAIN, linked with -flto -Wodr -Werror.  The inline
// functions that both units use (a block's bytes(), the span, parse()) must
// be one definition each, and a span made in one unit is the one the other
// takes: with two span types the link would miss bytes_in_cxx17.
#include "kelmapi.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

kelm::bytes_view bytes_in_cxx17(const kelm::swid_db &db);
kelm::span<const kelm::entry6> entries_in_cxx17(const std::vector<kelm::entry6> &entries);
kelm::system_id parsed_in_cxx17(const char *text);

#ifndef KELM_TWO_STANDARDS_MAIN

kelm::bytes_view bytes_in_cxx17(const kelm::swid_db &db) { return db.bytes(); }
kelm::span<const kelm::entry6> entries_in_cxx17(const std::vector<kelm::entry6> &entries) {
    return entries;
}
kelm::system_id parsed_in_cxx17(const char *text) { return kelm::system_id::parse(text).value(); }

#else

#include <cstdio>
#include <span>

int main() {
    // A database message of one entry, as a parser hands it over.
    const std::size_t size = kelm_swid_db_msg_size(1);
    auto *raw = static_cast<std::uint8_t *>(std::calloc(1, size));
    if (raw == nullptr) return 2;
    raw[3] = 1;
    const kelm::swid_db db(static_cast<kelm_swid_db_msg *>(static_cast<void *>(raw)));

    const kelm::bytes_view mine = db.bytes();
    const kelm::bytes_view theirs = bytes_in_cxx17(db);
    const std::span<const std::uint8_t> standard = mine;  // std::span takes ours
    const kelm::bytes_view back = standard;               // and ours takes it
    const std::vector<kelm::entry6> entries(3);
    const std::span<const kelm::entry6> list = entries_in_cxx17(entries);

    const bool same =
        mine.data() == raw && mine.size() == size && theirs.data() == mine.data() &&
        theirs.size() == mine.size() && standard.size() == size && back.data() == raw &&
        list.data() == entries.data() && list.size() == 3 &&
        parsed_in_cxx17("001B.54c2.0102") == kelm::system_id::parse("001b54c20102").value();
    if (!same) std::fprintf(stderr, "the two units see different spans or system IDs\n");
    return same ? 0 : 1;
}

#endif
