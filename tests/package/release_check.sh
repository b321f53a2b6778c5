#!/usr/bin/env bash
# The release that contrib/'s recipes fetch, and the licence they name.
#
#   release_check.sh licence SOURCE
#       LICENSE's terms are debian/copyright's, and the recipes point at
#       LICENSE: Yocto's LIC_FILES_CHKSUM (its md5) and Buildroot's
#       LIBKELMAPI_LICENSE_FILES (and LICENSE's sha256 in libkelmapi.hash).
#       Needs no git (CTest runs it).
#   release_check.sh pins SOURCE
#       in SOURCE's git repository: the commit that the Yocto recipe's SRCREV
#       pins exists and is HEAD or before it; its version is the recipes'
#       (the Yocto file's name, LIBKELMAPI_VERSION); the tarball that
#       dev/release.sh makes from it has the sha256 of libkelmapi.hash, and
#       its LICENSE the licence's sha256 there and Yocto's md5; and every
#       option the recipes pass (EXTRA_OECMAKE, PACKAGECONFIG's,
#       LIBKELMAPI_CONF_OPTS, which tests/package/embedded_builds.sh builds
#       with) is one that the pinned commit's CMake files declare.  Run by
#       .ci/run.
set -euo pipefail

mode=${1:-} source=$(cd "${2:-.}" && pwd)
recipe=$(ls "$source"/contrib/yocto/libkelmapi_*.bb)
br_mk=$source/contrib/buildroot/libkelmapi/libkelmapi.mk
br_hash=$source/contrib/buildroot/libkelmapi/libkelmapi.hash
errors=0

say() { echo "release_check: $*"; }
bad() { echo "release_check: $*" >&2; errors=$((errors + 1)); }
# The value of VAR = "..." (or VAR = ...) in a recipe or package file.
value() { sed -n "s/^$2[[:space:]]*?*=[[:space:]]*\"\{0,1\}\([^\"]*\)\"\{0,1\}[[:space:]]*\$/\1/p" "$1"; }
# The sha256 that libkelmapi.hash gives FILE.
hash_of() { awk -v f="$1" '$1 == "sha256" && $3 == f { print $2 }' "$br_hash"; }
# The md5 of LIC_FILES_CHKSUM's file://LICENSE.
yocto_md5() { value "$recipe" LIC_FILES_CHKSUM | sed -n 's|^file://LICENSE;md5=\([0-9a-f]*\)$|\1|p'; }

# LICENSE's text, and debian/copyright's License paragraph, as words.
words() { tr -s ' \n\t' '\n\n\n' | grep -v '^\.$' | grep -v '^$'; }

check_licence() {
    local license=$source/LICENSE
    [ -f "$license" ] || { bad "no LICENSE"; return; }
    # The terms: LICENSE after its copyright line, and the stand-alone
    # License paragraph of debian/copyright, word for word.
    local terms copyright
    terms=$(sed '1,/^Copyright/d' "$license" | words)
    copyright=$(awk '/^License: / && !/^License: .* / { n++ } n == 2 && !/^License:/ { print }' \
        "$source/debian/copyright" | words)
    [ -n "$terms" ] && [ "$terms" = "$copyright" ] ||
        bad "debian/copyright's licence text is not LICENSE's terms"
    grep -q '^License: Expat$' "$source/debian/copyright" || bad "debian/copyright names no Expat (MIT) licence"
    [ "$(head -1 "$license")" = 'MIT License' ] || bad "LICENSE is not the MIT licence that the recipes name"
    [ "$(value "$recipe" LICENSE)" = MIT ] || bad "$recipe: LICENSE is not MIT"
    [ "$(value "$br_mk" LIBKELMAPI_LICENSE)" = MIT ] || bad "libkelmapi.mk: LIBKELMAPI_LICENSE is not MIT"
    [ "$(value "$br_mk" LIBKELMAPI_LICENSE_FILES)" = LICENSE ] ||
        bad "libkelmapi.mk: LIBKELMAPI_LICENSE_FILES is not LICENSE"
    [ "$(yocto_md5)" = "$(md5sum <"$license" | cut -d' ' -f1)" ] ||
        bad "$recipe: LIC_FILES_CHKSUM is not LICENSE's md5"
    [ "$(hash_of LICENSE)" = "$(sha256sum <"$license" | cut -d' ' -f1)" ] ||
        bad "libkelmapi.hash: LICENSE's sha256 is not LICENSE's"
    [ "$errors" -ne 0 ] || say "LICENSE is debian/copyright's terms, and the recipes name it"
}

# Whether the pinned commit's CMake files declare the cache variable NAME.
declared() {
    local commit=$1 name=$2
    case "$name" in
    # What CMake, CTest and GNUInstallDirs read, which the build systems set.
    BUILD_SHARED_LIBS | BUILD_TESTING | CMAKE_*) return 0 ;;
    esac
    git -C "$source" grep -qE "^[[:space:]]*(option|kelm_part_option)\($name( |\$)|^[[:space:]]*set\($name .* CACHE " \
        "$commit" -- CMakeLists.txt 'cmake/*.cmake'
}

check_pins() {
    local commit version tmp
    git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || { bad "$source is not a git repository"; return; }
    commit=$(value "$recipe" SRCREV)
    [[ "$commit" =~ ^[0-9a-f]{40}$ ]] || { bad "$recipe: SRCREV is not a commit ($commit)"; return; }
    if ! git -C "$source" cat-file -e "$commit^{commit}" 2>/dev/null; then
        local shallow
        shallow=$(git -C "$source" rev-parse --is-shallow-repository)
        bad "the pinned commit $commit is not in this repository (shallow clone: $shallow)"
        return
    fi
    git -C "$source" merge-base --is-ancestor "$commit" HEAD || bad "the pinned commit $commit is not HEAD or before it"
    # The registry states the version (messages/kelm.toml); a commit from
    # before it, its project().
    version=$(git -C "$source" show "$commit:messages/kelm.toml" | sed -n 's/^version = "\([0-9.]*\)"$/\1/p')
    [ -n "$version" ] || version=$(git -C "$source" show "$commit:CMakeLists.txt" | sed -n 's/^project(kelmapi VERSION \([0-9.]*\).*/\1/p')
    [ "$(basename "$recipe")" = "libkelmapi_$version.bb" ] || bad "$recipe is not for $version, the pinned commit's version"
    [ "$(value "$br_mk" LIBKELMAPI_VERSION)" = "$version" ] || bad "libkelmapi.mk: LIBKELMAPI_VERSION is not $version"

    # The tarball made from the pinned commit, and its licence.
    tmp=$(mktemp -d)
    # shellcheck disable=SC2064  # the folder now
    trap "rm -rf '$tmp'" RETURN
    "$source/dev/release.sh" --out "$tmp" "$commit" >"$tmp/release.log" ||
        { cat "$tmp/release.log"; bad "dev/release.sh failed on $commit"; return; }
    local tarball=libkelmapi-$version.tar.gz
    [ "$(hash_of "$tarball")" = "$(sha256sum <"$tmp/$tarball" | cut -d' ' -f1)" ] ||
        bad "libkelmapi.hash: $tarball's sha256 is not that of the tarball made from $commit"
    tar -xzf "$tmp/$tarball" -C "$tmp" "libkelmapi-$version/LICENSE" 2>/dev/null ||
        { bad "the tarball of $commit holds no LICENSE"; return; }
    [ "$(hash_of LICENSE)" = "$(sha256sum <"$tmp/libkelmapi-$version/LICENSE" | cut -d' ' -f1)" ] ||
        bad "libkelmapi.hash: LICENSE's sha256 is not that of $commit's LICENSE"
    [ "$(yocto_md5)" = "$(md5sum <"$tmp/libkelmapi-$version/LICENSE" | cut -d' ' -f1)" ] ||
        bad "$recipe: LIC_FILES_CHKSUM is not the md5 of $commit's LICENSE"

    # The options of both recipes, each known to the pinned commit.
    local options option name
    options="$(value "$recipe" EXTRA_OECMAKE) $(value "$br_mk" LIBKELMAPI_CONF_OPTS)"
    options+=" $(sed -n 's/^PACKAGECONFIG\[[a-z0-9-]*\][[:space:]]*=[[:space:]]*"\([^"]*\)"/\1/p' "$recipe" |
        cut -d, -f1,2 | tr ',' ' ')"
    for option in $options; do
        case "$option" in
        -D*) name=${option#-D}; name=${name%%=*}; name=${name%%:*} ;;
        *) bad "a recipe passes $option, not a -D option"; continue ;;
        esac
        declared "$commit" "$name" || bad "a recipe passes $option, which commit $commit's CMake does not declare"
    done
    [ "$errors" -ne 0 ] ||
        say "the recipes pin ${commit:0:12} ($version): its tarball's and LICENSE's hashes, and its options"
}

case "$mode" in
licence) check_licence ;;
pins) check_pins ;;
*) echo "usage: release_check.sh licence|pins SOURCE" >&2; exit 2 ;;
esac
[ "$errors" -eq 0 ] || { echo "release_check: $errors problem(s)" >&2; exit 1; }
