#!/usr/bin/env bash
# The Debian packages as a distribution builds them, on a fresh minimal
# Debian 12: in a throwaway copy of the fresh-machine check's root (git,
# cmake, ninja-build and g++ on a debootstrap minbase), on a clone of this
# checkout's commit (HEAD),
#   1. `apt-get build-dep ./` gets what debian/control names, and
#      `dpkg-buildpackage -us -uc` builds the source package and the
#      packages with the test suite; the source tarball holds the commit's
#      files and nothing else (no .git), and dpkg-shlibdeps warns of nothing;
#   2. a second build with DEB_BUILD_OPTIONS=nocheck, in another folder,
#      gives the same .deb files, bit for bit;
#   3. a cross build for i386 with Debian's cross toolchain
#      (`dpkg-buildpackage -a i386`, nocheck);
#   4. lintian --pedantic -I on the full build's .changes (source and
#      binaries) reports nothing, and each package depends on what it
#      should;
#   5. Multi-Arch: libkelmapi1 and libkelmapi-dev of amd64 and i386
#      installed together in a fresh root, a program built against each and
#      run, and purging them leaves none of their files;
#   6. autopkgtest runs debian/tests against the packages in a fresh copy
#      of the root.
# Run by .ci/run; needs root.
#
#   tests/package/deb_packages.sh [OUT_DIR]
#
# OUT_DIR (default build/debian) receives the packages, the build logs and
# autopkgtest's output.  The root is $KELM_FRESH_CACHE/base, made by
# dev/fresh_machine_check.sh when it is missing; the packages that apt
# fetches are kept in $KELM_FRESH_CACHE/apt-archives.
set -euo pipefail

source=$(cd "$(dirname "$0")/../.." && pwd)
cache=${KELM_FRESH_CACHE:-/var/cache/kelmapi-fresh-root}
out=$(mkdir -p "${1:-$source/build/debian}" && cd "${1:-$source/build/debian}" && pwd)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

say() { echo "deb_packages: ${SECONDS}s: $*"; }
fail() { echo "deb_packages: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (chroot, mounts)"
"$source/dev/deps.sh" deb fresh
[ -f "$cache/base/.kelm-fresh-root" ] || "$source/dev/fresh_machine_check.sh"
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
say "dpkg-buildpackage -us -uc (source and binaries), with the test suite"
in_root "$build" "$out/first.log" "cd /root/first/libkelmapi && \
    DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc"
cp "$build"/root/first/*.deb "$build"/root/first/*.changes "$build"/root/first/*.buildinfo \
    "$build"/root/first/*.dsc "$build"/root/first/*.tar.* "$out/first/"
# The source tarball: the commit's files, less what dpkg-source leaves out
# by default (.gitignore), and nothing else.
tar -tf "$out"/first/libkelmapi_*.tar.* | sed -n 's|^libkelmapi/||p' | grep -v '/$' | grep . | sort \
    >"$out/source-files.txt"
git -C "$source" ls-tree -r --name-only "$commit" | grep -vE '(^|/)\.gitignore$' | sort >"$out/commit-files.txt"
diff -u "$out/commit-files.txt" "$out/source-files.txt" >"$out/source-files.diff" ||
    { cat "$out/source-files.diff"; fail "the source tarball's files are not the commit's (- commit, + tarball)"; }
say "the source tarball holds the commit's $(wc -l <"$out/source-files.txt") files, no .git"
if grep -E '^dpkg-shlibdeps: warning' "$out/first.log"; then
    fail "dpkg-shlibdeps warns of the above"
fi

# ---- 2. Reproducible: nocheck, elsewhere, later --------------------------------
clone "$build/root/second/elsewhere/kelmapi-src"
say "dpkg-buildpackage -us -uc -b, nocheck, in another folder"
in_root "$build" "$out/second.log" "cd /root/second/elsewhere/kelmapi-src && \
    DEB_BUILD_OPTIONS='nocheck parallel=$jobs' dpkg-buildpackage -us -uc -b"
cp "$build"/root/second/elsewhere/*.deb "$out/second/"

# ---- 3. A cross build for i386 ---------------------------------------------------
mkdir -p "$out/i386"
clone "$build/root/i386/libkelmapi"
say "dpkg-buildpackage -a i386, nocheck, with Debian's cross toolchain"
in_root "$build" "$out/i386.log" "dpkg --add-architecture i386 && apt-get update -qq && \
    apt-get install -y -qq --no-install-recommends crossbuild-essential-i386 libc6-dev:i386 \
        libstdc++-12-dev:i386 >/dev/null && \
    cd /root/i386/libkelmapi && apt-get build-dep -y -qq -a i386 -Pnocheck ./ >/dev/null && \
    DEB_BUILD_OPTIONS='nocheck parallel=$jobs' dpkg-buildpackage -us -uc -b -a i386 -Pnocheck"
cp "$build"/root/i386/*_i386.deb "$out/i386/"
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

# ---- 4. lintian and the dependencies --------------------------------------------
lintian --pedantic -I --show-overrides --fail-on error,warning,info,pedantic \
    "$out"/first/*.changes >"$out/lintian.log" 2>&1 || true
grep -q '^Architecture: source' "$out"/first/*.changes || fail "the .changes that lintian read holds no source"
# (lintian names each tag on a line of its own, "X: package: tag ...";
# "O:" an overridden one, each with its reason in debian/.)
if grep -E '^[EWIPX]: ' "$out/lintian.log"; then
    fail "lintian reports the above"
fi
grep -E '^O: ' "$out/lintian.log" || true
say "lintian --pedantic -I on the source and the packages: no tag but the overrides above"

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
# kelmctl names what it calls and the stand-ins that the library calls,
# nothing more (debian/rules: dpkg-shlibdeps cannot tell the latter).
rm -rf "$out/kelmctl-deb" && dpkg-deb -x "$out"/first/kelmctl_*.deb "$out/kelmctl-deb"
needed=$(readelf -d "$out/kelmctl-deb/usr/bin/kelmctl" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
want="libc.so.6 libgcc_s.so.1 libhestor_stub.so.1 libkelm_server_stub.so.1 libkelmapi.so.1 libovani_stub.so.1 libstdc++.so.6 libulk_stub.so.1 "
[ "$needed" = "$want" ] || fail "kelmctl needs $needed, not $want"
# The Python package needs the library; the stand-ins are only suggested.
ours=$(field python3-kelmapi Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -E '^(lib)?kelm' |
    tr '\n' ' ')
[ "$ours" = "libkelmapi1 " ] || fail "python3-kelmapi depends on $ours, not on libkelmapi1 alone"
say "packages: $packages"

# ---- 5. Multi-Arch: amd64 and i386 side by side ---------------------------------
multi=$cache/multiarch
fresh_root multiarch
mkdir -p "$multi/root/debs" "$multi/root/src"
cp "$out"/first/libkelmapi1_*.deb "$out"/first/libkelmapi-dev_*.deb \
    "$out"/i386/libkelmapi1_*.deb "$out"/i386/libkelmapi-dev_*.deb "$multi/root/debs/"
cp "$source/tests/consumer/own_platform.c" "$multi/root/src/"
say "libkelmapi1 and libkelmapi-dev for amd64 and i386 together in a fresh root"
# A program of each architecture through its own pkg-config folder, run;
# then none of the four packages' files is left after the purge.
cat >"$multi/root/multiarch.sh" <<'EOF'
set -euo pipefail
packages="libkelmapi1:amd64 libkelmapi1:i386 libkelmapi-dev:amd64 libkelmapi-dev:i386"
dpkg --add-architecture i386
apt-get update -qq
apt-get install -y -qq --no-install-recommends gcc-i686-linux-gnu libc6-dev:i386 pkgconf >/dev/null
apt-get install -y -qq --no-install-recommends /root/debs/*.deb >/dev/null
cd /root/src
build() {
    local arch=$1 cc=$2 triplet=$3 machine=$4
    # shellcheck disable=SC2046  # the flags are words
    "$cc" -Wall -Wextra -Werror own_platform.c -o "prog-$arch" \
        $(PKG_CONFIG_LIBDIR=/usr/lib/$triplet/pkgconfig pkg-config --cflags --libs kelmapi)
    "./prog-$arch" || { echo "the $arch program failed"; exit 1; }
    readelf -h "prog-$arch" | grep "Machine:.*$machine" >/dev/null || { echo "prog-$arch is not $machine"; exit 1; }
    ldd "prog-$arch" | grep -E "=> (/usr)?/lib/$triplet/libkelmapi.so.1 " >/dev/null ||
        { echo "prog-$arch does not load /usr/lib/$triplet/libkelmapi.so.1"; ldd "prog-$arch"; exit 1; }
    echo "built and ran a program for $arch"
}
build amd64 gcc x86_64-linux-gnu X86-64
build i386 i686-linux-gnu-gcc i386-linux-gnu 80386
# shellcheck disable=SC2086  # the package names are words
dpkg -L $packages | sort -u | while read -r f; do [ -d "$f" ] || echo "$f"; done >/root/files
echo "installed: $(wc -l </root/files) files of $packages"
# shellcheck disable=SC2086
apt-get purge -y -qq $packages >/dev/null
left=$(while read -r f; do if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi; done </root/files)
[ -z "$left" ] || { echo "left after the purge: $left"; exit 1; }
! dpkg -l | grep -E '^.. +libkelmapi' || { echo "dpkg still knows the above"; exit 1; }
left=$(find /usr /etc /var/lib/dpkg/info -name '*kelm*')
[ -z "$left" ] || { echo "left after the purge: $left"; exit 1; }
echo "purged: nothing left"
EOF
in_root "$multi" "$out/multiarch.log" "bash /root/multiarch.sh"
grep -E '^(built and ran|installed:|purged:)' "$out/multiarch.log" || true
say "both architectures installed together, a program of each ran, the purge left nothing"
unmount_all
remove_root "$multi"
roots=()

# ---- 6. autopkgtest in a fresh root -----------------------------------------------
tests=$cache/autopkgtest
fresh_root autopkgtest
rm -rf "$out/source"
clone "$out/source"
say "autopkgtest (debian/tests) in a fresh root"
autopkgtest --output-dir "$out/autopkgtest" -B "$out/source" "$out"/first/*.deb \
    -- chroot "$tests" >"$out/autopkgtest.log" 2>&1 ||
    { tail -40 "$out/autopkgtest.log"; fail "autopkgtest failed (whole output: $out/autopkgtest.log)"; }
grep -E '^[a-z0-9-]+ +(PASS|FAIL|SKIP)' "$out/autopkgtest.log" || true
say "the Debian packages pass"
