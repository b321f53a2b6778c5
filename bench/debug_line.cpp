// kelm_bench_debug_line: what one debug line costs, with the marker present,
// against a plain fprintf + fflush of the same text to a file of its own.
//
// Two ratios have targets: libkelm_debug_print alone against fprintf +
// fflush of the same text, and a line as the library's parsers write it
// (the marker's test, access, then the printer) against access + fprintf +
// fflush.  The program runs a copy of the library whose marker is
// /tmp/kelm_bench_debug_print_file (as deep as the shipped one, since the
// path's walk is most of what access costs) and whose log lies in
// KELM_DEBUG_LINE_DIR, beside the plain side's file; it creates the marker
// for the run and removes what it made at the end.
//
// Timed (the default): batches of each side alternate, so that both are
// timed under the same conditions; the table shows, per case, the time per
// line of each side in the round in which both together ran fastest, their
// ratio and, beside the two judged rows, their floor: the system calls the
// library's side makes per line (the descriptor's identity, the file-size
// limit and the write) with nothing else.  Below them the marker test, each
// check alone and a long line.
//   kelm_bench_debug_line [rounds] [lines per batch] [--records]
// With --records it prints, instead of the table, one record a row for
// bench/median.py (described there), which takes each ratio as the median
// of several processes.
//
// Counted: with --calls N it runs every case of the instruction count N
// times, each call inside kelm_bench_measured_line, for
// bench/line_instructions.py, which counts them under callgrind.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/debug.h"  // the marker path and the log's name of this copy
#include "hestor.h"
#include "kelmapi.h"

namespace {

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
void printer_only(int i) {
    libkelm_debug_print("Received swid %d num peers%d and rank%d \n", i & 0xffff, 3, 1);
}

void plain_line(int i) {
    std::fprintf(g_plain, "%sReceived swid %d num peers%d and rank%d \n", plain_prefix, i & 0xffff,
                 3, 1);
    std::fflush(g_plain);
}

// The plain line behind the same marker test.
void marker_and_plain_line(int i) {
    if (access(KELM_DEBUG_MARKER_PATH, F_OK) == 0) plain_line(i);
}

// The printer's floor: the system calls it makes per line, on a line of the
// same length made once: the descriptor's identity (statx, the inode alone),
// the file-size limit (getrlimit) and the write.
int g_floor = -1;
char g_floor_line[128];
size_t g_floor_len = 0;
void descriptor_check(int) {
    struct statx sx;
    benchmark_keep(statx(g_floor, "", AT_EMPTY_PATH, STATX_INO, &sx));
}
void size_limit_check(int) {
    struct rlimit rl;
    benchmark_keep(getrlimit(RLIMIT_FSIZE, &rl));
}
void system_calls_alone(int i) {
    descriptor_check(i);
    size_limit_check(i);
    benchmark_keep(static_cast<int>(write(g_floor, g_floor_line, g_floor_len)));
}
// The line's floor: the same behind the marker test.
void marker_and_system_calls(int i) {
    if (access(KELM_DEBUG_MARKER_PATH, F_OK) == 0) system_calls_alone(i);
}

// A long line: the library makes it in a block from malloc.
const std::string long_text(600, 'x');
void library_long_line(int i) {
    if (access(KELM_DEBUG_MARKER_PATH, F_OK) == 0)
        libkelm_debug_print("%d %s\n", i & 0xff, long_text.c_str());
}
void plain_long_line(int i) {
    std::fprintf(g_plain, "%s%d %s\n", plain_prefix, i & 0xff, long_text.c_str());
    std::fflush(g_plain);
}

// The cases whose instructions bench/line_instructions.py counts under
// callgrind, in the order --calls runs them: "nothing" first, whose count
// (the call of kelm_bench_measured_line and its return) is taken off the
// others'.
void nothing(int) {}
struct counted_case {
    const char *name;
    void (*line)(int);
};
const counted_case counted[] = {
    {"nothing", nothing},
    {"printer", printer_only},
    {"fprintf+fflush", plain_line},
    {"line", library_line},
    {"access+fprintf+fflush", marker_and_plain_line},
    {"long line", library_long_line},
    {"long fprintf+fflush", plain_long_line},
};

}  // namespace

// One call of a counted case: callgrind counts what runs inside this
// function alone (--toggle-collect) and writes a count per call
// (--dump-after).  Never inlined nor cloned, and of C linkage, so that the pattern finds it.
extern "C" [[gnu::noipa]] void kelm_bench_measured_line(void (*line)(int), int i) {
    line(i);
    asm volatile("" ::: "memory");
}

namespace {

// --calls N: every counted case N times, one after the other, each first
// once outside kelm_bench_measured_line (the log's opening, the first
// conversion of the time and the lazy binding are not counted).  Every call
// has the same arguments, so that every call of a case in a steady second
// does the same work; the count of a case is the median of its N calls.
void count_calls(int n) {
    const int same = 1234;
    for (const counted_case &c : counted) {
        c.line(same);
        for (int k = 0; k < n; ++k) kelm_bench_measured_line(c.line, same);
    }
    std::printf("counted");
    for (const counted_case &c : counted) std::printf("\t%s", c.name);
    std::printf("\n");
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

result compare(const std::function<void(int)> &lib, const std::function<void(int)> &base,
               int rounds, int lines) {
    std::vector<double> l, b;
    for (int r = 0; r < rounds; ++r) {
        l.push_back(ns_per_line(lib, lines));
        b.push_back(ns_per_line(base, lines));
    }
    return fastest(l, b);
}

// The timed table, or its records for median.py.  Each judged row has its
// floor beside it: the same baseline against the system calls that the
// library's side makes (for the line, behind the same marker test) and
// nothing else, the least that side can take.  The targets of time are
// shown, not asserted: the instruction counts (line_instructions.py) are
// the measure the targets are judged in.
void time_rows(int rounds, int lines, bool records) {
    struct row {
        const char *name;
        result r;
        double target;  // 0: no target
        bool floored;
        result floor;
    };
    const result none{0, 0};
    std::vector<row> rows;
    rows.push_back({"libkelm_debug_print / fprintf+fflush",
                    compare(printer_only, plain_line, rounds, lines), 1.00, true,
                    compare(system_calls_alone, plain_line, rounds, lines)});
    rows.push_back({"line with its marker test / access+fprintf+fflush",
                    compare(library_line, marker_and_plain_line, rounds, lines), 1.02, true,
                    compare(marker_and_system_calls, marker_and_plain_line, rounds, lines)});
    rows.push_back({"  the marker test alone / fprintf+fflush",
                    compare(marker_test, plain_line, rounds, lines), 0, false, none});
    rows.push_back({"  its descriptor check (statx) / fprintf+fflush",
                    compare(descriptor_check, plain_line, rounds, lines), 0, false, none});
    rows.push_back({"  its size-limit check (getrlimit) / fprintf+fflush",
                    compare(size_limit_check, plain_line, rounds, lines), 0, false, none});
    rows.push_back({"line of 600 characters / fprintf+fflush",
                    compare(library_long_line, plain_long_line, rounds, lines), 2.00, false, none});
    if (records) {
        for (const row &r : rows) {
            std::printf("record\t%s\tratio\t%.1f\t%.1f\t", r.name, r.r.lib_ns, r.r.base_ns);
            if (r.target > 0) {
                std::printf("%.2f\t0\t\n", r.target);
            } else {
                std::printf("-\t0\t\n");
            }
            if (r.floored) {
                std::printf(
                    "record\t%s\tits system calls alone\t%.1f\t%.1f\t-\t0\tstatx+getrlimit+write\n",
                    r.name, r.floor.lib_ns, r.floor.base_ns);
            }
        }
    } else {
        std::printf("%-52s %11s %11s %7s %8s %7s\n", "case", "library ns", "plain ns", "ratio",
                    "target", "floor");
        for (const row &r : rows) {
            const double ratio = r.r.lib_ns / r.r.base_ns;
            std::printf("%-52s %11.0f %11.0f %7.2f", r.name, r.r.lib_ns, r.r.base_ns, ratio);
            if (r.target > 0) {
                std::printf(" %s%.2f", ratio <= r.target ? "<=" : " >", r.target);
            } else {
                std::printf(" %7s", "");
            }
            if (r.floored) std::printf(" %7.2f", r.floor.lib_ns / r.floor.base_ns);
            if (r.target > 0 && ratio > r.target) std::printf("  missed");
            std::printf("\n");
        }
        std::printf(
            "floor: the system calls of the library's side alone (statx, getrlimit, write)\n");
    }
}

}  // namespace

int main(int argc, char **argv) {
    const bool records = argc > 1 && std::string(argv[argc - 1]) == "--records";
    if (records) --argc;
    const bool calls = argc == 3 && std::string(argv[1]) == "--calls";
    const int rounds = calls ? 1 : argc > 1 ? std::atoi(argv[1]) : 41;
    const int lines = calls ? std::atoi(argv[2]) : argc > 2 ? std::atoi(argv[2]) : 2000;
    if (rounds <= 0 || lines <= 0) {
        std::fprintf(stderr,
                     "usage: %s [rounds] [lines per batch] [--records]\n       %s --calls N\n",
                     argv[0], argv[0]);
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
    const std::string floor_path = dir + "/floor.log";
    g_floor = open(floor_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (g_floor < 0) {
        std::perror(floor_path.c_str());
        return 2;
    }
    g_floor_len = static_cast<size_t>(std::snprintf(g_floor_line, sizeof g_floor_line,
                                                    "%sReceived swid %d num peers%d and rank%d \n",
                                                    plain_prefix, 1234, 3, 1));
    library_line(0);  // the log's opening is not timed
    if (calls) {
        count_calls(lines);
    } else {
        time_rows(rounds, lines, records);
    }

    close(g_floor);
    unlink(floor_path.c_str());
    std::fclose(g_plain);
    unlink(plain_path.c_str());
    unlink(log_path().c_str());
    unlink(KELM_DEBUG_MARKER_PATH);
    rmdir(dir.c_str());
    return 0;
}
