// Between the replay program and the harness: the library's first malloc
// failing on demand, and what the last input made the library allocate.
#ifndef KELM_FUZZ_REPLAY_H
#define KELM_FUZZ_REPLAY_H

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace kelm_fuzz::replay {

// From the next input on, the library's first malloc of each input fails.
void fail_first_malloc(bool on);
// The library's malloc calls during the last input.
size_t library_mallocs();

}  // namespace kelm_fuzz::replay

#endif  // KELM_FUZZ_REPLAY_H
