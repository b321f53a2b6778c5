#!/usr/bin/env bash
# dev/format.sh on a small tree of its own: --check names exactly the files
# whose layout differs and fails; formatting in place then leaves nothing
# for --check; a program that a Markdown page shows whole and a build
# folder's files are left as they are.
#
#   format_check.sh ROOT
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tmp=$work/tree before=$work/before
fail() {
    echo "format_check: $*" >&2
    exit 1
}

mkdir -p "$tmp/dev" "$tmp/messages" "$tmp/src" "$tmp/docs" "$tmp/build/x"
cp "$root/.clang-format" "$tmp/"
cp "$root/dev/format.sh" "$tmp/dev/"
cp "$root/messages/clang_format.py" "$tmp/messages/"
printf 'int f(int *p) { return *p; }\n' >"$tmp/src/clean.cpp"
printf 'int  g( int* p ){return *p;}\n' >"$tmp/src/crooked.cpp"
printf '#define  TWO   2\n' >"$tmp/src/crooked.h"
printf 'int  shown( ){return 0;}\n' >"$tmp/src/shown.c"
printf 'int  built( ){return 0;}\n' >"$tmp/build/x/built.cpp"
printf 'The program:\n\n<!-- shown.c -->\n```c\nint  shown( ){return 0;}\n```\n<!-- end shown.c -->\n' \
    >"$tmp/docs/page.md"
mkdir -p "$before"
cp -r "$tmp/src" "$tmp/build" "$before/"

if out=$("$tmp/dev/format.sh" --check 2>"$work/err"); then
    fail "--check passed on crooked files: $out"
fi
[ "$out" = "$(printf 'src/crooked.cpp\nsrc/crooked.h')" ] ||
    fail "--check listed «$out», not src/crooked.cpp and src/crooked.h"
grep 'dev/format.sh formats them' "$work/err" >/dev/null || fail "--check said: $(cat "$work/err")"

"$tmp/dev/format.sh" >/dev/null
"$tmp/dev/format.sh" --check >/dev/null || fail "--check fails after formatting in place"
cmp -s "$tmp/src/clean.cpp" "$before/src/clean.cpp" || fail "a clean file was changed"
cmp -s "$tmp/src/crooked.cpp" "$before/src/crooked.cpp" && fail "a crooked file was left"
cmp -s "$tmp/src/shown.c" "$before/src/shown.c" || fail "the program a page shows was changed"
diff -r "$tmp/build" "$before/build" >/dev/null || fail "a build folder's file was changed"
echo "dev/format.sh --check lists what formatting in place changes, and nothing else"
