#!/usr/bin/env bash
# Checks that README.md (or another Markdown file of docs/) shows what the
# project builds and tests, run by CTest.
#
#   readme_check.sh copy README FILE
#       the fenced block of README between the markers "<!-- NAME -->" and
#       "<!-- end NAME -->", NAME being FILE's own name, is FILE: the
#       getting-started program that the consumer test builds
#   readme_check.sh show README NAME
#       prints that block of README (the consumer test builds the README's
#       CMakeLists.txt as a user would copy it)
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
*)
    echo "usage: readme_check.sh copy|show ARGS..." >&2
    exit 2
    ;;
esac
