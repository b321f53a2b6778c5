#!/usr/bin/env bash
# Checks that README.md says what the project does, run by CTest.
#
#   readme_check.sh program README PROGRAM
#       the getting-started program in README (between the markers
#       "<!-- getting_started.c -->" and "<!-- end getting_started.c -->")
#       is PROGRAM, the file the consumer test builds
#   readme_check.sh functions README EXPORTS
#       the table of exported functions has a row for each name in EXPORTS
set -euo pipefail

fail() {
    echo "readme_check: $*" >&2
    exit 1
}

case "${1:-}" in
program)
    readme=$2 program=$3
    shown=$(sed -n '/^<!-- getting_started.c -->$/,/^<!-- end getting_started.c -->$/p' "$readme" |
        sed '1,2d;$d' | sed '$d')
    [ -n "$shown" ] || fail "no getting-started program between the markers in $readme"
    diff -u "$program" <(printf '%s\n' "$shown") >&2 ||
        fail "the program in $readme is not $program"
    echo "the README's program is $program"
    ;;
functions)
    readme=$2 exports=$3
    missing=0
    while read -r fn; do
        [ -n "$fn" ] || continue
        if ! grep -qE "^\| \`$fn\` \|" "$readme"; then
            echo "no table row for $fn" >&2
            missing=1
        fi
    done <"$exports"
    [ "$missing" -eq 0 ] || fail "the table in $readme misses exported functions"
    echo "the README's table lists every exported function"
    ;;
*)
    echo "usage: readme_check.sh program|functions ARGS..." >&2
    exit 2
    ;;
esac
