#!/usr/bin/env bash
# Runs every built fuzz target of build/fuzz for RUNS executions (default
# 2,000,000), JOBS at a time (default: the number of cores), and prints each
# target's executions per second and coverage (features) at the end.
# Usage: fuzz/fuzz_long.sh [RUNS] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-2000000}
jobs=${2:-$(nproc)}
out=build/fuzz/long
mkdir -p "$out"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
targets=()
for program in build/fuzz/fuzz/fuzz_parse_*; do targets+=("$(basename "$program" | sed 's/^fuzz_//')"); done
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} sh -c '
    t={}; mkdir -p '"$out"'/$t/corpus '"$out"'/$t/artifacts
    build/fuzz/fuzz/fuzz_$t -runs='"$runs"' -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix='"$out"'/$t/artifacts/ '"$out"'/$t/corpus fuzz/corpus/$t >'"$out"'/$t/log 2>&1 \
        || { echo "$t: FINDING, see '"$out"'/$t/log"; exit 1; }'
printf '%-40s %12s %10s %6s %6s\n' target executions exec/s cov ft
for t in "${targets[@]}"; do
    log=$out/$t/log
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)
    printf '%-40s %12s %10s %6s %6s\n' "$t" \
        "$(grep -o 'number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$')" \
        "$(grep -o 'average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$')" \
        "$(echo "$done_line" | grep -o 'cov: [0-9]*' | grep -o '[0-9]*$')" \
        "$(echo "$done_line" | grep -o 'ft: [0-9]*' | grep -o '[0-9]*$')"
done
