#!/usr/bin/env bash
# Fuzzes one target for KELM_FUZZ_SECONDS seconds (default 10), starting
# from its seed corpus.  New inputs go to WORK/corpus, a finding to
# WORK/artifacts/; any finding fails the run.
# Usage: fuzz/fuzz_run.sh PROGRAM SEED-DIR WORK-DIR [libFuzzer options...]
set -euo pipefail
program=$1 seeds=$2 work=$3
shift 3
seconds=${KELM_FUZZ_SECONDS:-10}
mkdir -p "$work/corpus" "$work/artifacts"
# A finding aborts at once: no recovery from a sanitizer report.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
exec "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "$seeds"
