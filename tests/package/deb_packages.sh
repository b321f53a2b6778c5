#!/usr/bin/env bash
# Makes the Debian packages of a build (cpack -G DEB), checks what each
# carries and what it depends on, runs lintian on them, extracts them into a
# fresh folder and has tools/consumer_test.sh build its programs (the
# getting-started one among them) against that folder, through find_package
# and through pkg-config, and run the extracted kelmctl.  Run by CTest (package.deb).
#
#   deb_packages.sh BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER CXX_COMPILER GENERATOR [--kelmctl]
set -euo pipefail

build=$1 source=$2 work=$3 cc=$4 cxx=$5 generator=$6
kelmctl=${7:-}

debs=$work/debs root=$work/root

fail() {
    echo "deb_packages: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$debs" "$root"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$debs" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }

# ---- The packages and their fields ----------------------------------------
packages=(libkelmapi1 libkelmapi-dev kelmapi-platform-stubs)
[ -z "$kelmctl" ] || packages+=(kelmctl)
made=$(find "$debs" -maxdepth 1 -name '*.deb' -printf '%f\n' | sed 's/_.*//' | sort)
[ "$made" = "$(printf '%s\n' "${packages[@]}" | sort)" ] ||
    fail "cpack made $(tr '\n' ' ' <<<"$made")not ${packages[*]}"

deb() { echo "$debs/$1"_*.deb; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
# The files of a package, without the folders: "path" or "path -> target".
files() {
    dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ *\.\//, ""); print }'
}
# The files outside /usr/share/doc and lintian's overrides.  (Read to the
# end: grep -q would stop the listing early, which pipefail reports.)
payload() { files "$1" | grep -v -E '^usr/share/(doc|lintian/overrides)/'; }

version=$(field libkelmapi1 Version)
for p in "${packages[@]}"; do
    for f in Maintainer Section Priority Description Depends; do
        [ -n "$(field "$p" "$f")" ] || fail "$p: no $f"
    done
    [ "$(field "$p" Version)" = "$version" ] || fail "$p: version $(field "$p" Version), not $version"
    field "$p" Description | sed -n 2p | grep -q . || fail "$p: no long description"
    files "$p" | grep -x "usr/share/doc/$p/copyright" >/dev/null || fail "$p: no copyright file"
done

# Every dependency: each package's Depends holds these, at least.
depends_on() {
    local p=$1 want
    shift
    for want in "$@"; do
        field "$p" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qx -- "$want" ||
            fail "$p depends on \"$(field "$p" Depends)\", without $want"
    done
}
depends_on libkelmapi1 'libc6 (>= [0-9.]*)'
depends_on libkelmapi-dev "libkelmapi1 (= $version)"
depends_on kelmapi-platform-stubs "libkelmapi-dev (= $version)" 'libc6 (>= [0-9.]*)'
[ -z "$kelmctl" ] || depends_on kelmctl "libkelmapi1 (= $version)" \
    "kelmapi-platform-stubs (= $version)" 'libc6 (>= [0-9.]*)' 'libstdc++6 (>= [0-9.]*)'
dpkg-deb -I "$(deb libkelmapi1)" shlibs | grep -qx "libkelmapi 1 libkelmapi1 (>= $version)" ||
    fail "libkelmapi1 has no shlibs entry for libkelmapi.so.1"

# ---- What each package carries ----------------------------------------------
# The runtime package is the shared library with its SONAME link, alone.
if payload libkelmapi1 | grep -v -E '^usr/lib/([^/]+/)?libkelmapi\.so\.1(\.[0-9]+\.[0-9]+)?( -> libkelmapi\.so\.1\.[0-9]+\.[0-9]+)?$'; then
    fail "libkelmapi1 carries more than the shared library (above)"
fi
[ "$(payload libkelmapi1 | wc -l)" = 2 ] || fail "libkelmapi1 lacks the library or its SONAME link"
# The development package: every public header, the link, the CMake package
# and kelmapi.pc.
for h in "$source"/include/*; do
    payload libkelmapi-dev | grep -x "usr/include/$(basename "$h")" >/dev/null ||
        fail "libkelmapi-dev lacks include/$(basename "$h")"
done
for want in 'usr/lib/([^/]+/)?libkelmapi\.so -> libkelmapi\.so\.1' \
    'usr/lib/([^/]+/)?cmake/kelmapi/kelmapiConfig\.cmake' 'usr/lib/([^/]+/)?pkgconfig/kelmapi\.pc'; do
    payload libkelmapi-dev | grep -xE "$want" >/dev/null || fail "libkelmapi-dev lacks $want"
done
! payload libkelmapi-dev | sed 's/ -> .*//' | grep -E '\.so\.' || fail "libkelmapi-dev carries the shared library"
# The stand-ins' package: every stand-in the build made, the headers, .pc.
find "$build/platform" -maxdepth 1 -name 'lib*.so' -printf '%f\n' >"$work/stand-ins"
[ -s "$work/stand-ins" ] || fail "no stand-in in $build/platform"
while read -r lib; do
    payload kelmapi-platform-stubs | grep -xE "usr/lib/([^/]+/)?$lib" >/dev/null ||
        fail "kelmapi-platform-stubs lacks the stand-in $lib"
done <"$work/stand-ins"
for want in 'usr/include/kelmapi-platform/stub/ulk_stub\.h' \
    'usr/lib/([^/]+/)?pkgconfig/kelmapi-platform-stubs\.pc'; do
    payload kelmapi-platform-stubs | grep -xE "$want" >/dev/null || fail "kelmapi-platform-stubs lacks $want"
done
if [ -n "$kelmctl" ]; then
    [ "$(payload kelmctl | sort | tr '\n' ' ')" = "usr/bin/kelmctl usr/share/man/man1/kelmctl.1.gz " ] ||
        fail "kelmctl carries more than usr/bin/kelmctl and its manual page"
fi
# dpkg refuses to install two packages that carry the same file.
for p in "${packages[@]}"; do files "$p" | sed 's/ -> .*//'; done | sort | uniq -d >"$work/shared"
[ ! -s "$work/shared" ] || { cat "$work/shared"; fail "files in more than one package (above)"; }

# ---- lintian: no error and no warning that is not overridden with its reason
lintian --fail-on error,warning "$debs"/*.deb >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian reports the above"; }
echo "lintian: ${packages[*]} clean"

# ---- Extracted into a fresh folder ------------------------------------------
for p in "${packages[@]}"; do dpkg-deb -x "$(deb "$p")" "$root"; done
if [ -n "$kelmctl" ]; then
    # The tool loads the library and the stand-ins from the folder, as it
    # would from /usr, not from the build tree.
    for lib in libkelmapi.so.1 libulk_stub.so; do
        ldd "$root/usr/bin/kelmctl" | grep -q "$lib => $root/" ||
            fail "the extracted kelmctl does not load $lib from the extracted packages"
    done
fi
"$source/tools/consumer_test.sh" "$build" "$source" "$work/consumer" "$cc" "$generator" \
    --cxx "$cxx" --installed "$root/usr" ${kelmctl:+"$kelmctl"}
