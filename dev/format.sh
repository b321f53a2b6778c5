#!/usr/bin/env bash
# The layout of the C and C++ sources: clang-format 14 with the checked-in
# .clang-format, over every C and C++ file of the tree (git's files, or
# without git every file outside build folders), but the programs that a
# Markdown page shows whole.  The files messages/gen.py writes are among
# them: gen.py lays out what it writes the same way, so they stay clean.
#
#   dev/format.sh            format the files in place
#   dev/format.sh --check    list the files whose layout differs, and fail
#   dev/format.sh [--check] FILE...   the same, for the files given
#
# KELM_CLANG_FORMAT names another clang-format 14.
set -euo pipefail
# Files given are taken from where the script is run.
given=()
for arg in "$@"; do
    case $arg in -*) given+=("$arg") ;; *) given+=("$(realpath "$arg")") ;; esac
done
set -- "${given[@]}"
cd "$(dirname "$0")/.."

mode=write
case "${1:-}" in
--check) mode=check; shift ;;
-h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
-*) echo "format: unknown option $1 (see dev/format.sh --help)" >&2; exit 2 ;;
esac

# Only version 14 gives the layout the tree is checked in with; gen.py's
# module finds it, for both.
clang_format=$(python3 messages/clang_format.py)

# The tree's own style, wherever a file lies.
style=--style=file:$PWD/.clang-format

if [ $# -gt 0 ]; then
    files=()
    for f in "$@"; do files+=("$(realpath --relative-to=. "$f")"); done
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
        '*.c' '*.h' '*.cpp' '*.hpp' '*.inc' | sort)
else
    mapfile -t files < <(find . \( -name build -o -name 'obj-*' -o -name .git \) -prune -o \
        -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.inc' \) \
        -print | sed 's|^\./||' | sort)
fi

# A program that a Markdown page shows whole, between the markers
# "<!-- NAME -->" and "<!-- end NAME -->", stays as it is laid out for the
# page (tests/contract/readme_check.sh holds the two equal).
mapfile -t shown < <(grep -rhoE --include='*.md' --exclude-dir=build \
    '^<!-- [A-Za-z0-9_.-]+\.(c|h|cpp|hpp|inc) -->$' . | sed 's/^<!-- //; s/ -->$//' | sort -u)
kept=()
for f in "${files[@]}"; do
    for name in "${shown[@]}"; do [ "$(basename "$f")" = "$name" ] && continue 2; done
    kept+=("$f")
done
files=("${kept[@]}")
[ "${#files[@]}" -gt 0 ] || { echo "format: no C or C++ file to lay out"; exit 0; }

if [ "$mode" = write ]; then
    printf '%s\n' "${files[@]}" | xargs -r -d '\n' -P "$(nproc)" -n 8 "$clang_format" -i "$style"
    echo "format: ${#files[@]} files laid out"
    exit 0
fi

unformatted=()
for f in "${files[@]}"; do
    "$clang_format" "$style" "$f" | cmp -s - "$f" || unformatted+=("$f")
done
if [ "${#unformatted[@]}" -gt 0 ]; then
    printf '%s\n' "${unformatted[@]}"
    echo "format: the files above differ from .clang-format's layout; dev/format.sh formats them" >&2
    exit 1
fi
echo "format: the C and C++ sources are laid out as .clang-format says"
