#!/usr/bin/env bash
# Makes the Debian packages of a build (cpack -G DEB), checks what each
# carries and what it depends on, runs lintian on them, extracts them into a
# fresh folder and builds the getting-started program against that folder
# through find_package and through pkg-config, then runs the extracted
# kelmctl.  Run by CTest (package.deb).
#
#   deb_packages.sh BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER GENERATOR [--kelmctl]
set -euo pipefail

build=$1 source=$2 work=$3 cc=$4 generator=$5
kelmctl=${6:-}

consumer=$source/tests/package/consumer
expected=$consumer/expected.txt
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
made=$(cd "$debs" && ls -1 -- *.deb | sed 's/_.*//' | sort)
[ "$made" = "$(printf '%s\n' "${packages[@]}" | sort)" ] ||
    fail "cpack made $(echo $made), not ${packages[*]}"

deb() { echo "$debs/$1"_*.deb; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
# The files of a package, without the folders: "path" or "path -> target".
files() {
    dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ *\.\//, ""); print }'
}
# The files outside /usr/share/doc and lintian's overrides.
payload() { files "$1" | grep -v -E '^usr/share/(doc|lintian/overrides)/'; }

version=$(field libkelmapi1 Version)
for p in "${packages[@]}"; do
    for f in Maintainer Section Priority Description Depends; do
        [ -n "$(field "$p" "$f")" ] || fail "$p: no $f"
    done
    [ "$(field "$p" Version)" = "$version" ] || fail "$p: version $(field "$p" Version), not $version"
    field "$p" Description | sed -n 2p | grep -q . || fail "$p: no long description"
    files "$p" | grep -qx "usr/share/doc/$p/copyright" || fail "$p: no copyright file"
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
    payload libkelmapi-dev | grep -qx "usr/include/$(basename "$h")" ||
        fail "libkelmapi-dev lacks include/$(basename "$h")"
done
for want in 'usr/lib/([^/]+/)?libkelmapi\.so -> libkelmapi\.so\.1' \
    'usr/lib/([^/]+/)?cmake/kelmapi/kelmapiConfig\.cmake' 'usr/lib/([^/]+/)?pkgconfig/kelmapi\.pc'; do
    payload libkelmapi-dev | grep -qxE "$want" || fail "libkelmapi-dev lacks $want"
done
! payload libkelmapi-dev | sed 's/ -> .*//' | grep -E '\.so\.' || fail "libkelmapi-dev carries the shared library"
# The stand-ins' package: every stand-in the build made, the headers, .pc.
for lib in $(find "$build/platform" -maxdepth 1 -name 'lib*.so' -printf '%f\n'); do
    payload kelmapi-platform-stubs | grep -qxE "usr/lib/([^/]+/)?$lib" ||
        fail "kelmapi-platform-stubs lacks the stand-in $lib"
done
for want in 'usr/include/kelmapi-platform/stub/ulk_stub\.h' \
    'usr/lib/([^/]+/)?pkgconfig/kelmapi-platform-stubs\.pc'; do
    payload kelmapi-platform-stubs | grep -qxE "$want" || fail "kelmapi-platform-stubs lacks $want"
done
if [ -n "$kelmctl" ]; then
    [ "$(payload kelmctl)" = usr/bin/kelmctl ] || fail "kelmctl carries more than usr/bin/kelmctl"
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
libdir=$(dirname "$(find "$root" -name libkelmapi.so.1)")

# A program's libraries come from the folder, as they would from /usr.
from_root() {
    local program=$1 lib
    shift
    for lib in "$@"; do
        LD_LIBRARY_PATH=$libdir ldd "$program" | grep -q "$lib => $root/" ||
            fail "$program does not load $lib from the extracted packages"
    done
}
run_and_compare() {
    local what=$1 program=$2
    from_root "$program" libkelmapi.so.1 libulk_stub.so
    LD_LIBRARY_PATH=$libdir "$program" >"$work/$what.out" || fail "$what: the program failed"
    diff -u "$expected" "$work/$what.out" || fail "$what: unexpected output"
    echo "$what: built and ran against the extracted packages"
}

# 1. find_package(kelmapi CONFIG COMPONENTS platform_stubs)
cmake -S "$consumer" -B "$work/find_package" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$root/usr" \
    -Dkelmapi_DIR="$libdir/cmake/kelmapi" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" \
    >"$work/find_package.log" 2>&1 &&
    cmake --build "$work/find_package" >>"$work/find_package.log" 2>&1 ||
    { cat "$work/find_package.log"; fail "find_package: the consumer did not build"; }
run_and_compare find_package "$work/find_package/getting_started"

# 2. pkg-config, looking in the folder only.
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH=
[ "$(pkg-config --modversion kelmapi)" = "${version%-*}" ] ||
    fail "kelmapi.pc states version $(pkg-config --modversion kelmapi)"
# shellcheck disable=SC2046  # the flags are words
"$cc" -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags kelmapi kelmapi-platform-stubs) \
    "$consumer/getting_started.c" -o "$work/pkg_config_getting_started" \
    $(pkg-config --libs kelmapi kelmapi-platform-stubs) || fail "pkg-config: the consumer did not build"
run_and_compare pkg-config "$work/pkg_config_getting_started"

# 3. The extracted kelmctl starts on the extracted library and stand-ins.
if [ -n "$kelmctl" ]; then
    from_root "$root/usr/bin/kelmctl" libkelmapi.so.1 libulk_stub.so
    out=$(LD_LIBRARY_PATH=$libdir "$root/usr/bin/kelmctl" encode allocate_ftag context=7 ftag=0 --json) ||
        fail "the extracted kelmctl failed"
    grep -q '"payload":"0000000700000000000000"' <<<"$out" || fail "the extracted kelmctl printed: $out"
    echo "kelmctl: the extracted tool runs"
fi
