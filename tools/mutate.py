#!/usr/bin/env python3
"""Mutation run: how many small faults in the library does the test suite catch?

Each mutant is one small change to one line of a source file: a comparison
flipped (< and <=, > and >=, == and !=), && and || swapped, + and - swapped, an
integer constant moved by one either way, or a statement deleted.  Every
mutant is built and run against the default preset's whole test suite in a
copy of the tree, one copy per job:

  killed      the build succeeded and at least one test failed
  survived    the build succeeded and every test passed
  stillborn   the build failed (warnings are errors in the default preset)

A survivor is a place to look at, not a verdict: some change nothing that a
caller or the file system can observe.

Usage: tools/mutate.py [--jobs N] [--survivors] [--list] [FILE ...]

FILE defaults to every .cpp and .h under src/.  The work copies live in
build/mutate/ (kept between runs, so that only the first run builds from
scratch).  Not part of CI: a whole run builds and tests each mutant once.
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

Mutant = collections.namedtuple("Mutant", "path line col old new")

# Binary operators are written with a space on each side in this tree, which
# keeps template brackets, shifts, -> and unary minus out of the way.
SWAPS = [
    (" <= ", " < "), (" < ", " <= "),
    (" >= ", " > "), (" > ", " >= "),
    (" == ", " != "), (" != ", " == "),
    (" && ", " || "), (" || ", " && "),
    (" + ", " - "), (" - ", " + "),
]
NUMBER = re.compile(r"(?<![\w.])(0[xX][0-9a-fA-F]+|0[0-7]+|[0-9]+)([uU]?[lL]{0,2})(?![\w.])")
# An expression statement: an assignment, a compound assignment or a call,
# alone on its line (declarations, returns and control flow are left alone).
STATEMENT = re.compile(
    r"^\s*(?!return\b|if\b|else\b|for\b|while\b|case\b|const\b|constexpr\b|static\b|auto\b)"
    r"[\w:.\[\]>*-]+(\s*(=|\+=|-=|\|=|&=)\s*[^=].*|\(.*\));\s*$")


def code_part(line):
    """The line with string and character literals blanked, and its comment cut."""
    out, i, quote = [], 0, None
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                out.append("  ")
                i += 2
                continue
            out.append(" " if c != quote else c)
            if c == quote:
                quote = None
        elif c in "\"'":
            quote = c
            out.append(c)
        elif line.startswith("//", i):
            break
        else:
            out.append(c)
        i += 1
    return "".join(out)


def moved(text, suffix, by):
    if text.lower().startswith("0x"):
        value = int(text, 16) + by
        return None if value < 0 else "0x%X%s" % (value, suffix)
    if len(text) > 1 and text.startswith("0"):
        value = int(text, 8) + by
        return None if value < 0 else "0%o%s" % (value, suffix)
    value = int(text) + by
    return None if value < 0 else "%d%s" % (value, suffix)


def mutants_of(path):
    rel = os.path.relpath(path, ROOT)
    with open(path) as f:
        lines = f.read().split("\n")
    in_comment = False
    for n, line in enumerate(lines, 1):
        code = code_part(line)
        if in_comment:
            if "*/" not in code:
                continue
            in_comment = False
            code = " " * (code.index("*/") + 2) + code[code.index("*/") + 2:]
        if "/*" in code:
            start = code.index("/*")
            in_comment = "*/" not in code[start:]
            code = code[:start]
        stripped = code.strip()
        if not stripped or stripped.startswith("#"):
            continue
        for old, new in SWAPS:
            col = code.find(old)
            while col >= 0:
                yield Mutant(rel, n, col, old, new)
                col = code.find(old, col + 1)
        for m in NUMBER.finditer(code):
            for by in (1, -1):
                new = moved(m.group(1), m.group(2), by)
                if new is not None:
                    yield Mutant(rel, n, m.start(), m.group(0), new)
        if STATEMENT.match(code):
            yield Mutant(rel, n, 0, line, "")


def apply(text, m):
    lines = text.split("\n")
    line = lines[m.line - 1]
    if m.col == 0 and m.old == line:
        lines[m.line - 1] = ""
    else:
        assert line[m.col:m.col + len(m.old)] == m.old, m
        lines[m.line - 1] = line[:m.col] + m.new + line[m.col + len(m.old):]
    return "\n".join(lines)


def describe(m):
    """file:line: the line as the mutant has it."""
    with open(os.path.join(ROOT, m.path)) as f:
        text = f.read()
    after = apply(text, m).split("\n")[m.line - 1].strip()
    return "%s:%d: %s" % (m.path, m.line, after if after else "(deleted) " + m.old.strip())


def run(cmd, cwd, timeout=None):
    try:
        return subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return -1


def prepare(copy):
    """A copy of the tracked tree (as it stands, uncommitted edits too), built once."""
    files = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, check=True,
                           stdout=subprocess.PIPE).stdout.decode().split("\0")
    for rel in filter(None, files):
        src, dst = os.path.join(ROOT, rel), os.path.join(copy, rel)
        if not os.path.isfile(src):
            continue
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        with open(src, "rb") as a:
            data = a.read()
        if not os.path.exists(dst) or open(dst, "rb").read() != data:
            with open(dst, "wb") as b:
                b.write(data)
            shutil.copymode(src, dst)
    if run(["cmake", "--preset", "default"], copy) != 0 or \
       run(["cmake", "--build", "--preset", "default"], copy) != 0 or \
       run(["ctest", "--preset", "default"], copy) != 0:
        sys.exit("the unmutated tree does not build or pass its tests in " + copy)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("files", nargs="*")
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 4))
    ap.add_argument("--survivors", action="store_true", help="print every surviving mutant")
    ap.add_argument("--list", action="store_true", help="print the mutants without running them")
    args = ap.parse_args()

    files = args.files or [os.path.join(ROOT, f) for f in subprocess.run(
        ["git", "ls-files", "src/*.cpp", "src/*.h"], cwd=ROOT, check=True,
        stdout=subprocess.PIPE).stdout.decode().split()]
    mutants = [m for f in files for m in mutants_of(os.path.abspath(f))]
    if args.list:
        for m in mutants:
            print(describe(m))
        print("%d mutants" % len(mutants))
        return

    copies = [os.path.join(ROOT, "build", "mutate", "w%d" % i) for i in range(args.jobs)]
    for copy in copies:
        prepare(copy)

    todo = list(reversed(mutants))
    lock = threading.Lock()
    outcome = {}
    env_tests = ["ctest", "--preset", "default", "--stop-on-failure", "-j2", "--timeout", "60"]

    def worker(copy):
        while True:
            with lock:
                if not todo:
                    return
                m = todo.pop()
            path = os.path.join(copy, m.path)
            with open(path) as f:
                original = f.read()
            try:
                with open(path, "w") as f:
                    f.write(apply(original, m))
                if run(["cmake", "--build", "--preset", "default"], copy) != 0:
                    result = "stillborn"
                elif run(env_tests, copy, timeout=600) != 0:
                    result = "killed"
                else:
                    result = "survived"
            finally:
                with open(path, "w") as f:
                    f.write(original)
            with lock:
                outcome[m] = result
                done = len(outcome)
                if done % 50 == 0:
                    print("%d/%d" % (done, len(mutants)), file=sys.stderr, flush=True)

    threads = [threading.Thread(target=worker, args=(c,)) for c in copies]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for copy in copies:  # leave each copy built as the tree stands
        run(["cmake", "--build", "--preset", "default"], copy)

    per_file = collections.OrderedDict()
    for m in mutants:
        per_file.setdefault(m.path, collections.Counter())[outcome[m]] += 1
    total = collections.Counter()
    print("%-36s %7s %7s %9s %7s" % ("file", "killed", "survived", "stillborn", "total"))
    for path, c in per_file.items():
        total.update(c)
        print("%-36s %7d %7d %9d %7d" % (path, c["killed"], c["survived"], c["stillborn"],
                                          sum(c.values())))
    print("%-36s %7d %7d %9d %7d" % ("all", total["killed"], total["survived"],
                                      total["stillborn"], sum(total.values())))
    if args.survivors:
        for m in mutants:
            if outcome[m] == "survived":
                print("survived " + describe(m))


if __name__ == "__main__":
    main()
