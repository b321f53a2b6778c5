#!/usr/bin/env bash
# Checks that README.md says what the project does, run by CTest.
#
#   readme_check.sh copy README FILE
#       the fenced block of README between the markers "<!-- NAME -->" and
#       "<!-- end NAME -->", NAME being FILE's own name, is FILE: the
#       getting-started program that the consumer test builds
#   readme_check.sh show README NAME
#       prints that block of README (the consumer test builds the README's
#       CMakeLists.txt as a user would copy it)
#   readme_check.sh functions README EXPORTS
#       the table of exported functions has a row for each name in EXPORTS
set -euo pipefail

fail() {
    echo "readme_check: $*" >&2
    exit 1
}

# The fenced block between "<!-- NAME -->" and "<!-- end NAME -->".
shown() {
    local readme=$1 name=$2 block
    block=$(sed -n "/^<!-- $name -->\$/,/^<!-- end $name -->\$/p" "$readme" |
        sed '1,2d;$d' | sed '$d')
    [ -n "$block" ] || fail "no $name between the markers in $readme"
    printf '%s\n' "$block"
}

case "${1:-}" in
copy)
    readme=$2 file=$3
    name=$(basename "$file")
    block=$(shown "$readme" "$name")
    diff -u "$file" <(printf '%s\n' "$block") >&2 || fail "the $name in $readme is not $file"
    echo "the README's $name is $file"
    ;;
show)
    shown "$2" "$3"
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
    echo "usage: readme_check.sh copy|show|functions ARGS..." >&2
    exit 2
    ;;
esac
