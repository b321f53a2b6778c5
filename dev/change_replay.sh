#!/usr/bin/env bash
# Replays the changes of docs/changing.md on scratch copies of the tree, as
# CI does (.ci/run):
#
#   dev/change_replay.sh [NAME...]     default: every tests/change/*.patch
#
# Each tests/change/NAME.patch is one whole change as docs/changing.md has
# it made, from the tree as it stands to the change done (git diff, the
# regenerated files included, the fuzz seeds left out).  In a copy of the
# tree (the files git knows, as they stand):
#   1. the registry's hunks alone, then messages/gen.py, the build and the
#      tests: something must fail, and what failed is listed (gen.py's
#      refusal, or the failing tests, which name each place forgotten);
#   2. the generated files as they were, the rest of the patch, then
#      messages/gen.py and fuzz/make_fuzz_corpus.py (and, where the change
#      takes a new major version, the abi_baseline target, as its release
#      does): every test must pass.
# It prints the files of the change that are written by hand (all but those
# messages/gen.py writes whole), and their count.  KELM_REPLAY_KEEP=1 keeps
# the copies.  It needs what the default preset needs, and each copy's two
# builds take what a default build takes.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    for p in "$root"/tests/change/*.patch; do names+=("$(basename "$p" .patch)"); done
fi
failed=0
fail() {
    echo "change_replay: $*" >&2
    failed=1
}

# Builds and runs the suite in the copy, listing what failed; the status is
# the build's or ctest's.
build_and_test() {
    local tree=$1 log=$2
    (cd "$tree" && cmake --preset default >"$log" 2>&1 && cmake --build --preset default >>"$log" 2>&1) ||
        { echo "  fails: the build (its log: $log)"; return 1; }
    (cd "$tree/build/default" && ctest -j"$CMAKE_BUILD_PARALLEL_LEVEL" --output-on-failure >>"$log" 2>&1)
    local rc=$?
    sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(.*\))$/  fails: \1 (\2)/p' "$log" | grep -v '(Skipped)$'
    return $rc
}

# A file without its generated regions.
unmarked() { sed '/@generated /,/@end /d' "$1"; }

major() { sed -n 's/^set(KELM_VERSION \([0-9]*\)\..*/\1/p' "$1/cmake/KelmRegistry.cmake"; }

for name in "${names[@]}"; do
    patch=$root/tests/change/$name.patch
    [ -f "$patch" ] || { fail "no $patch"; continue; }
    tree=$(mktemp -d "/tmp/kelm-change-$name.XXXXXX")
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 cp --parents -t "$tree" 2>/dev/null)
    echo "== $name"
    mapfile -t generated < <(cd "$root" && python3 messages/gen.py --list | grep -v '^messages/')
    mapfile -t touched < <(cd "$tree" && git apply --numstat "$patch" | cut -f3)

    (cd "$tree" && git apply --include=messages/kelm.toml "$patch") ||
        { fail "$name: the registry's hunks do not apply"; continue; }
    if ! (cd "$tree" && python3 messages/gen.py 2>"$tree/gen.err"); then
        echo "  fails: messages/gen.py: $(head -1 "$tree/gen.err")"
    elif build_and_test "$tree" "$tree/registry-alone.log"; then
        fail "$name: the registry changed alone, every test passes"
    fi

    for g in "${generated[@]}"; do cp "$root/$g" "$tree/$g"; done
    (cd "$tree" && git apply --exclude=messages/kelm.toml "$patch" && python3 messages/gen.py &&
        python3 fuzz/make_fuzz_corpus.py >/dev/null) || { fail "$name: the patch does not apply"; continue; }
    if [ "$(major "$tree")" != "$(major "$root")" ]; then
        # A new major version: its release writes the new ABI baselines.
        (cd "$tree" && cmake --preset default >/dev/null 2>&1 &&
            cmake --build --preset default --target abi_baseline >/dev/null 2>&1) ||
            fail "$name: abi_baseline failed"
    fi
    # The files written by hand: those the change touched outside what
    # messages/gen.py writes (a whole file, or its marked regions).
    hand=()
    for file in "${touched[@]}"; do
        if [[ " ${generated[*]} " == *" $file "* ]]; then
            [ -f "$root/$file" ] && grep -q '@generated' "$root/$file" || continue
            cmp -s <(unmarked "$root/$file") <(unmarked "$tree/$file") && continue
        fi
        hand+=("$file")
    done
    echo "  hand-written files: ${#hand[@]} (${hand[*]})"
    if build_and_test "$tree" "$tree/done.log"; then
        echo "  done: every test passes"
    else
        fail "$name: done as docs/changing.md says, tests still fail (its log: $tree/done.log)"
    fi
    [ -n "${KELM_REPLAY_KEEP:-}" ] || rm -rf "$tree"
done
exit $failed
