#!/usr/bin/env bash
# The Debian packages as a distribution builds them, on a fresh minimal
# Debian 12: in a throwaway copy of the fresh-machine check's root (git,
# cmake, ninja-build and g++ on a debootstrap minbase), on a clone of this
# checkout's commit (HEAD),
#   1. `apt-get build-dep ./` gets what debian/control names, and
#      `dpkg-buildpackage -us -uc -b` builds the packages with the test suite;
#   2. a second build with DEB_BUILD_OPTIONS=nocheck, in another folder,
#      gives the same .deb files, bit for bit;
#   3. lintian --pedantic -I reports nothing, and each package depends on
#      what it should;
#   4. autopkgtest runs debian/tests against the packages in a second fresh
#      copy of the root.
# Run by .ci/run; needs root.
#
#   tests/package/deb_packages.sh [OUT_DIR]
#
# OUT_DIR (default build/debian) receives the packages, the build logs and
# autopkgtest's output.  The root is $KELM_FRESH_CACHE/base, made by
# tools/fresh_machine_check.sh when it is missing; the packages that apt
# fetches are kept in $KELM_FRESH_CACHE/apt-archives.
set -euo pipefail

source=$(cd "$(dirname "$0")/../.." && pwd)
cache=${KELM_FRESH_CACHE:-/var/cache/kelmapi-fresh-root}
out=$(mkdir -p "${1:-$source/build/debian}" && cd "${1:-$source/build/debian}" && pwd)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

say() { echo "deb_packages: ${SECONDS}s: $*"; }
fail() { echo "deb_packages: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (chroot, mounts)"
"$source/tools/deps.sh" deb fresh
[ -f "$cache/base/.kelm-fresh-root" ] || "$source/tools/fresh_machine_check.sh"
commit=$(git -C "$source" rev-parse HEAD)

# ---- Throwaway roots ----------------------------------------------------------
mounted=() roots=()
unmount_all() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" || umount -l "${mounted[i]}" || true
    done
    mounted=()
}
# A root is removed only when nothing is mounted below it any more.
remove_root() {
    if grep -q " $1/" /proc/mounts; then
        echo "deb_packages: $1 still has mounts; left in place" >&2
        return 1
    fi
    rm -rf "$1"
}
cleanup() {
    unmount_all
    local root
    for root in "${roots[@]}"; do remove_root "$root" || true; done
}
trap cleanup EXIT

# fresh_root NAME: a copy of the minimal root, with /proc, /dev and the
# kept apt archives mounted.
fresh_root() {
    local root=$cache/$1
    [ ! -e "$root" ] || remove_root "$root" || fail "cannot remove the old $root"
    cp -a "$cache/base" "$root"
    roots+=("$root")
    mkdir -p "$cache/apt-archives/partial"
    mount -t proc proc "$root/proc" && mounted+=("$root/proc")
    mount --bind /dev "$root/dev" && mounted+=("$root/dev")
    mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")
    mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives" &&
        mounted+=("$root/var/cache/apt/archives")
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
}

# in_root ROOT LOG COMMAND: COMMAND with bash in ROOT, its output in LOG.
in_root() {
    local root=$1 log=$2
    shift 2
    chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        DEBIAN_FRONTEND=noninteractive /bin/bash -c "set -e; $*" >"$log" 2>&1 ||
        { tail -40 "$log"; fail "failed in $root: $* (whole output: $log)"; }
}

clone() {
    git clone -q --no-checkout "$source" "$1"
    git -C "$1" checkout -q "$commit"
}

# ---- 1. Build-Depends alone, and the build with the test suite ---------------
rm -rf "$out"/first "$out"/second "$out"/autopkgtest "$out"/*.log
mkdir -p "$out/first" "$out/second"
build=$cache/build
fresh_root build
clone "$build/root/first/libkelmapi"
say "apt-get build-dep ./ in a fresh root (commit ${commit:0:12})"
in_root "$build" "$out/build-dep.log" \
    "cd /root/first/libkelmapi && apt-get update -qq && apt-get build-dep -y -qq ./"
say "dpkg-buildpackage -us -uc -b, with the test suite"
in_root "$build" "$out/first.log" "cd /root/first/libkelmapi && \
    DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc -b"
cp "$build"/root/first/*.deb "$build"/root/first/*.changes "$build"/root/first/*.buildinfo "$out/first/"

# ---- 2. Reproducible: nocheck, elsewhere, later --------------------------------
clone "$build/root/second/elsewhere/kelmapi-src"
say "dpkg-buildpackage -us -uc -b, nocheck, in another folder"
in_root "$build" "$out/second.log" "cd /root/second/elsewhere/kelmapi-src && \
    DEB_BUILD_OPTIONS='nocheck parallel=$jobs' dpkg-buildpackage -us -uc -b"
cp "$build"/root/second/elsewhere/*.deb "$out/second/"
unmount_all
remove_root "$build"
roots=()

debs=$(cd "$out/first" && ls ./*.deb | sed 's|^\./||')
[ "$debs" = "$(cd "$out/second" && ls ./*.deb | sed 's|^\./||')" ] ||
    fail "the two builds made other packages"
differ=""
for deb in $debs; do cmp -s "$out/first/$deb" "$out/second/$deb" || differ+=" $deb"; done
[ -z "$differ" ] || fail "not reproducible:$differ differ (diffoscope $out/first/X $out/second/X)"
say "the two builds' .deb files are identical"

# ---- 3. lintian and the dependencies --------------------------------------------
lintian --pedantic -I --show-overrides --fail-on error,warning,info,pedantic \
    "$out"/first/*.changes >"$out/lintian.log" 2>&1 || true
# (lintian names each tag on a line of its own, "X: package: tag ...";
# "O:" an overridden one, each with its reason in debian/.)
if grep -E '^[EWIPX]: ' "$out/lintian.log"; then
    fail "lintian reports the above"
fi
grep -E '^O: ' "$out/lintian.log" || true
say "lintian --pedantic -I: no tag but the overrides above"

packages=$(for deb in $debs; do echo "${deb%%_*}"; done | sort | tr '\n' ' ')
want="kelmapi-platform-stubs kelmapi-platform-stubs-dbgsym kelmapi-platform-stubs-dev kelmctl kelmctl-dbgsym libkelmapi-dev libkelmapi1 libkelmapi1-dbgsym python3-kelmapi "
[ "$packages" = "$want" ] || fail "the build made $packages, not $want"
field() { dpkg-deb -f "$out/first/$1"_*.deb "$2"; }
for p in libkelmapi1 libkelmapi-dev kelmapi-platform-stubs kelmapi-platform-stubs-dev; do
    [ "$(field $p Multi-Arch)" = same ] || fail "$p is not Multi-Arch: same"
done
# An operator who installs the tool gets the library and the stand-ins,
# no development files.
ours=$(field kelmctl Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' |
    grep -E '^(lib)?kelm' | sort | tr '\n' ' ')
[ "$ours" = "kelmapi-platform-stubs libkelmapi1 " ] ||
    fail "kelmctl depends on $ours, not on libkelmapi1 and kelmapi-platform-stubs alone"
# The Python package needs the library; the stand-ins are only suggested.
ours=$(field python3-kelmapi Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -E '^(lib)?kelm' |
    tr '\n' ' ')
[ "$ours" = "libkelmapi1 " ] || fail "python3-kelmapi depends on $ours, not on libkelmapi1 alone"
say "packages: $packages"

# ---- 4. autopkgtest in a fresh root -----------------------------------------------
tests=$cache/autopkgtest
fresh_root autopkgtest
rm -rf "$out/source"
clone "$out/source"
say "autopkgtest (debian/tests) in a fresh root"
autopkgtest --output-dir "$out/autopkgtest" -B "$out/source" "$out"/first/*.deb \
    -- chroot "$tests" >"$out/autopkgtest.log" 2>&1 ||
    { tail -40 "$out/autopkgtest.log"; fail "autopkgtest failed (whole output: $out/autopkgtest.log)"; }
grep -E '^[a-z-]+ +(PASS|FAIL|SKIP)' "$out/autopkgtest.log" || true
say "the Debian packages pass"
