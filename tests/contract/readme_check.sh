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
#   readme_check.sh try README
#       runs the README's "Building against it" as a newcomer pastes it,
#       after the default preset's build: the block install.sh in README's
#       folder, then, in a new folder beside the build, the program and its
#       CMakeLists.txt written out and the blocks build-with-cmake.sh and
#       build-with-pkg-config.sh run verbatim (bash -e); each program's
#       output is tests/package/consumer/expected.txt
#   readme_check.sh links FILE...
#       every relative link of each Markdown FILE, [text](path#anchor),
#       names a file or folder that exists beside it, and its anchor a
#       heading of that file (as the forge makes anchors: lower case,
#       blanks to "-", punctuation dropped); links to other sites are not
#       followed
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
try)
    readme=$(realpath "$2")
    source=$(dirname "$readme")
    expected=$source/tests/package/consumer/expected.txt
    version=$(sed -n 's/^#define KELMAPI_VERSION_STRING "\(.*\)"$/\1/p' "$source/include/kelmapi.h")
    (cd "$source" && bash -e -c "$(shown "$readme" install.sh)") || fail "the README's install.sh failed"
    first=$(mktemp -d "$source/build/readme-first.XXXXXX")
    shown "$readme" getting_started.c >"$first/getting_started.c"
    shown "$readme" CMakeLists.txt >"$first/CMakeLists.txt"
    for block in build-with-cmake.sh build-with-pkg-config.sh; do
        (cd "$first" && bash -e -c "$(shown "$readme" "$block")") >"$first/$block.out" ||
            { cat "$first/$block.out"; fail "the README's $block failed"; }
        # (The build's own lines come first; the program's are the last.
        # @VERSION@: the version of the header, which the registry writes.)
        diff -u <(sed "s/@VERSION@/$version/" "$expected") \
            <(tail -n "$(wc -l <"$expected")" "$first/$block.out") ||
            fail "the program built by the README's $block printed other lines"
        echo "the README's $block built the first program, and it ran"
    done
    ;;
links)
    shift
    bad=0 count=0
    for file in "$@"; do
        dir=$(dirname "$file")
        # Links outside code blocks and code spans.
        targets=$(awk '/^```/ { code = !code; next } !code' "$file" | sed 's/`[^`]*`//g' |
            grep -oE '\]\([^) ]+\)' | sed 's/^](//; s/)$//' || true)
        for target in $targets; do
            case "$target" in http://* | https://* | mailto:*) continue ;; esac
            count=$((count + 1))
            path=${target%%#*} anchor=""
            [ "$path" = "$target" ] || anchor=${target#*#}
            [ -n "$path" ] && linked=$dir/$path || linked=$file
            if [ ! -e "$linked" ]; then
                echo "readme_check: $file links to $target: no $linked" >&2
                bad=$((bad + 1))
            elif [ -n "$anchor" ] && ! grep -E '^#+ ' "$linked" | sed -E 's/^#+ //' |
                tr '[:upper:]' '[:lower:]' | sed -E 's/[^a-z0-9 _-]//g; s/ /-/g' | grep -x -- "$anchor" >/dev/null; then
                echo "readme_check: $file links to $target: $linked has no heading #$anchor" >&2
                bad=$((bad + 1))
            fi
        done
    done
    [ "$bad" -eq 0 ] || fail "$bad link(s) that resolve to nothing"
    echo "the $count relative links of $* resolve"
    ;;
*)
    echo "usage: readme_check.sh copy|show|try|links ARGS..." >&2
    exit 2
    ;;
esac
