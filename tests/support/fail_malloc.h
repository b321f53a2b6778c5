// Makes malloc calls of the library, or of a platform stand-in, fail on
// demand, and counts them.
//
// The test program defines malloc and free itself; a call is the library's
// when its return address lies in libkelmapi's code, and a stand-in's when
// it lies in that stand-in's (libulk_stub.so, libkelm_server_stub.so), so
// the allocations of the tests and of GoogleTest are neither counted nor
// failed.  Only a stand-in's direct malloc and free calls are its own:
// operator new and delete call them from libstdc++'s code, which is nobody's
// here.  A static library's copy for the tests calls entry points of the
// program's instead (fail_malloc.cpp).
#ifndef KELM_TEST_FAIL_MALLOC_H
#define KELM_TEST_FAIL_MALLOC_H

#include <cstddef>
#include <vector>

namespace kelm_test {

// Whose code a call comes from.
enum class from { library, messaging_stub, server_stub };

// Forgets the counts and the blocks held, and disarms every failure.
void malloc_reset();

// The n-th malloc call from that code from now fails (1 = the next one).
void malloc_fail_call_in(from code, size_t n);
// Every malloc call from that code asking for exactly size bytes fails.
void malloc_fail_size_in(from code, size_t size);
// Calls from that code since the last reset, failed ones included.  A free
// that the compiler made a function's last jump counts for the code that
// called the function: what a stand-in gives back is malloc_held_in's.
size_t malloc_calls_in(from code);
size_t free_calls_in(from code);
// The sizes that code asked for since the last reset (the first 64).
std::vector<size_t> malloc_sizes_in(from code);
// The blocks that code got since the last reset and that nobody has freed
// yet, whoever frees them.  (Past 49152 blocks held at once, a block is
// counted and never forgotten.)
size_t malloc_held_in(from code);

// The same for the library.
void malloc_fail_call(size_t n);
void malloc_fail_size(size_t size);
size_t malloc_calls();
size_t free_calls();
std::vector<size_t> malloc_sizes();

// While on, every malloc and calloc of this process fails, whoever makes it:
// for the C library's own allocations inside a library call (a stream's
// buffer).  Only around a call in a single-threaded process; off on reset.
void malloc_fail_everyone(bool on);
// Calls refused that way since the last reset.
size_t malloc_everyone_refused();

// Resets on entry and on exit, so that no armed failure outlives a test.
struct malloc_scope {
    malloc_scope() { malloc_reset(); }
    ~malloc_scope() { malloc_reset(); }
    malloc_scope(const malloc_scope &) = delete;
    malloc_scope &operator=(const malloc_scope &) = delete;
};

}  // namespace kelm_test

#endif  // KELM_TEST_FAIL_MALLOC_H
