// Makes the library's own malloc calls fail on demand, and counts them.
//
// The test program defines malloc and free itself; a call is the library's
// when its return address lies in libkelmapi's code, so the allocations of
// the tests, of GoogleTest and of the platform stand-ins are neither counted
// nor failed.  A static library's copy for the tests calls entry points of
// the program's instead (fail_malloc.cpp).
#ifndef KELM_TEST_FAIL_MALLOC_H
#define KELM_TEST_FAIL_MALLOC_H

#include <cstddef>
#include <vector>

namespace kelm_test {

// Forgets the counts and disarms every failure.
void malloc_reset();
// The n-th library malloc call from now fails (1 = the next one).
void malloc_fail_call(size_t n);
// Every library malloc call asking for exactly size bytes fails.
void malloc_fail_size(size_t size);

// While on, every malloc and calloc of this process fails, whoever makes it:
// for the C library's own allocations inside a library call (a stream's
// buffer).  Only around a call in a single-threaded process; off on reset.
void malloc_fail_everyone(bool on);
// Calls refused that way since the last reset.
size_t malloc_everyone_refused();

// Library calls since the last reset.
size_t malloc_calls();
size_t free_calls();
// The sizes the library asked for since the last reset (the first 64).
std::vector<size_t> malloc_sizes();

// Resets on entry and on exit, so that no armed failure outlives a test.
struct malloc_scope {
    malloc_scope() { malloc_reset(); }
    ~malloc_scope() { malloc_reset(); }
    malloc_scope(const malloc_scope &) = delete;
    malloc_scope &operator=(const malloc_scope &) = delete;
};

}  // namespace kelm_test

#endif  // KELM_TEST_FAIL_MALLOC_H
