#!/usr/bin/env bash
# The Debian packages that building, testing and checking the project needs:
# the one list, used by CI, by the presets' configure step (KELM_INSTALL_DEPS)
# and by dev/fresh_machine_check.sh.
#
#   dev/deps.sh [GROUP...]           install what the groups need and is missing
#   dev/deps.sh --list [GROUP...]    print the groups' packages, install nothing
#   dev/deps.sh --missing [GROUP...] print what is missing, install nothing
#
# Without GROUP: every group.  Installing needs root; as another user, with
# something missing, it stops and names the packages to install.
set -euo pipefail

# One group a line: the group, then its packages.  What needs them:
groups=(
    # the library itself: a compiler, CMake and Ninja (the presets' generator)
    "build cmake ninja-build g++"
    # the test suite (tests/, kelmctl's in tests/kelmctl/): GoogleTest's
    # sources, valgrind for the C++ example's memory check, python3 for
    # reading kelmctl's JSON Lines and for the registry's check
    # (messages/gen.py) and clang-format for the layout of the C and C++ it
    # writes, groff for the manual pages' rendering test, pytest and mypy
    # for the Python package's tests (python/tests)
    "tests googletest valgrind python3 clang-format-14 groff-base python3-pytest mypy"
    # the Wireshark dissector's tests under the real tshark (tests/wireshark;
    # they skip without it, so the presets leave it to CI, which installs
    # every group); its debconf question (capturing as non-root) takes its
    # default under the noninteractive frontend below
    "wireshark tshark"
    # kelmctl's command line and JSON (header-only)
    "kelmctl libcli11-dev nlohmann-json3-dev"
    # the ABI baseline check (tests/contract) and writing the baseline
    "abi abigail-tools"
    # the installed-package consumer test (tests/package)
    "consumer pkgconf"
    # the 32-bit big-endian PowerPC target (ppc32-be preset, the embedded-style
    # builds of tests/package/embedded_builds.sh) and its emulator
    "cross g++-powerpc-linux-gnu qemu-user"
    # the fuzz preset: clang and its libFuzzer runtime
    "fuzz clang-14 libclang-rt-14-dev"
    # dev/lint.sh, and dev/format.sh that it runs
    "lint clang-14 clang-tidy-14 cppcheck clang-format-14"
    # the benchmarks (bench preset, and the equivalence check in CI); python3
    # takes the median of their processes
    "bench libbenchmark-dev python3"
    # the instruction counts on the target (icount preset, in CI): the
    # counting script; the cross group's compiler and qemu-user run them
    "icount python3"
    # dev/fresh_machine_check.sh
    "fresh debootstrap"
    # the Debian packages' check (tests/package/deb_packages.sh; it builds
    # them in a fresh root, where `apt-get build-dep ./` installs debian/
    # control's Build-Depends, as it does here for dpkg-buildpackage)
    "deb lintian autopkgtest dh-python pybuild-plugin-pyproject python3-all python3-setuptools"
)

mode=install
case "${1:-}" in
--list) mode=list; shift ;;
--missing) mode=missing; shift ;;
-h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

wanted=("$@")
packages=()
for line in "${groups[@]}"; do
    read -r -a words <<<"$line"
    group=${words[0]}
    if [ "${#wanted[@]}" -gt 0 ]; then
        take=""
        for w in "${wanted[@]}"; do [ "$w" = "$group" ] && take=yes; done
        [ -n "$take" ] || continue
    fi
    packages+=("${words[@]:1}")
done
for w in "${wanted[@]}"; do
    known=""
    for line in "${groups[@]}"; do [ "${line%% *}" = "$w" ] && known=yes; done
    [ -n "$known" ] || { echo "deps.sh: no group '$w' (see dev/deps.sh --help)" >&2; exit 2; }
done

if [ "$mode" = list ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

if ! command -v dpkg-query >/dev/null; then
    # Not Debian: configure's parts say what they do not find.
    echo "deps.sh: no dpkg-query here, so no Debian packages to check or install" >&2
    exit 0
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep 'install ok installed' >/dev/null || missing+=("$p")
done
if [ "$mode" = missing ]; then
    [ "${#missing[@]}" -eq 0 ] || printf '%s\n' "${missing[@]}"
    exit 0
fi
[ "${#missing[@]}" -gt 0 ] || exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "deps.sh: missing Debian packages: ${missing[*]}" >&2
    echo "deps.sh: install them as root: apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "deps.sh: installed ${missing[*]}"
