#!/usr/bin/env bash
# The capture shim under capture_exchange: the program prints the same,
# byte for byte, without the shim, with it, and with a KELM_CAPTURE that
# cannot be written (a folder, a symbolic link, a control file of /proc, a
# name in no folder, a file-size limit reached); the capture holds every
# record that the program sent and parsed.  In MISSING, a program without
# libkelmapi.so or a messaging library, the shim's functions answer as
# documented and record nothing.
#
#   run_shim.sh EXCHANGE MISSING SHIM WORKDIR [EMULATOR...]
#
# Under an emulator (qemu-user) the shim and the file go to the program's
# own environment (QEMU_SET_ENV), not to the emulator's.
set -euo pipefail
exchange=$1 missing=$2 shim=$3 work=$4
shift 4
emulator=("$@")
rm -rf "$work"
mkdir -p "$work"
cd "$work"

now_us() { date +%s%6N; }

# The program forks while threads of its own run or are about to be
# joined: ThreadSanitizer counts those, in each child, as threads that the
# child never joined.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}report_thread_leaks=0"

# preloaded CAPTURE PROGRAM ARGS...: PROGRAM with the shim and
# KELM_CAPTURE=CAPTURE.
preloaded() {
    local capture=$1
    shift
    if ((${#emulator[@]})); then
        QEMU_SET_ENV="LD_PRELOAD=$shim,KELM_CAPTURE=$capture" "${emulator[@]}" "$@"
    else
        # An instrumented program brings the sanitizer's runtime, which
        # then does not come first.
        LD_PRELOAD=$shim KELM_CAPTURE=$capture \
            ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" "$@"
    fi
}

# run CAPTURE EXPECTED: the exchange, with the shim and KELM_CAPTURE=CAPTURE
# (without the shim when empty), its output on stdout.
run() {
    if [[ -z $1 ]]; then
        "${emulator[@]}" "$exchange" run "$2"
    else
        preloaded "$1" "$exchange" run "$2"
    fi
}

same() {  # same NAME: NAME.out is base.out
    if ! cmp -s base.out "$1.out"; then
        echo "run_shim: the output with KELM_CAPTURE $1 differs from the output without the shim:" >&2
        diff -u base.out "$1.out" | head -40 >&2
        exit 1
    fi
}

run "" base.expected >base.out
grep -q '^== forks while threads parse$' base.out

since=$(now_us)
run "$work/capture.pcapng" shim.expected >shim.out
until=$(now_us)
same shim
"${emulator[@]}" "$exchange" check capture.pcapng shim.expected "$since" "$until"

# Names that cannot be written: the output stays, nothing is written.
mkdir folder
: >target
ln -s target link
run "$work/folder" - >folder.out
same folder
[[ -z $(ls -A folder) ]] || { echo "run_shim: a file was made in the folder" >&2; exit 1; }
run "$work/link" - >link.out
same link
[[ ! -s target ]] || { echo "run_shim: the symbolic link was followed" >&2; exit 1; }
# /proc/self/comm is a regular file of the process's own that renames it.
run /proc/self/comm - >comm.out
same comm
run "$work/none/capture.pcapng" - >none.out
same none

# A file-size limit (2 KiB): the records that fit are whole, the rest are
# lost, and no write reaches the limit, which would end the process with
# SIGXFSZ.  The output goes through a pipe, which the limit does not bind.
(ulimit -S -f 2 && run "$work/limited.pcapng" -) | cat >limited.out
same limited
[[ $(stat -c %s limited.pcapng) -le 2048 ]]
"${emulator[@]}" "$exchange" read limited.pcapng
# Already at the limit: not even a section is written.
head -c 4096 /dev/zero >full.pcapng
(ulimit -S -f 2 && run "$work/full.pcapng" -) | cat >full.out
same full
[[ $(stat -c %s full.pcapng) -eq 4096 ]]

# 16 threads recording at once under a file-size limit of 100 KiB: their
# records meet at the limit, and none passes it (SIGXFSZ would end the
# program); the capture ends there, whole.
(ulimit -S -f 100 && preloaded "$work/storm.pcapng" "$exchange" storm 16 2000) | cat
[[ $(stat -c %s storm.pcapng) -le 102400 ]]
[[ $(stat -c %s storm.pcapng) -ge 100000 ]] ||
    { echo "run_shim: the 16 threads' capture ended early" >&2; exit 1; }
"${emulator[@]}" "$exchange" read storm.pcapng

# Standard output closed: the capture does not take descriptor 1, so the
# program's printf goes nowhere and its next opening gets 1.
preloaded "$work/closed.pcapng" "$exchange" closed-stdout >&-
[[ $("${emulator[@]}" "$exchange" read closed.pcapng) == "1 records in 1 sections" ]]

preloaded "$work/missing.pcapng" "$missing"
[[ ! -e missing.pcapng ]] || { echo "run_shim: the shim recorded without a library" >&2; exit 1; }

echo "the shim changed nothing the program printed; the capture holds every record"
