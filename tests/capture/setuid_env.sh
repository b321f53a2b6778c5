#!/usr/bin/env bash
# A set-user-ID program ignores the capture's variable: run by another user
# (nobody), a set-user-ID-root copy of PROGRAM with ULK_STUB_CAPTURE naming
# a file in a folder that only root may write makes no file there.  Its
# user, not its owner, names the variable.  Skipped (77) where it cannot be
# set up: not run as root, no setpriv, set-user-ID bits without effect
# (a nosuid mount), or a program that finds its libraries through $ORIGIN.
#
#   setuid_env.sh PROGRAM ARGS...
set -euo pipefail
[[ $(id -u) == 0 ]] || { echo "setuid_env: not root: skipped"; exit 77; }
command -v setpriv >/dev/null || { echo "setuid_env: no setpriv: skipped"; exit 77; }
work=$(mktemp -d /tmp/kelm-setuid.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The set-user-ID copies are reached only by root and by group 65534, the
# group they run in: no other user of the machine can run them meanwhile.
chgrp 65534 "$work"
chmod 710 "$work"
mkdir -m 700 "$work/private"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
# setuid_copy FROM TO: a set-user-ID-root copy, run by group 65534 only.
setuid_copy() {
    cp "$1" "$2"
    chgrp 65534 "$2"
    chmod 4750 "$2"
}

# The premise: a set-user-ID-root program run by nobody runs as root here.
setuid_copy "$(command -v id)" "$work/id"
if [[ $(as_nobody "$work/id" -u) != 0 ]]; then
    echo "setuid_env: set-user-ID bits have no effect here: skipped"
    exit 77
fi

program=$1
shift
# The loader of a set-user-ID program ignores $ORIGIN in a run path (and
# LD_LIBRARY_PATH), so a copy of a program built that way (the Debian
# build's run paths) cannot find its libraries.
if readelf -d "$program" 2>/dev/null | grep 'R.*PATH.*\$ORIGIN' >/dev/null; then
    echo "setuid_env: $program finds its libraries through \$ORIGIN, which a set-user-ID program ignores: skipped"
    exit 77
fi
setuid_copy "$program" "$work/program"
ULK_STUB_CAPTURE=$work/private/capture.pcapng as_nobody "$work/program" "$@" >/dev/null
if [[ -e $work/private/capture.pcapng ]]; then
    echo "setuid_env: the set-user-ID program wrote the capture that its user named" >&2
    exit 1
fi
# And the same program, not set-user-ID, writes it.
chmod 750 "$work/program"
ULK_STUB_CAPTURE=$work/private/capture.pcapng "$work/program" "$@" >/dev/null
[[ -s $work/private/capture.pcapng ]] ||
    { echo "setuid_env: the program wrote no capture at all" >&2; exit 1; }
echo "a set-user-ID program ignores ULK_STUB_CAPTURE"
