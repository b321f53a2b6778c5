// The messaging, system-manager and multi-chassis stand-ins' own promises:
// what a fresh one answers, what a message holds and what memory it gives
// back, which pages a guarded message maps and gives back, and how far the
// send records reach.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "stub/hestor_stub.h"
#include "stub/ovani_stub.h"
#include "stub/stub_api.h"

namespace {

using kelm_test::bytes;

// What the system-manager and multi-chassis stand-ins answer before
// anything set them, asked while the program loads, before any test runs.
struct fresh_answers {
    // Kept apart from the answers because asking for an answer raises the counter.
    unsigned long context_calls, role_calls;  // before the first call
    int context;
    int role_result;
    int32_t role;
};
const fresh_answers fresh = [] {
    fresh_answers a{};
    // Both counters are read before the two calls below, which would each add one.
    a.context_calls = hestor_stub_calls();
    a.role_calls = ovani_stub_calls();
    a.context = hestor_pik_get();
    // A value other than the default 0, so that a 0 found afterwards must have been written by the
    // call.
    a.role = -7;
    a.role_result = ovani_api_get_local_perm_role(&a.role);
    return a;
}();

TEST(platform_stand_ins, answer_their_documented_defaults_until_set) {
    EXPECT_EQ(fresh.context_calls, 0u);
    EXPECT_EQ(fresh.role_calls, 0u);
    EXPECT_EQ(fresh.context, 1);
    EXPECT_EQ(fresh.role_result, 0);
    EXPECT_EQ(fresh.role, 0) << "role 0, written";
}

TEST(platform_stand_ins, multi_chassis_answers_as_set_and_counts_its_calls) {
    struct role_case {
        int result;
        int32_t role;
        int write_role;
        int32_t expected_role;  // the caller's variable held 55
    };
    // Result and role are independent. The second case fails with -3 and still writes role 1, the
    // third succeeds but leaves 55 in place because write_role is 0, and the last shows that a
    // nonzero write_role other than 1, here 7, also writes.
    const role_case cases[] = {{0, 2, 1, 2}, {-3, 1, 1, 1}, {0, 2, 0, 55}, {4, 0, 7, 0}};
    for (const role_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.result << " " << c.role << " " << c.write_role);
        ovani_stub_set(c.result, c.role, c.write_role);
        const unsigned long before = ovani_stub_calls();
        int32_t role = 55;
        EXPECT_EQ(ovani_api_get_local_perm_role(&role), c.result);
        EXPECT_EQ(role, c.expected_role);
        EXPECT_EQ(ovani_stub_calls(), before + 1);
    }
    // The setting outlives this test, so the default answer is put back: result 0 and role 0,
    // written.
    ovani_stub_set(0, 0, 1);

    // The calls are counted from here, since earlier ones may already have raised the counter. The
    // context ends at 1 again, its default.
    const unsigned long before = hestor_stub_calls();
    hestor_stub_set_context(12);
    EXPECT_EQ(hestor_pik_get(), 12);
    hestor_stub_set_context(1);
    EXPECT_EQ(hestor_pik_get(), 1);
    EXPECT_EQ(hestor_stub_calls(), before + 2);
}

// ---- Messages ---------------------------------------------------------------------

const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Rounds down to the start of the page. The page size is a power of two, so clearing the low bits
// is enough: with 4096-byte pages 0x12345 becomes 0x12000.
const uint8_t *page_of(const uint8_t *p) {
    return reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(p) & ~(page - 1));
}

// Whether the page holding p is mapped at all, inaccessible pages included,
// as /proc/self/maps lists the mappings (mincore is no help here: under
// qemu-user it refuses a PROT_NONE page as if it were unmapped).
bool mapped(const uint8_t *p) {
    FILE *maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        // Reported as a failure of its own, because a bare false would satisfy a caller that
        // expects the page to be unmapped.
        ADD_FAILURE() << "/proc/self/maps: " << std::strerror(errno);
        return false;
    }
    const uintptr_t at = reinterpret_cast<uintptr_t>(page_of(p));
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long first = 0, end = 0;
        // Each line starts with the mapping's range in hexadecimal. The end address is the first
        // one outside, hence the strict comparison.
        if (std::sscanf(line, "%llx-%llx", &first, &end) == 2) found = at >= first && at < end;
    }
    std::fclose(maps);
    return found;
}

// Whether the byte at p can be read, asked of the kernel (a write into a
// pipe copies it, or fails with EFAULT) so that the test itself never faults.
bool readable(const uint8_t *p) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return false;
    }
    // One byte fits into the empty pipe, so the write cannot block. Both ends are closed again on
    // each call, which keeps repeated calls from using up descriptors.
    const ssize_t n = write(fds[1], p, 1);
    close(fds[0]);
    close(fds[1]);
    return n == 1;
}

TEST(stub_messages, a_copy_holds_exactly_the_payload_even_when_empty) {
    bytes payload = kelm_test::hex("0a 0b 0c");
    for (uint32_t len : {0u, 1u, 3u}) {
        SCOPED_TRACE(len);
        ulk_msg *m = ulk_stub_msg_new(0x77, payload.data(), len);
        ASSERT_NE(m, nullptr);
        payload[0] ^= 0xFF;  // the message keeps its own copy
        EXPECT_EQ(ulk_opc_get(m), 0x77u);
        ASSERT_EQ(ulk_payload_len_get(m), len);
        // An empty message still has a payload pointer; only its length says that there is nothing
        // to read.
        EXPECT_NE(ulk_payload_get(m), nullptr);
        payload[0] ^= 0xFF;
        EXPECT_EQ(kelm_test::to_hex(ulk_payload_get(m), len),
                  kelm_test::to_hex(payload.data(), len));
        ulk_stub_msg_free(m);
    }
    // Freeing null must be harmless, which later tests rely on when they free a message that was
    // refused.
    ulk_stub_msg_free(nullptr);
}

TEST(stub_messages, a_guarded_payload_ends_at_an_unreadable_page_and_its_pages_go_with_it) {
    // The lengths lie on both sides of a page boundary: empty, one byte, one short of a page,
    // exactly a page, one over, and several whole pages.
    for (size_t len : {size_t{0}, size_t{1}, page - 1, page, page + 1, 3 * page}) {
        SCOPED_TRACE(len);
        bytes payload(len);
        // Neighbouring bytes differ (1, 8, 15, ...), so a payload placed one byte off would not
        // compare equal.
        for (size_t i = 0; i < len; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
        ulk_msg *m = ulk_stub_msg_new_guarded(5, payload.data(), static_cast<uint32_t>(len));
        ASSERT_NE(m, nullptr);
        const uint8_t *p = ulk_payload_get(m);
        EXPECT_EQ(ulk_opc_get(m), 5u);
        ASSERT_EQ(ulk_payload_len_get(m), len);
        // An empty payload has no first or last byte to test, and the empty vector's data() may be
        // null, which memcmp must not be given.
        if (len != 0) {
            EXPECT_EQ(std::memcmp(p, payload.data(), len), 0);
            EXPECT_TRUE(readable(p));
            EXPECT_TRUE(readable(p + len - 1));
        }
        EXPECT_FALSE(readable(p + len)) << "the byte past the payload";

        // Every page from the payload's first to the guard page is the
        // message's, and unmapped once it is freed.
        std::vector<const uint8_t *> pages;
        // Collected while the message still exists, since its payload pointer cannot be asked for
        // after the free. The bound includes p + len, the first byte of the guard page: a payload
        // of one page and a byte gives three pages, an empty one just the guard page.
        for (const uint8_t *q = page_of(p); q <= p + len; q += page) pages.push_back(q);
        for (const uint8_t *q : pages) EXPECT_TRUE(mapped(q));
        ulk_stub_msg_free(m);
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_FALSE(mapped(pages[i])) << "page " << i << " of " << pages.size();
        }
    }
}

// The stand-in's mprotect and munmap calls land in the test program's
// below: they remember the last call of each, and the next mprotect can be
// made to fail.  One thread at a time.
struct mapping_call {
    const void *addr = nullptr;
    size_t len = 0;
    // Stays -1 for munmap, which takes no protection.
    int prot = -1;
};
struct mapping_calls {
    // Refuses a single mprotect call; the replacement below clears it as it refuses.
    bool refuse_next_mprotect = false;
    // Tests assign a fresh mapping_calls just before the calls they watch, so these count from
    // that point.
    unsigned mprotects = 0, munmaps = 0;
    mapping_call mprotect, munmap;
};
mapping_calls g_mapping;

using mprotect_fn = int (*)(void *, size_t, int);
using munmap_fn = int (*)(void *, size_t);
// Filled on first use with the next definition of the name after this program's, to which the
// replacement passes the call on.
mprotect_fn g_real_mprotect = nullptr;
munmap_fn g_real_munmap = nullptr;

}  // namespace

// Takes the place of the system's mprotect for calls that resolve to the program's own symbol. The
// arguments are stored before the call is refused or passed on, so a test can learn the guard
// page's address even when no message results.
STUB_API int mprotect(void *addr, size_t len, int prot) {
    if (g_real_mprotect == nullptr) {
        g_real_mprotect = reinterpret_cast<mprotect_fn>(dlsym(RTLD_NEXT, "mprotect"));
    }
    ++g_mapping.mprotects;
    g_mapping.mprotect = mapping_call{addr, len, prot};
    if (g_mapping.refuse_next_mprotect) {
        // Cleared first so that the following call goes through again; errno and -1 are what a
        // caller sees when the real function fails.
        g_mapping.refuse_next_mprotect = false;
        errno = ENOMEM;
        return -1;
    }
    return g_real_mprotect(addr, len, prot);
}

// Records and passes on, with no way to refuse, so the memory really is given back and mapped()
// can confirm it.
STUB_API int munmap(void *addr, size_t len) {
    if (g_real_munmap == nullptr) {
        g_real_munmap = reinterpret_cast<munmap_fn>(dlsym(RTLD_NEXT, "munmap"));
    }
    ++g_mapping.munmaps;
    g_mapping.munmap = mapping_call{addr, len, -1};
    return g_real_munmap(addr, len);
}

namespace {

// A guarded message maps its payload's pages and the guard page after
// them, in one mapping that it gives back whole: on its free, and when the
// guard page cannot be made inaccessible, since the message is then null.
TEST(stub_messages, a_guarded_message_gives_its_whole_mapping_back_even_when_refused) {
    for (size_t len : {size_t{0}, size_t{1}, page, page + 1}) {
        SCOPED_TRACE(len);
        const bytes payload(len, 0x5A);
        // The length rounded up to whole pages, plus one for the guard. With 4096-byte pages, 0
        // gives 4096, 1 and 4096 both give 8192, and 4097 gives 12288.
        const size_t map_len = ((len + page - 1) / page + 1) * page;
        // The mapping that ends with the guard page at guard.
        const auto gives_back_mapping_to = [&](const uint8_t *guard) {
            // One call has to cover everything: a separate munmap for the guard page would make
            // the count 2, and one that left out the payload's pages would have a shorter length
            // or another start.
            EXPECT_EQ(g_mapping.munmaps, 1u);
            EXPECT_EQ(g_mapping.munmap.len, map_len);
            EXPECT_EQ(static_cast<const uint8_t *>(g_mapping.munmap.addr) + map_len, guard + page);
            EXPECT_FALSE(mapped(guard));
        };

        // Clears the counts and the last calls, so that what follows belongs to this message
        // alone.
        g_mapping = mapping_calls{};
        ulk_msg *m = ulk_stub_msg_new_guarded(5, payload.data(), static_cast<uint32_t>(len));
        ASSERT_NE(m, nullptr);
        // Only the address is computed; reading there would fault. It is taken now because the
        // message is gone when the check after the free needs it.
        const uint8_t *guard = ulk_payload_get(m) + len;
        ASSERT_EQ(g_mapping.mprotects, 1u);
        EXPECT_EQ(g_mapping.mprotect.addr, guard);
        EXPECT_EQ(g_mapping.mprotect.len, page);
        EXPECT_EQ(g_mapping.mprotect.prot, PROT_NONE);
        EXPECT_EQ(g_mapping.munmaps, 0u);
        ulk_stub_msg_free(m);
        gives_back_mapping_to(guard);

        g_mapping = mapping_calls{};
        g_mapping.refuse_next_mprotect = true;
        m = ulk_stub_msg_new_guarded(5, payload.data(), static_cast<uint32_t>(len));
        EXPECT_EQ(m, nullptr);
        ASSERT_EQ(g_mapping.mprotects, 1u);
        // There is no message to ask for its payload, so the guard page's address comes from the
        // recorded mprotect call.
        gives_back_mapping_to(static_cast<const uint8_t *>(g_mapping.mprotect.addr));
        ulk_stub_msg_free(m);
    }
}

// The number of mappings the process has.
size_t mapping_count() {
    FILE *maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return 0;
    size_t lines = 0;
    // Each mapping takes one line, so counting newlines counts mappings.
    for (int c; (c = std::fgetc(maps)) != EOF;) lines += c == '\n';
    std::fclose(maps);
    return lines;
}

TEST(stub_messages, a_message_that_gets_no_memory_is_null_and_leaves_no_mapping) {
    const uint8_t payload[3] = {1, 2, 3};
    const size_t before = mapping_count();
    // Allocation fails for everyone, the test framework included, so only the two calls under test
    // run before it is allowed again and the expectations come afterwards.
    kelm_test::malloc_fail_everyone(true);
    ulk_msg *plain = ulk_stub_msg_new(1, payload, sizeof payload);
    ulk_msg *guarded = ulk_stub_msg_new_guarded(1, payload, sizeof payload);
    kelm_test::malloc_fail_everyone(false);
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(guarded, nullptr);
    EXPECT_EQ(mapping_count(), before) << "the guarded payload's pages are given back";
}

TEST(stub_messages, each_refused_block_of_a_message_makes_it_null_and_gives_back_the_other) {
    using kelm_test::from;
    const uint8_t payload[3] = {1, 2, 3};
    for (uint32_t len : {0u, 3u}) {
        SCOPED_TRACE(len);
        kelm_test::malloc_scope mem;
        ulk_msg *m = ulk_stub_msg_new(1, payload, len);
        ASSERT_NE(m, nullptr);
        const std::vector<size_t> sizes = kelm_test::malloc_sizes_in(from::messaging_stub);
        ASSERT_EQ(sizes.size(), 2u) << "the message's block and its payload's";
        // Asking for one byte keeps an empty payload apart from a refusal, as malloc(0) may itself
        // return null.
        EXPECT_EQ(sizes[1], len == 0 ? 1u : len) << "exactly the length; one byte when empty";
        ulk_stub_msg_free(m);
        EXPECT_EQ(kelm_test::malloc_held_in(from::messaging_stub), 0u);
    }

    struct refusal_case {
        const char *name;
        // Counts from 1, and the refused request is included in the total checked below: refusing
        // the first leaves a total of 1, refusing the second a total of 2.
        size_t refused;  // the message's n-th allocation
        uint32_t len;
    };
    const refusal_case cases[] = {
        {"the message's block", 1, 3},
        {"the payload's block", 2, 3},
        {"an empty payload's block", 2, 0},
    };
    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.name);
        kelm_test::malloc_scope mem;
        kelm_test::malloc_fail_call_in(from::messaging_stub, c.refused);
        ulk_msg *m = ulk_stub_msg_new(1, payload, c.len);
        EXPECT_EQ(m, nullptr);
        ulk_stub_msg_free(m);
        EXPECT_EQ(kelm_test::malloc_calls_in(from::messaging_stub), c.refused)
            << "nothing asked after the refusal";
        EXPECT_EQ(kelm_test::malloc_held_in(from::messaging_stub), 0u)
            << "what was had is given back";
    }
}

// ---- Send records -------------------------------------------------------------------

using send_records = kelm_test::stub_test;

TEST_F(send_records, reach_exactly_the_sends_made_and_keep_their_own_copy) {
    const uint8_t dst[ULK_ADDR_LEN] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t payload[2] = {0xAB, 0xCD};
    ASSERT_EQ(ulk_send(ep, dst, 11, payload, 2, 3, 4, 5), 0);
    ASSERT_EQ(ulk_send(ep, dst, 12, payload, 1, 0, 0, 0), 0);
    // Changes the sender's buffer after both sends; the first record must still show ab.
    payload[0] = 0;
    ASSERT_EQ(ulk_stub_send_count(), 2u);
    const ulk_stub_send_record *first = ulk_stub_send_get(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->opcode, 11u);
    EXPECT_EQ(first->endpoint, ep);
    // The record keeps the address the sender passed as well as the copied bytes, in two separate
    // fields.
    EXPECT_EQ(first->payload_ptr, payload);
    EXPECT_EQ(kelm_test::to_hex(first->payload, first->len), "ab cd") << "the stand-in's copy";
    EXPECT_EQ(kelm_test::to_hex(first->dst, ULK_ADDR_LEN), "01 02 03 04 05 06 07 08");
    EXPECT_EQ(first->send_opt, 3u);
    EXPECT_EQ(first->word1, 4u);
    EXPECT_EQ(first->word2, 5u);
    ASSERT_NE(ulk_stub_send_get(1), nullptr);
    EXPECT_EQ(ulk_stub_send_get(1)->opcode, 12u);
    EXPECT_EQ(ulk_stub_send_get(2), nullptr) << "past the count";
    // The largest index there is: a bound computed as index + 1 would wrap to 0 and let it
    // through.
    EXPECT_EQ(ulk_stub_send_get(SIZE_MAX), nullptr);

    ulk_stub_reset();
    EXPECT_EQ(ulk_stub_send_count(), 0u);
    EXPECT_EQ(ulk_stub_send_get(0), nullptr);
}

// What a handler saw of the sends to its address.
struct seen {
    // Chosen by the test and returned by the handler, so that the result of a send tells which
    // handler ran.
    int result;
    int calls;
    uint32_t opcode;
    const uint8_t *payload;
};

// The context is the seen registered with the address. The payload pointer is stored rather than
// its bytes, which lets the test tell the recorded copy from the sender's buffer.
int remember(void *ctx, const ulk_stub_send_record *send) {
    auto *s = static_cast<seen *>(ctx);
    ++s->calls;
    s->opcode = send->opcode;
    s->payload = send->payload;
    return s->result;
}

TEST_F(send_records, go_to_the_handler_of_their_address_unless_a_result_is_armed) {
    // The two addresses differ in their last byte only, so a lookup that compared fewer than all
    // eight would mix them up.
    const uint8_t here[ULK_ADDR_LEN] = {1, 1, 1, 1, 1, 1, 1, 1};
    const uint8_t there[ULK_ADDR_LEN] = {1, 1, 1, 1, 1, 1, 1, 2};
    const uint8_t payload[4] = {9, 8, 7, 6};
    seen a{5, 0, 0, nullptr}, b{-3, 0, 0, nullptr}, c{7, 0, 0, nullptr};
    ulk_stub_register(here, remember, &a);
    ulk_stub_register(there, remember, &b);
    const auto send = [&](const uint8_t *dst, uint32_t opcode) {
        return ulk_send(ep, dst, opcode, payload, sizeof payload, 0, 0, 0);
    };

    EXPECT_EQ(send(here, 1), 5) << "the handler's result";
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 0);
    ASSERT_NE(ulk_stub_send_get(0), nullptr);
    EXPECT_EQ(a.payload, ulk_stub_send_get(0)->payload) << "the handler sees the recorded copy";
    EXPECT_EQ(send(there, 2), -3);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(b.opcode, 2u);

    // An armed result comes before the handler and is used up by one send: opcode 3 gets -9 and
    // leaves a.calls at 1, opcode 4 reaches the handler again.
    ulk_stub_set_next_send_result(-9);
    EXPECT_EQ(send(here, 3), -9) << "armed: no handler";
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(ulk_stub_send_count(), 3u) << "an armed send is recorded all the same";
    EXPECT_EQ(send(here, 4), 5) << "the next send only";
    EXPECT_EQ(a.calls, 2);

    // An address has one handler at a time. The new one takes over, so a.calls stays at 2, and
    // registering null afterwards removes it.
    ulk_stub_register(here, remember, &c);
    EXPECT_EQ(send(here, 5), 7) << "registered again: replaced";
    EXPECT_EQ(a.calls, 2);
    ulk_stub_register(here, nullptr, nullptr);
    EXPECT_EQ(send(here, 6), 0) << "no handler: sent";
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(send(there, 7), -3) << "another address keeps its handler";

    const size_t recorded = ulk_stub_send_count();
    // Turning recording off stops the records but not the handlers. With no copy made, the handler
    // is given the sender's own buffer.
    ulk_stub_set_recording(0);
    EXPECT_EQ(send(there, 8), -3);
    EXPECT_EQ(ulk_stub_send_count(), recorded) << "not recorded";
    EXPECT_EQ(b.payload, payload) << "the handler sees the sender's bytes";
    ulk_stub_set_recording(1);
    EXPECT_EQ(send(there, 9), -3);
    EXPECT_EQ(ulk_stub_send_count(), recorded + 1);

    // Sets an armed result and switches recording off, with handlers still registered, so that the
    // one reset has all of these to undo. Without it the next send would return -9.
    ulk_stub_set_next_send_result(-9);
    ulk_stub_set_recording(0);
    ulk_stub_reset();
    ulk_stub_register(here, remember, &c);
    EXPECT_EQ(send(here, 10), 7) << "reset leaves no result armed";
    EXPECT_EQ(send(there, 11), 0) << "reset forgets the handlers";
    // The four are opcodes 2, 7, 8 and 9; opcode 11 went to the same address after the reset and
    // did not reach the handler.
    EXPECT_EQ(b.calls, 4);
    EXPECT_EQ(ulk_stub_send_count(), 2u) << "and records again";
}

// The records keep the last sends only: each send beyond the limit drops
// the oldest, and the count of dropped records says how many went.  The
// limit can be set, 0 keeping none; a reset puts both back.
TEST_F(send_records, keep_the_last_sends_up_to_their_limit) {
    const uint8_t dst[ULK_ADDR_LEN] = {1, 1, 1, 1, 1, 1, 1, 3};
    const auto send = [&](uint32_t opcode) {
        const uint8_t b = static_cast<uint8_t>(opcode);
        ASSERT_EQ(ulk_send(ep, dst, opcode, &b, 1, 0, 0, 0), 0);
    };
    const auto opcodes = [] {
        std::vector<uint32_t> o;
        for (size_t i = 0; i < ulk_stub_send_count(); ++i)
            o.push_back(ulk_stub_send_get(i)->opcode);
        return o;
    };
    const size_t limit = ULK_STUB_SEND_DEFAULT_LIMIT;
    for (uint32_t i = 0; i < limit + 5; ++i) send(i);
    EXPECT_EQ(ulk_stub_send_count(), limit);
    EXPECT_EQ(ulk_stub_sends_dropped(), 5u);
    ASSERT_NE(ulk_stub_send_get(0), nullptr);
    EXPECT_EQ(ulk_stub_send_get(0)->opcode, 5u) << "the oldest kept is the sixth send";
    EXPECT_EQ(ulk_stub_send_get(0)->payload[0], 5) << "with its own copy";
    EXPECT_EQ(ulk_stub_send_get(limit), nullptr);

    // A smaller limit drops the oldest at once.
    ulk_stub_set_send_limit(3);
    EXPECT_EQ(ulk_stub_sends_dropped(), 5u + limit - 3);
    send(0xA1);
    send(0xA2);
    EXPECT_EQ(opcodes(), (std::vector<uint32_t>{uint32_t(limit + 4), 0xA1, 0xA2}));

    // 0 keeps none: the three kept go, and each send is dropped too.
    ulk_stub_set_send_limit(0);
    send(0xB1);
    EXPECT_EQ(ulk_stub_send_count(), 0u);
    EXPECT_EQ(ulk_stub_sends_dropped(), 5u + (limit - 3) + 2 + 3 + 1);

    // A reset forgets the records and the count, and keeps the default limit again.
    ulk_stub_reset();
    EXPECT_EQ(ulk_stub_sends_dropped(), 0u);
    for (uint32_t i = 0; i < limit; ++i) send(i);
    EXPECT_EQ(ulk_stub_send_count(), limit);
    EXPECT_EQ(ulk_stub_sends_dropped(), 0u);
}

// A handler reads the record's copy of the payload until it returns, even
// when its record is dropped meanwhile (here by the handler itself).
TEST_F(send_records, a_handler_reads_its_payload_after_its_record_is_dropped) {
    const uint8_t dst[ULK_ADDR_LEN] = {1, 1, 1, 1, 1, 1, 1, 4};
    std::vector<uint8_t> read;
    ulk_stub_register(
        dst,
        [](void *ctx, const ulk_stub_send_record *send) {
            ulk_stub_set_send_limit(0);
            auto *out = static_cast<std::vector<uint8_t> *>(ctx);
            out->assign(send->payload, send->payload + send->len);
            return 0;
        },
        &read);
    const uint8_t payload[3] = {0xC1, 0xC2, 0xC3};
    ASSERT_EQ(ulk_send(ep, dst, 1, payload, sizeof payload, 0, 0, 0), 0);
    EXPECT_EQ(ulk_stub_send_count(), 0u) << "the handler dropped its record";
    EXPECT_EQ(kelm_test::to_hex(read), "c1 c2 c3");
}

using endpoints = kelm_test::stub_test;

TEST_F(endpoints, hand_out_messages_oldest_first_and_free_what_is_left_on_close) {
    ulk_endpoint *other = ulk_stub_endpoint_open();
    ASSERT_NE(other, nullptr);
    for (uint32_t opcode = 1; opcode <= 3; ++opcode) {
        const uint8_t b = static_cast<uint8_t>(opcode);
        // Opcodes 1 and 3 go to ep and 2 to the other endpoint, which shows that the queues are
        // separate. The byte may go out of scope at once because the message holds a copy.
        ulk_stub_deliver(opcode == 2 ? other : ep, ulk_stub_msg_new(opcode, &b, 1));
    }
    // Leaves one plain and one guarded message in the queue, so that the close has to free both
    // kinds.
    ulk_stub_deliver(other, ulk_stub_msg_new_guarded(4, nullptr, 0));
    for (uint32_t opcode : {1u, 3u}) {
        ulk_msg *m = ulk_stub_receive(ep);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(ulk_opc_get(m), opcode);
        // A received message belongs to the receiver, who has to free it.
        ulk_stub_msg_free(m);
    }
    EXPECT_EQ(ulk_stub_receive(ep), nullptr);
    ulk_stub_endpoint_close(other);  // two messages queued: freed with it
    ulk_stub_endpoint_close(nullptr);
}

TEST_F(endpoints, a_wait_with_a_timeout_takes_a_message_that_arrives_meanwhile) {
    std::thread sender([this] {
        // The delay lets the wait begin on an empty queue. Should the message arrive first all the
        // same, the wait still returns it and the test holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint8_t b = 5;
        ulk_stub_deliver(ep, ulk_stub_msg_new(6, &b, 1));
    });
    ulk_msg *m = ulk_stub_receive_wait(ep, 60000);  // far longer than the sender takes
    // Joined before the assertions: a failed ASSERT leaves the function, and destroying a thread
    // that is still joinable ends the program.
    sender.join();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ulk_opc_get(m), 6u);
    ulk_stub_msg_free(m);
}

// A close hook is a pair of function and context: removing one pair
// leaves the others with the same function or the same context.
struct hook_calls {
    // One entry per hook call, the function's letter and the context's text, such as "a:2".
    std::vector<std::string> calls;
    ulk_endpoint *seen = nullptr;
};
// Global because a hook's context is already taken by the text that tells the registrations apart.
hook_calls g_hooks;
void hook_a(void *ctx, ulk_endpoint *ep) {
    g_hooks.calls.push_back(std::string("a:") + static_cast<const char *>(ctx));
    g_hooks.seen = ep;
}
void hook_b(void *ctx, ulk_endpoint *ep) {
    g_hooks.calls.push_back(std::string("b:") + static_cast<const char *>(ctx));
    g_hooks.seen = ep;
}

TEST_F(endpoints, a_close_hook_is_removed_by_its_function_and_context_together) {
    // Arrays rather than string literals, as the hooks take a pointer to non-const data.
    char one[] = "1", two[] = "2";
    g_hooks = hook_calls{};
    ulk_stub_add_close_hook(hook_a, one);
    ulk_stub_add_close_hook(hook_a, two);
    ulk_stub_add_close_hook(hook_b, one);
    // The two pairs that stay each share something with the removed one: hook_a with two has its
    // function, hook_b with one its context. Matching on either alone would remove too much.
    ulk_stub_remove_close_hook(hook_a, one);
    ulk_endpoint *closing = ulk_stub_endpoint_open();
    ulk_stub_endpoint_close(closing);
    ulk_stub_remove_close_hook(hook_a, two);
    ulk_stub_remove_close_hook(hook_b, one);
    // With the last two pairs removed, this close must call nothing: the list keeps its two
    // entries and seen still points to the first endpoint closed. It also leaves no hook behind
    // for later tests.
    ulk_stub_endpoint_close(ulk_stub_endpoint_open());
    EXPECT_EQ(g_hooks.calls, (std::vector<std::string>{"a:2", "b:1"}));
    EXPECT_EQ(g_hooks.seen, closing);
}

}  // namespace
