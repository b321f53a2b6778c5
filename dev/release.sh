#!/usr/bin/env bash
# Makes a release of libkelmapi from a commit: the tarball that Buildroot
# fetches, its sha256, the NEWS entry, and (with --pin) the pins of the two
# recipes in contrib/.
#
#   dev/release.sh [--pin] [--out DIR] [COMMIT]      (default HEAD, DIR build/dist)
#
# The version is the commit's registry version (messages/kelm.toml); the
# commit's NEWS, debian/changelog and Yocto recipe must name it.  DIR receives
#   libkelmapi-VERSION.tar.gz         git archive of COMMIT under
#                                     libkelmapi-VERSION/, gzip -n: the same
#                                     bytes from the same commit, anywhere
#   libkelmapi-VERSION.tar.gz.sha256  its sha256 (sha256sum -c reads it)
#   NEWS-VERSION                      the commit's NEWS entry for VERSION
# --pin then writes COMMIT into the Yocto recipe's SRCREV, and the tarball's
# and LICENSE's sha256 into contrib/buildroot/libkelmapi/libkelmapi.hash, in
# this work tree: commit them after the release commit, as the recipes pin
# an earlier commit than their own (tests/package/release_check.sh checks
# the pins in CI).  It prints the tag to push; a tag names the commit that
# the recipes pin, which stays the release whatever follows it.
set -euo pipefail

source=$(cd "$(dirname "$0")/.." && pwd)
pin="" out=$source/build/dist commit=HEAD
while [ $# -gt 0 ]; do
    case "$1" in
    --pin) pin=yes ;;
    --out) out=$2; shift ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "release: unknown option $1" >&2; exit 2 ;;
    *) commit=$1 ;;
    esac
    shift
done

fail() { echo "release: $*" >&2; exit 1; }
at() { git -C "$source" show "$commit:$1"; }

commit=$(git -C "$source" rev-parse --verify --quiet "$commit^{commit}") || fail "no commit $commit here"
# The registry states the version (messages/kelm.toml); a commit from before
# it, its project().
version=$(at messages/kelm.toml 2>/dev/null | sed -n 's/^version = "\([0-9.]*\)"$/\1/p')
[ -n "$version" ] || version=$(at CMakeLists.txt | sed -n 's/^project(kelmapi VERSION \([0-9.]*\).*/\1/p')
[ -n "$version" ] || fail "$commit states no version (messages/kelm.toml, project(kelmapi VERSION ...))"

# The commit says the version everywhere a release is read.
news=$(at NEWS | awk -v v="$version" '
    $0 ~ "^" v " \\(" { on = 1 }
    on && /^[0-9]+\.[0-9]+\.[0-9]+ \(/ && $0 !~ "^" v " \\(" { exit }
    on { print }')
[ -n "$news" ] || fail "$commit's NEWS has no entry \"$version (DATE)\""
at debian/changelog | head -1 | grep "^libkelmapi ($version) " >/dev/null ||
    fail "$commit's debian/changelog does not start with $version"
git -C "$source" cat-file -e "$commit:contrib/yocto/libkelmapi_$version.bb" 2>/dev/null ||
    fail "$commit has no contrib/yocto/libkelmapi_$version.bb"

mkdir -p "$out"
name=libkelmapi-$version
tarball=$out/$name.tar.gz
git -C "$source" archive --format=tar --prefix="$name/" "$commit" | gzip -9n >"$tarball"
sha=$(sha256sum "$tarball" | cut -d' ' -f1)
echo "$sha  $name.tar.gz" >"$tarball.sha256"
printf '%s\n' "$news" >"$out/NEWS-$version"

echo "release: libkelmapi $version from commit $commit"
echo "release: $tarball"
echo "release: sha256 $sha"
printf '%s\n' "$news"

[ -n "$pin" ] || exit 0
recipe=$source/contrib/yocto/libkelmapi_$version.bb
hash=$source/contrib/buildroot/libkelmapi/libkelmapi.hash
[ -f "$recipe" ] || fail "no $recipe in this work tree"
licence=$(at LICENSE | sha256sum | cut -d' ' -f1)
sed -i "s/^SRCREV = .*/SRCREV = \"$commit\"/" "$recipe"
cat >"$hash" <<EOF
# dev/release.sh $version: the tarball made from commit $commit
sha256  $sha  $name.tar.gz
sha256  $licence  LICENSE
EOF
echo "release: pinned $version to $commit in ${recipe#"$source/"} and ${hash#"$source/"}"
echo "release: commit them, then tag and push the release commit:"
echo "  git tag -a v$version -m 'libkelmapi $version' $commit && git push origin v$version"
