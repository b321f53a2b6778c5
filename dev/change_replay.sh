#!/usr/bin/env bash
# Replays the changes of docs/changing.md on a scratch copy of the tree, as
# CI does (.ci/run):
#
#   dev/change_replay.sh [NAME...]     default: every tests/change/*.patch
#
# Each tests/change/NAME.patch is one whole change as docs/changing.md has
# it made, from the tree as it stands to the change done (git diff, the
# regenerated files included, the fuzz seeds left out).  Each half below is
# made in a fresh copy of the tree (the files git knows, as they stand) and
# then brought into one scratch tree, file by file where the content
# differs, so that its one build folder rebuilds only what the half
# changed:
#   1. the registry's hunks alone, then messages/gen.py, the build and the
#      tests: something must fail, and what failed is listed (gen.py's
#      refusal, the build's errors, or the failing tests, which name each
#      place forgotten);
#   2. the generated files as they were, the rest of the patch, then
#      messages/gen.py and fuzz/make_fuzz_corpus.py (and, where the change
#      takes a new major version, the abi_baseline target, as its release
#      does): every test must pass.
# It prints the files of the change that are written by hand (all but those
# messages/gen.py writes whole), and their count.  KELM_REPLAY_KEEP=1 keeps
# the scratch tree.  It needs what the default preset needs.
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

scratch=$(mktemp -d /tmp/kelm-change.XXXXXX)
tree=$scratch/tree    # the one that is built
mkdir -p "$tree"
trap '[ -n "${KELM_REPLAY_KEEP:-}" ] && echo "change_replay: kept $scratch" || rm -rf "$scratch"' EXIT

# A fresh copy of the tree as it stands, in $1.
copy_of_root() {
    rm -rf "$1" && mkdir -p "$1"
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 cp --parents -t "$1" 2>/dev/null)
}

# Makes $tree hold what $1 holds, outside the build folder: a file is
# written only where its content differs, so that make sees only those.
bring_into_tree() {
    local from=$1 rel
    while IFS= read -r -d '' rel; do
        [ -e "$from/$rel" ] || rm -f "$tree/$rel"
    done < <(cd "$tree" && find . -path ./build -prune -o -type f -print0)
    while IFS= read -r -d '' rel; do
        cmp -s "$from/$rel" "$tree/$rel" && continue
        mkdir -p "$tree/$(dirname "$rel")" && cp "$from/$rel" "$tree/$rel"
    done < <(cd "$from" && find . -type f -print0)
}

# Builds and runs the suite in the scratch tree, listing what failed; the
# status is the build's or ctest's.
build_and_test() {
    local log=$1
    (cd "$tree" && cmake --preset default >"$log" 2>&1 && cmake --build --preset default >>"$log" 2>&1) || {
        echo "  fails: the build (its log: $log)"
        grep -m5 'error:' "$log" | sed 's/^/    /'
        return 1
    }
    (cd "$tree/build/default" && ctest -j"$CMAKE_BUILD_PARALLEL_LEVEL" --output-on-failure >>"$log" 2>&1)
    local rc=$?
    sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(.*\))$/  fails: \1 (\2)/p' "$log" | grep -v '(Skipped)$'
    return $rc
}

# A file without its generated regions.
unmarked() { sed '/@generated /,/@end /d' "$1"; }

major() { sed -n 's/^set(KELM_VERSION \([0-9]*\)\..*/\1/p' "$1/cmake/KelmRegistry.cmake"; }

mapfile -t generated < <(cd "$root" && python3 messages/gen.py --list | grep -v '^messages/')
for name in "${names[@]}"; do
    patch=$root/tests/change/$name.patch
    [ -f "$patch" ] || { fail "no $patch"; continue; }
    echo "== $name (${SECONDS}s)"
    half=$scratch/half
    copy_of_root "$half"
    mapfile -t touched < <(cd "$half" && git apply --numstat "$patch" | cut -f3)

    (cd "$half" && git apply --include=messages/kelm.toml "$patch") ||
        { fail "$name: the registry's hunks do not apply"; continue; }
    if ! (cd "$half" && python3 messages/gen.py 2>"$scratch/gen.err"); then
        echo "  fails: messages/gen.py: $(head -1 "$scratch/gen.err")"
    else
        bring_into_tree "$half"
        build_and_test "$scratch/$name-registry-alone.log" &&
            fail "$name: the registry changed alone, every test passes"
    fi

    copy_of_root "$half"
    (cd "$half" && git apply "$patch" && python3 messages/gen.py &&
        python3 fuzz/make_fuzz_corpus.py >/dev/null) || { fail "$name: the patch does not apply"; continue; }
    # The files written by hand: those the change touched outside what
    # messages/gen.py writes (a whole file, or its marked regions).
    hand=()
    for file in "${touched[@]}"; do
        if [[ " ${generated[*]} " == *" $file "* ]]; then
            [ -f "$root/$file" ] && grep -q '@end ' "$root/$file" || continue
            cmp -s <(unmarked "$root/$file") <(unmarked "$half/$file") && continue
        fi
        hand+=("$file")
    done
    echo "  hand-written files: ${#hand[@]} (${hand[*]})"
    bring_into_tree "$half"
    if [ "$(major "$tree")" != "$(major "$root")" ]; then
        # A new major version: its release writes the new ABI baselines.
        (cd "$tree" && cmake --preset default >/dev/null 2>&1 &&
            cmake --build --preset default --target abi_baseline >/dev/null 2>&1) ||
            fail "$name: abi_baseline failed"
    fi
    if build_and_test "$scratch/$name-done.log"; then
        echo "  done: every test passes"
    else
        fail "$name: done as docs/changing.md says, tests still fail (its log: $scratch/$name-done.log)"
    fi
done
echo "change_replay: ${SECONDS}s"
exit $failed
