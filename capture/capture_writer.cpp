// The kelm capture writer (capture_writer.h).
#include "capture_writer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>

namespace kelm_capture {

namespace {

// pcapng block types and option codes.
constexpr uint32_t block_shb = 0x0A0D0D0A;
constexpr uint32_t block_idb = 0x00000001;
constexpr uint32_t block_epb = 0x00000006;
constexpr uint32_t byte_order_magic = 0x1A2B3C4D;
constexpr uint16_t opt_endofopt = 0;
constexpr uint16_t opt_shb_userappl = 4;
constexpr uint16_t opt_if_name = 2;
constexpr uint16_t opt_if_tsresol = 9;
constexpr uint8_t tsresol_microseconds = 6;
constexpr char userappl[] = "libkelmapi capture";
constexpr char if_name[] = "kelm";

constexpr size_t pad4(size_t n) { return (n + 3) & ~size_t{3}; }
constexpr size_t option_len(size_t value_len) { return 4 + pad4(value_len); }

constexpr size_t shb_len = 28 + option_len(sizeof userappl - 1) + 4;
constexpr size_t idb_len = 20 + option_len(sizeof if_name - 1) + option_len(1) + 4;
static_assert(shb_len + idb_len == section_len);
constexpr size_t epb_fixed = 28;  // type, length, interface, time (2), captured, original
static_assert(epb_fixed + header_len == packet_head_len);

// Writes numbers at a cursor, one byte at a time: little-endian for the
// pcapng blocks, big-endian for the kelm header.  The callers size their
// buffers to what they write (the static_asserts above).
struct out {
    uint8_t *p;

    void u8(uint8_t v) { *p++ = v; }
    void le16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void le32(uint32_t v) {
        le16(static_cast<uint16_t>(v));
        le16(static_cast<uint16_t>(v >> 16));
    }
    void be16(uint16_t v) {
        u8(static_cast<uint8_t>(v >> 8));
        u8(static_cast<uint8_t>(v));
    }
    void be32(uint32_t v) {
        be16(static_cast<uint16_t>(v >> 16));
        be16(static_cast<uint16_t>(v));
    }
    void bytes(const uint8_t *src, size_t n) {
        for (size_t i = 0; i < n; ++i) u8(src[i]);
    }
    void zeros(size_t n) {
        for (size_t i = 0; i < n; ++i) u8(0);
    }
    // An option: code, length, the value, zeros up to a multiple of 4.
    void option(uint16_t code, const void *value, size_t len) {
        le16(code);
        le16(static_cast<uint16_t>(len));
        bytes(static_cast<const uint8_t *>(value), len);
        zeros(pad4(len) - len);
    }
};

// One writev of the pieces, again when a signal came before any byte went.
written write_pieces(int fd, const iovec *pieces, int count, size_t total) {
    ssize_t done;
    do {
        done = writev(fd, pieces, count);
    } while (done < 0 && errno == EINTR);
    if (done < 0 || done == 0) return written::lost;
    return static_cast<size_t>(done) == total ? written::whole : written::cut;
}

// The bytes that this process's writers have reserved (write_in_room) and
// not yet written.  size_t: lock-free on a 32-bit target too.
std::atomic<size_t> bytes_reserved{0};
static_assert(std::atomic<size_t>::is_always_lock_free);

// True when n bytes more than ahead stay within the limit at fd.
bool fits_after(int fd, size_t ahead, size_t n) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    if (limit.rlim_cur == RLIM_INFINITY) return true;
    struct stat st;
    // A descriptor that is no file fails at the write, as it would anyway.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    off_t at = st.st_size;
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    if (offset > at) at = offset;
    if (at < 0) return false;
    const auto start = static_cast<rlim_t>(at);
    if (start >= limit.rlim_cur) return false;
    const rlim_t room = limit.rlim_cur - start;
    return n <= room && ahead <= room - n;
}

// The pieces (total bytes) in one writev, when they fit under the limit
// with every block that another writer of this process has reserved and
// not yet written: the reservation comes before the check, and goes once
// the write is done.  A writer that reserves after another counts the
// other's block, in the file or still reserved, so that of any two at once
// the later one's check holds for both.
written write_in_room(int fd, const iovec *pieces, int count, size_t total) {
    size_t ahead = bytes_reserved.load();
    do {
        if (total > SIZE_MAX - ahead) return written::full;
    } while (!bytes_reserved.compare_exchange_weak(ahead, ahead + total));
    const written w =
        fits_after(fd, ahead, total) ? write_pieces(fd, pieces, count, total) : written::full;
    bytes_reserved.fetch_sub(total);
    return w;
}

// fd itself when it is 3 or above; else a duplicate of it there (with
// close-on-exec), fd closed: -1 when no duplicate can be had.
int above_standard_descriptors(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    (void)close(fd);
    return moved;
}

// The kernel's file systems (on_kernel_file_system), by their f_type.
constexpr unsigned long kernel_file_systems[] = {
    0x9fa0,      // procfs
    0x62656572,  // sysfs
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0xcafe4a11,  // bpf
    0x1cd1,      // devpts
    0x6e736673,  // nsfs
    0x62656570,  // configfs
    0xde5e81e4,  // efivarfs
    0x6165676c,  // pstore
    0x42494e4d,  // binfmt_misc
    0x958458f6,  // hugetlbfs
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
};

constexpr int open_flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t capture_mode = 0600;

}  // namespace

uint64_t now_us() {
    timespec t{};
    if (clock_gettime(CLOCK_REALTIME, &t) != 0 || t.tv_sec < 0) return 0;
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

void encode_section(uint8_t buf[section_len]) {
    out o{buf};
    o.le32(block_shb);
    o.le32(static_cast<uint32_t>(shb_len));
    o.le32(byte_order_magic);
    o.le16(1);  // version 1.0
    o.le16(0);
    o.le32(0xFFFFFFFFu);  // section length: not given (-1)
    o.le32(0xFFFFFFFFu);
    o.option(opt_shb_userappl, userappl, sizeof userappl - 1);
    o.option(opt_endofopt, nullptr, 0);
    o.le32(static_cast<uint32_t>(shb_len));

    o.le32(block_idb);
    o.le32(static_cast<uint32_t>(idb_len));
    o.le16(linktype_user0);
    o.le16(0);  // reserved
    o.le32(0);  // snaplen: no limit
    o.option(opt_if_name, if_name, sizeof if_name - 1);
    o.option(opt_if_tsresol, &tsresol_microseconds, 1);
    o.option(opt_endofopt, nullptr, 0);
    o.le32(static_cast<uint32_t>(idb_len));
}

packet_layout encode_packet(const record &r, uint8_t head[packet_head_len],
                            uint8_t tail[packet_tail_max]) {
    packet_layout l{};
    l.captured = r.payload_len > max_captured_payload ? max_captured_payload : r.payload_len;
    const size_t data = header_len + l.captured;  // far below 2^32: the cut holds it
    const size_t padding = pad4(data) - data;
    l.tail_len = padding + 4;
    l.block_len = epb_fixed + data + l.tail_len;
    // The original length is 32 bits: a payload within 36 bytes of 4 GiB
    // gives its largest value.
    const uint32_t original = r.payload_len > UINT32_MAX - header_len
                                  ? UINT32_MAX
                                  : static_cast<uint32_t>(header_len + r.payload_len);

    out o{head};
    o.le32(block_epb);
    o.le32(static_cast<uint32_t>(l.block_len));
    o.le32(0);  // interface 0
    o.le32(static_cast<uint32_t>(r.time_us >> 32));
    o.le32(static_cast<uint32_t>(r.time_us));
    o.le32(static_cast<uint32_t>(data));
    o.le32(original);

    o.u8(header_version);
    o.u8(r.direction);
    o.be16(static_cast<uint16_t>(header_len));
    o.be32(r.opcode);
    o.bytes(r.src, addr_len);
    o.bytes(r.dst, addr_len);
    o.be32(r.payload_len);
    o.be32(static_cast<uint32_t>(r.result));
    o.be16(r.function);
    o.u8(r.flags);
    o.u8(0);  // reserved

    out t{tail};
    t.zeros(padding);
    t.le32(static_cast<uint32_t>(l.block_len));
    return l;
}

bool on_kernel_file_system(int fd) {
    const errno_kept keep;
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return true;
    const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFu;
    return std::any_of(std::begin(kernel_file_systems), std::end(kernel_file_systems),
                       [type](unsigned long magic) { return magic == type; });
}

bool fits_size_limit(int fd, size_t n) {
    const errno_kept keep;
    return fits_after(fd, 0, n);
}

bool file_id_of(int fd, file_id *out) {
    const errno_kept keep;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    out->dev = st.st_dev;
    out->ino = st.st_ino;
    return true;
}

bool still_the_file(int fd, const file_id &id) {
    file_id now;
    return file_id_of(fd, &now) && now.dev == id.dev && now.ino == id.ino;
}

written write_record(int fd, const record &r) {
    const errno_kept keep;
    uint8_t head[packet_head_len];
    uint8_t tail[packet_tail_max];
    const packet_layout l = encode_packet(r, head, tail);
    if (l.captured != 0 && r.payload == nullptr) return written::lost;
    iovec pieces[3];
    int count = 0;
    pieces[count++] = iovec{head, sizeof head};
    if (l.captured != 0) {
        // writev does not write through the pointer.
        pieces[count++] = iovec{const_cast<uint8_t *>(r.payload), l.captured};
    }
    pieces[count++] = iovec{tail, l.tail_len};
    return write_in_room(fd, pieces, count, l.block_len);
}

written write_section(int fd) {
    const errno_kept keep;
    uint8_t section[section_len];
    encode_section(section);
    const iovec piece{section, sizeof section};
    return write_in_room(fd, &piece, 1, sizeof section);
}

int open_capture(const char *path) {
    const errno_kept keep;
    if (path == nullptr || path[0] == '\0') return -1;
    bool created = true;
    int fd = open(path, open_flags | O_CREAT | O_EXCL, capture_mode);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open(path, open_flags);
    }
    if (fd < 0) return -1;
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    fd = above_standard_descriptors(fd);
    const bool usable = fd >= 0 && known && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                        (created || st.st_uid == geteuid()) && !on_kernel_file_system(fd) &&
                        write_section(fd) == written::whole;
    if (usable) return fd;
    if (fd >= 0) (void)close(fd);
    // A file of this opening's making goes, while the name still is that
    // file (one whose fstat failed is known by its name alone, created with
    // O_EXCL a moment ago).
    struct stat now;
    if (created && lstat(path, &now) == 0 &&
        (!known || (now.st_dev == st.st_dev && now.st_ino == st.st_ino))) {
        (void)unlink(path);
    }
    return -1;
}

void close_capture(int fd) {
    const errno_kept keep;
    if (fd >= 0) (void)close(fd);
}

}  // namespace kelm_capture
