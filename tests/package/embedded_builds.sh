#!/usr/bin/env bash
# The library cross-built for 32-bit big-endian PowerPC twice, the way
# Yocto's cmake class and Buildroot's cmake-package invoke CMake, with the
# options of contrib/yocto/libkelmapi_*.bb and contrib/buildroot/libkelmapi/
# libkelmapi.mk, and a DESTDIR install of each.  Run by .ci/run.
#
#   tests/package/embedded_builds.sh [WORK_DIR]     (default build/embedded)
#
# The compiler, its flags and the sysroot come from outside, as those
# systems hand them over:
#   yocto      a toolchain file written as the cmake class writes one
#              (compiler by name, --sysroot and the flags in CMAKE_C_FLAGS,
#              find roots the sysroot and a native sysroot), CC, CXX,
#              CFLAGS and LDFLAGS in the environment, no BUILD_TESTING:
#              the tests are left out because GoogleTest and an emulator
#              are not in the sysroot, and the host's are not taken;
#   buildroot  cmake/toolchains/ppc32-be.cmake with the compilers as
#              -DCMAKE_C_COMPILER (a wrapper in the host directory),
#              -DCMAKE_SYSROOT, Buildroot's -D options (BUILD_TESTING=OFF,
#              BUILD_SHARED_LIBS=OFF as BR2_STATIC_LIBS gives), flags as -D.
# Each installed tree must hold the library for PowerPC (libkelmapi.so.1,
# linked with the LDFLAGS given, or libkelmapi.a with only the exported functions
# global), the headers, the CMake package, kelmapi.pc and the section-3
# manual pages, and no installed .pc or CMake file, nor the library, may
# name a path of the build machine: the source, the build, the sysroot, the
# host directory, the staging directory.  A program then builds against
# the staged tree through pkg-config with the sysroot, as a package that
# depends on the library would.  The toolchain file's other two ways to
# get a compiler (CC/CXX, KELM_CROSS_PREFIX) are configured and checked too.
#
# Needs g++-powerpc-linux-gnu, cmake, ninja-build and pkgconf (dev/deps.sh
# cross consumer); qemu-user is not needed.
set -euo pipefail

source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mkdir -p "${1:-$source/build/embedded}" && cd "${1:-$source/build/embedded}" && pwd)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
triple=powerpc-linux-gnu

say() { echo "embedded_builds: $*"; }
fail() {
    say "$*" >&2
    exit 1
}
for tool in "$triple-gcc" "$triple-g++" cmake ninja pkg-config; do
    command -v "$tool" >/dev/null || fail "$tool not found (dev/deps.sh cross consumer)"
done

# The value of VAR = "..." in a recipe or package file.
recipe_value() { sed -n "s/^$2[[:space:]]*?*=[[:space:]]*\"\{0,1\}\([^\"]*\)\"\{0,1\}[[:space:]]*\$/\1/p" "$1"; }

recipe=$(ls "$source"/contrib/yocto/libkelmapi_*.bb)
br_mk=$source/contrib/buildroot/libkelmapi/libkelmapi.mk
# The version: the registry's (messages/kelm.toml), which project() takes.
version=$(sed -n 's/^version = "\([0-9.]*\)"$/\1/p' "$source/messages/kelm.toml")
[ "$(basename "$recipe")" = "libkelmapi_$version.bb" ] || fail "$recipe is not for version $version"
[ "$(recipe_value "$br_mk" LIBKELMAPI_VERSION)" = "$version" ] || fail "$br_mk is not for version $version"
read -r -a extra_oecmake <<<"$(recipe_value "$recipe" EXTRA_OECMAKE)"
# PACKAGECONFIG's features, none asked for by default: each one's disabling
# options, as the cmake class passes them (the tests, and with them the
# stand-ins, stay out).
[ "$(sed -n 's/^PACKAGECONFIG ??= "\(.*\)"$/\1/p' "$recipe")" = "" ] ||
    fail "$recipe asks for PACKAGECONFIG features by default"
read -r -a packageconfig_off <<<"$(sed -n 's/^PACKAGECONFIG\[[a-z0-9-]*\] = "\([^"]*\)"$/\1/p' "$recipe" |
    cut -d, -f2 | tr '\n' ' ')"
[ "${#packageconfig_off[@]}" -gt 0 ] || fail "$recipe has no PACKAGECONFIG[tests]"
extra_oecmake+=("${packageconfig_off[@]}")
read -r -a br_conf_opts <<<"$(recipe_value "$br_mk" LIBKELMAPI_CONF_OPTS)"

rm -rf "$work"
mkdir -p "$work"

# ---- The target's sysroot and the build host's tools ------------------------
# The sysroot holds the target's C library (Debian's cross packages'); the
# native directory holds the cross tools, as a build system's host or
# native sysroot does.  Neither holds GoogleTest or an emulator.
sysroot=$work/sysroot
mkdir -p "$sysroot/usr"
ln -s "/usr/$triple/include" "$sysroot/usr/include"
ln -s "/usr/$triple/lib" "$sysroot/usr/lib"
ln -s usr/lib "$sysroot/lib"
native=$work/native
mkdir -p "$native/usr/bin"
for tool in gcc g++ ar ranlib nm objcopy objdump ld readelf strip; do
    ln -s "$(command -v "$triple-$tool")" "$native/usr/bin/$triple-$tool"
done

# check_install NAME DESTDIR LIBRARY: what the install holds, and that its
# .pc and CMake files name no path of this machine.
check_install() {
    local name=$1 dest=$2 library=$3 lib=$2/usr/lib f
    for f in "$lib/$library" usr/include/kelmapi.h usr/include/kelmapi.hpp \
        "$lib/pkgconfig/kelmapi.pc" "$lib/cmake/kelmapi/kelmapiConfig.cmake" \
        usr/share/man/man3/libkelmapi.3 usr/share/man/man3/ulk_kelm_allocate_ftag.3; do
        f=${f#"$dest/"}
        [ -e "$dest/$f" ] || fail "$name: /$f not installed"
    done
    if [ "$library" = libkelmapi.a ]; then
        "$source/tests/contract/abi_check.sh" archive "$triple-nm" "$lib/$library" \
            "$source/abi/exports.txt" "$source/abi/platform.txt" >/dev/null ||
            fail "$name: the installed archive's symbols"
        local file
        file=$(find "$dest" -name 'libkelmapi.so*' | head -1)
        [ -z "$file" ] || fail "$name: a static build installed $file"
    else
        "$triple-readelf" -h "$lib/$library" | grep 'Machine:.*PowerPC$' >/dev/null ||
            fail "$name: /usr/lib/$library is not a 32-bit PowerPC library"
        "$triple-readelf" -h "$lib/$library" | grep 'big endian' >/dev/null ||
            fail "$name: /usr/lib/$library is not big-endian"
    fi
    # The library too, built with the systems' prefix maps or without debug
    # information, names none of this machine's folders.
    ! strings -a "$lib/$library" | grep -F -e "$work" -e "$source" >/dev/null ||
        fail "$name: /usr/lib/$library names a folder of this machine"
    # Every absolute path outside their comments lies under the prefix,
    # /usr; and none of this machine's folders is named anywhere in them.
    local files bad=""
    files=$(find "$dest" -name '*.pc' -o -name '*.cmake')
    for f in $files; do
        bad+=$(grep -v '^[[:space:]]*#' "$f" |
            grep -oE '(^|-[IL]|[^A-Za-z0-9_.${}:/-])/[A-Za-z0-9_.+-]+(/[A-Za-z0-9_.+-]+)*' |
            sed 's|^[^/]*||' | grep -vE '^/usr(/|$)' | sed "s|^|${f#"$dest"}: |" || true)
    done
    [ -z "$bad" ] || fail "$name: installed files name paths outside /usr: $bad"
    # shellcheck disable=SC2086  # file names without blanks
    bad=$(grep -HnF -e "$work" -e "$source" -e "/usr/$triple" -e /usr/src/googletest $files || true)
    [ -z "$bad" ] || fail "$name: installed files name this machine's folders: $bad"
    say "$name: installed $library, headers, CMake package, kelmapi.pc, manual pages; no host path in them"
}

# consume NAME DESTDIR LIBRARY: a program with its own platform functions
# builds against the staged tree through pkg-config, as a package that
# depends on the library would (PKG_CONFIG_SYSROOT_DIR as both set it).
consume() {
    local name=$1 dest=$2 library=$3 out=$work/$1.consumer
    local flags
    flags=$(PKG_CONFIG_SYSROOT_DIR=$dest PKG_CONFIG_LIBDIR=$dest/usr/lib/pkgconfig PKG_CONFIG_PATH='' \
        pkg-config --cflags --libs kelmapi) || fail "$name: pkg-config kelmapi failed"
    # shellcheck disable=SC2086  # the flags are words
    "$triple-gcc" -std=c99 -Wall -Wextra -Werror "$source/tests/consumer/own_platform.c" \
        -o "$out" $flags || fail "$name: a program does not build with pkg-config's flags ($flags)"
    if [ "$library" = libkelmapi.a ]; then
        ! "$triple-readelf" -d "$out" | grep 'NEEDED.*libkelmapi' >/dev/null ||
            fail "$name: the program needs libkelmapi.so instead of the archive"
        # A static link takes the threads library that the archive's debug
        # log calls (a C library other than glibc 2.34 keeps it apart).
        PKG_CONFIG_SYSROOT_DIR=$dest PKG_CONFIG_LIBDIR=$dest/usr/lib/pkgconfig PKG_CONFIG_PATH='' \
            pkg-config --static --libs kelmapi | grep -w -- -pthread >/dev/null ||
            fail "$name: pkg-config --static --libs kelmapi gives no -pthread"
    else
        "$triple-readelf" -d "$out" | grep 'NEEDED.*libkelmapi[.]so[.]1' >/dev/null ||
            fail "$name: the program does not need libkelmapi.so.1"
    fi
    say "$name: a program builds against the staged tree with pkg-config ($flags)"
}

# ---- Yocto: the cmake class ---------------------------------------------------
yocto=$work/yocto
mkdir -p "$yocto"
host_cc_arch="-mcpu=powerpc -mbig-endian"
toolchain_options="--sysroot=$sysroot"
export CC="$triple-gcc $host_cc_arch $toolchain_options"
export CXX="$triple-g++ $host_cc_arch $toolchain_options"
export CFLAGS="-O2 -pipe -g -feliminate-unused-debug-types -fmacro-prefix-map=$source=/usr/src/debug/libkelmapi/$version -fdebug-prefix-map=$source=/usr/src/debug/libkelmapi/$version -fdebug-prefix-map=$yocto/build=/usr/src/debug/libkelmapi/$version -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat -Wformat-security -Werror=format-security"
export CXXFLAGS="$CFLAGS -fvisibility-inlines-hidden"
export LDFLAGS="-Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed -Wl,-z,relro,-z,now"
cat >"$yocto/toolchain.cmake" <<EOF
set( CMAKE_SYSTEM_NAME Linux )
set( CMAKE_SYSTEM_PROCESSOR ppc )
set( CMAKE_C_COMPILER $triple-gcc )
set( CMAKE_CXX_COMPILER $triple-g++ )
set( CMAKE_ASM_COMPILER $triple-gcc )
find_program( CMAKE_AR $triple-ar DOC "Archiver" REQUIRED )

set( CMAKE_C_FLAGS "$host_cc_arch $toolchain_options $CFLAGS" CACHE STRING "CFLAGS" )
set( CMAKE_CXX_FLAGS "$host_cc_arch $toolchain_options $CXXFLAGS" CACHE STRING "CXXFLAGS" )
set( CMAKE_ASM_FLAGS "$host_cc_arch $toolchain_options $CFLAGS" CACHE STRING "ASM FLAGS" )
set( CMAKE_C_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Additional CFLAGS for release" )
set( CMAKE_CXX_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "Additional CXXFLAGS for release" )
set( CMAKE_ASM_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "ASM FLAGS for release" )
set( CMAKE_C_LINK_FLAGS "$host_cc_arch $toolchain_options $LDFLAGS" CACHE STRING "LDFLAGS" )
set( CMAKE_CXX_LINK_FLAGS "$host_cc_arch $toolchain_options $LDFLAGS" CACHE STRING "LDFLAGS" )

# only search in the paths provided so cmake doesnt pick
# up libraries and tools from the native build machine
set( CMAKE_FIND_ROOT_PATH $sysroot $native )
set( CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_PROGRAM ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY )
set( CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY )
set( CMAKE_PROGRAM_PATH "/" )

set( CMAKE_INSTALL_RPATH  )
set( CMAKE_BUILD_RPATH_USE_ORIGIN ON )
set( CMAKE_LIBRARY_PATH /usr/lib /lib )
list(APPEND CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
list(APPEND CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
EOF
say "yocto: configure, build and install (DESTDIR) in $yocto"
PATH=$native/usr/bin:$PATH cmake -G Ninja -DCMAKE_MAKE_PROGRAM=ninja "$source" -B "$yocto/build" \
    -DCMAKE_INSTALL_PREFIX:PATH=/usr -DCMAKE_INSTALL_BINDIR:PATH=bin \
    -DCMAKE_INSTALL_SBINDIR:PATH=sbin -DCMAKE_INSTALL_LIBEXECDIR:PATH=libexec \
    -DCMAKE_INSTALL_SYSCONFDIR:PATH=/etc -DCMAKE_INSTALL_SHAREDSTATEDIR:PATH=../com \
    -DCMAKE_INSTALL_LOCALSTATEDIR:PATH=/var -DCMAKE_INSTALL_LIBDIR:PATH=lib \
    -DCMAKE_INSTALL_INCLUDEDIR:PATH=include -DCMAKE_INSTALL_DATAROOTDIR:PATH=share \
    -DLIB_SUFFIX= -DCMAKE_INSTALL_SO_NO_EXE=0 \
    -DCMAKE_TOOLCHAIN_FILE:FILEPATH="$yocto/toolchain.cmake" \
    -DCMAKE_NO_SYSTEM_FROM_IMPORTED=1 -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON \
    -DFETCHCONTENT_FULLY_DISCONNECTED=ON "${extra_oecmake[@]}" -Wno-dev \
    >"$yocto/configure.log" 2>&1 || { cat "$yocto/configure.log"; fail "yocto: configure failed"; }
grep -q '^KELM_BUILD_TESTS:STRING=OFF$' "$yocto/build/CMakeCache.txt" ||
    fail "yocto: the tests were not switched off by the recipe's PACKAGECONFIG"
# Left to find GoogleTest (tests AUTO), with the sysroot given both ways as
# the cmake class gives it: one line names the sysroot's sources once, and
# no Debian package of this machine.
PATH=$native/usr/bin:$PATH cmake -G Ninja -DCMAKE_MAKE_PROGRAM=ninja "$source" -B "$yocto/auto" \
    -DCMAKE_TOOLCHAIN_FILE:FILEPATH="$yocto/toolchain.cmake" -DCMAKE_SYSROOT="$sysroot" \
    -DKELM_BUILD_EXAMPLES=OFF -DKELM_BUILD_KELMCTL=OFF -DKELM_LINT=OFF \
    >"$yocto/auto.log" 2>&1 || { cat "$yocto/auto.log"; fail "yocto: configure with the tests AUTO failed"; }
skip=$(grep '^-- Skipping tests: ' "$yocto/auto.log" || true)
[ "$(grep -o "$sysroot/usr/src/googletest" <<<"$skip" | wc -l)" -eq 1 ] && ! grep -q apt-get <<<"$skip" ||
    { cat "$yocto/auto.log"; fail "yocto: the tests' skip line is not one naming the sysroot's GoogleTest once, without apt: $skip"; }
say "yocto: tests off by PACKAGECONFIG; left AUTO: $skip"
PATH=$native/usr/bin:$PATH cmake --build "$yocto/build" --target all -j "$jobs" >"$yocto/build.log" 2>&1 ||
    { cat "$yocto/build.log"; fail "yocto: build failed"; }
if find "$yocto/build" -name 'test_*' -type f -perm -u+x | grep . >/dev/null; then
    fail "yocto: test programs were built"
fi
# The host stand-ins are not built for the target.
if find "$yocto/build" -name 'lib*_stub.so*' | grep . >/dev/null; then
    fail "yocto: the host stand-ins were built"
fi
DESTDIR=$yocto/image cmake --build "$yocto/build" --target install >"$yocto/install.log" 2>&1 ||
    { cat "$yocto/install.log"; fail "yocto: install failed"; }
unset CC CXX CFLAGS CXXFLAGS LDFLAGS
check_install yocto "$yocto/image" "libkelmapi.so.$version"
# The linker flags from outside reached the library (-z now).
"$triple-readelf" -d "$yocto/image/usr/lib/libkelmapi.so.$version" | grep 'FLAGS.*BIND_NOW' >/dev/null ||
    fail "yocto: the library was linked without LDFLAGS (-z now)"
consume yocto "$yocto/image" libkelmapi.so

# ---- Buildroot: cmake-package, static (BR2_STATIC_LIBS) -----------------------
buildroot=$work/buildroot
host=$buildroot/host
mkdir -p "$host/bin"
# Buildroot's compilers are wrappers in the host directory, beside the
# binutils under the same prefix.
for tool in gcc g++; do
    printf '#!/bin/sh\nexec %s "$@"\n' "$(command -v "$triple-$tool")" >"$host/bin/powerpc-buildroot-linux-gnu-$tool"
    chmod +x "$host/bin/powerpc-buildroot-linux-gnu-$tool"
done
for tool in ar ranlib nm objcopy objdump ld readelf strip; do
    ln -s "$(command -v "$triple-$tool")" "$host/bin/powerpc-buildroot-linux-gnu-$tool"
done
br_cflags="-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -Os -g0 -D_FORTIFY_SOURCE=1"
say "buildroot: configure, build and install (DESTDIR) in $buildroot"
(cd "$buildroot" && mkdir -p build && cd build && rm -f CMakeCache.txt &&
    PATH=$host/bin:$PATH cmake "$source" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/ppc32-be.cmake" \
        -DCMAKE_C_COMPILER="$host/bin/powerpc-buildroot-linux-gnu-gcc" \
        -DCMAKE_CXX_COMPILER="$host/bin/powerpc-buildroot-linux-gnu-g++" \
        -DCMAKE_SYSROOT="$sysroot" \
        -DCMAKE_C_FLAGS="$br_cflags" -DCMAKE_CXX_FLAGS="$br_cflags" \
        -DCMAKE_INSTALL_PREFIX="/usr" -DCMAKE_COLOR_MAKEFILE=OFF \
        -DBUILD_DOC=OFF -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_TEST=OFF -DBUILD_TESTS=OFF -DBUILD_TESTING=OFF \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release \
        "${br_conf_opts[@]}") >"$buildroot/configure.log" 2>&1 ||
    { cat "$buildroot/configure.log"; fail "buildroot: configure failed"; }
grep -q "^CMAKE_C_COMPILER:[A-Z]*=$host/bin/powerpc-buildroot-linux-gnu-gcc\$" "$buildroot/build/CMakeCache.txt" ||
    fail "buildroot: the toolchain file did not take the compiler given"
PATH=$host/bin:$PATH cmake --build "$buildroot/build" -j "$jobs" >"$buildroot/build.log" 2>&1 ||
    { cat "$buildroot/build.log"; fail "buildroot: build failed"; }
DESTDIR=$buildroot/staging cmake --install "$buildroot/build" >"$buildroot/install.log" 2>&1 ||
    { cat "$buildroot/install.log"; fail "buildroot: install failed"; }
check_install buildroot "$buildroot/staging" libkelmapi.a
! find "$buildroot/build" -name 'lib*_stub.so*' | grep . >/dev/null || fail "buildroot: the host stand-ins were built"
consume buildroot "$buildroot/staging" libkelmapi.a

# ---- A distribution's absolute libdir, a Release build outside Debian ----------
# -DCMAKE_INSTALL_LIBDIR=/usr/lib32, absolute as some distributions' CMake
# macros pass it: what belongs in the libdir lands in DESTDIR/usr/lib32,
# nothing under DESTDIR/usr/usr, and the modules name /usr/lib32.  The
# build is Release with -g from outside and no prefix map of its own: the
# library names no folder of this machine all the same.
distro=$work/distro
mkdir -p "$distro"
say "distro: host Release build with CMAKE_INSTALL_LIBDIR=/usr/lib32, installed with DESTDIR"
cmake -S "$source" -B "$distro/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g \
    -DCMAKE_CXX_FLAGS=-g -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=/usr/lib32 \
    -DKELM_BUILD_TESTS=OFF -DKELM_BUILD_EXAMPLES=OFF -DKELM_BUILD_KELMCTL=OFF -DKELM_LINT=OFF \
    >"$distro/configure.log" 2>&1 || { cat "$distro/configure.log"; fail "distro: configure failed"; }
cmake --build "$distro/build" -j "$jobs" >"$distro/build.log" 2>&1 ||
    { cat "$distro/build.log"; fail "distro: build failed"; }
for component in "" "--component platform_stubs"; do
    # shellcheck disable=SC2086  # no component, or one
    DESTDIR=$distro/image cmake --install "$distro/build" $component >>"$distro/install.log" 2>&1 ||
        { cat "$distro/install.log"; fail "distro: install $component failed"; }
done
lib32=$distro/image/usr/lib32
for f in "libkelmapi.so.$version" libkelmapi.so pkgconfig/kelmapi.pc pkgconfig/kelmapi-platform-stubs.pc \
    cmake/kelmapi/kelmapiConfig.cmake cmake/kelmapi/kelmapiPlatformStubsTargets.cmake libulk_stub.so.1; do
    [ -e "$lib32/$f" ] || fail "distro: /usr/lib32/$f not installed"
done
[ ! -e "$distro/image/usr/usr" ] || fail "distro: installed under /usr/usr: $(find "$distro/image/usr/usr" | head -3)"
grep -qx 'libdir=/usr/lib32' "$lib32/pkgconfig/kelmapi.pc" || fail "distro: kelmapi.pc's libdir is not /usr/lib32"
! strings -a "$lib32/libkelmapi.so.$version" | grep -F -e "$work" -e "$source" >/dev/null ||
    fail "distro: the Release library names a folder of this machine"
flags=$(PKG_CONFIG_SYSROOT_DIR=$distro/image PKG_CONFIG_LIBDIR=$lib32/pkgconfig PKG_CONFIG_PATH='' \
    pkg-config --cflags --libs kelmapi)
# shellcheck disable=SC2086  # the flags are words
cc -std=c99 -Wall -Wextra -Werror "$source/tests/consumer/own_platform.c" -o "$distro/consumer" $flags ||
    fail "distro: a program does not build with pkg-config's flags ($flags)"
LD_LIBRARY_PATH=$lib32 "$distro/consumer" >/dev/null || fail "distro: the program does not run on /usr/lib32's library"
say "distro: installed into /usr/lib32 alone; a program builds and runs on it ($flags)"

# ---- The toolchain file's other ways to a compiler ------------------------------
# CC and CXX from the environment (with a flag, as build systems set them),
# then a prefix of the compilers' names.
expect_compiler() {
    local what=$1 want=$2 dir=$work/$1
    shift 2
    "$@" >"$dir.log" 2>&1 || { cat "$dir.log"; fail "$what: configure failed"; }
    local found
    found=$(sed -n 's/^set(CMAKE_C_COMPILER "\(.*\)")$/\1/p' "$dir"/CMakeFiles/*/CMakeCCompiler.cmake)
    [ "$found" = "$want" ] || fail "$what: the C compiler is $found, not $want"
    say "$what: the toolchain file took $want"
}
toolchain=$source/cmake/toolchains/ppc32-be.cmake
expect_compiler cc_env "$host/bin/powerpc-buildroot-linux-gnu-gcc" \
    env CC="$host/bin/powerpc-buildroot-linux-gnu-gcc -mcpu=powerpc" \
    CXX="$host/bin/powerpc-buildroot-linux-gnu-g++ -mcpu=powerpc" \
    cmake -S "$source" -B "$work/cc_env" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_TESTING=OFF
expect_compiler cross_prefix "$host/bin/powerpc-buildroot-linux-gnu-gcc" \
    env -u CC -u CXX cmake -S "$source" -B "$work/cross_prefix" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKELM_CROSS_PREFIX="$host/bin/powerpc-buildroot-linux-gnu-" \
    -DBUILD_TESTING=OFF
say "passed: yocto and buildroot builds, their installed files, the toolchain's compilers"
