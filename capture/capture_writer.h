// The kelm capture writer: pcapng blocks around a 36-byte kelm header, and
// the opening of a capture file that many writers may append to at once.
//
// A capture is a pcapng file (docs/capture.md).  Each writer that opens the
// file appends a section of its own, a Section Header Block and one
// Interface Description Block (link type LINKTYPE_USER0, microsecond time
// stamps) in one write, then one Enhanced Packet Block per message, each in
// one writev on a descriptor opened with O_APPEND, so that blocks of several
// writers (threads, processes) never interleave.  The pcapng blocks are
// little-endian, the kelm header big-endian like the messages, every number
// written byte by byte whatever the host's order.
//
// The record path (write_record) allocates nothing, takes no lock and
// leaves errno as it found it, so it may run in any thread, in a signal
// handler's thread, and in a child after fork.  A record that cannot be
// written is lost alone; the caller never learns more than the result.
//
// Static, position-independent and built with hidden visibility: linked
// into the messaging stand-in, the preloadable shim and kelmctl, never into
// libkelmapi.so.
#ifndef KELM_CAPTURE_WRITER_H
#define KELM_CAPTURE_WRITER_H

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace kelm_capture {

// The kelm header.
constexpr uint8_t header_version = 1;
constexpr size_t header_len = 36;
constexpr uint8_t direction_sent = 0;      // a request handed to ulk_send
constexpr uint8_t direction_received = 1;  // a message delivered to, or parsed by, the process
constexpr uint8_t flag_result_valid = 0x01;
constexpr uint8_t flag_length_from_service = 0x02;  // payload_len from the length call
constexpr size_t addr_len = 8;

// The most bytes of one packet's data (the kelm header, then the payload)
// that Wireshark reads for this link type: it refuses a longer packet, and
// every packet after it in the file with it.  A payload longer than the
// rest is cut there, so that the data is at most this long: the block's
// captured length is then below its original length, as pcapng marks a cut
// packet, and the kelm header's payload_len still gives the whole
// message's length.  Real messages pass it (a database reply of 10,921
// entries or more).
constexpr uint32_t max_packet_data = 262144;
constexpr uint32_t max_captured_payload =
    max_packet_data - static_cast<uint32_t>(header_len);  // 262,108 bytes

// pcapng.
constexpr uint16_t linktype_user0 = 147;
constexpr size_t section_len = 96;      // SHB (56 bytes) + IDB (40 bytes)
constexpr size_t packet_head_len = 64;  // EPB fields before the data (28) + kelm header
constexpr size_t packet_tail_max = 8;   // up to 3 bytes of padding + the trailing length

// One message, as the kelm header describes it.
struct record {
    uint64_t time_us = 0;  // microseconds since the epoch (now_us())
    uint8_t direction = direction_sent;
    uint32_t opcode = 0;
    uint8_t src[addr_len] = {};  // zeros where unknown
    uint8_t dst[addr_len] = {};
    int32_t result = 0;     // valid with flag_result_valid
    uint16_t function = 0;  // 1-based place in the registry's function list; 0: none
    uint8_t flags = 0;
    const uint8_t *payload = nullptr;  // payload_len bytes (not read when 0)
    uint32_t payload_len = 0;
};

// The current time (CLOCK_REALTIME) in microseconds since the epoch; 0
// when the clock cannot be read.
uint64_t now_us();

// The section that starts a writer's packets: SHB and IDB, section_len
// bytes at out.
void encode_section(uint8_t out[section_len]);

// The bytes of one packet block, in three pieces: head (packet_head_len
// bytes: the EPB's fields and the kelm header), then captured bytes of
// r.payload, then tail_len bytes of tail (zeros up to a multiple of 4, then
// the block's length once more).
struct packet_layout {
    uint32_t captured;  // payload bytes in the block: payload_len, cut at max_captured_payload
    size_t tail_len;
    size_t block_len;  // the whole block
};
packet_layout encode_packet(const record &r, uint8_t head[packet_head_len],
                            uint8_t tail[packet_tail_max]);

// What became of a write.
enum class written {
    whole,  // the block is in the file
    lost,   // nothing of it was written
    cut,    // only its start was written (a full disk): the file ends in a cut
            // block, and a caller should write no more to it
    full,   // nothing of it was written, since it would cross the process's
            // file-size limit (fits_size_limit): a caller writes no more
};

// True when what a write gave ends the capture: the caller writes nothing
// more to that descriptor.
constexpr bool ends_capture(written w) { return w == written::cut || w == written::full; }

// Appends one packet block with one writev, unless it would cross the
// file-size limit.  Leaves errno as it was.
written write_record(int fd, const record &r);

// Appends a section with one write (open_capture has written one already),
// unless it would cross the file-size limit.  Leaves errno as it was.
written write_section(int fd);

// The room that write_record and write_section check against the file-size
// limit counts, besides the file's size, the blocks that this process's
// other writers (threads, a signal handler) have checked and not yet
// finished writing: each reserves its block's bytes before its check and
// gives them back after its write, so that writers appending at once never
// pass the check together.  No lock: the reservation is one atomic sum.
// (A child forked while another thread writes counts that block on, which
// can only end its capture a block early.  Writers in other processes are
// not counted.)

// The two rules for a capture's descriptor, which open_capture, write_record
// and write_section follow, and which a caller that writes a capture to a
// descriptor of its own (kelmctl pcap) follows too.  Both leave errno as it
// was.
//
// A file on one of the kernel's file systems is a control, not a file: a
// write into /proc/self/comm renames the process, into /proc/sys/... sets
// the kernel.  Refused: procfs, sysfs, debugfs, tracefs, securityfs,
// cgroup and cgroup2, bpf, devpts, nsfs, configfs, efivarfs, pstore,
// binfmt_misc, hugetlbfs, selinuxfs and smackfs (by fstatfs's f_type).  A
// descriptor whose file system cannot be told is refused too.
bool on_kernel_file_system(int fd);

// True when n more bytes written at fd stay within the process's file-size
// limit (RLIMIT_FSIZE, read at each call): a write that starts at or past
// it raises SIGXFSZ, which ends the process, and one that crosses it is
// cut.  Only a regular file has a limit; the bytes go at the file's end or
// at the descriptor's offset, whichever is further.  This check alone is
// for one writer (kelmctl pcap); write_record and write_section add the
// bytes that other writers of the process have reserved (above).
bool fits_size_limit(int fd, size_t n);

// What file a descriptor names (its device and inode), so that a writer
// can tell later whether the number still names it: a process that closes
// its descriptors (as daemons do) may give the number to a file of its own,
// which a capture must neither write nor close.
struct file_id {
    dev_t dev = 0;
    ino_t ino = 0;
};
// fd's file into *out: true, or false when fstat fails.  Leaves errno.
bool file_id_of(int fd, file_id *out);
// True when fd still names the file id.  Leaves errno.
bool still_the_file(int fd, const file_id &id);

// Opens path for appending, and appends a section: a descriptor, or -1.
// The file is created with mode 0600 (before the umask) when it does not
// exist.  Since the name comes from the environment, the opening is safe
// for a name in a shared folder: a symbolic link is not followed, a FIFO or
// device does not block the caller and is refused, the descriptor is not
// inherited across exec, and only a regular file with no other hard link,
// created now or owned by this process's effective user, not on a kernel's
// file system, with room for the section under the file-size limit, is
// written.  A file that this opening created and could not use is removed
// again.  The descriptor is 3 or above, never standard input, output or
// error, even when the process has closed one of them: its next opening
// gets that number back.  Leaves errno as it was.
int open_capture(const char *path);

// Closes fd (ignoring -1).  Leaves errno as it was.
void close_capture(int fd);

// Restores errno when it goes out of scope: every entry point of the writer
// and of the shim keeps the caller's.
class errno_kept {
public:
    errno_kept() : saved_(errno) {}
    ~errno_kept() { errno = saved_; }
    errno_kept(const errno_kept &) = delete;
    errno_kept &operator=(const errno_kept &) = delete;

private:
    int saved_;
};

}  // namespace kelm_capture

#endif  // KELM_CAPTURE_WRITER_H
