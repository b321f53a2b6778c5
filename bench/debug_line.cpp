// kelm_bench_debug_line: what one debug line costs, with the marker present,
// against a plain fprintf + fflush of the same text to a file of its own.
//
// Two ratios are judged against their targets: libkelm_debug_print alone
// against fprintf + fflush of the same text, and a line as the library's
// parsers write it (the marker's test, access, then the printer) against
// access + fprintf + fflush.  The program runs a copy of the library whose
// marker is /tmp/kelm_bench_debug_print_file (as deep as the shipped one,
// since the path's walk is most of what access costs) and whose log lies in
// KELM_DEBUG_LINE_DIR, beside the plain side's file; it creates the marker
// for the run and removes what it made at the end.  The rows below them are
// shown beside them: the marker test alone, the floor of the printer (the
// system calls it makes per line: the descriptor's identity, the file-size
// limit and the write, with nothing else), and a long line.  Batches of
// each side alternate, so that both are timed under the same conditions;
// the table shows, per case, the time per line of each side in the round in
// which both together ran fastest, and their ratio.
//   kelm_bench_debug_line [rounds] [lines per batch]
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
void printer_only(int i) { libkelm_debug_print("Received swid %d num peers%d and rank%d \n", i & 0xffff, 3, 1); }

void plain_line(int i) {
    std::fprintf(g_plain, "%sReceived swid %d num peers%d and rank%d \n", plain_prefix, i & 0xffff, 3, 1);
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

}  // namespace

int main(int argc, char **argv) {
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

    struct row {
        const char *name;
        result r;
        double target;  // 0: shown beside the judged rows, not judged
    };
    std::vector<row> rows;
    rows.push_back({"libkelm_debug_print / fprintf+fflush", compare(printer_only, plain_line, rounds, lines), 1.00});
    rows.push_back({"line with its marker test / access+fprintf+fflush",
                    compare(library_line, marker_and_plain_line, rounds, lines), 1.02});
    rows.push_back({"  the marker test alone / fprintf+fflush", compare(marker_test, plain_line, rounds, lines), 0});
    rows.push_back({"  its descriptor check (statx) / fprintf+fflush",
                    compare(descriptor_check, plain_line, rounds, lines), 0});
    rows.push_back({"  its size-limit check (getrlimit) / fprintf+fflush",
                    compare(size_limit_check, plain_line, rounds, lines), 0});
    rows.push_back({"  statx+getrlimit+write / fprintf+fflush", compare(system_calls_alone, plain_line, rounds, lines),
                    0});
    rows.push_back({"line of 600 characters / fprintf+fflush", compare(library_long_line, plain_long_line, rounds, lines),
                    2.00});
    std::printf("%-52s %11s %11s %7s %8s\n", "case", "library ns", "plain ns", "ratio", "target");
    int over = 0;
    for (const row &r : rows) {
        const double ratio = r.r.lib_ns / r.r.base_ns;
        std::printf("%-52s %11.0f %11.0f %7.2f", r.name, r.r.lib_ns, r.r.base_ns, ratio);
        if (r.target > 0) {
            std::printf("  %s%.2f", ratio <= r.target ? "<=" : "!>", r.target);
            if (ratio > r.target) ++over;
        }
        std::printf("\n");
    }
    std::printf("ratios over their targets: %d\n", over);

    close(g_floor);
    unlink(floor_path.c_str());
    std::fclose(g_plain);
    unlink(plain_path.c_str());
    unlink(log_path().c_str());
    unlink(KELM_DEBUG_MARKER_PATH);
    rmdir(dir.c_str());
    return 0;
}
