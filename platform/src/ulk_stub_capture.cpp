// The messaging stand-in's capture tap (ulk_stub_capture.h).
#include "ulk_stub_capture.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "capture_writer.h"

namespace ulk_stub_capture {

namespace {

// Every message the stand-in carries, written to a capture file while one is
// open: each send as a sent packet with its result, each delivery onto an
// endpoint as a received one.  A send's packet is written once its handler
// has returned, since only then is its result known; what that handler (or a
// send of its own) delivers in the same thread is held back until then, so
// that a request comes before the replies it brought.  Writing never changes
// a result nor errno: a record that cannot be written is lost alone.

// The opening and closing take the lock exclusively; a record is written
// under it shared, so that records of several threads are written at once
// (the writer appends each in one write) and the descriptor cannot close
// under a write.  Never destroyed, so that records at exit still find it.
// A child after fork starts with a lock of its own
// (capture_after_fork_in_child).
struct capture_file {
    pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
    std::atomic<int> fd{-1};
    // The file that fd names, set with it under the exclusive lock: a
    // program that closes its descriptors may give the number to a file of
    // its own, which the capture neither writes nor closes.
    kelm_capture::file_id id;
    // The name opened, for an opening anew then; empty when none (or too
    // long to keep).
    char path[4096] = {};
    // A cut block (a full disk) ends what the file can hold: nothing more
    // goes after it.  The descriptor closes with the next opening or closing.
    std::atomic<bool> cut{false};
    // The process whose section the file's last packets belong to: a child
    // after fork appends a section of its own before its first packet.
    std::atomic<pid_t> section_of{0};
    std::once_flag environment_read;  // ULK_STUB_CAPTURE, at the first use
};

capture_file g_capture;

// The holds of the capture's lock by this thread, taken and let go through
// the four calls below, for a child after fork.
thread_local unsigned t_capture_reads = 0;
thread_local bool t_capture_writing = false;

void capture_lock_shared() {
    (void)pthread_rwlock_rdlock(&g_capture.lock);
    ++t_capture_reads;
}
void capture_unlock_shared() {
    --t_capture_reads;
    (void)pthread_rwlock_unlock(&g_capture.lock);
}
void capture_lock_exclusive() {
    (void)pthread_rwlock_wrlock(&g_capture.lock);
    t_capture_writing = true;
}
void capture_unlock_exclusive() {
    t_capture_writing = false;
    (void)pthread_rwlock_unlock(&g_capture.lock);
}

// A child starts with one thread, the one that forked: holds of the lock
// by the parent's other threads (one opening or closing the capture, say)
// would never be let go, and the child would wait for ever at its first
// record.  So the child's lock starts afresh, held as the forking thread
// held it (a signal handler's fork in the middle of a record).  Nothing is
// done before the fork: a fork in a signal handler while the thread is
// inside fork must not wait for a lock.
void capture_after_fork_in_child() {
    (void)pthread_rwlock_init(&g_capture.lock, nullptr);
    for (unsigned i = 0; i < t_capture_reads; ++i) (void)pthread_rwlock_rdlock(&g_capture.lock);
    if (t_capture_writing) (void)pthread_rwlock_wrlock(&g_capture.lock);
}
const int fork_handler = pthread_atfork(nullptr, nullptr, capture_after_fork_in_child);

// With the lock held exclusively: opens path, appending a section.
void open_named(const char *path) {
    int fd = kelm_capture::open_capture(path);
    if (fd >= 0 && !kelm_capture::file_id_of(fd, &g_capture.id)) {
        kelm_capture::close_capture(fd);
        fd = -1;
    }
    g_capture.cut = false;
    g_capture.section_of = getpid();
    g_capture.fd = fd;
}

// With the lock held exclusively: the capture's descriptor is let go,
// closed while it still names the capture's file, else only forgotten.
void let_go() {
    const int fd = g_capture.fd.exchange(-1);
    if (fd >= 0 && kelm_capture::still_the_file(fd, g_capture.id)) kelm_capture::close_capture(fd);
}

// With the lock held exclusively: the capture of path from now on (none
// for nullptr).
void capture_replace(const char *path) {
    let_go();
    g_capture.cut = false;
    g_capture.path[0] = '\0';
    if (path == nullptr) return;
    const size_t len = std::strlen(path);
    if (len < sizeof g_capture.path) std::memcpy(g_capture.path, path, len + 1);
    open_named(path);
}

void read_capture_environment() {
    std::call_once(g_capture.environment_read, [] {
        // Not in a set-user-ID or otherwise privileged program: its user,
        // not the program's owner, names the variable.
        const char *path = secure_getenv("ULK_STUB_CAPTURE");
        if (path == nullptr || path[0] == '\0') return;
        capture_lock_exclusive();
        capture_replace(path);
        const bool open = g_capture.fd >= 0;
        capture_unlock_exclusive();
        if (!open) {
            (void)std::fprintf(stderr, "ulk_stub: cannot write the capture ULK_STUB_CAPTURE=%s\n",
                               path);
        }
    });
}

bool capturing() {
    read_capture_environment();
    return g_capture.fd.load(std::memory_order_relaxed) >= 0 &&
           !g_capture.cut.load(std::memory_order_relaxed);
}

// With the lock held shared: writes r, unless the descriptor no longer
// names the capture's file; true then, and nothing is written.
bool write_if_still_the_file(const kelm_capture::record &r) {
    const int fd = g_capture.fd.load();
    if (fd < 0 || g_capture.cut.load()) return false;
    if (!kelm_capture::still_the_file(fd, g_capture.id)) return true;
    const pid_t self = getpid();
    pid_t owner = g_capture.section_of.load();
    // A section that the file cannot take ends the capture before the
    // packet.
    const bool section_ended = owner != self &&
                               g_capture.section_of.compare_exchange_strong(owner, self) &&
                               kelm_capture::ends_capture(kelm_capture::write_section(fd));
    if (section_ended || kelm_capture::ends_capture(kelm_capture::write_record(fd, r))) {
        g_capture.cut = true;
    }
    return false;
}

// A descriptor that no longer names the capture's file (the program closed
// it, and its number went to a file of the program's) is forgotten, never
// closed, and the capture's name opened anew, into which r then goes.
void write_capture(const kelm_capture::record &r) {
    capture_lock_shared();
    const bool lost_the_file = write_if_still_the_file(r);
    capture_unlock_shared();
    if (!lost_the_file) return;
    capture_lock_exclusive();
    const int fd = g_capture.fd.load();
    // Another thread may have done it meanwhile.
    if (fd >= 0 && !kelm_capture::still_the_file(fd, g_capture.id)) {
        g_capture.fd = -1;
        if (g_capture.path[0] != '\0') open_named(g_capture.path);
    }
    capture_unlock_exclusive();
    capture_lock_shared();
    (void)write_if_still_the_file(r);
    capture_unlock_shared();
}

// A record with its own copy of the payload, held back inside a send.
struct held_record {
    kelm_capture::record rec;
    std::vector<uint8_t> payload;
};

// The sends this thread is inside (while capturing), innermost last, and
// the records held back until the outermost one returns.
struct sends_in_progress {
    std::vector<held_record> held;
    std::vector<size_t> sends;  // each one's place in held
};
thread_local sends_in_progress t_sends;

kelm_capture::record record_of(uint8_t direction, uint32_t opcode, const uint8_t *payload,
                               uint32_t len) {
    kelm_capture::record r;
    r.time_us = kelm_capture::now_us();
    r.direction = direction;
    r.opcode = opcode;
    r.payload = payload;
    r.payload_len = len;
    return r;
}

// A packet now, or held back when this thread is inside a send.
void capture(const kelm_capture::record &r) {
    if (t_sends.sends.empty()) {
        write_capture(r);
        return;
    }
    held_record h{r, std::vector<uint8_t>(r.payload, r.payload + r.payload_len)};
    t_sends.held.push_back(std::move(h));
}

// Where a delivery made now comes from: the destination whose handler this
// thread runs (the innermost send's), else unknown.
void delivering_from(uint8_t out[ULK_ADDR_LEN]) {
    if (t_sends.sends.empty()) {
        std::memset(out, 0, ULK_ADDR_LEN);
    } else {
        std::memcpy(out, t_sends.held[t_sends.sends.back()].rec.dst, ULK_ADDR_LEN);
    }
}

}  // namespace

send_capture::send_capture(const ulk_endpoint *ep, const uint8_t *dst, uint32_t opcode,
                           const void *payload, uint32_t len)
    : on_(capturing()) {
    if (!on_) return;
    held_record h{
        record_of(kelm_capture::direction_sent, opcode, static_cast<const uint8_t *>(payload), len),
        std::vector<uint8_t>()};
    h.payload.assign(h.rec.payload, h.rec.payload + len);
    name_if_open(ep, h.rec.src);
    std::memcpy(h.rec.dst, dst, ULK_ADDR_LEN);
    t_sends.sends.push_back(t_sends.held.size());
    t_sends.held.push_back(std::move(h));
}

int send_capture::done(int result) {
    if (!on_) return result;
    kelm_capture::record &r = t_sends.held[t_sends.sends.back()].rec;
    r.result = result;
    r.flags = kelm_capture::flag_result_valid;
    t_sends.sends.pop_back();
    if (t_sends.sends.empty()) {
        for (held_record &h : t_sends.held) {
            h.rec.payload = h.payload.data();
            write_capture(h.rec);
        }
        t_sends.held.clear();
    }
    return result;
}

void delivery(const ulk_endpoint *ep, uint32_t opcode, const uint8_t *payload, uint32_t len) {
    if (!capturing()) return;
    kelm_capture::record r = record_of(kelm_capture::direction_received, opcode, payload, len);
    delivering_from(r.src);
    name_if_open(ep, r.dst);
    capture(r);
}

int open_file(const char *path) {
    read_capture_environment();
    capture_lock_exclusive();
    capture_replace(path);
    const int result = g_capture.fd >= 0 ? 0 : -1;
    capture_unlock_exclusive();
    return result;
}

void close_file() {
    read_capture_environment();
    capture_lock_exclusive();
    capture_replace(nullptr);
    capture_unlock_exclusive();
}

}  // namespace ulk_stub_capture
