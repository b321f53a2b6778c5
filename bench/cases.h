// The benchmark cases: one library function and its plain baseline
// (baseline.h), with the same arguments on the same message.
//
// Both benchmark programs register the same cases.  kelm_bench_watch calls
// each pair once and compares what the two did; kelm_bench times them.
#ifndef KELM_BENCH_CASES_H
#define KELM_BENCH_CASES_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform.h"

namespace bench {

// A call's result and everything it handed to its caller, as bytes.
struct outcome {
    int32_t result = 0;
    std::vector<uint8_t> bytes;

    void add(const void *p, size_t n) {
        pause quiet;
        const auto *b = static_cast<const uint8_t *>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    template <class T>
    void put(const T &v) {
        add(&v, sizeof v);
    }
};

// The end of every case body: in the timed loop (o null) only keeps the
// result alive; when watched records the result and a block of len bytes.
inline void finish(outcome *o, int32_t r, const void *block = nullptr, size_t len = 0) {
    benchmark::DoNotOptimize(r);
    if (o == nullptr) return;
    o->result = r;
    if (block != nullptr) o->add(block, len);
}

constexpr double list_target = 1.10;   // parsers of 64 entries and more
constexpr double other_target = 1.50;  // everything else
// A parser against its checked baseline, which makes the same length check.
constexpr double checked_target = 1.05;

struct bench_case {
    std::string name;
    double target;
    std::string note;  // what dominates the case
    std::function<void(outcome *)> lib;
    std::function<void(outcome *)> base;
};

// The case of the C++ call beside C case NAME is NAME + cxx_suffix: its
// "library" side is the C++ call, its "baseline" the C call (bench/cxx_cases.inc).
inline const std::string cxx_suffix = " c++";
// The case of a parser against its checked baseline beside case NAME is
// NAME + checked_suffix: its "baseline" is the checked one.
inline const std::string checked_suffix = " checked";

// A case written from the registry beside a hand-written one of the same
// name NAME is NAME + generic_suffix (kelm_bench_watch only).
inline const std::string generic_suffix = " generic";

// Every case, in the order of the table.  Registers the timed benchmark NAME
// of each case; its runs report the time
// per call of each side as the counters lib_ns and base_ns.  With
// generic_too, on the first call, also the generic case beside each
// hand-written one.
const std::vector<bench_case> &all_cases(bool generic_too = false);

}  // namespace bench

#endif  // KELM_BENCH_CASES_H
