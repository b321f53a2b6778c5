#!/usr/bin/env bash
# Re-makes patches of whole changes (tests/change/*.patch) for the tree as
# it stands, after its layout changed (dev/format.sh) or its generated
# regions did:
#
#   dev/format_patches.sh BASE PATCH...
#
# Each PATCH applies to commit BASE.  Every file it touches, before and
# after the patch, is laid out by dev/format.sh (the C and C++ that the tree
# has laid out), and the
# difference merged into the file as it stands (git merge-file) in a copy
# of the tree (git's files), where messages/gen.py then writes what it
# writes; PATCH is rewritten as the difference of that copy from the tree.
# Where the laid-out difference conflicts (a part the tree keeps as written,
# between clang-format off and on), the difference as written is merged and
# the file then laid out.  The files gen.py writes whole come from gen.py,
# not from the patch.  A conflict left outside what gen.py writes is named
# and the patch left as it was.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[ $# -ge 2 ] || { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
base_name=$1
base=$(git rev-parse --verify "$1^{commit}")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git="git -c user.name=format -c user.email=format@localhost"

# What gen.py writes whole: its files without marked regions.
mapfile -t whole < <(python3 messages/gen.py --list | grep -v '^messages/' | while read -r f; do
    [ -f "$f" ] && grep '@generated ' "$f" >/dev/null || echo "$f"
done)
# FILE of the copy DIR laid out as dev/format.sh lays out the tree's.
layout() { (cd "$2" && dev/format.sh "$1" >/dev/null); }

failed=0
for patch in "$@"; do
    patch=$(realpath "$patch")
    rm -rf "$work/old" "$work/new" "$work/tree"
    mkdir -p "$work/old" "$work/tree"
    git archive "$base" | tar -x -C "$work/old"
    cp -a "$work/old" "$work/new"
    (cd "$work/new" && git apply "$patch") || { echo "format_patches: $patch does not apply to $base_name" >&2; failed=1; continue; }
    for copy in old new; do
        mkdir -p "$work/$copy/dev"
        cp "$root/.clang-format" "$work/$copy/"
        cp "$root/dev/format.sh" "$work/$copy/dev/"
    done
    git ls-files -z | xargs -0 cp --parents -t "$work/tree"
    (cd "$work/tree" && git init -q && git add -A && $git commit -qm tree)

    mapfile -t touched < <(git apply --numstat "$patch" | cut -f3)
    for f in "${touched[@]}"; do
        [[ " ${whole[*]} " == *" $f "* ]] && continue
        if [ ! -e "$work/new/$f" ]; then
            rm -f "$work/tree/$f"
            continue
        fi
        cp "$work/new/$f" "$work/new.raw"
        [ -e "$work/old/$f" ] && cp "$work/old/$f" "$work/old.raw"
        # A C or C++ file of the tree that dev/format.sh has laid out takes
        # the change laid out; any other, the change as written.
        c=""
        if [[ $f =~ \.(c|h|cpp|hpp|inc)$ ]] && { [ ! -e "$f" ] || dev/format.sh --check "$f" >/dev/null 2>&1; }; then
            c=yes
            layout "$f" "$work/new"
            [ -e "$work/old/$f" ] && layout "$f" "$work/old"
        fi
        mkdir -p "$work/tree/$(dirname "$f")"
        if [ -e "$work/old/$f" ] && [ -e "$f" ]; then
            # The change laid out, merged into the file; where that
            # conflicts (a part the tree keeps as written), the change as
            # written, merged and then laid out.
            if ! git merge-file -p -q "$f" "$work/old/$f" "$work/new/$f" >"$work/tree/$f" &&
                [ -n "$c" ] && git merge-file -p -q "$f" "$work/old.raw" "$work/new.raw" >"$work/merged"; then
                cp "$work/merged" "$work/tree/$f"
                layout "$f" "$work/tree"
            fi
        else
            cp "$work/new/$f" "$work/tree/$f"
        fi
    done
    if ! (cd "$work/tree" && python3 messages/gen.py); then
        echo "format_patches: $patch: messages/gen.py failed in the merged copy" >&2
        failed=1
        continue
    fi
    mapfile -t conflicts < <(cd "$work/tree" && grep -l '^<<<<<<< ' -- "${touched[@]}" 2>/dev/null || true)
    if [ ${#conflicts[@]} -gt 0 ]; then
        echo "format_patches: $patch: conflicts with the tree's changes since $base_name: ${conflicts[*]}" >&2
        failed=1
        continue
    fi
    (cd "$work/tree" && $git add -A && $git diff --cached HEAD) >"$patch"
    echo "$patch: $(grep -c '^diff --git' "$patch") files"
done
exit $failed
