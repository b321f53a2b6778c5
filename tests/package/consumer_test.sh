#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds and runs the
# getting-started program, a whole session with the server stand-in
# (session.c) and the C++ example (examples/cxx_client.cpp) against it
# twice: through find_package and through pkg-config; and the
# getting-started program once more with the README's CMakeLists.txt.  Run
# by CTest (consumer.installed_package).
#
#   consumer_test.sh BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER GENERATOR \
#                    [--cxx CXX_COMPILER] [--flags "CFLAGS"] [--toolchain FILE] [--kelmctl]
#                    [--installed PREFIX] [--] [EMULATOR...]
#
# EMULATOR runs the target's programs in a cross build; --kelmctl installs
# the tool's component too and runs the installed tool.  --installed builds
# against what is already in PREFIX (the extracted Debian packages) and
# installs nothing.
set -euo pipefail

build=$1 source=$2 work=$3 cc=$4 generator=$5
shift 5
flags="" toolchain="" kelmctl="" cxx="" installed=""
while [ $# -gt 0 ]; do
    case "$1" in
    --cxx) cxx=$2; shift 2 ;;
    --flags) flags=$2; shift 2 ;;
    --toolchain) toolchain=$2; shift 2 ;;
    --kelmctl) kelmctl=yes; shift ;;
    --installed) installed=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
emulator=("$@")

consumer=$source/tests/package/consumer
expected=$consumer/expected.txt
version=$(sed -n 's/^#define KELMAPI_VERSION_STRING "\(.*\)"$/\1/p' "$source/include/kelmapi.h")
expected_cxx=$source/examples/cxx_client.out

fail() {
    echo "consumer_test: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work"
prefix=${installed:-$work/prefix}
install_component() {
    [ -n "$installed" ] || cmake --install "$build" --prefix "$prefix" "$@" >>"$work/install.log"
}

# A plain install is the library's package alone; the stand-ins come with
# their component.
install_component
libdir=$(find "$prefix" -name 'libkelmapi.so.*.*.*' -printf '%h\n' | head -1)
if [ -z "$libdir" ] && archive=$(find "$prefix" -name libkelmapi.a | grep .); then
    # A static build (BUILD_SHARED_LIBS=OFF): the archive alone.
    libdir=$(dirname "$archive")
    [ ! -e "$libdir/libkelmapi.so" ] || fail "a static build installed libkelmapi.so"
else
    [ -n "$libdir" ] || fail "no libkelmapi.so.X.Y.Z installed"
    real=$(basename "$(find "$libdir" -name 'libkelmapi.so.*.*.*' | head -1)")
    major=${real#libkelmapi.so.}
    major=libkelmapi.so.${major%%.*}
    [ "$(readlink "$libdir/$major")" = "$real" ] || fail "$major does not link to $real"
    [ "$(readlink "$libdir/libkelmapi.so")" = "$major" ] || fail "libkelmapi.so does not link to $major"
fi
for f in include/kelmapi.h include/kelmapi.hpp; do
    [ -f "$prefix/$f" ] || fail "$f not installed"
done
[ -f "$libdir/cmake/kelmapi/kelmapiConfig.cmake" ] || fail "no CMake package installed"
# The manual pages, a function's name a link to its family's page.
for f in share/man/man3/libkelmapi.3 share/man/man3/ulk_kelm_allocate_ftag.3; do
    [ -f "$prefix/$f" ] || [ -f "$prefix/$f.gz" ] || fail "$f not installed"
done
[ -f "$libdir/pkgconfig/kelmapi.pc" ] || fail "no kelmapi.pc installed"
if [ -z "$installed" ] && find "$prefix" -name 'lib*_stub.so' | grep . >/dev/null; then
    fail "a plain install carries the platform stand-ins"
fi
# The package names a component that is unknown, or not installed yet, and
# how to install it; kelmctl is not installed without what it loads.
expect_not_found() {
    local component=$1 expected=$2 dir=$work/probe_$1
    mkdir -p "$dir"
    printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(probe NONE)' \
        "find_package(kelmapi CONFIG REQUIRED COMPONENTS $component)" >"$dir/CMakeLists.txt"
    if cmake -S "$dir" -B "$dir/build" -G "$generator" -Dkelmapi_DIR="$libdir/cmake/kelmapi" \
        >"$dir/log" 2>&1; then
        fail "find_package(kelmapi COMPONENTS $component) succeeded"
    fi
    tr -s ' \n' ' ' <"$dir/log" | grep -F -- "$expected" >/dev/null ||
        { cat "$dir/log"; fail "find_package(kelmapi COMPONENTS $component) did not say: $expected"; }
}
expect_not_found platfrom_stubs 'kelmapi has no component "platfrom_stubs"'
# (Extracted packages hold every component already.)
[ -n "$installed" ] || expect_not_found platform_stubs "--prefix $prefix --component platform_stubs"
if [ -z "$installed" ] && [ -n "$kelmctl" ]; then
    if cmake --install "$build" --prefix "$prefix" --component kelmctl >"$work/kelmctl_alone.log" 2>&1; then
        fail "the kelmctl component installed without the stand-ins it loads"
    fi
    tr -s ' \n' ' ' <"$work/kelmctl_alone.log" | grep -F -- "--component platform_stubs" >/dev/null ||
        { cat "$work/kelmctl_alone.log"; fail "installing kelmctl alone did not say what it needs"; }
    [ ! -e "$prefix/bin/kelmctl" ] || fail "kelmctl was installed without the stand-ins it loads"
fi

install_component --component platform_stubs
# Beside the library, or in their own folder (KELM_INSTALL_STUBDIR).
stubdir=$(find "$prefix" -name libulk_stub.so -printf '%h\n' | head -1)
[ -n "$stubdir" ] || fail "the platform_stubs component installs no libulk_stub.so"
[ -f "$stubdir/libkelm_server_stub.so" ] || fail "the platform_stubs component installs no libkelm_server_stub.so"

run_and_compare() {
    local what=$1 program=$2 want=${3:-$expected}
    local out=$work/$what.out
    "${emulator[@]}" "$program" >"$out" || fail "$what: the program failed"
    # @VERSION@: the version of the header, which the registry writes.
    sed "s/@VERSION@/$version/" "$want" | diff -u - "$out" || fail "$what: unexpected output"
    echo "$what: built and ran against the installed package"
}

# 1. find_package(kelmapi CONFIG COMPONENTS platform_stubs)
configure=(cmake -S "$consumer" -B "$work/find_package" -G "$generator"
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix"
    -Dkelmapi_DIR="$libdir/cmake/kelmapi" -DCMAKE_C_FLAGS="$flags -Wall -Wextra -Werror"
    -DCMAKE_CXX_FLAGS="$flags -Wall -Wextra -Wconversion -Wold-style-cast -Werror"
    -DKELM_EXAMPLES_DIR="$source/examples" -DCMAKE_EXE_LINKER_FLAGS="$flags"
    -DKELMAPI_WANTED="$(sed -n 's/^#define KELMAPI_VERSION_MAJOR  *\([0-9]*\)$/\1/p' "$source/include/kelmapi.h").0")
[ -z "$cxx" ] || configure+=(-DCMAKE_CXX_COMPILER="$cxx")
[ -z "$toolchain" ] || configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
"${configure[@]}" >"$work/find_package.log" || { cat "$work/find_package.log"; fail "find_package: configure failed"; }
cmake --build "$work/find_package" >>"$work/find_package.log" ||
    { cat "$work/find_package.log"; fail "find_package: build failed"; }
run_and_compare find_package "$work/find_package/getting_started"
run_and_compare find_package_cxx "$work/find_package/cxx_client" "$expected_cxx"
"${emulator[@]}" "$work/find_package/session" || fail "find_package: the session with the server stand-in failed"
echo "find_package: the session with the server stand-in ran"

# 1b. The README's CMakeLists.txt, as a user copies it beside the program.
readme_project=$work/readme_cmake
mkdir -p "$readme_project"
"$source/tests/contract/readme_check.sh" show "$source/README.md" CMakeLists.txt \
    >"$readme_project/CMakeLists.txt"
cp "$consumer/getting_started.c" "$readme_project/"
configure=(cmake -Werror=dev -S "$readme_project" -B "$readme_project/build" -G "$generator"
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" -Dkelmapi_DIR="$libdir/cmake/kelmapi"
    -DCMAKE_C_FLAGS="$flags -Wall -Wextra -Werror" -DCMAKE_EXE_LINKER_FLAGS="$flags")
[ -z "$toolchain" ] || configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
"${configure[@]}" >"$work/readme_cmake.log" &&
    cmake --build "$readme_project/build" >>"$work/readme_cmake.log" ||
    { cat "$work/readme_cmake.log"; fail "the README's CMakeLists.txt does not build"; }
run_and_compare readme_cmake "$readme_project/build/getting_started"

# 2. pkg-config, looking at the installed prefix only.
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH=
[ "$(pkg-config --modversion kelmapi)" = "$(sed -n 's/^Version: //p' "$libdir/pkgconfig/kelmapi.pc")" ]
cflags=$(pkg-config --cflags kelmapi kelmapi-platform-stubs)
libs=$(pkg-config --libs kelmapi kelmapi-platform-stubs)
pc_libdir=$(pkg-config --variable=libdir kelmapi)
# shellcheck disable=SC2086  # the flags are words
"$cc" -std=c99 -Wall -Wextra -Werror $flags $cflags "$consumer/getting_started.c" \
    -o "$work/pkg_config_getting_started" $libs -Wl,-rpath,"$pc_libdir" ||
    fail "pkg-config: build failed"
run_and_compare pkg-config "$work/pkg_config_getting_started"
# shellcheck disable=SC2086
"${cxx:-c++}" -std=c++17 -Wall -Wextra -Wconversion -Wold-style-cast -Werror $flags $cflags \
    "$source/examples/cxx_client.cpp" -o "$work/pkg_config_cxx_client" $libs \
    -Wl,-rpath,"$pc_libdir" || fail "pkg-config: the C++ example's build failed"
run_and_compare pkg-config_cxx "$work/pkg_config_cxx_client" "$expected_cxx"
"$cc" -std=c99 -Wall -Wextra -Werror $flags $cflags "$consumer/session.c" \
    -o "$work/pkg_config_session" $libs -Wl,-rpath,"$pc_libdir" ||
    fail "pkg-config: the session does not build"
"${emulator[@]}" "$work/pkg_config_session" || fail "pkg-config: the session with the server stand-in failed"
echo "pkg-config: the session with the server stand-in ran"

# 3. The installed kelmctl finds the installed library and stand-ins.
if [ -n "$kelmctl" ]; then
    install_component --component kelmctl
    [ -x "$prefix/bin/kelmctl" ] || fail "the kelmctl component installs no bin/kelmctl"
    [ -f "$prefix/share/man/man1/kelmctl.1" ] || [ -f "$prefix/share/man/man1/kelmctl.1.gz" ] ||
        fail "the kelmctl component installs no kelmctl(1)"
    out=$("${emulator[@]}" "$prefix/bin/kelmctl" encode allocate_ftag context=7 ftag=0 --json) ||
        fail "the installed kelmctl failed"
    grep -q '"payload":"0000000700000000000000"' <<<"$out" ||
        fail "the installed kelmctl printed: $out"
    echo "kelmctl: the installed tool runs"
fi
