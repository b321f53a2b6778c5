#!/usr/bin/env bash
# Checks that every exported function has the pieces that docs/changing.md
# lists beside its code, run by CTest:
#
#   change_check.sh ROOT EXPORTS [NAME...]
#
# For each function named in EXPORTS (abi/exports.txt), and each NAME as if
# it were exported (the check's own test adds one), in the tree ROOT:
#   - a parse function ulk_kelm_parse_X: its fuzz target fuzz/parse_X.cpp
#     or, for a parser of a counted block, the generic one of
#     fuzz/generic_targets.inc,
#     listed in cmake/KelmRegistry.cmake (a parse function of the registry,
#     messages/kelm.toml), with seeds in fuzz/corpus/parse_X/,
#     and its row in kelmctl's decode table (tools/kelmctl/decode.cpp);
#   - another ulk_kelm_X: its row in kelmctl's encode table
#     (tools/kelmctl/encode.cpp);
#   - every function but libkelm_debug_print (it writes a file): its C++
#     wrapper's call in include/kelmapi.hpp, a benchmark case in
#     bench/cases.cpp and in bench/icount_main.cpp or one written from the
#     registry (bench/generic_cases.inc), and its baseline base_X, declared
#     in bench/baseline.h and defined in bench/baseline.cpp or
#     bench/checked_baseline.cpp (X without the ulk_kelm_ or kelm_ prefix;
#     a block parser of generic_cases.inc needs none); a parse function also
#     its checked baseline checked_X, declared in bench/baseline.h and
#     defined in bench/checked_baseline.cpp.
# And each function of the registry has a row in its family's test tables.
# And the other way round: every fuzz target is named after an exported
# parse function.  The header, the version script and abi/ are checked by
# abi_check.sh, the manual pages by man_check.sh.  The fuzz list, kelmctl's
# rows and the baselines' declarations are written by messages/gen.py, so
# for them this restates registry.generated_files_are_current; the fuzz
# targets and seeds, the C++ wrappers, the benchmark cases and the baselines
# are written by hand, and nothing else checks that each function has them.
set -euo pipefail

root=$1
functions=$(cat "$2"; printf '%s\n' "${@:3}")
missing=0

miss() {
    echo "$*" >&2
    missing=1
}

# Whether FILE holds the fixed string TEXT.
holds() { grep -qF -- "$2" "$1"; }

while read -r fn; do
    [ -n "$fn" ] || continue
    case $fn in
    ulk_kelm_parse_*)
        target=${fn#ulk_kelm_}
        [ -f "$root/fuzz/$target.cpp" ] || grep -qx "#ifdef KELM_FUZZ_GENERIC_$target" \
            "$root/fuzz/generic_targets.inc" ||
            miss "no fuzz target fuzz/$target.cpp for $fn, nor a generic one (fuzz/generic_targets.inc)"
        grep -qE "^[[:space:]]*$target\$" "$root/cmake/KelmRegistry.cmake" ||
            miss "cmake/KelmRegistry.cmake does not list $target (not a parse function of messages/kelm.toml)"
        [ -n "$(ls -A "$root/fuzz/corpus/$target" 2>/dev/null)" ] ||
            miss "no seeds in fuzz/corpus/$target/ for $fn"
        holds "$root/tools/kelmctl/decode.cpp" "{\"${fn#ulk_kelm_parse_}\"," ||
            miss "no row for $fn in kelmctl's decode table"
        ;;
    ulk_kelm_*)
        holds "$root/tools/kelmctl/encode.cpp" "{\"${fn#ulk_kelm_}\"," ||
            miss "no row for $fn in kelmctl's encode table"
        ;;
    esac
    [ "$fn" = libkelm_debug_print ] && continue
    grep -qw -- "$fn" "$root/include/kelmapi.hpp" ||
        miss "no C++ wrapper calls $fn in include/kelmapi.hpp"
    case $fn in
    ulk_kelm_*) name=${fn#ulk_kelm_} case_name=$name ;;
    *) name=${fn#kelm_} case_name=$fn ;;
    esac
    # A case written from the registry (bench/generic_cases.inc) serves both
    # programs; a block parser's there is measured against its checked
    # baseline alone.
    generic=0
    grep -qE "^KELM_BENCH_(REQUEST|BLOCK)\($name," "$root/bench/generic_cases.inc" && generic=1
    [ $generic -eq 1 ] || grep -qE "[(\"]$case_name[,\"]" "$root/bench/cases.cpp" ||
        miss "no benchmark case for $fn in bench/cases.cpp"
    grep -qE "BASE_OF\($name\)|[[:space:]]base_$name;" "$root/bench/baseline.h" ||
        miss "no baseline base_$name declared in bench/baseline.h"
    grep -qE "^KELM_BENCH_BLOCK\($name," "$root/bench/generic_cases.inc" ||
        grep -qE "[[:space:]]base_$name\(" "$root/bench/baseline.cpp" "$root/bench/checked_baseline.cpp" ||
        miss "no baseline base_$name defined in bench/baseline.cpp or bench/checked_baseline.cpp"
    [ $generic -eq 1 ] || grep -qE "[(\"]$case_name[,\"]" "$root/bench/icount_main.cpp" ||
        miss "no instruction-count case for $fn in bench/icount_main.cpp"
    case $fn in
    ulk_kelm_parse_*)
        grep -qE "CHECKED_OF\($name\)" "$root/bench/baseline.h" ||
            miss "no checked baseline checked_$name declared in bench/baseline.h"
        grep -qE "[[:space:]]checked_$name\(" "$root/bench/checked_baseline.cpp" ||
            miss "no checked baseline checked_$name defined in bench/checked_baseline.cpp"
        ;;
    esac
done <<<"$functions"

# Each function of the registry has a row in its family's test tables (the
# family's tests in messages/kelm.toml) or in tests/cases/.
rows=$(python3 "$root/messages/model.py" "$root" tests) || miss "messages/model.py could not list the test tables"
while read -r fn tables; do
    [ -n "$fn" ] || continue
    found=0
    for table in $tables "$root"/tests/cases/*.h; do
        case $table in /*) ;; *) table=$root/$table ;; esac
        grep -qw -- "$fn" "$table" 2>/dev/null && found=1 && break
    done
    [ "$found" -eq 1 ] || miss "no test row for $fn in $tables or tests/cases/"
done <<<"$rows"

for source in "$root"/fuzz/parse_*.cpp; do
    target=$(basename "$source" .cpp)
    grep -qx "ulk_kelm_$target" <<<"$functions" ||
        miss "fuzz/$target.cpp names no exported parse function"
done

[ "$missing" -eq 0 ] || {
    echo "change_check: a function lacks what docs/changing.md lists" >&2
    exit 1
}
echo "every exported function has its fuzz target, kelmctl row, C++ wrapper, benchmark cases, baselines and test rows"
