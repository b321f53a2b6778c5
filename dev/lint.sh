#!/usr/bin/env bash
# Static analysis of the library and of the capture writer: clang-tidy with
# the checked-in .clang-tidy and cppcheck, over src/, capture/ and include/,
# one rule for the shell scripts, and the layout of every C and C++ source
# (dev/format.sh --check, .clang-format).
# Any finding fails the run.
# Suppressions live in .clang-tidy (checks switched off, each with its
# reason) and inline (NOLINT / cppcheck-suppress, each with its reason).
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in clang-tidy-14 cppcheck clang++-14; do
    command -v "$tool" >/dev/null || {
        echo "lint: $tool not found (Debian: apt-get install clang-tidy-14 cppcheck clang-14, or dev/deps.sh lint)" >&2
        exit 1
    }
done

build=build/lint
cmake -S . -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DKELM_BUILD_TESTS=OFF -DKELM_BUILD_EXAMPLES=OFF >/dev/null

mapfile -t sources < <(find src capture -name '*.cpp' | sort)
echo "clang-tidy: ${#sources[@]} sources"
# clang-tidy counts the warnings it saw in system headers on stderr; only
# findings matter.
printf '%s\n' "${sources[@]}" |
    xargs -P "$(nproc)" -n 1 clang-tidy-14 -p "$build" --quiet 2>&1 |
    { grep -Ev '^[0-9]+ warnings? generated\.$' || true; }

echo "cppcheck: src capture include"
# missingIncludeSystem: cppcheck is given the project's include folders only;
# it knows the standard and POSIX functions from its own libraries.
cppcheck --std=c++20 --language=c++ --library=posix -I include -I src -I platform/include \
    --enable=warning,style,performance,portability --inline-suppr --error-exitcode=1 \
    --suppress=missingIncludeSystem --quiet src capture include

echo "scripts: no pipe into grep -q"
# Under pipefail a grep -q that stops at its first match can end the command
# before it with SIGPIPE, so that the pipeline fails now and then; a grep
# whose output goes to /dev/null reads to the end.
if grep -nE '(^|[^|])\|[[:space:]]*grep[[:space:]]+-[A-Za-z]*q' \
        $(find tests tools dev fuzz debian -name '*.sh' | sort) .ci/run; then
    echo "lint: a pipe into grep -q (above); send grep's output to /dev/null instead" >&2
    exit 1
fi

echo "format: dev/format.sh --check"
dev/format.sh --check

echo "lint: clean"
