#!/usr/bin/env bash
# The fresh-machine check killed with SIGKILL while a command runs in its
# root leaves /proc, /dev and /dev/pts mounted there; the next run must
# unmount them before it removes the root, and never delete through them.
# This runs the check in a mount and PID namespace of its own, whose /dev
# is a tmpfs with copies of the device nodes and a canary file (the host's
# /dev is never bound into a root here): the first run is killed with
# SIGKILL once its first command runs, the second is let past the removal
# of that root and then stopped with SIGTERM, two more with SIGHUP and
# SIGINT.  The canary and the nodes must still be there, and each stopped
# run must have left no mount and no process behind.  Last, with the
# host's apt sources hidden, the check must stop and say that it found no
# mirror.  Called by .ci/run after the check itself (whose cached root it
# reuses); needs root, debootstrap and unshare.
#
#   tests/fresh_machine_kill.sh     (KELM_FRESH_CACHE as for the check)
set -euo pipefail

source=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "fresh_machine_kill: $*"; }
fail() { say "$*" >&2; exit 1; }

if [ "${1:-}" != --inside ]; then
    [ "$(id -u)" -eq 0 ] || fail "needs root"
    command -v debootstrap >/dev/null || fail "needs debootstrap (dev/deps.sh fresh)"
    exec unshare --mount --propagation private --pid --fork --mount-proc "$0" --inside
fi

cache=${KELM_FRESH_CACHE:-/var/cache/kelmapi-fresh-root}
mkdir -p "$cache"
cache=$(realpath "$cache")
root=$cache/run1
work=$(mktemp -d)

# ---- A private /dev -------------------------------------------------------------
nodes=(null zero random urandom full tty)
for n in "${nodes[@]}"; do cp -a "/dev/$n" "$work/"; done
mount -t tmpfs -o mode=0755 kelm-private-dev /dev
for n in "${nodes[@]}"; do cp -a "$work/$n" /dev/; done
mkdir /dev/pts /dev/shm
mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts
ln -s pts/ptmx /dev/ptmx
ln -s /proc/self/fd /dev/fd
ln -s fd/0 /dev/stdin
ln -s fd/1 /dev/stdout
ln -s fd/2 /dev/stderr
echo "kelm canary" >/dev/kelm-canary
# The last mount at /dev is the one in sight.
[ "$(findmnt -n -o SOURCE --mountpoint /dev | tail -1)" = kelm-private-dev ] ||
    fail "the private /dev is not in place"

devices_intact() {
    local n
    [ "$(cat /dev/kelm-canary 2>/dev/null)" = "kelm canary" ] || return 1
    for n in "${nodes[@]}"; do [ -c "/dev/$n" ] || return 1; done
}

mounted_in_root() { findmnt -rn -o TARGET | grep "^$root/dev\$" >/dev/null; }

# until SECONDS_MAX CONDITION...: waits for CONDITION; false on timeout.
until_true() {
    local limit=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$limit" ] || return 1
        sleep 1
    done
}

# Whether process PID has ended (an ended child not yet waited for is a
# zombie).
ended() {
    [ ! -e "/proc/$1" ] || [ "$(awk '{ sub(/^.*\) /, ""); print $1 }' "/proc/$1/stat" 2>/dev/null)" = Z ]
}

# The check's first command is running in run1: it said so, and run1/dev
# is mounted anew.
first_command_runs() { grep -q '\[1/2\]' "$1" && mounted_in_root; }

# check: the check, started with the default action of the signals that
# stop it, which a shell that was started with one ignored (under nohup, or
# SIGINT in the background of a script) would hand on ignored, and which the
# check then could not trap.  Started with &, it becomes the check itself
# (exec), so that $! is the check's process.
check() { exec env --default-signal=HUP,INT,TERM "$source/dev/fresh_machine_check.sh" "$@"; }

# ---- A run killed with SIGKILL ---------------------------------------------------
check >"$work/run-a.log" 2>&1 &
pid=$!
# The first run may make the cached root first (debootstrap, apt).
until_true 3600 first_command_runs "$work/run-a.log" ||
    { tail -20 "$work/run-a.log"; fail "the first run did not reach its first command"; }
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
mounted_in_root || fail "the killed run left nothing mounted: nothing to show"
say "killed a run with SIGKILL; $root/dev stays mounted"

# ---- The next run -------------------------------------------------------------------
# Its root's mounts are stale until it has removed the root and mounted
# anew; the log's "[1/2]" line comes after the removal.
check >"$work/run-b.log" 2>&1 &
pid=$!
runs_or_ended() { first_command_runs "$work/run-b.log" || ended "$pid"; }
until_true 600 runs_or_ended || true
devices_intact || fail "the canary or a device node under /dev was deleted"
first_command_runs "$work/run-b.log" ||
    { tail -20 "$work/run-b.log"; fail "the second run did not reach its first command"; }
say "the second run removed the old root and runs again; the canary and the nodes are there"

# stopped_by SIGNAL STATUS LOG: stops the run $pid with SIGNAL once its
# first command runs; it must exit with STATUS and leave no mount under the
# cache and no process in a root of it.
stopped_by() {
    local signal=$1 status=$2 log=$3 rc=0 left d r
    until_true 600 first_command_runs "$log" ||
        { tail -20 "$log"; fail "the run for SIG$signal did not reach its first command"; }
    kill -s "$signal" "$pid"
    until_true 60 ended "$pid" || fail "the run did not end within 60 s of SIG$signal"
    wait "$pid" || rc=$?
    [ "$rc" -eq "$status" ] || { tail -20 "$log"; fail "the run stopped by SIG$signal exited $rc, not $status"; }
    left=$(findmnt -rn -o TARGET | grep "^$cache/" || true)
    [ -z "$left" ] || fail "SIG$signal: mounts left under the cache: $left"
    for d in /proc/[0-9]*; do
        r=$(readlink "$d/root" 2>/dev/null) || continue
        case "$r" in "$cache"/*) fail "SIG$signal: process ${d#/proc/} left running in $r" ;; esac
    done
    devices_intact || fail "the canary or a device node under /dev was deleted"
    say "SIG$signal stopped the run ($status) and left no mount and no process behind"
}
stopped_by TERM 143 "$work/run-b.log"

# HUP and INT the same.  A shell without job control starts a background
# command with SIGINT ignored: these runs start under job control, as a
# command typed at a terminal would.
set -m
check >"$work/run-c.log" 2>&1 &
pid=$!
stopped_by HUP 129 "$work/run-c.log"
check >"$work/run-d.log" 2>&1 &
pid=$!
stopped_by INT 130 "$work/run-d.log"
set +m

# ---- No mirror in the host's sources ---------------------------------------------
# With the host's apt sources hidden (in this namespace only), the check
# says so and stops before it makes or changes anything.
mount -t tmpfs kelm-no-sources /etc/apt/sources.list.d
[ ! -e /etc/apt/sources.list ] || mount --bind /dev/null /etc/apt/sources.list
rc=0
out=$("$source/dev/fresh_machine_check.sh" 2>&1) || rc=$?
[ "$rc" -ne 0 ] && grep -q "no Debian mirror found in the host's apt sources" <<<"$out" ||
    fail "without a mirror in the host's sources the check did not stop and say so (status $rc): $out"
! grep -q "making a minimal" <<<"$out" || fail "without a mirror the check went on: $out"
say "without a mirror in the host's sources the check stops and says so"

rm -rf --one-file-system "$work"
say "a run killed with SIGKILL, the next run and SIGTERM, SIGHUP, SIGINT left /dev whole and nothing behind"
