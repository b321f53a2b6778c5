#!/usr/bin/env bash
# Checks of libkelmapi.so's binary interface, run by CTest
# (tests/contract/CMakeLists.txt) and by hand.
#
#   abi_check.sh exports  NM LIB EXPORTS MAP HEADER COUNT
#       the dynamic symbols the library defines are exactly the COUNT
#       functions (KELM_EXPORT_COUNT, from messages/kelm.toml) in
#       EXPORTS (abi/exports.txt), each at the default version of a version
#       node of MAP (KELMAPI_1.0), and the version script MAP and the public
#       HEADER name the same functions
#   abi_check.sh needed   READELF LIB [EXTRA_REGEX]
#       the library needs the C library only (no libstdc++, no libgcc_s, no
#       platform library: those are found at load time); EXTRA_REGEX admits
#       more, e.g. a sanitizer's runtime
#   abi_check.sh imports  NM LIB PLATFORM [EXTRA_REGEX]
#       every platform function in PLATFORM (abi/platform.txt) is an
#       undefined reference, so that the process's own definitions are the
#       ones called (no hidden copies): a strong one, or a weak one for a
#       line "NAME weak" (an optional call, null where the platform lacks
#       it); every other strong undefined reference is a versioned C-library
#       symbol or matches EXTRA_REGEX, so the library loads beside a
#       platform that offers the strong ones alone; and no allocation call
#       but malloc (no calloc, realloc, ...: a compiler may turn a malloc
#       that is cleared at once into calloc)
#   abi_check.sh abidiff  READELF ABIDW ABIDIFF LIB ABI_DIR HEADERS_DIR
#       no incompatible change against the checked-in baseline of LIB's
#       architecture in ABI_DIR: a function removed or any change to the
#       types of an existing function (added functions alone are compatible,
#       and the exports check refuses them anyway); LIB needs debug
#       information; skipped (77) for an architecture other than x86-64 that
#       has no baseline
#   abi_check.sh symbols  EXPORTS SYMBOLS
#       the Debian symbols file SYMBOLS (debian/libkelmapi1.symbols) lists
#       exactly the functions in EXPORTS, each at a version node
#   abi_check.sh baseline ABIDW LIB ABI_DIR HEADERS_DIR
#       writes the baseline of LIB's architecture (a release step, not a test)
#   abi_check.sh archive  NM LIB EXPORTS PLATFORM
#       the static libkelmapi.a (BUILD_SHARED_LIBS=OFF): its global symbols
#       are exactly the functions in EXPORTS, libkelm_debug_print weak so
#       that a program may define its own; every platform function in
#       PLATFORM is an undefined reference (weak for a line "NAME weak"),
#       and no other reference is to the C++ runtime
set -euo pipefail

fail() {
    echo "abi_check: $*" >&2
    exit 1
}

# The ABI of the exported functions and the public types they use, without
# paths of this machine.
abi_dump() {
    local tool=$1 headers=$2
    shift 2
    "$tool" --no-corpus-path --no-comp-dir-path --no-show-locs --exported-interfaces-only \
        --drop-private-types --headers-dir "$(cd "$headers" && pwd)" "$@"
}

architecture() { grep -o -m1 "architecture='[^']*'" "$1" | sed "s/architecture='\(.*\)'/\1/"; }

# libkelmapi.abi for x86-64, the first release's baseline;
# libkelmapi.ARCH.abi for another architecture (e.g. elf-powerpc).
baseline_name() {
    local arch
    arch=$(architecture "$1")
    [ -n "$arch" ] || fail "abidw wrote no architecture"
    if [ "$arch" = elf-amd-x86_64 ]; then echo libkelmapi.abi; else echo "libkelmapi.$arch.abi"; fi
}

sorted_lines() { grep -v '^[[:space:]]*$' "$1" | sort -u; }

cmd=${1:-}
shift || true

case "$cmd" in
exports)
    nm_tool=$1 lib=$2 exports=$3 map=$4 header=$5 count=$6
    want=$(sorted_lines "$exports")
    [ "$(wc -l <<<"$want")" -eq "$count" ] ||
        fail "$exports lists $(wc -l <<<"$want") functions, not $count"
    # The version nodes of MAP ("KELMAPI_1.0 {"); each is an absolute
    # symbol of the library, and every function is exported at the default
    # version ("@@") of one of them.
    nodes=$(grep -oE '^[A-Za-z_][A-Za-z0-9_.]*[[:space:]]*\{' "$map" | tr -d ' \t{' | sort -u)
    [ -n "$nodes" ] || fail "$map defines no version node"
    # "ADDR TYPE NAME@@VERSION", "0 A VERSION".
    defined=$("$nm_tool" -D --defined-only "$lib" | awk '{print $2, $3}')
    absolute=$(awk '$1 == "A" {print $2}' <<<"$defined" | sort -u)
    defined=$(awk '$1 != "A"' <<<"$defined")
    names=$(awk '{sub(/@.*/, "", $2); print $2}' <<<"$defined" | sort -u)
    if [ "$names" != "$want" ]; then
        diff <(echo "$want") <(echo "$names") | sed 's/^/  /' >&2 || true
        fail "$lib defines other dynamic symbols than $exports (< missing, > extra)"
    fi
    [ "$absolute" = "$nodes" ] ||
        fail "$lib defines other version nodes than $map's ($nodes): $(echo $absolute)"
    not_functions=$(awk '$1 != "T" || $2 !~ /@@/' <<<"$defined")
    [ -z "$not_functions" ] || fail "exported symbols that are not functions at a version node: $not_functions"
    unknown_nodes=$(awk '{sub(/^[^@]*@@/, "", $2); print $2}' <<<"$defined" | sort -u | grep -vxF "$nodes" || true)
    [ -z "$unknown_nodes" ] || fail "functions at a version node that $map does not define: $unknown_nodes"
    in_map=$(grep -oE '^[[:space:]]+[A-Za-z_][A-Za-z0-9_]*;' "$map" | tr -d ' \t;' | sort -u)
    [ "$in_map" = "$want" ] || fail "$map exports other names than $exports"
    # (The macro's own definition is not a declaration.)
    in_header=$(grep -vE '^#[[:space:]]*define[[:space:]]+KELM_API[[:space:]]' "$header" \
        | grep -oE 'KELM_API [^(;]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\(' \
        | grep -oE '[A-Za-z_][A-Za-z0-9_]*\($' | tr -d '(' | sort -u)
    [ "$in_header" = "$want" ] || fail "$header declares other KELM_API functions than $exports"
    echo "exports: the $count functions at" $nodes", nothing else"
    ;;
needed)
    readelf_tool=$1 lib=$2 extra=${3:-}
    needed=$("$readelf_tool" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [ -n "$needed" ] || fail "$lib has no NEEDED entries at all (is it a shared library?)"
    while read -r so; do
        case "$so" in
        libc.so.*) ;;
        *)
            if [ -n "$extra" ] && [[ "$so" =~ $extra ]]; then continue; fi
            fail "$lib needs $so; only the C library is allowed"
            ;;
        esac
    done <<<"$needed"
    echo "needed:" $needed
    ;;
imports)
    nm_tool=$1 lib=$2 platform=$3 extra=${4:-}
    undefined=$("$nm_tool" -D --undefined-only "$lib" | awk '$1 == "U" {print $2}' | sort -u)
    weak=$("$nm_tool" -D --undefined-only "$lib" | awk '$1 == "w" {print $2}' | sort -u)
    strong_platform=$(awk 'NF == 1 {print $1}' "$platform" | sort -u)
    weak_platform=$(awk '$2 == "weak" {print $1}' "$platform" | sort -u)
    while read -r fn; do
        [ -n "$fn" ] || continue
        grep -qxF "$fn" <<<"$undefined" && fail "$lib references the optional $fn strongly"
        grep -qxF "$fn" <<<"$weak" || fail "$lib has no weak reference to $fn"
    done <<<"$weak_platform"
    while read -r fn; do
        grep -qxF "$fn" <<<"$undefined" || fail "$lib has no undefined reference to $fn"
    done <<<"$strong_platform"
    while read -r sym; do
        [ -n "$sym" ] || continue
        grep -qxF "$sym" <<<"$strong_platform" && continue
        case ${sym%%@*} in
        calloc | realloc | reallocarray | aligned_alloc | memalign | posix_memalign | valloc)
            # Blocks come from malloc and go back through free: a process
            # that interposes the two sees every block of the library's.
            fail "$lib references ${sym%%@*}: its blocks come from malloc only" ;;
        esac
        [[ "$sym" == *@GLIBC_* ]] && continue
        if [ -n "$extra" ] && [[ "$sym" =~ $extra ]]; then continue; fi
        fail "$lib references $sym, neither a C-library nor a platform function"
    done <<<"$undefined"
    echo "imports: the platform functions are undefined references; strong:" $strong_platform
    echo "imports: weak, optional:" $weak_platform
    ;;
abidiff)
    readelf_tool=$1 abidw_tool=$2 abidiff_tool=$3 lib=$4 abi_dir=$5 headers=$6
    # Configure leaves the test out of a build without debug information.
    "$readelf_tool" -S "$lib" 2>/dev/null | grep '\.debug_info' >/dev/null ||
        fail "$lib has no debug information, from which abidw reads the types"
    current=$(mktemp)
    trap 'rm -f "$current"' EXIT
    abi_dump "$abidw_tool" "$headers" --out-file "$current" "$lib"
    baseline=$abi_dir/$(baseline_name "$current")
    if [ ! -f "$baseline" ]; then
        # The first release's baseline must be there; other architectures
        # are checked where one has been written.
        [ "$(baseline_name "$current")" != libkelmapi.abi ] ||
            fail "no baseline $baseline (see abi/README.md)"
        echo "abidiff: no baseline $baseline for $(architecture "$current"); skipped"
        exit 77
    fi
    set +e
    "$abidiff_tool" --no-added-syms "$baseline" "$current"
    rc=$?
    set -e
    # abidiff's result is a bit set: 1 error, 2 usage, 4 change, 8 change
    # known to be incompatible.  Added functions are not reported
    # (--no-added-syms), so any change left is to what the baseline has.
    if [ $((rc & 3)) -ne 0 ]; then fail "abidiff could not compare (status $rc)"; fi
    if [ $((rc & 12)) -ne 0 ]; then fail "incompatible change against $baseline (status $rc)"; fi
    echo "abidiff: no change to the functions and types of $baseline"
    ;;
symbols)
    exports=$1 symbols=$2
    # " name@NODE version"; the node's own line has a dot in its name.
    listed=$(sed -n 's/^ \([A-Za-z_][A-Za-z0-9_]*\)@[A-Za-z_][A-Za-z0-9_.]* .*/\1/p' "$symbols" | sort -u)
    if [ "$listed" != "$(sorted_lines "$exports")" ]; then
        diff <(sorted_lines "$exports") <(echo "$listed") | sed 's/^/  /' >&2 || true
        fail "$symbols lists other functions than $exports (< missing, > extra)"
    fi
    echo "symbols: $symbols lists the functions of $exports"
    ;;
baseline)
    abidw_tool=$1 lib=$2 abi_dir=$3 headers=$4
    current=$(mktemp)
    trap 'rm -f "$current"' EXIT
    abi_dump "$abidw_tool" "$headers" --out-file "$current" "$lib"
    baseline=$abi_dir/$(baseline_name "$current")
    # Source paths relative to the project (the headers' parent directory).
    top=$(cd "$headers/.." && pwd)
    sed "s|path='$top/|path='|g" "$current" >"$baseline"
    echo "wrote $baseline"
    ;;
archive)
    nm_tool=$1 lib=$2 exports=$3 platform=$4
    want=$(sorted_lines "$exports")
    # "ADDR TYPE NAME" of the members' global symbols; members' names and
    # blank lines dropped.
    defined=$("$nm_tool" -g --defined-only "$lib" | awk 'NF == 3 {print $2, $3}')
    names=$(awk '{print $2}' <<<"$defined" | sort -u)
    if [ "$names" != "$want" ]; then
        diff <(echo "$want") <(echo "$names") | sed 's/^/  /' >&2 || true
        fail "$lib defines other global symbols than $exports (< missing, > extra)"
    fi
    wrong=$(awk '($2 == "libkelm_debug_print") != ($1 == "W") || ($1 != "T" && $1 != "W")' <<<"$defined")
    [ -z "$wrong" ] || fail "not plain functions (libkelm_debug_print weak, the others T): $wrong"
    # "U NAME", "w NAME" for a weak reference; PLATFORM's "NAME weak"
    # lines are the functions referenced weakly.
    undefined=$("$nm_tool" -u "$lib" | awk 'NF == 2 && ($1 == "U" || $1 == "w") {print $1, $2}' | sort -u)
    while read -r fn how; do
        [ -n "$fn" ] || continue
        want_type=U
        [ "$how" != weak ] || want_type=w
        grep -qxF "$want_type $fn" <<<"$undefined" ||
            fail "$lib has no undefined reference ($want_type) to $fn"
    done <"$platform"
    cxx=$(awk '{print $2}' <<<"$undefined" | grep -E '^(_Z|__cxa_|__gxx_|_Unwind_)' || true)
    [ -z "$cxx" ] || fail "$lib references the C++ runtime: $cxx"
    echo "archive: the functions of $exports, nothing else global; the platform functions undefined"
    ;;
*)
    echo "usage: abi_check.sh exports|needed|imports|abidiff|symbols|baseline|archive ARGS..." >&2
    exit 2
    ;;
esac
