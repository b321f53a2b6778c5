// kelm_bench_debug_line: what one debug line costs, with the marker present,
// against a plain fprintf + fflush of the same text to a file of its own.
//
// The library side is what a logging function does for one line: the
// marker's test (access) and libkelm_debug_print.  The program runs a copy
// of the library whose marker is /tmp/kelm_bench_debug_print_file (as deep
// as the shipped one, since the path's walk is most of what access costs)
// and whose log lies in KELM_DEBUG_LINE_DIR, beside the plain side's file;
// it creates the marker for the run and removes what it made at the end.
// The rows below the first show its parts alone, and the floor: the plain
// line behind the same marker test.  Batches of each side alternate, so that both
// are timed under the same conditions; the table shows, per case, the
// time per line of each side in the round in which both together ran
// fastest, and their ratio.
//   kelm_bench_debug_line [rounds] [lines per batch] [--records]
// With --records it prints, instead of the table, one record a row for
// bench/median.py (described there), which takes each ratio as the median
// of several processes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/debug.h"  // the marker path and the log's name of this copy
#include "hestor.h"
#include "kelmapi.h"

namespace {

constexpr double target = 2.0;

const std::string dir = KELM_DEBUG_LINE_DIR;
// "MM/DD HH:MM:SS ", as long as the library's prefix: the plain side
// writes the same number of bytes.
constexpr char plain_prefix[] = "12/25 08:00:00 ";

std::string log_path() {
    return std::string(KELM_DEBUG_LOG_BASE) + "." + std::to_string(hestor_pik_get()) + "." +
           std::to_string(getpid());
}

FILE *g_plain = nullptr;

// Keeps a result that the compiler would otherwise drop.
void benchmark_keep(int v) { asm volatile("" : : "r"(v)); }

// A line as the library's parsers write them.
void library_line(int i) {
    if (access(KELM_DEBUG_MARKER_PATH, F_OK) == 0) {
        libkelm_debug_print("Received swid %d num peers%d and rank%d \n", i & 0xffff, 3, 1);
    }
}

// The two parts of library_line alone.
void marker_test(int) { benchmark_keep(access(KELM_DEBUG_MARKER_PATH, F_OK)); }
void printer_only(int i) { libkelm_debug_print("Received swid %d num peers%d and rank%d \n", i & 0xffff, 3, 1); }

void plain_line(int i) {
    std::fprintf(g_plain, "%sReceived swid %d num peers%d and rank%d \n", plain_prefix, i & 0xffff, 3, 1);
    std::fflush(g_plain);
}

// The floor: the plain line behind the same marker test.
void marker_and_plain_line(int i) {
    if (access(KELM_DEBUG_MARKER_PATH, F_OK) == 0) plain_line(i);
}

// A long line: the library makes it in a block from malloc.
const std::string long_text(600, 'x');
void library_long_line(int i) {
    if (access(KELM_DEBUG_MARKER_PATH, F_OK) == 0) libkelm_debug_print("%d %s\n", i & 0xff, long_text.c_str());
}
void plain_long_line(int i) {
    std::fprintf(g_plain, "%s%d %s\n", plain_prefix, i & 0xff, long_text.c_str());
    std::fflush(g_plain);
}

double ns_per_line(const std::function<void(int)> &line, int lines) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < lines; ++i) line(i);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / lines;
}

struct result {
    double lib_ns, base_ns;
};

// The round in which the two sides together ran fastest (as kelm_bench
// picks its repetition): the one least disturbed by the rest of the machine.
result fastest(const std::vector<double> &l, const std::vector<double> &b) {
    size_t best = 0;
    for (size_t r = 1; r < l.size(); ++r) {
        if (l[r] + b[r] < l[best] + b[best]) best = r;
    }
    return {l[best], b[best]};
}

result compare(const std::function<void(int)> &lib, const std::function<void(int)> &base, int rounds,
               int lines) {
    std::vector<double> l, b;
    for (int r = 0; r < rounds; ++r) {
        l.push_back(ns_per_line(lib, lines));
        b.push_back(ns_per_line(base, lines));
    }
    return fastest(l, b);
}

struct row {
    const char *name;
    result r;
    bool judged;  // false: a part of the line, or the floor, shown beside it
};

void print_table(const std::vector<row> &rows) {
    std::printf("%-40s %12s %12s %7s %8s\n", "case (marker test + line)", "library ns", "plain ns", "ratio",
                "target");
    double worst = 0;
    for (const row &r : rows) {
        const double ratio = r.r.lib_ns / r.r.base_ns;
        if (r.judged) worst = std::max(worst, ratio);
        std::printf("%-40s %12.0f %12.0f %7.2f", r.name, r.r.lib_ns, r.r.base_ns, ratio);
        if (r.judged) std::printf("  %s%.2f", ratio <= target ? "<=" : "!>", target);
        std::printf("\n");
    }
    std::printf("worst ratio: %.2f (target %.2f)\n", worst, target);
}

// One record a row for bench/median.py; the judged rows' targets asserted.
void print_records(const std::vector<row> &rows) {
    for (const row &r : rows) {
        std::printf("record\t%s\tratio\t%.1f\t%.1f\t", r.name, r.r.lib_ns, r.r.base_ns);
        if (r.judged) {
            std::printf("%.2f\t1\t\n", target);
        } else {
            std::printf("-\t0\t\n");
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    const bool records = argc > 1 && std::string(argv[argc - 1]) == "--records";
    if (records) --argc;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 2000;
    if (rounds <= 0 || lines <= 0) {
        std::fprintf(stderr, "usage: %s [rounds] [lines per batch]\n", argv[0]);
        return 2;
    }
    mkdir(dir.c_str(), 0755);
    const int marker = open(KELM_DEBUG_MARKER_PATH, O_WRONLY | O_CREAT, 0644);
    if (marker < 0) {
        std::perror(KELM_DEBUG_MARKER_PATH);
        return 2;
    }
    close(marker);
    const std::string plain_path = dir + "/plain.log";
    g_plain = std::fopen(plain_path.c_str(), "w");
    if (g_plain == nullptr) {
        std::perror(plain_path.c_str());
        return 2;
    }
    library_line(0);  // the log's opening is not timed

    std::vector<row> rows;
    rows.push_back({"one line", compare(library_line, plain_line, rounds, lines), true});
    rows.push_back({"  its marker test alone", compare(marker_test, plain_line, rounds, lines), false});
    rows.push_back({"  its libkelm_debug_print alone", compare(printer_only, plain_line, rounds, lines), false});
    rows.push_back({"  the plain line behind a marker test", compare(marker_and_plain_line, plain_line, rounds, lines), false});
    rows.push_back({"one line of 600 characters", compare(library_long_line, plain_long_line, rounds, lines), true});
    if (records) {
        print_records(rows);
    } else {
        print_table(rows);
    }

    std::fclose(g_plain);
    unlink(plain_path.c_str());
    unlink(log_path().c_str());
    unlink(KELM_DEBUG_MARKER_PATH);
    rmdir(dir.c_str());
    return 0;
}
