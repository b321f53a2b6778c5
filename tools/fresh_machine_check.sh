#!/usr/bin/env bash
# The README's first two commands on a fresh machine: a minimal Debian 12
# (debootstrap --variant=minbase) with only git, cmake, ninja-build and g++
# added, as a new user has it.  Each command runs alone, as root, in a fresh
# copy of that root, on a clone of this checkout's commit (HEAD; what is not
# committed is not checked), so that an install step the commands lack
# cannot hide behind a prepared machine.  Run by .ci/run; needs root.
#
#   tools/fresh_machine_check.sh [--refresh]
#
# The minimal root is made once and kept in $KELM_FRESH_CACHE (default
# /var/cache/kelmapi-fresh-root, outside any clone); --refresh makes it anew.
# Debian's mirror is the one the host's apt uses.
set -euo pipefail

source=$(cd "$(dirname "$0")/.." && pwd)
cache=${KELM_FRESH_CACHE:-/var/cache/kelmapi-fresh-root}
suite=bookworm
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
commands=("cmake --workflow --preset demo" "cmake --workflow --preset default")

say() { echo "fresh_machine_check: $*"; }
fail() { say "$*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot, mounts)"
[ "${1:-}" != "--refresh" ] || rm -rf "$cache/base"
"$source/tools/deps.sh" fresh
commit=$(git -C "$source" rev-parse HEAD)

# The host's Debian sources, for debootstrap and for apt inside the root.
host_sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && host_sources+=("$f")
done
mirror=$(sed -n -e 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' \
    -e 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\{0,1\}\([^[:space:]]*\).*/\2/p' \
    "${host_sources[@]}" 2>/dev/null | grep -v -e security -e '^$' | head -1)
mirror=${mirror:-http://deb.debian.org/debian}

mounted=()
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[i]}" 2>/dev/null || true
    done
    mounted=()
}
trap cleanup EXIT

# in_root ROOT COMMAND: runs COMMAND with bash in ROOT, with /proc and /dev.
in_root() {
    local root=$1
    shift
    mount -t proc proc "$root/proc" && mounted+=("$root/proc")
    mount --bind /dev "$root/dev" && mounted+=("$root/dev")
    mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    local rc=0
    chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        CMAKE_BUILD_PARALLEL_LEVEL="$jobs" DEBIAN_FRONTEND=noninteractive \
        /bin/bash -c "$*" || rc=$?
    cleanup
    return "$rc"
}

# ---- The minimal root, cached -------------------------------------------------
base=$cache/base
if [ ! -f "$base/.kelm-fresh-root" ]; then
    say "making a minimal Debian $suite root in $base from $mirror"
    rm -rf "$base" "$cache/base.partial"
    mkdir -p "$cache"
    debootstrap --variant=minbase "$suite" "$cache/base.partial" "$mirror" \
        >"$cache/debootstrap.log" 2>&1 || { tail -20 "$cache/debootstrap.log"; fail "debootstrap failed"; }
    rm -f "$cache/base.partial/etc/apt/sources.list"
    cp "${host_sources[@]}" "$cache/base.partial/etc/apt/sources.list.d/" 2>/dev/null || true
    # What the README expects of the machine, and nothing more.
    in_root "$cache/base.partial" \
        "apt-get update -qq && apt-get install -y -qq --no-install-recommends git cmake ninja-build g++ >/dev/null && apt-get clean" ||
        fail "installing git, cmake, ninja-build and g++ failed"
    touch "$cache/base.partial/.kelm-fresh-root"
    mv "$cache/base.partial" "$base"
fi

# ---- Each command alone, in a fresh copy ----------------------------------------
n=0
for command in "${commands[@]}"; do
    n=$((n + 1))
    root=$cache/run$n
    rm -rf "$root"
    cp -a "$base" "$root"
    git clone -q --no-checkout "$source" "$root/root/kelmapi"
    git -C "$root/root/kelmapi" checkout -q "$commit"
    say "[$n/${#commands[@]}] $command (commit ${commit:0:12}, in $root)"
    start=$SECONDS
    log=$cache/run$n.log
    if ! in_root "$root" "cd /root/kelmapi && $command" >"$log" 2>&1; then
        tail -40 "$log"
        fail "'$command' failed on the fresh machine (whole output: $log)"
    fi
    grep -E '^deps.sh: installed|^every request sent|tests passed' "$log" || true
    say "[$n/${#commands[@]}] passed in $((SECONDS - start)) s"
    rm -rf "$root"
done
say "the README's commands pass on a fresh Debian $suite"
