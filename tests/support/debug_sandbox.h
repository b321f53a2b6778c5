// Test support: the debug log's sandbox.  The test build's library reads
// its marker and writes its log in a folder of the build tree; this program
// defines access and time, which the library calls, so that a test can
// count and drop the marker's tests and set the clock, and the calls below
// that a test makes fail, hooks or counts.
#ifndef KELM_TEST_DEBUG_SANDBOX_H
#define KELM_TEST_DEBUG_SANDBOX_H

#include <cerrno>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace kelm_test {
// The debug marker and log of the test build (the sandbox library points
// both into the build tree).  The log stream is opened once per process, so
// tests read what was added after a point rather than the whole file.
namespace debug_sandbox {
std::string marker_path();
// This process's log file, with the stand-in's context number.
std::string log_path();
void set_marker(bool present);
// The log's content from byte offset on ("" when there is no file).
std::string read_log(size_t offset = 0);
size_t log_size();

// The log file of another process of this program (a forked child).
std::string log_path_for(int pid);

// Every test of the marker's existence that this process makes (through
// access) is counted; the library makes one right before each debug line.
unsigned long marker_checks();
// Removes the marker right after the n-th test of it from now (1 = the next
// one), so that the line after that test is written and later ones are not.
// 0 disarms.
void drop_marker_after_check(unsigned long n);

// The clock the library reads (time) is this value from now on, until
// clock_reset().
void clock_set(long seconds_since_epoch);
void clock_reset();

// Calls of the library that this program defines too, so that a test can
// make them fail: fstat, statx, write and ftruncate on a descriptor of a log
// in the sandbox (a file named libkelm.log.*), and localtime_r.  A localtime_r made
// to fail fills its result with 12/31 23:59:59 all the same, so that a
// printer that used it anyway would show it.
enum class call { fstat, write, ftruncate, localtime_r, statx };
// The next n such calls fail with err (n = 0 disarms).
void fail_calls(call c, unsigned long n, int err = EIO);
// How many calls failed that way since the program started.
unsigned long failed_calls(call c);
// The next write to a log in the sandbox cancels the calling thread first
// (pthread_cancel of itself, then pthread_testcancel), so that a cancel
// lands inside a line; the write is made if the thread goes on.
void cancel_in_next_write();
// The next write to a log in the sandbox runs f first, in the thread that
// writes, with the log's lock held; the write is made when f returns true,
// and fails with ENOSPC when it returns false.
void in_next_write(std::function<bool()> f);
// The next n writes to a log in the sandbox write at most at_most bytes
// each; at_most 0 writes nothing and returns 0 (n = 0 disarms).
void short_writes(size_t at_most, unsigned long n);
// What localtime_r gives from now on (fields the C library would never
// give included), until local_time_reset().
void local_time_set(const struct tm &t);
void local_time_reset();
// The calls of tzset and localtime_r that this process made.
unsigned long tzset_calls();
unsigned long localtime_calls();

// The descriptors this process has open.
int open_descriptors();
// Those of them that name the file at path.
int descriptors_of(const std::string &path);
}  // namespace debug_sandbox

// The marker lies in one folder that every test program shares, and CTest
// runs programs side by side.  debug_capture and debug_quiet hold that
// folder for their scope (a file lock, taken once per process however
// deeply the scopes nest), so that no other program switches the marker on
// or off meanwhile.
class debug_quiet {
public:
    // Holds the folder with the marker absent.
    debug_quiet();
    ~debug_quiet();
    debug_quiet(const debug_quiet &) = delete;
    debug_quiet &operator=(const debug_quiet &) = delete;
};

// Switches the marker on for a scope and off at its end, and remembers
// where the log stood, so that lines() returns what the scope wrote.
class debug_capture {
public:
    debug_capture();
    ~debug_capture();
    debug_capture(const debug_capture &) = delete;
    debug_capture &operator=(const debug_capture &) = delete;
    // The lines written since construction, each without its time prefix
    // (the first 15 characters "MM/DD HH:MM:SS ") and without its line end.
    std::vector<std::string> lines() const;
    // The bytes written since construction as they are, line ends and all,
    // with the time prefix cut from the start of each line that has one.
    std::string text() const;

private:
    size_t start_;
};

// Runs body in a forked child process, which has not opened a log of its
// own yet, as a process just started.  What is named for the child in the
// sandbox (its log, and names that start with its log's) is removed when
// the test ends; what is named for this program, when the program ends.  The child is killed by an
// alarm after timeout_s seconds (so a call that blocks fails instead of hanging). Failures of the
// child's EXPECT/ASSERT are printed by the child.
struct child_result {
    int pid = -1;
    bool ok = false;  // exited with 0 and no failed expectation
};
child_result run_in_child(const std::function<void()> &body, unsigned timeout_s = 20);

}  // namespace kelm_test

#endif  // KELM_TEST_DEBUG_SANDBOX_H
