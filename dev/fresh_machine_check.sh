#!/usr/bin/env bash
# The README's first two commands on a fresh machine: a minimal Debian 12
# (debootstrap --variant=minbase) with only git, cmake, ninja-build and g++
# added, as a new user has it.  Each command runs alone, as root, in a fresh
# copy of that root, on a clone of this checkout's commit (HEAD; what is not
# committed is not checked), so that an install step the commands lack
# cannot hide behind a prepared machine.  Run by .ci/run; needs root.
#
#   dev/fresh_machine_check.sh [--refresh]
#
# The minimal root is made once and kept in $KELM_FRESH_CACHE (default
# /var/cache/kelmapi-fresh-root, outside any clone); --refresh makes it anew.
# Debian's mirror is the one the host's apt uses, and no other: without one
# in the host's sources the check stops.
#
# The roots get /proc, /dev and /dev/pts mounted while a command runs in
# them.  Nothing under the cache is removed before every mount point below
# it is unmounted (a run killed with SIGKILL leaves its mounts behind for
# the next run to find), a tree that still holds one is never removed, and
# removal stays on the cache's file system.  The command in the root runs
# in a process group of its own, stopped with the mounts on the way out:
# at the end, on an error, and on INT, TERM or HUP.  A run first stops what
# a killed run left running in the cache's roots and unmounts what it left
# mounted there: one run per cache at a time.
set -euo pipefail

source=$(cd "$(dirname "$0")/.." && pwd)
cache=${KELM_FRESH_CACHE:-/var/cache/kelmapi-fresh-root}
suite=bookworm
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
commands=("cmake --workflow --preset demo" "cmake --workflow --preset default")
# After the second, in its root: the README's "Building against it", pasted
# as it stands (the install, then the program built with CMake and with
# pkg-config).
after_default="tests/contract/readme_check.sh try README.md"

say() { echo "fresh_machine_check: $*"; }
fail() { say "$*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot, mounts)"
mkdir -p "$cache"
cache=$(realpath "$cache")

# The mount points at DIR and below it, deepest first.
mounts_under() {
    findmnt -rn -o TARGET | awk -v d="$1" '$0 == d || index($0, d "/") == 1' | sort -r
}

# Unmounts every mount point at DIR and below it, deepest first.
unmount_under() {
    local m
    while read -r m; do
        [ -n "$m" ] || continue
        umount "$m" 2>/dev/null || umount -l "$m" || say "cannot unmount $m"
    done < <(mounts_under "$1")
}

# Removes the tree DIR once nothing is mounted in it; refuses, and stops the
# check, while a mount point remains.
remove_tree() {
    local dir=$1
    [ -e "$dir" ] || return 0
    dir=$(realpath "$dir")
    unmount_under "$dir"
    if [ -n "$(mounts_under "$dir")" ]; then
        fail "refusing to remove $dir: it still holds a mount point ($(mounts_under "$dir" | head -1))"
    fi
    rm -rf --one-file-system "$dir"
}

# Whether a process of process group G is alive (an ended one, not yet
# waited for, does not count).  /proc/PID/stat after "(name) ": state,
# parent, group.
group_alive() {
    awk -v g="$1" '{ sub(/^.*\) /, ""); if ($3 == g && $1 != "Z") alive = 1 }
                   END { exit !alive }' /proc/[0-9]*/stat 2>/dev/null
}

# The process group of the command running in a root, while there is one:
# asked to end, then killed.
group=
stop_group() {
    [ -n "$group" ] || return 0
    local i
    kill -TERM -- "-$group" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
        group_alive "$group" || break
        sleep 0.1
    done
    kill -KILL -- "-$group" 2>/dev/null || true
    wait "$group" 2>/dev/null || true
    group=
}

# Kills what a run killed with SIGKILL left running in a root of the cache.
stop_leftovers() {
    local d r
    for d in /proc/[0-9]*; do
        r=$(readlink "$d/root" 2>/dev/null) || continue
        case "$r" in "$cache"/*) kill -KILL "${d#/proc/}" 2>/dev/null || true ;; esac
    done
}

cleanup() {
    stop_group
    unmount_under "$cache"
}
trap cleanup EXIT
trap 'cleanup; trap - EXIT; exit 129' HUP
trap 'cleanup; trap - EXIT; exit 130' INT
trap 'cleanup; trap - EXIT; exit 143' TERM

# What an earlier run that was killed left running and mounted.
stop_leftovers
unmount_under "$cache"
[ "${1:-}" != "--refresh" ] || remove_tree "$cache/base"
"$source/dev/deps.sh" fresh
commit=$(git -C "$source" rev-parse HEAD)

# The host's Debian sources, for debootstrap and for apt inside the root.
host_sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && host_sources+=("$f")
done
mirror=""
if [ ${#host_sources[@]} -gt 0 ]; then
    mirror=$(sed -n -e 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' \
        -e 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\{0,1\}\([^[:space:]]*\).*/\2/p' \
        "${host_sources[@]}" 2>/dev/null | grep -v -e security -e '^$' | head -1 || true)
fi
[ -n "$mirror" ] || fail "no Debian mirror found in the host's apt sources" \
    "(/etc/apt/sources.list, /etc/apt/sources.list.d/*.list or *.sources); add one and run again"

# grouped COMMAND...: runs COMMAND in a session and process group of its
# own (setsid, which does not fork: the background child is no group
# leader), waited for here, so that a signal to the check reaches its trap
# at once and the trap stops the whole group.  COMMAND's status.
grouped() {
    local rc=0
    setsid "$@" </dev/null &
    group=$!
    wait "$group" || rc=$?
    group=
    return "$rc"
}

# in_root ROOT COMMAND: runs COMMAND with bash in ROOT, with /proc and /dev,
# in a process group of its own.
in_root() {
    local root=$1
    shift
    if ! { mount -t proc proc "$root/proc" && mount --bind /dev "$root/dev" &&
        mount --bind /dev/pts "$root/dev/pts"; }; then
        unmount_under "$root"
        return 1
    fi
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    local rc=0
    grouped chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        CMAKE_BUILD_PARALLEL_LEVEL="$jobs" DEBIAN_FRONTEND=noninteractive \
        /bin/bash -c "$*" || rc=$?
    unmount_under "$root"
    return "$rc"
}

# ---- The minimal root, cached -------------------------------------------------
base=$cache/base
if [ ! -f "$base/.kelm-fresh-root" ]; then
    say "making a minimal Debian $suite root in $base from $mirror"
    remove_tree "$base"
    remove_tree "$cache/base.partial"
    grouped debootstrap --variant=minbase "$suite" "$cache/base.partial" "$mirror" \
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
    remove_tree "$root"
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
    if [ "$n" -eq 2 ] && ! in_root "$root" "cd /root/kelmapi && $after_default" >>"$log" 2>&1; then
        tail -40 "$log"
        fail "the README's building against it failed on the fresh machine (whole output: $log)"
    fi
    grep -E '^deps.sh: installed|^every request sent|tests passed|^the README.s ' "$log" || true
    say "[$n/${#commands[@]}] passed in $((SECONDS - start)) s"
    remove_tree "$root"
done
say "the README's commands pass on a fresh Debian $suite"
