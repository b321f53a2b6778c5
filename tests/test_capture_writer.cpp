// The capture writer: the exact bytes of a section and of packet blocks,
// the cut of a long payload, what a failed write costs, and which files the
// opening refuses.
#include "capture_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "capture_reader.h"
#include "harness.h"

namespace {

using kelm_test::bytes;
using kelm_test::hex;
using kelm_test::to_hex;
using kelm_test::operator+;
namespace cap = kelm_capture;

// SHB (56 bytes) then IDB (40 bytes), written out by hand.
const bytes section = hex(
    // SHB: type, length 56, byte-order magic, version 1.0, section length -1
    "0a 0d 0d 0a  38 00 00 00  4d 3c 2b 1a  01 00 00 00  ff ff ff ff ff ff ff ff"
    // shb_userappl (4), 18 bytes "libkelmapi capture", 2 bytes of padding
    "04 00 12 00  6c 69 62 6b 65 6c 6d 61 70 69 20 63 61 70 74 75 72 65  00 00"
    // opt_endofopt, length again
    "00 00 00 00  38 00 00 00"
    // IDB: type 1, length 40, link type 147, reserved, snaplen 0
    "01 00 00 00  28 00 00 00  93 00  00 00  00 00 00 00"
    // if_name "kelm", if_tsresol 6 (3 bytes of padding), opt_endofopt, length
    "02 00 04 00  6b 65 6c 6d  09 00 01 00  06 00 00 00  00 00 00 00  28 00 00 00");

// Joins the three parts of a block as encode_packet lays them out: the fixed head, the captured
// bytes, which stay in the record's own buffer, and the used part of the tail. The tail holds 0 to
// 3 bytes of padding and the closing length, so tail_len says how much of the array counts.
bytes block_of(const cap::record &r) {
    uint8_t head[cap::packet_head_len];
    uint8_t tail[cap::packet_tail_max];
    const cap::packet_layout l = cap::encode_packet(r, head, tail);
    bytes b;
    for (uint8_t v : head) b.push_back(v);
    for (uint32_t i = 0; i < l.captured; ++i) b.push_back(r.payload[i]);
    for (size_t i = 0; i < l.tail_len; ++i) b.push_back(tail[i]);
    // For 11 bytes of payload: 28 of block fields, 36 of kelm header, 11, 1 of padding and 4 of
    // closing length make 80.
    EXPECT_EQ(b.size(), l.block_len);
    return b;
}

TEST(capture_writer, a_section_is_an_shb_and_one_idb_for_user_link_type_0_in_microseconds) {
    uint8_t out[cap::section_len];
    // A byte that encode_section leaves unwritten shows up as ee in the comparison.
    std::memset(out, 0xEE, sizeof out);
    cap::encode_section(out);
    // 56 + 40 = 96. It has to hold before the comparison, which reads section_len bytes of out.
    ASSERT_EQ(section.size(), cap::section_len);
    EXPECT_EQ(to_hex(out, sizeof out), to_hex(section));
}

TEST(capture_writer, packet_blocks_hold_the_kelm_header_big_endian_in_a_little_endian_epb) {
    struct block_case {
        const char *name;
        cap::record rec;
        bytes payload;
        bytes expected;
    };
    // The payload is left out here, because the record only points to its bytes. The loop sets the
    // pointer once they have their final place in the table.
    auto rec = [](uint64_t time, uint8_t dir, uint32_t opc, const bytes &src, const bytes &dst,
                  int32_t result, uint16_t function, uint8_t flags) {
        cap::record r;
        r.time_us = time;
        r.direction = dir;
        r.opcode = opc;
        std::memcpy(r.src, src.data(), cap::addr_len);
        std::memcpy(r.dst, dst.data(), cap::addr_len);
        r.result = result;
        r.function = function;
        r.flags = flags;
        return r;
    };
    const bytes zeros8(8, 0);
    const bytes server = kelm_test::server_addr();
    const bytes src = hex("11 12 13 14 15 16 17 18"), dst = hex("21 22 23 24 25 26 27 28");
    // The time is written as two little-endian halves, the high one first: 1000000 is 0x000F4240,
    // so 00 00 00 00 and then 40 42 0f 00. Both lengths in the block count the kelm header, 36 +
    // 11 = 47 in the first case, while payload_len inside that header counts the 11 alone.
    const block_case cases[] = {
        {"a request of 11 bytes: one byte of padding",
         rec(0x0102030405060708ull, cap::direction_sent, 0x15403, zeros8, server, 0, 1,
             cap::flag_result_valid),
         hex("00 00 00 07 00 00 00 05 00 00 00"),
         // EPB: type 6, length 80, interface 0, time high, time low, captured 47, original 47
         hex("06 00 00 00  50 00 00 00  00 00 00 00  04 03 02 01  08 07 06 05  2f 00 00 00  2f 00 00 00"
             // version 1, sent, header 36, opcode 0x15403, src, dst
             "01 00 00 24  00 01 54 03  00 00 00 00 00 00 00 00  fe 00 00 01 00 00 01 c0"
             // payload_len 11, result 0, function 1, flags 1, reserved
             "00 00 00 0b  00 00 00 00  00 01  01  00"
             "00 00 00 07 00 00 00 05 00 00 00  00  50 00 00 00")},
        {"a received message without payload, a negative result, every flag",
         rec(0, cap::direction_received, 0x15480, src, dst, -5, 0x1234,
             cap::flag_result_valid | cap::flag_length_from_service),
         {},
         hex("06 00 00 00  44 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  24 00 00 00  24 00 00 00"
             "01 01 00 24  00 01 54 80  11 12 13 14 15 16 17 18  21 22 23 24 25 26 27 28"
             "00 00 00 00  ff ff ff fb  12 34  03  00"
             "44 00 00 00")},
        {"two bytes of payload: two of padding; a result without its flag is written as given",
         rec(1000000, cap::direction_received, 0xFFFFFFFFu, zeros8, zeros8, 0x7FFFFFFF, 0, 0),
         hex("ab cd"),
         hex("06 00 00 00  48 00 00 00  00 00 00 00  00 00 00 00  40 42 0f 00  26 00 00 00  26 00 00 00"
             "01 01 00 24  ff ff ff ff  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"
             "00 00 00 02  7f ff ff ff  00 00  00  00"
             "ab cd  00 00  48 00 00 00")},
        {"four bytes: no padding",
         rec(0, cap::direction_sent, 0x1540E, zeros8, server, 3, 9, cap::flag_result_valid),
         hex("de ad be ef"),
         hex("06 00 00 00  48 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  28 00 00 00  28 00 00 00"
             "01 00 00 24  00 01 54 0e  00 00 00 00 00 00 00 00  fe 00 00 01 00 00 01 c0"
             "00 00 00 04  00 00 00 03  00 09  01  00"
             "de ad be ef  48 00 00 00")},
    };
    for (const block_case &c : cases) {
        SCOPED_TRACE(c.name);
        cap::record r = c.rec;
        // Points into the table, which outlives the record. An empty vector may give null here,
        // which goes with a length of 0.
        r.payload = c.payload.data();
        r.payload_len = static_cast<uint32_t>(c.payload.size());
        EXPECT_EQ(to_hex(block_of(r)), to_hex(c.expected));
    }
}

// Wireshark reads at most 262,144 bytes of a packet of this link type, the
// 36-byte kelm header included: a payload of 262,109 bytes is already cut.
TEST(capture_writer, a_payload_past_what_wireshark_reads_is_cut_and_keeps_its_lengths) {
    struct cut_case {
        uint32_t payload_len;
        uint32_t captured, original;
    };
    constexpr uint32_t max = 262108;
    const cut_case cases[] = {
        {max, max, max + 36},
        {max + 1, max, max + 37},
        {max + 3, max, max + 39},
        // The original length is 32 bits wide: it stops at its largest value.
        {UINT32_MAX - 36, max, UINT32_MAX},
        {UINT32_MAX, max, UINT32_MAX},
    };
    static uint8_t payload[max];  // only the captured part is read
    for (uint32_t i = 0; i < max; ++i) payload[i] = static_cast<uint8_t>(i * 13);
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.payload_len);
        cap::record r;
        r.payload = payload;
        r.payload_len = c.payload_len;
        uint8_t head[cap::packet_head_len];
        uint8_t tail[cap::packet_tail_max];
        const cap::packet_layout l = cap::encode_packet(r, head, tail);
        EXPECT_EQ(l.captured, c.captured);
        EXPECT_EQ(l.block_len, 28 + 36 + size_t{max} + 4);
        EXPECT_EQ(l.tail_len, 4u) << "262,144 is a multiple of 4";
        EXPECT_EQ(to_hex(head + 4, 4), to_hex(tail, 4)) << "the length at both ends";
        auto le32 = [&](size_t at) {
            return uint32_t{head[at]} | uint32_t{head[at + 1]} << 8 | uint32_t{head[at + 2]} << 16 |
                   uint32_t{head[at + 3]} << 24;
        };
        auto be32 = [&](size_t at) {
            return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 |
                   uint32_t{head[at + 2]} << 8 | uint32_t{head[at + 3]};
        };
        EXPECT_EQ(le32(20), c.captured + 36);
        EXPECT_EQ(le32(24), c.original);
        EXPECT_EQ(be32(28 + 24), c.payload_len) << "the kelm header keeps the message's length";
    }
}

// ---- Files --------------------------------------------------------------------------

// A folder of its own for each test, removed with what is in it.
class capture_file : public ::testing::Test {
protected:
    std::string path(const char *name) const { return dir / name; }
    static bytes contents(const std::string &p) { return kelm_test::file_bytes(p); }
    static void put(const std::string &p, const std::string &text) {
        // A failed ASSERT ends put alone; the test that called it goes on.
        FILE *f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }

    kelm_test::temp_dir dir;
};

// A record of 3 payload bytes, the first of them n (1 to 4).
cap::record small_record(uint8_t n) {
    // Static because the record keeps only a pointer: the bytes must outlive this call. With 3 of
    // them and 1 of padding the whole block is 28 + 36 + 3 + 1 + 4 = 72 bytes.
    static const uint8_t payloads[4][3] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    cap::record r;
    r.opcode = 0x15407;
    r.payload = payloads[n - 1];
    r.payload_len = 3;
    return r;
}

TEST_F(capture_file, each_opening_appends_a_section_then_whole_blocks_in_a_file_of_mode_0600) {
    const std::string p = path("c.pcapng");
    const mode_t old_mask = umask(0);
    errno = 1234;
    const int first = cap::open_capture(p.c_str());
    umask(old_mask);
    ASSERT_GE(first, 0);
    EXPECT_EQ(errno, 1234);
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(fcntl(first, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(first, F_GETFL) & O_APPEND, 0);

    const cap::record a = small_record(1);
    const bytes block_a = block_of(a);
    EXPECT_EQ(cap::write_record(first, a), cap::written::whole);
    EXPECT_EQ(errno, 1234);
    // A second writer on the same file appends its own section.
    const int second = cap::open_capture(p.c_str());
    ASSERT_GE(second, 0);
    const cap::record b = small_record(2);
    const bytes block_b = block_of(b);
    EXPECT_EQ(cap::write_record(second, b), cap::written::whole);
    EXPECT_EQ(cap::write_record(first, a), cap::written::whole);
    cap::close_capture(first);
    cap::close_capture(second);
    cap::close_capture(-1);
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(to_hex(contents(p)), to_hex(section + block_a + section + block_b + block_a));
}

TEST_F(capture_file, a_file_of_another_kind_or_owner_is_refused_and_left_as_it_was) {
    // What is at the name before the opening (made from a fresh name, the
    // name to open returned); each case leaves it as it was.
    struct refuse_case {
        const char *name;
        std::function<std::string(const std::string &)> make;
    };
    const std::string target = path("target");
    put(target, "keep");
    const refuse_case cases[] = {
        {"a symbolic link to a file of ours",
         [&](const std::string &p) { return symlink(target.c_str(), p.c_str()) == 0 ? p : ""; }},
        {"a dangling symbolic link",
         [&](const std::string &p) {
             return symlink(path("nowhere").c_str(), p.c_str()) == 0 ? p : "";
         }},
        {"a FIFO (not waited on)",
         [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0 ? p : ""; }},
        {"a folder", [](const std::string &p) { return mkdir(p.c_str(), 0700) == 0 ? p : ""; }},
        {"a second hard link",
         [&](const std::string &p) { return link(target.c_str(), p.c_str()) == 0 ? p : ""; }},
        {"in a folder that does not exist", [](const std::string &p) { return p + "/c.pcapng"; }},
    };
    int n = 0;
    for (const refuse_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = c.make(path(("name" + std::to_string(n++)).c_str()));
        ASSERT_FALSE(p.empty()) << std::strerror(errno);
        struct stat before {};
        const bool was = lstat(p.c_str(), &before) == 0;
        errno = 77;
        EXPECT_EQ(cap::open_capture(p.c_str()), -1);
        EXPECT_EQ(errno, 77);
        struct stat after {};
        EXPECT_EQ(lstat(p.c_str(), &after) == 0, was);
        if (was) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_size, before.st_size);
        }
        EXPECT_EQ(to_hex(contents(target)), to_hex(bytes{'k', 'e', 'e', 'p'}));
    }
    EXPECT_EQ(cap::open_capture(nullptr), -1);
    EXPECT_EQ(cap::open_capture(""), -1);
}

TEST_F(capture_file, another_users_file_is_refused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    const std::string p = path("theirs");
    put(p, "theirs");
    // Root may write to the file whoever owns it, so the refusal cannot come from the file's
    // permissions.
    ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    EXPECT_EQ(cap::open_capture(p.c_str()), -1);
    EXPECT_EQ(contents(p).size(), 6u);
}

TEST_F(capture_file, an_existing_file_of_ours_keeps_its_content_before_the_new_section) {
    const std::string p = path("old.pcapng");
    put(p, "older");
    const int fd = cap::open_capture(p.c_str());
    ASSERT_GE(fd, 0);
    cap::close_capture(fd);
    // The 5 old bytes, which are no valid capture, stay in front and the 96 of the section follow.
    EXPECT_EQ(to_hex(contents(p)), to_hex(bytes{'o', 'l', 'd', 'e', 'r'} + section));
}

TEST_F(capture_file, a_file_whose_section_cannot_be_written_is_refused_and_one_made_now_removed) {
    const std::string made = path("new.pcapng"), old = path("old.pcapng");
    put(old, "older");
    // No file may grow: every write fails (with SIGXFSZ ignored, EFBIG).
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    struct rlimit none = limit;
    none.rlim_cur = 0;
    const sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    errno = 31;
    const int a = cap::open_capture(made.c_str());
    const int b = cap::open_capture(old.c_str());
    const int seen = errno;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(seen, 31);
    EXPECT_NE(access(made.c_str(), F_OK), 0) << "the file this opening made is gone";
    EXPECT_EQ(to_hex(contents(old)), to_hex(bytes{'o', 'l', 'd', 'e', 'r'}))
        << "and an older one stays";
}

TEST_F(capture_file, a_kernel_file_system_is_told_from_a_file_and_never_written) {
    const struct {
        const char *what;
        std::string name;
        bool kernel;
    } cases[] = {
        {"procfs", "/proc/self/comm", true}, {"procfs's root", "/proc", true},
        {"sysfs", "/sys/kernel", true},      {"a file of ours", path("plain"), false},
        {"a device", "/dev/null", false},
    };
    put(path("plain"), "plain");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = open(c.name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && c.kernel) continue;  // not mounted here
        ASSERT_GE(fd, 0) << c.name;
        errno = 91;
        EXPECT_EQ(cap::on_kernel_file_system(fd), c.kernel);
        EXPECT_EQ(errno, 91);
        close(fd);
    }
    // Its own file, regular, of one link and this user's: once it was
    // written, and the process was renamed by every block.
    const std::string name = kelm_test::process_name();
    errno = 92;
    EXPECT_EQ(cap::open_capture("/proc/self/comm"), -1);
    EXPECT_EQ(errno, 92);
    EXPECT_EQ(kelm_test::process_name(), name);
}

TEST_F(capture_file, no_write_starts_at_the_file_size_limit_nor_crosses_it) {
    // A file of 100 bytes, then a limit of 100 + room bytes: the opening
    // and two records, what each gave, and the file's size after.  SIGXFSZ
    // keeps its action: a write at the limit would end the test.
    const cap::record r = small_record(1);
    const size_t block = block_of(r).size();
    constexpr size_t old = 100, sec = cap::section_len;
    struct limit_case {
        const char *what;
        long room;
        bool opened;
        cap::written first, second;
        size_t size_after;
    };
    const limit_case cases[] = {
        {"a file past the limit", -50, false, {}, {}, old},
        {"a file at the limit", 0, false, {}, {}, old},
        {"no room for the section", static_cast<long>(sec) - 1, false, {}, {}, old},
        {"room for the section alone", static_cast<long>(sec), true, cap::written::full,
         cap::written::full, old + sec},
        {"a record that would cross it", static_cast<long>(sec + block) - 1, true,
         cap::written::full, cap::written::full, old + sec},
        {"a record that ends at it", static_cast<long>(sec + block), true, cap::written::whole,
         cap::written::full, old + sec + block},
        {"room for both", static_cast<long>(sec + 2 * block), true, cap::written::whole,
         cap::written::whole, old + sec + 2 * block},
    };
    int n = 0;
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = path(("limit" + std::to_string(n++)).c_str());
        put(p, std::string(old, 'o'));
        int fd = -1;
        cap::written first{}, second{};
        {
            const kelm_test::file_size_limit limit(
                static_cast<uint64_t>(static_cast<long>(old) + c.room));
            ASSERT_TRUE(limit.set());
            errno = 93;
            fd = cap::open_capture(p.c_str());
            if (fd >= 0) {
                first = cap::write_record(fd, r);
                second = cap::write_record(fd, r);
            }
            EXPECT_EQ(errno, 93);
        }
        EXPECT_EQ(fd >= 0, c.opened);
        if (fd >= 0) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(second, c.second);
            EXPECT_TRUE(cap::ends_capture(cap::written::full));
        }
        cap::close_capture(fd);
        EXPECT_EQ(contents(p).size(), c.size_after);
    }
    // A section is held to it too, and a pipe has no limit.
    const std::string p = path("section");
    const int fd = cap::open_capture(p.c_str());
    ASSERT_GE(fd, 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    {
        const kelm_test::file_size_limit limit(sec + sec - 1);
        EXPECT_EQ(cap::write_section(fd), cap::written::full);
        EXPECT_EQ(cap::write_record(pipe_fds[1], r), cap::written::whole);
        EXPECT_EQ(cap::write_section(pipe_fds[1]), cap::written::whole);
    }
    EXPECT_EQ(cap::write_section(fd), cap::written::whole);
    cap::close_capture(fd);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    EXPECT_EQ(contents(p).size(), 2 * sec);
}

TEST(capture_writer, a_write_that_fails_loses_that_record_alone_and_keeps_errno) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Without O_NONBLOCK a write to a full pipe would wait forever, as nothing reads from it.
    ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const cap::record r = small_record(3);
    errno = 55;
    EXPECT_EQ(cap::write_record(-1, r), cap::written::lost);
    // Open, but not for writing, so the write fails just as on -1.
    EXPECT_EQ(cap::write_record(fds[0], r), cap::written::lost) << "the read end";
    EXPECT_EQ(errno, 55);

    // A full pipe takes nothing of a block (one of fewer than PIPE_BUF bytes
    // goes whole or not at all); an empty one takes the start of a block
    // longer than it holds, which is a cut.
    int more[2];
    ASSERT_EQ(pipe(more), 0);
    ASSERT_EQ(fcntl(more[1], F_SETFL, O_NONBLOCK), 0);
    static uint8_t big[1 << 20];
    cap::record longer = r;
    longer.payload = big;
    // 1 MiB, far more than the 64 KiB a pipe holds by default on Linux.
    longer.payload_len = sizeof big;
    // Cut is told from lost because part of the block is already in the stream: whatever followed
    // would be read as the rest of it.
    EXPECT_EQ(cap::write_record(more[1], longer), cap::written::cut);
    EXPECT_EQ(errno, 55);
    close(more[0]);
    close(more[1]);
    const uint8_t filler[256] = {};
    // Fills the pipe until a write is refused. 256 divides the size of its pages, so no gap is
    // left that a 72-byte block could slip into.
    while (write(fds[1], filler, sizeof filler) > 0) {
    }
    // The loop above ended with errno set by the refused write, so the marker is put back.
    errno = 55;
    EXPECT_EQ(cap::write_record(fds[1], r), cap::written::lost);
    EXPECT_EQ(errno, 55);
    cap::record nothing = r;
    nothing.payload = nullptr;
    EXPECT_EQ(cap::write_record(fds[1], nothing), cap::written::lost)
        << "a length without bytes is not written";
    close(fds[0]);
    close(fds[1]);
}

TEST_F(capture_file, a_record_is_written_with_no_memory_to_be_had) {
    const std::string p = path("c.pcapng");
    const int fd = cap::open_capture(p.c_str());
    ASSERT_GE(fd, 0);
    const cap::record r = small_record(4);
    kelm_test::malloc_reset();
    // Every allocation in the process fails from here on, so only the call under test stands
    // between this and the switch back.
    kelm_test::malloc_fail_everyone(true);
    const cap::written w = cap::write_record(fd, r);
    // Read before the switch back, and checked after it, since gtest may allocate itself.
    const size_t refused = kelm_test::malloc_everyone_refused();
    kelm_test::malloc_fail_everyone(false);
    EXPECT_EQ(w, cap::written::whole);
    // A whole write is not proof enough: the writer could have asked, been refused and found
    // another way.
    EXPECT_EQ(refused, 0u) << "the record path asked for memory";
    cap::close_capture(fd);
    EXPECT_EQ(contents(p).size(), cap::section_len + block_of(r).size());
}

TEST(capture_writer, the_clock_gives_microseconds_since_the_epoch) {
    // time() gives whole seconds, so the microseconds are cut to seconds as well: 5900000 counts
    // as 5. Taking it before and after bounds the value from both sides, even when a second passes
    // in between.
    const uint64_t before = static_cast<uint64_t>(time(nullptr));
    const uint64_t us = cap::now_us();
    const uint64_t after = static_cast<uint64_t>(time(nullptr));
    EXPECT_GE(us / 1000000u, before);
    EXPECT_LE(us / 1000000u, after);
}

}  // namespace
