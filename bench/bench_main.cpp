// kelm_bench: what the library adds to the work its messages demand.
//
// Times every case of cases.cpp: one benchmark per case, whose iterations
// alternate a batch of library calls with a batch of baseline calls, so that
// the two sides are measured side by side under the same conditions.  By
// default 20 repetitions of at least 10 ms each, the cases interleaved at
// random; the table shows, per case, the repetition in which the two sides
// together ran fastest: its time per call of each side and their ratio.
// A parser's row also shows its case against the checked baseline (the
// same length check, written by hand), timed as a case of its own.
// Before timing, the program runs kelm_bench_watch (beside it), which calls
// each pair once and compares what the two did; its findings fill the heap
// column and the notes, and a case whose two sides disagree is marked
// MISMATCH and makes the program exit with 1.  Google Benchmark's own flags
// are accepted (--benchmark_filter, --benchmark_repetitions, ...) and
// override the defaults.  With --records the program prints, instead of the
// table, one record a ratio for bench/median.py, which takes each ratio as
// the median of several processes.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cases.h"
#include "core/debug.h"  // the marker path

namespace {

// What kelm_bench_watch found for one case.
struct finding {
    std::string lib_mallocs = "?";
    std::string base_mallocs = "?";
    std::string problem;
    std::string differences;
};

std::map<std::string, finding> g_findings;
bool g_watched = false;
bool g_records = false;

std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Runs kelm_bench_watch from this program's folder; false when it could
// not be run or found a mismatch.
bool run_watcher() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = 0;
    std::string path(self);
    path = path.substr(0, path.rfind('/') + 1) + "kelm_bench_watch";
    std::string command = "'" + path + "'";
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return false;
    char buf[1024];
    std::string line;
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        line += buf;
        if (line.empty() || line.back() != '\n') continue;
        line.pop_back();
        std::vector<std::string> f = split_tabs(line);
        line.clear();
        if (f.size() != 5) continue;
        g_findings[f[0]] = finding{f[1], f[2], f[3], f[4]};
    }
    const int status = pclose(p);
    g_watched = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
    if (!g_watched) std::fprintf(stderr, "could not run %s\n", path.c_str());
    return g_watched && WEXITSTATUS(status) == 0;
}

class table_reporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &context) override {
        if (!g_records) PrintBasicContext(&GetErrorStream(), context);
        return true;
    }

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto lib = r.counters.find("lib_ns");
            auto base = r.counters.find("base_ns");
            if (lib == r.counters.end() || base == r.counters.end()) continue;
            samples_[r.run_name.function_name].push_back({lib->second.value, base->second.value});
        }
    }

    void Finalize() override {
        if (g_records) {
            print_records();
        } else {
            print_table();
        }
    }

private:
    struct sample {
        double lib_ns;
        double base_ns;
    };

    // The repetition in which both sides together ran fastest: the quietest
    // moment of the run for this case.  Its two times were measured side by
    // side, so their ratio is the one shown.
    bool quietest(const std::string &name, sample *out) const {
        auto it = samples_.find(name);
        if (it == samples_.end() || it->second.empty()) return false;
        *out = it->second.front();
        for (const sample &x : it->second) {
            if (x.lib_ns + x.base_ns < out->lib_ns + out->base_ns) *out = x;
        }
        return true;
    }

    // A column of a row beside case NAME, from case NAME + suffix: "-" when
    // there is none or it was not run; else the ratio of its quietest
    // repetition and whether it met its target.  Counts a miss in missed.
    // The time of its "baseline" side, when asked for, in base_ns.
    std::string side_column(const std::string &name, const std::string &suffix, int *missed,
                            double *worst, std::string *worst_name,
                            std::string *base_ns = nullptr) const {
        const std::string side_name = name + suffix;
        const bench::bench_case *side = nullptr;
        for (const bench::bench_case &c : bench::all_cases()) {
            if (c.name == side_name) side = &c;
        }
        sample q;
        if (side == nullptr || !quietest(side_name, &q)) return "-";
        const double ratio = std::round(q.lib_ns / q.base_ns * 100) / 100;
        const bool met = ratio <= side->target;
        if (!met) ++*missed;
        if (ratio > *worst) {
            *worst = ratio;
            *worst_name = name;
        }
        if (base_ns != nullptr) *base_ns = format_ns(q.base_ns);
        char text[32];
        std::snprintf(text, sizeof text, "%.2f%s%.2f", ratio, met ? "<=" : "!>", side->target);
        return text;
    }

    static bool has_suffix(const std::string &name, const std::string &suffix) {
        return name.size() > suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    static bool is_side_case(const std::string &name) {
        return has_suffix(name, bench::cxx_suffix) || has_suffix(name, bench::checked_suffix);
    }

    // One record a ratio, for bench/median.py:
    //   record ROW COLUMN LIB_NS BASE_NS TARGET ASSERTED NOTE
    // The ratio against the plain baseline is shown only: the library's
    // length check is in it, a messaging call that the plain side does not
    // make.  The checked and the C++/C ratios are asserted.
    void print_records() const {
        for (const bench::bench_case &c : bench::all_cases()) {
            if (is_side_case(c.name)) continue;
            const finding &f = g_findings[c.name];
            std::string note = f.lib_mallocs + "/" + f.base_mallocs + " mallocs; " + c.note;
            if (!f.problem.empty()) note = "MISMATCH: " + f.problem;
            print_record(c.name, c.name, "lib/plain", c.target, false, note);
            print_record(c.name, c.name + bench::checked_suffix, "lib/checked", 0, true, "");
            print_record(c.name, c.name + bench::cxx_suffix, "C++/C", 0, true, "");
        }
        std::fflush(stdout);
    }

    // The record of case `measured` in the row of case `row`, when it was
    // run; its target is its own case's, or `target` when that is not 0.
    void print_record(const std::string &row, const std::string &measured, const char *column,
                      double target, bool asserted, const std::string &note) const {
        sample q;
        if (!quietest(measured, &q)) return;
        if (target == 0) {
            for (const bench::bench_case &c : bench::all_cases()) {
                if (c.name == measured) target = c.target;
            }
        }
        std::printf("record\t%s\t%s\t%.4f\t%.4f\t%.2f\t%d\t%s\n", row.c_str(), column, q.lib_ns,
                    q.base_ns, target, asserted ? 1 : 0, note.c_str());
    }

    void print_table() {
        std::printf("\n%-46s %12s %12s %6s %8s %12s %11s %11s %6s  %s\n",
                    "case (ulk_kelm_ omitted)", "library ns", "baseline ns", "ratio", "target",
                    "checked ns", "lib/checked", "C++/C", "heap",
                    "the work; what the library adds");
        double worst = -1, checked_worst = -1, cxx_worst = -1;
        std::string worst_name, checked_worst_name, cxx_worst_name;
        int missed = 0, checked_missed = 0, cxx_missed = 0;
        for (const bench::bench_case &c : bench::all_cases()) {
            if (is_side_case(c.name)) continue;
            std::string checked_ns = "-";
            const std::string checked =
                side_column(c.name, bench::checked_suffix, &checked_missed, &checked_worst,
                            &checked_worst_name, &checked_ns);
            const std::string cxx =
                side_column(c.name, bench::cxx_suffix, &cxx_missed, &cxx_worst, &cxx_worst_name);
            sample q;
            if (!quietest(c.name, &q)) {
                std::printf("%-46s %12s %12s %6s %8s %12s %11s %11s %6s  %s\n", c.name.c_str(), "-",
                            "-", "-", "-", checked_ns.c_str(), checked.c_str(), cxx.c_str(), "-",
                            "not run (filtered out)");
                continue;
            }
            const double lib_ns = q.lib_ns, base_ns = q.base_ns;
            // Judged as shown, to two decimals.
            const double ratio = std::round(lib_ns / base_ns * 100) / 100;
            const bool met = ratio <= c.target;
            if (!met) ++missed;
            if (ratio > worst) {
                worst = ratio;
                worst_name = c.name;
            }
            const finding &f = g_findings[c.name];
            char target[16];
            std::snprintf(target, sizeof target, "%s%.2f", met ? "<=" : "!>", c.target);
            const std::string heap = f.lib_mallocs + "/" + f.base_mallocs;
            std::string note = c.note;
            if (!f.differences.empty()) note += " [" + f.differences + "]";
            const finding &kf = g_findings[c.name + bench::checked_suffix];
            if (!kf.differences.empty()) note += " [checked: " + kf.differences + "]";
            const finding &cf = g_findings[c.name + bench::cxx_suffix];
            if (!cf.differences.empty()) note += " [C++: " + cf.differences + "]";
            if (!f.problem.empty()) note = "MISMATCH: " + f.problem;
            if (!kf.problem.empty()) note = "CHECKED MISMATCH: " + kf.problem;
            if (!cf.problem.empty()) note = "C++ MISMATCH: " + cf.problem;
            std::printf("%-46s %12s %12s %6.2f %8s %12s %11s %11s %6s  %s\n", c.name.c_str(),
                        format_ns(lib_ns).c_str(), format_ns(base_ns).c_str(), ratio, target,
                        checked_ns.c_str(), checked.c_str(), cxx.c_str(), heap.c_str(),
                        note.c_str());
        }
        std::printf(
            "\nheap: mallocs per call, library/baseline.  +len call: the library's length "
            "check, one messaging call\n(ulk_payload_len_get) beyond the two every parse "
            "makes.  target: <= met, !> missed (%d missed).\n"
            "checked: the parser against the same length check written by hand, timed "
            "in a case of its own (%d missed).\n"
            "C++/C: the kelmapi.hpp call against the C call it makes, and its target "
            "(%d missed).\n",
            missed, checked_missed, cxx_missed);
        if (worst_name.empty()) {
            std::printf("worst ratio: - (no case measured)\n");
        } else {
            std::printf("worst ratio: %.2f (%s)\n", worst, worst_name.c_str());
        }
        if (!checked_worst_name.empty()) {
            std::printf("worst library/checked ratio: %.2f (%s)\n", checked_worst,
                        checked_worst_name.c_str());
        }
        if (!cxx_worst_name.empty()) {
            std::printf("worst C++/C ratio: %.2f (%s)\n", cxx_worst, cxx_worst_name.c_str());
        }
        std::fflush(stdout);
    }

    static std::string format_ns(double ns) {
        char buf[32];
        std::snprintf(buf, sizeof buf, ns < 100 ? "%.2f" : ns < 10000 ? "%.1f" : "%.0f", ns);
        return buf;
    }

    std::map<std::string, std::vector<sample>> samples_;
};

}  // namespace

int main(int argc, char **argv) {
    bench::all_cases();  // registers the benchmarks

    // Defaults first, so that the caller's own flags override them.
    std::vector<char *> args{argv[0]};
    std::vector<char *> own;  // the caller's flags but --records
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--records") == 0) {
            g_records = true;
        } else {
            own.push_back(argv[i]);
        }
    }
    char repetitions[] = "--benchmark_repetitions=20";
    char min_time[] = "--benchmark_min_time=0.01";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.end(), {repetitions, min_time, interleave});
    args.insert(args.end(), own.begin(), own.end());
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;

    if (access(KELM_DEBUG_MARKER_PATH, F_OK) == 0) {
        std::fprintf(stderr, "note: %s exists, so debug lines are written during the run\n",
                     KELM_DEBUG_MARKER_PATH);
    }
    const bool agreed = run_watcher();

    table_reporter table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return agreed ? 0 : 1;
}
