// kelm_bench_watch: calls each case's library function and baseline once and
// compares what they did.  One line per case, fields separated by tabs:
//   name, library mallocs, baseline mallocs, problem, differences
// "problem" is empty unless the two returned, handed over or sent something
// different; "differences" lists allocations (malloc and calloc together,
// and calloc alone), frees, marker tests or role queries that differ in
// number or size.  Exits with 1 when a case has a problem, or with --strict
// (the CTest test, in CI) a difference too.  kelm_bench runs this program and
// puts its findings in the table.
#include <cstdio>
#include <string>
#include <vector>

#include "cases.h"

namespace {

bool same_sends(const std::vector<bench::send_record> &a,
                const std::vector<bench::send_record> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Where the payload lay differs between the two sides, so it is not compared.
        if (a[i].ep != b[i].ep || a[i].dst != b[i].dst || a[i].opcode != b[i].opcode ||
            a[i].payload != b[i].payload || a[i].send_opt != b[i].send_opt ||
            a[i].word1 != b[i].word1 || a[i].word2 != b[i].word2) {
            return false;
        }
    }
    return true;
}

void add_difference(std::string &to, const char *what, size_t lib, size_t base) {
    if (lib == base) return;
    if (!to.empty()) to += "; ";
    to += std::string(what) + " " + std::to_string(lib) + " vs " + std::to_string(base);
}

}  // namespace

int main(int argc, char **argv) {
    const bool strict = argc > 1 && std::string(argv[1]) == "--strict";
    int problems = 0;
    for (const bench::bench_case &c : bench::all_cases(true)) {
        bench::observation lo, bo;
        bench::outcome lout, bout;
        bench::watch(&lo);
        c.lib(&lout);
        bench::unwatch();
        bench::watch(&bo);
        c.base(&bout);
        bench::unwatch();

        std::string problem;
        if (lout.result != bout.result) {
            problem =
                "result " + std::to_string(lout.result) + " vs " + std::to_string(bout.result);
        } else if (lout.bytes != bout.bytes) {
            problem = "handed over other bytes";
        } else if (!same_sends(lo.sends, bo.sends)) {
            problem = "sent another message";
        }
        if (!problem.empty()) ++problems;

        std::string diff;
        add_difference(diff, "mallocs", lo.malloc_sizes.size(), bo.malloc_sizes.size());
        if (diff.empty() && lo.malloc_sizes != bo.malloc_sizes) diff = "malloc sizes differ";
        add_difference(diff, "callocs", lo.callocs, bo.callocs);
        add_difference(diff, "frees", lo.frees, bo.frees);
        add_difference(diff, "marker tests", lo.marker_tests, bo.marker_tests);
        add_difference(diff, "role queries", lo.role_queries, bo.role_queries);
        if (strict && problem.empty() && !diff.empty()) ++problems;

        std::printf("%s\t%zu\t%zu\t%s\t%s\n", c.name.c_str(), lo.malloc_sizes.size(),
                    bo.malloc_sizes.size(), problem.c_str(), diff.c_str());
    }
    return problems == 0 ? 0 : 1;
}
