// The debug log's insides, shared by its pieces: the lock (debug_lock.cpp),
// the safe opening (debug_open.h), the descriptor's checks and the fork
// handlers (debug_open.cpp), the time prefix (debug_time.h) and the printer
// (debug.cpp), which keeps the stream.
#ifndef KELM_CORE_DEBUG_LOG_H
#define KELM_CORE_DEBUG_LOG_H

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace kelm::debug_log {

constexpr char log_header[] = "KELM debug file \n--------------------\n";
constexpr size_t log_header_len = sizeof log_header - 1;
constexpr char time_format[] = "%m/%d %H:%M:%S";
constexpr size_t time_text_len = 50;
// The room for the time prefix before a line's text.
constexpr size_t time_room = time_text_len + 1;

// The log's lock.  It serialises the opening and every whole line, so that
// the header is written once and lines of concurrent threads never mix, and
// fork holds it across the copying of the process, so that no other thread
// is half-way through a line (nor through the C library's time zone, whose
// lock a child does not get back) in the child's copy.
//
// Signals are not held back meanwhile (only while the log is opened), so a
// signal handler may run in the thread that holds the lock, and may fork.
// The lock's word therefore names the thread that holds it: a fork in that
// thread takes it again (again counts those takings), and only a thread
// that does not hold it waits, for a holder that goes on running and
// releases it.  Taking and releasing are single atomic steps on the word,
// so a handler finds the lock either held by its thread or not, never
// half-way.  A waiting thread sleeps on turn, which every release with
// waiters moves on.
struct log_lock {
    std::atomic<pthread_t> holder{0};  // 0: free (no thread's pthread_t is 0)
    std::atomic<unsigned> again{0};    // takings by the holder beyond the first
    std::atomic<int> waiting{0};
    std::atomic<int> turn{0};
};

// The file a descriptor is open on: its device and inode.  statx is asked
// for the inode alone: a stat that asks for the file's times makes the
// kernel keep them finer, and every later write to the file then costs
// more.  fstat serves where the kernel has no statx.
struct file_id {
    unsigned major, minor;
    uint64_t ino;
    bool operator==(const file_id &) const = default;
};

// The local time of one second as the prefix shows it, and what it was
// made under: TZ's text (or TZ unset), so that a line in the same second
// under the same TZ copies it instead of converting the time again.
struct time_text {
    bool valid = false;
    time_t second = 0;
    bool tz_set = false;
    char tz[64] = {};  // TZ's text when set; a longer one is converted per line
    size_t len = 0;
    char text[time_text_len] = {};
};

// The log stream, the only state the library keeps: its descriptor (-1
// while no log is open) and the file it was opened on (device and inode),
// the bytes written through it (its offset, for the file-size limit),
// whether it was inherited through fork (a child opens a file of its own
// instead of writing into its parent's), and the time prefix of the last
// line.
struct log_stream {
    log_lock lock;
    int fd = -1;
    file_id file{};
    rlim_t size = 0;  // rlim_t: as wide as the offset of a file this build opens
    std::atomic<bool> inherited{false};
    time_text time;
};

// The stream (debug.cpp).
extern log_stream g_log;

// The lock (debug_lock.cpp).  held_by: whether the thread self holds it;
// take: waits until it is free (or returns at once when the calling thread
// holds it already) and holds it; release: lets go of one taking.  Also
// fork's prepare and parent handlers.
inline bool held_by(pthread_t self) {
    return g_log.lock.holder.load(std::memory_order_relaxed) == self;
}
void take();
void release();

// The descriptor (debug_open.cpp).  With the lock held: identify gives the
// file fd is open on, is_log whether that is the file the log opened;
// write_in_room writes n bytes at the log's end unless they would pass the
// file-size limit, and says whether all were written.  log_fd, the
// descriptor of this process's log, checked and opened if need be, or -1,
// is debug_open.h's, inline in the printer.
bool identify(int fd, file_id &id);
bool is_log(int fd);
bool write_in_room(int fd, const char *p, size_t n);

// The time prefix: time_prefix (debug_time.h), inline in the printer.

}  // namespace kelm::debug_log

#endif  // KELM_CORE_DEBUG_LOG_H
