// Runs corpus files through a fuzz target as an ordinary program: each file
// once as it is and, when the library allocated for it, once more with the
// library's first malloc failing.  Any broken invariant aborts.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "replay.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s corpus-file...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            return 2;
        }
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
        kelm_fuzz::replay::fail_first_malloc(false);
        LLVMFuzzerTestOneInput(data.data(), data.size());
        const size_t mallocs = kelm_fuzz::replay::library_mallocs();
        if (mallocs > 0) {
            kelm_fuzz::replay::fail_first_malloc(true);
            LLVMFuzzerTestOneInput(data.data(), data.size());
        }
        std::printf("%s: %zu bytes, %zu library malloc%s, invariants hold%s\n", argv[i],
                    data.size(), mallocs, mallocs == 1 ? "" : "s",
                    mallocs > 0 ? " (also with malloc failing)" : "");
    }
    return 0;
}
