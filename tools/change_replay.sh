#!/usr/bin/env bash
# Replays the changes of docs/changing.md on scratch copies of the tree, as
# CI does (.ci/run):
#
#   tools/change_replay.sh [NAME...]     default: every tests/change/*.patch
#
# Each tests/change/NAME.patch is one whole change as docs/changing.md has
# it made: its hunks of messages/kelm.toml, and the hand-written files that
# go with them.  In a copy of the tree (the files git knows, as they stand):
#   1. the registry's hunks alone, then messages/gen.py: the build and the
#      tests must fail, and the failing tests are listed (they name each
#      place forgotten);
#   2. the rest of the patch, then messages/gen.py and
#      fuzz/make_fuzz_corpus.py (and, where the change takes a new major
#      version, the abi_baseline target, as its release does): every test
#      must pass.
# It prints the hand-written files each change touched, and their count.
# KELM_REPLAY_KEEP=1 keeps the copies.  Needs what the default preset
# needs; a copy's build takes what a default build takes.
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

# Configures once, builds and runs the suite in the copy; prints the
# failing tests.  The status is the build's or ctest's.
build_and_test() {
    local tree=$1 log=$2
    (cd "$tree" && cmake --preset default >"$log" 2>&1 && cmake --build --preset default >>"$log" 2>&1) ||
        { echo "  the build fails (its log: $log)"; return 1; }
    (cd "$tree/build/default" && ctest -j"$CMAKE_BUILD_PARALLEL_LEVEL" >>"$log" 2>&1)
    local rc=$?
    sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Failed)$/  fails: \1/p' "$log"
    return $rc
}

for name in "${names[@]}"; do
    patch=$root/tests/change/$name.patch
    [ -f "$patch" ] || { fail "no $patch"; continue; }
    tree=$(mktemp -d "/tmp/kelm-change-$name.XXXXXX")
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 cp --parents -t "$tree" 2>/dev/null)
    echo "== $name"
    files=$(cd "$tree" && git apply --numstat "$patch" | cut -f3)
    echo "  hand-written files: $(wc -w <<<"$files") ($(tr '\n' ' ' <<<"$files"))"

    (cd "$tree" && git apply --include=messages/kelm.toml "$patch" &&
        python3 messages/gen.py) || { fail "$name: the registry's hunks do not apply"; continue; }
    if build_and_test "$tree" "$tree/registry-alone.log"; then
        fail "$name: the registry changed alone, every test passes"
    fi

    (cd "$tree" && git apply --exclude=messages/kelm.toml "$patch" && python3 messages/gen.py &&
        python3 fuzz/make_fuzz_corpus.py >/dev/null) || { fail "$name: the patch does not apply"; continue; }
    if ! grep -q '^set(KELM_VERSION 1\.' "$tree/cmake/KelmRegistry.cmake"; then
        # A new major version: its release writes the new ABI baselines.
        (cd "$tree" && cmake --preset default >/dev/null 2>&1 &&
            cmake --build --preset default --target abi_baseline >/dev/null 2>&1) ||
            fail "$name: abi_baseline failed"
    fi
    if ! build_and_test "$tree" "$tree/done.log"; then
        fail "$name: done as docs/changing.md says, tests still fail (its log: $tree/done.log)"
    else
        echo "  done: every test passes"
    fi
    [ -n "${KELM_REPLAY_KEEP:-}" ] || rm -rf "$tree"
done
exit $failed
