// The header's block-size helpers against the library itself: the size each
// gives from a block's own count is the size the parser asked malloc for.
#include <cstdlib>
#include <functional>
#include <vector>

#include "debug_sandbox.h"
#include "harness.h"

using namespace kelm_test;

namespace {

class block_sizes : public stub_test {};

// The first case's payload starts with these six bytes and then 7 as four big-endian bytes, so the
// two constants and that payload have to change together.
const kelm_system_id expected_id = {{0x00, 0x1b, 0x54, 0xc2, 0x01, 0x02}};
constexpr uint32_t expected_request_id = 7;

// A parser run on a payload: hands back the block (or null) and the size
// the helper gives from the block's count.  The block is the payload's bytes
// from offset on.
struct block_case {
    const char *name;
    bytes payload;
    // Not 0 only for the swid list, whose block holds the entries without the fields before them.
    size_t offset;
    std::function<int32_t(const kelm_msg *, void **, size_t *)> parse;
};

std::vector<block_case> block_cases() {
    const bytes id = hex("00 1b 54 c2 01 02");
    return {
        {"swid list, 2 entries", id + hex("00 00 00 07  00 00 00 00 00  00 02") + fill(12, 0xab),
         17,
         [](const kelm_msg *m, void **out, size_t *size) {
             uint16_t n = 0;
             uint8_t *entries = nullptr;
             const int32_t rc = ulk_kelm_parse_allocate_swid_response(
                 0, &expected_id, expected_request_id, m, &n, &entries);
             *out = entries;
             *size = kelm_swid_list_entries_size(n);
             return rc;
         }},
        {"get_swid, 3 switch IDs", id + hex("00 03  00 01 00 02 ff ff"), 0,
         [](const kelm_msg *m, void **out, size_t *size) {
             kelm_get_swid_msg *b = nullptr;
             const int32_t rc = ulk_kelm_parse_get_swid_msg(0, &b, m);
             *out = b;
             *size = kelm_get_swid_msg_size(kelm_get_swid_msg_num_swids(b));
             return rc;
         }},
        {"swid_db, 2 entries",
         hex("00 00 00 02") + id + hex("00 2a") + fill(16, 0) + id + hex("00 2b") + fill(16, 0), 0,
         [](const kelm_msg *m, void **out, size_t *size) {
             kelm_swid_db_msg *b = nullptr;
             const int32_t rc = ulk_kelm_parse_get_swid_database_req(0, &b, m);
             *out = b;
             *size = kelm_swid_db_msg_size(kelm_swid_db_msg_num_swids(b));
             return rc;
         }},
        {"client_remote, 2 entries", hex("00 02  00 00 00 03  00 00 00 00") + fill(64, 0x5a), 0,
         [](const kelm_msg *m, void **out, size_t *size) {
             kelm_client_remote_msg *b = nullptr;
             const int32_t rc = ulk_kelm_parse_client_remote_swid_notification(0, &b, m);
             *out = b;
             *size = kelm_client_remote_msg_size(kelm_client_remote_msg_num_swids(b));
             return rc;
         }},
        {"es_remote, 3 entries", hex("de ad be ef  ca fe  00 03") + fill(18, 0x11), 0,
         [](const kelm_msg *m, void **out, size_t *size) {
             kelm_es_remote_swid_msg *b = nullptr;
             const int32_t rc = ulk_kelm_parse_es_remote_swid_notification(0, &b, m);
             *out = b;
             *size = kelm_es_remote_swid_msg_size(kelm_es_remote_swid_msg_num_entries(b));
             return rc;
         }},
    };
}

TEST_F(block_sizes, block_size_from_the_count_is_what_the_parser_allocated) {
    debug_quiet quiet;
    for (const auto &c : block_cases()) {
        SCOPED_TRACE(c.name);
        // The sizes are gathered per case; without this the previous case's block would still be
        // in the list.
        malloc_reset();
        message msg(c.payload);
        void *block = nullptr;
        size_t size = 0;
        ASSERT_EQ(c.parse(msg, &block, &size), 0);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(malloc_sizes(), std::vector<size_t>{size});
        // Keeps the comparison below inside the payload. The swid list just fits: 17 + 12 = 29.
        ASSERT_LE(c.offset + size, c.payload.size());
        EXPECT_EQ(to_hex(static_cast<const uint8_t *>(block), size),
                  to_hex(c.payload.data() + c.offset, size));
        // The block belongs to the caller once the parse returned 0, and came from malloc.
        std::free(block);
    }
}

}  // namespace
