#!/usr/bin/env python3
"""Mutation run: how many small faults in the library, its public headers and
the platform stand-ins does the test suite catch?

Each mutant is one small change to one line of a source file or header:

  compare    a comparison flipped (< and <=, > and >=, == and !=)
  logic      && and || swapped
  arith      + and - swapped
  number     an integer constant moved by one either way (in code, and in
             the value of a #define: header macros)
  delete     an expression statement deleted
  return     a returned value replaced (0 in a C header, {} in C++; true and
             false exchanged)
  swap       two neighbouring arguments of a call exchanged
  order      a 16- or 32-bit wire read or write byte-swapped
  null       a null check removed (p == nullptr taken as false, != as true)
  free       a release removed (free, munmap, close, fclose, delete, ...)

Every mutant is built and run against the default preset's test suite in a
copy of the tree, one copy per job:

  killed      the build succeeded and a test failed, and failed again when
              run once more on its own (the test is recorded)
  flaky       a test failed, then passed when run again: look at that test
  survived    the build succeeded and every test passed
  stillborn   the build failed (warnings are errors in the presets; with
              --warnings-allowed a mutant that only warns is built and tested,
              as a user's plain build would build it)

The fast tests run first; the slow ones (those above --slow seconds in the
unmutated run) only when the fast ones all pass.  A header's mutant rebuilds
only the sources that can see the change: those that include the header and
name the mutated macro or inline function (or one that uses it); the
header keeps its old time stamp meanwhile.

A survivor is a place to look at, not a verdict: some change nothing that a
caller, the file system or a test can observe.

Usage: dev/mutate.py [--jobs N] [--build-jobs N] [--test-jobs N] [--preset P]
                       [--warnings-allowed] [--operators a,b] [--sample K]
                       [--resume [--retry-survivors]]
                       [--survivors] [--kills] [--list] [FILE[:LINE,...] ...]

FILE defaults to every .cpp and .h under src/, include/, platform/ and
capture/ (and include/kelmapi.hpp); FILE:LINE,LINE takes the mutants of those lines only
(to run again the survivors a new test is meant to kill).  The work copies live in build/mutate/ (kept between
runs, so that only the first run builds from scratch); each result is
appended to build/mutate/results-PRESET.jsonl as it comes, and --resume skips the
mutants that file already holds.  Not part of CI: a whole run builds and
tests each mutant once.  Python's standard library only.
"""
import argparse
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "mutate")
DEFAULT_FILES = ["src/*.cpp", "src/*.h", "include/*.h", "include/*.hpp",
                 "platform/*.cpp", "platform/*.h", "capture/*.cpp", "capture/*.h"]

Mutant = collections.namedtuple("Mutant", "path line col old new op")

# Binary operators are written with a space on each side in this tree, which
# keeps template brackets, shifts, -> and unary minus out of the way.
SWAPS = [
    (" <= ", " < ", "compare"), (" < ", " <= ", "compare"),
    (" >= ", " > ", "compare"), (" > ", " >= ", "compare"),
    (" == ", " != ", "compare"), (" != ", " == ", "compare"),
    (" && ", " || ", "logic"), (" || ", " && ", "logic"),
    (" + ", " - ", "arith"), (" - ", " + ", "arith"),
]
OPERATORS = ["compare", "logic", "arith", "number", "delete", "return", "swap", "order",
             "null", "free"]
NUMBER = re.compile(r"(?<![\w.])(0[xX][0-9a-fA-F]+|0[0-7]+|[0-9]+)([uU]?[lL]{0,2})(?![\w.])")
# An expression statement: an assignment, a compound assignment or a call,
# alone on its line (declarations, returns and control flow are left alone).
STATEMENT = re.compile(
    r"^\s*(?!return\b|if\b|else\b|for\b|while\b|case\b|const\b|constexpr\b|static\b|auto\b)"
    r"[\w:.\[\]>*-]+(\s*(=|\+=|-=|\|=|&=)\s*[^=].*|\(.*\));\s*$")
DEFINE = re.compile(r"^\s*#\s*define\s+(\w+)(\([^)]*\))?")
RETURN = re.compile(r"\breturn\s+([^;]+);")
NULL_CHECK = re.compile(r"([\w.\->\[\]]*\w\]?) (==|!=) (nullptr|NULL)\b|"
                        r"\b(nullptr|NULL) (==|!=) ([\w.\->\[\]]*\w)")
# The bound of an array parameter, which C and C++ ignore: not moved.
ARRAY_PARAMETER = re.compile(r"\b[\w:]+\s+[*&]*\w+\[(\d+)\]\s*[,)]")
CALL = re.compile(r"\b([A-Za-z_]\w*)\s*\(")
NOT_CALLS = {"if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype",
             "static_cast", "reinterpret_cast", "const_cast", "defined", "__attribute__"}
# An argument that is a declaration (a parameter list, a lambda's): not swapped.
DECLARATION = re.compile(r"^(const\s+)?[\w:<>]+(\s*[*&]+\s*|\s+)(const\s+)?\w+(\[\w*\])?$")
WIRE_CALL = re.compile(r"((?:\w+(?:\.|->|::))*)(\w*be(16|32))\(")
FREE_CALL = re.compile(r"\b(?:std::)?(free|munmap|close|fclose|ulk_stub_msg_free|"
                       r"ulk_stub_endpoint_close|kelm_stub_server_stop)\s*\(")
DELETE = re.compile(r"\bdelete\s+[\w.\->\[\]]+\s*;")
# Tests that compile the public headers and nothing else: run only for a
# mutant in include/.
HEADER_TESTS = re.compile(r"^header\.(strict|hpp)_")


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


def closing(code, open_at):
    """The index of the bracket that closes code[open_at], or -1 on another line."""
    depth = 0
    for i in range(open_at, len(code)):
        if code[i] in "([{":
            depth += 1
        elif code[i] in ")]}":
            depth -= 1
            if depth == 0:
                return i
    return -1


def arguments(code, open_at, close_at):
    """(start, end) of each top-level argument between the brackets, stripped."""
    spans, depth, start = [], 0, open_at + 1
    for i in range(open_at + 1, close_at + 1):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}" and depth > 0:
            depth -= 1
        elif (c == "," and depth == 0) or i == close_at:
            s, e = start, i
            while s < e and code[s] == " ":
                s += 1
            while e > s and code[e - 1] == " ":
                e -= 1
            if s < e:
                spans.append((s, e))
            start = i + 1
    return spans


def c_header(path):
    return path.startswith("include/") and path.endswith(".h")


def code_lines(lines):
    """(number, line, code) of each line, comments blanked; directives kept."""
    in_comment = False
    for n, line in enumerate(lines, 1):
        code = code_part(line)
        if in_comment:
            if "*/" not in code:
                continue
            in_comment = False
            end = code.index("*/") + 2
            code = " " * end + code[end:]
        while "/*" in code:
            start = code.index("/*")
            end = code.find("*/", start + 2)
            if end < 0:
                in_comment = True
                code = code[:start]
                break
            code = code[:start] + " " * (end + 2 - start) + code[end + 2:]
        yield n, line, code


def mutants_of(path, operators):
    rel = os.path.relpath(path, ROOT)
    with open(path) as f:
        lines = f.read().split("\n")
    in_define = False
    for n, line, code in code_lines(lines):
        stripped = code.strip()
        continued = in_define
        in_define = stripped.endswith("\\") and (continued or stripped.startswith("#"))
        if stripped.startswith("#") or continued:
            # Directives: only the value of a macro, whose name is skipped.
            d = DEFINE.match(code)
            body_at = d.end() if d else (0 if continued else None)
            if body_at is not None and "number" in operators:
                for m in NUMBER.finditer(code, body_at):
                    for by in (1, -1):
                        new = moved(m.group(1), m.group(2), by)
                        if new is not None:
                            yield Mutant(rel, n, m.start(), m.group(0), new, "number")
            continue
        if not stripped:
            continue
        yield from line_mutants(rel, n, line, code, operators)


def line_mutants(rel, n, line, code, operators):
    for old, new, op in SWAPS:
        if op not in operators:
            continue
        col = code.find(old)
        while col >= 0:
            yield Mutant(rel, n, col, old, new, op)
            col = code.find(old, col + 1)
    if "number" in operators:
        bounds = {a.start(1) for a in ARRAY_PARAMETER.finditer(code)}
        for m in NUMBER.finditer(code):
            if m.start() in bounds:
                continue
            for by in (1, -1):
                new = moved(m.group(1), m.group(2), by)
                if new is not None:
                    yield Mutant(rel, n, m.start(), m.group(0), new, "number")
    if "delete" in operators and STATEMENT.match(code):
        yield Mutant(rel, n, 0, line, "", "delete")
    if "return" in operators:
        for m in RETURN.finditer(code):
            value = m.group(1).strip()
            if value == "true":
                new = "false"
            elif value == "false":
                new = "true"
            elif value in ("0", "{}", "nullptr", "NULL", "0u") or value.startswith("{"):
                continue
            else:
                new = "0" if c_header(rel) else "{}"
            yield Mutant(rel, n, m.start(1), line[m.start(1):m.end(1)], new, "return")
    if "swap" in operators:
        yield from swapped_arguments(rel, n, line, code)
    if "order" in operators:
        for m in WIRE_CALL.finditer(code):
            close = closing(code, m.end() - 1)
            if close < 0:
                continue
            bswap = "__builtin_bswap" + m.group(3)
            args = arguments(code, m.end() - 1, close)
            if not args or m.group(2).startswith(("load", "kelm_read")):
                old = line[m.start():close + 1]
                yield Mutant(rel, n, m.start(), old, "%s(%s)" % (bswap, old), "order")
            else:
                s, e = args[-1]
                yield Mutant(rel, n, s, line[s:e], "%s(%s)" % (bswap, line[s:e]), "order")
    if "null" in operators:
        for m in NULL_CHECK.finditer(code):
            equal = (m.group(2) or m.group(5)) == "=="
            yield Mutant(rel, n, m.start(), m.group(0), "0" if equal else "1", "null")
    if "free" in operators:
        whole = STATEMENT.match(code) is not None  # deleting the line covers it
        for m in FREE_CALL.finditer(code):
            close = closing(code, m.end() - 1)
            before = code[:m.start()].rstrip()
            declared = re.search(r"\w$", before) and not re.search(r"\b(else|do)$", before)
            if close < 0 or whole or declared or not code[close + 1:].lstrip().startswith(";"):
                continue
            yield Mutant(rel, n, m.start(), line[m.start():close + 1], "(void)0", "free")
        for m in DELETE.finditer(code):
            yield Mutant(rel, n, m.start(), m.group(0), "(void)0;", "free")


def swapped_arguments(rel, n, line, code):
    for m in CALL.finditer(code):
        if m.group(1) in NOT_CALLS:
            continue
        close = closing(code, m.end() - 1)
        if close < 0:
            continue
        args = arguments(code, m.end() - 1, close)
        texts = [line[s:e] for s, e in args]
        if any(DECLARATION.match(code[s:e]) for s, e in args):
            continue
        for i in range(len(args) - 1):
            if texts[i] == texts[i + 1]:
                continue
            start, end = args[i][0], args[i + 1][1]
            old = line[start:end]
            middle = line[args[i][1]:args[i + 1][0]]
            yield Mutant(rel, n, start, old, texts[i + 1] + middle + texts[i], "swap")


def apply(text, m):
    lines = text.split("\n")
    line = lines[m.line - 1]
    if m.op == "delete":
        lines[m.line - 1] = ""
    else:
        assert line[m.col:m.col + len(m.old)] == m.old, m
        lines[m.line - 1] = line[:m.col] + m.new + line[m.col + len(m.old):]
    return "\n".join(lines)


def describe(m):
    """file:line: [operator] the line as the mutant has it."""
    with open(os.path.join(ROOT, m.path)) as f:
        text = f.read()
    after = apply(text, m).split("\n")[m.line - 1].strip()
    return "%s:%d: [%s] %s" % (m.path, m.line, m.op,
                               after if after else "(deleted) " + m.old.strip())


def key(m):
    return "%s:%d:%d:%s:%s:%s" % (m.path, m.line, m.col, m.op, m.old, m.new)


def result_key(m):
    """What a recorded result is found by: the key and the mutated line as it
    reads, so that a result recorded before lines moved is not taken for
    another mutant that now has the same place."""
    return key(m) + "\n" + describe(m)


# ---- What a header's mutant can reach ----------------------------------------

def header_units(lines):
    """[(name, first line, last line)] of each macro and top-level inline function."""
    units, i = [], 0
    while i < len(lines):
        line = lines[i]
        d = DEFINE.match(line)
        if d:
            j = i
            while lines[j].rstrip().endswith("\\") and j + 1 < len(lines):
                j += 1
            units.append((d.group(1), i + 1, j + 1))
            i = j + 1
            continue
        f = re.match(r"^static inline [^(]*?\b(\w+)\(", line)
        if f:
            j = i
            while j + 1 < len(lines) and lines[j].rstrip() != "}":
                j += 1
            units.append((f.group(1), i + 1, j + 1))
            i = j + 1
            continue
        i += 1
    return units


def reach_names(path, line):
    """The names whose users a change on this line can reach, or None: all users."""
    with open(path) as f:
        lines = f.read().split("\n")
    units = header_units(lines)
    own = [u for u in units if u[1] <= line <= u[2]]
    if not own:
        return None
    names = {own[0][0]}
    grown = True
    while grown:
        grown = False
        for name, first, last in units:
            if name in names:
                continue
            body = "\n".join(lines[first - 1:last])
            if any(re.search(r"\b%s\b" % re.escape(x), body) for x in names):
                names.add(name)
                grown = True
    return names


class Copy:
    """One work copy of the tree, its build directory and what its objects read."""

    def __init__(self, path, args):
        self.path = path
        self.build = os.path.join(path, "build", args.preset)
        self.args = args
        self.deps = {}       # source -> the files it reads
        self.slow = []       # tests above --slow seconds
        self.texts = {}
        self.named = {}      # (file, pattern) -> whether the file names it
        self.ready = False

    def run(self, cmd, timeout=None):
        try:
            return subprocess.run(cmd, cwd=self.path, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return -1

    def make(self):
        return self.run(["cmake", "--build", "--preset", self.args.preset, "-j",
                         str(self.args.build_jobs)], timeout=1800)

    def ctest(self, *extra, timeout=900):
        try:
            os.remove(os.path.join(self.build, "Testing", "Temporary", "LastTestsFailed.log"))
        except OSError:
            pass
        return self.run(["ctest", "--preset", self.args.preset, "-j", str(self.args.test_jobs),
                         "--timeout", str(self.args.timeout)] + list(extra), timeout=timeout)

    def failed_tests(self):
        log = os.path.join(self.build, "Testing", "Temporary", "LastTestsFailed.log")
        try:
            with open(log) as f:
                return [l.strip().split(":", 1)[1] for l in f if ":" in l]
        except OSError:
            return []

    def prepare(self):
        """A copy of the tracked tree (as it stands, uncommitted edits too), built once."""
        files = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, check=True,
                               stdout=subprocess.PIPE).stdout.decode().split("\0")
        for rel in filter(None, files):
            src, dst = os.path.join(ROOT, rel), os.path.join(self.path, rel)
            if not os.path.isfile(src):
                continue
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            with open(src, "rb") as a:
                data = a.read()
            if not os.path.exists(dst) or open(dst, "rb").read() != data:
                with open(dst, "wb") as b:
                    b.write(data)
                shutil.copymode(src, dst)
        # A program is not linked again when only a shared library it loads
        # changed: the mutants of the library and the stand-ins build faster.
        werror = "OFF" if self.args.warnings_allowed else "ON"
        if self.run(["cmake", "--preset", self.args.preset, "-DKELM_WERROR=" + werror,
                     "-DCMAKE_LINK_DEPENDS_NO_SHARED=ON"]) != 0 or self.make() != 0:
            return
        if self.ctest() != 0:
            failed = self.failed_tests()
            if self.ctest("--rerun-failed") != 0:
                return
            print("%s: passed when run again: %s" % (self.path, ", ".join(failed)),
                  file=sys.stderr, flush=True)
        costs = os.path.join(self.build, "Testing", "Temporary", "CTestCostData.txt")
        with open(costs) as f:
            for l in f:
                parts = l.split()
                if len(parts) == 3 and float(parts[2]) > self.args.slow:
                    self.slow.append(parts[0])
        self.read_deps()
        self.ready = True

    def read_deps(self):
        out = subprocess.run(["ninja", "-C", self.build, "-t", "deps"], check=True,
                             stdout=subprocess.PIPE).stdout.decode().split("\n")
        current = None
        for l in out:
            if l and not l.startswith(" "):
                current = []
            elif l.strip() and current is not None:
                dep = os.path.normpath(os.path.join(self.build, l.strip()))
                if not current:
                    self.deps.setdefault(dep, set())
                    current = self.deps[dep]
                    current.add(dep)
                else:
                    current.add(dep)

    def text(self, path):
        if path not in self.texts:
            try:
                with open(path, errors="replace") as f:
                    self.texts[path] = f.read()
            except OSError:
                self.texts[path] = ""
        return self.texts[path]

    def names_in(self, path, pattern):
        """Whether the file at path names what pattern matches (remembered)."""
        key = (path, pattern.pattern)
        if key not in self.named:
            self.named[key] = pattern.search(self.text(path)) is not None
        return self.named[key]

    def reached(self, header, names):
        """The sources that a change of header (in the named units) can reach.

        Only the files of the copy are searched for the names: the system's
        and the compiler's headers (most of what a source reads) cannot name
        the tree's macros and functions.  Searching them for every mutant,
        one thread at a time, held the work copies idle."""
        pattern = None if names is None else re.compile(
            r"\b(?:%s)\b" % "|".join(re.escape(n) for n in sorted(names)))
        inside = self.path + os.sep
        out = []
        for source, reads in self.deps.items():
            if header not in reads:
                continue
            if pattern is None or any(self.names_in(f, pattern) for f in reads
                                      if f != header and f.startswith(inside)):
                out.append(source)
        return out

    def try_mutant(self, m):
        """The mutant's outcome and the test that killed it (or None)."""
        path = os.path.join(self.path, m.path)
        with open(path) as f:
            original = f.read()
        stamp = os.stat(path).st_mtime_ns
        header = not m.path.endswith(".cpp")
        reached = self.reached(path, reach_names(path, m.line)) if header else []
        try:
            with open(path, "w") as f:
                f.write(apply(original, m))
            if header:
                os.utime(path, ns=(stamp, stamp))
                for s in reached:
                    os.utime(s)
            return self.judge(m.path.startswith("include/"))
        finally:
            with open(path, "w") as f:
                f.write(original)
            if header:
                os.utime(path, ns=(stamp, stamp))
                for s in reached:
                    os.utime(s)

    def judge(self, public):
        """Build, then the fast tests, then the slow ones; a failure is run once more."""
        if self.make() != 0:
            return "stillborn", None
        slow = [exact(t) for t in self.slow if public or not HEADER_TESTS.match(t)]
        skipped = slow + ([] if public else [HEADER_TESTS.pattern])
        phases = [["-E", "|".join(skipped)]] if skipped else [[]]
        if slow:
            phases.append(["-R", "|".join(slow)])
        for phase in phases:
            if self.ctest("--stop-on-failure", *phase) == 0:
                continue
            failed = self.failed_tests()
            if not failed:
                return "killed", "(ctest)"
            test = failed[0]
            if self.ctest("-R", exact(test)) != 0:
                return "killed", test
            return "flaky", test
        return "survived", None


def exact(test):
    """A ctest regular expression that matches this test's name only."""
    return "^%s$" % re.sub(r"([.^$*+?()\[\]{}|\\])", r"\\\1", test)


def tracked(patterns):
    return [os.path.join(ROOT, f) for f in subprocess.run(
        ["git", "ls-files"] + patterns, cwd=ROOT, check=True,
        stdout=subprocess.PIPE).stdout.decode().split()]


def selection(arg):
    """FILE, or FILE:LINE,LINE: the file and its lines (None: all of them)."""
    path, sep, lines = arg.rpartition(":")
    if not sep or not re.fullmatch(r"\d+(,\d+)*", lines):
        return arg, None
    return path, {int(n) for n in lines.split(",")}


def area(path):
    return path.split("/")[0]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("files", nargs="*")
    ap.add_argument("--jobs", type=int, default=1, help="work copies run side by side")
    ap.add_argument("--preset", default="default",
                    help="the preset that builds and tests (asan: leaks count too)")
    ap.add_argument("--warnings-allowed", action="store_true",
                    help="build without -Werror (results in results-PRESET-warnings.jsonl)")
    ap.add_argument("--build-jobs", type=int, default=2, help="each build's -j")
    ap.add_argument("--test-jobs", type=int, default=2, help="each test run's -j")
    ap.add_argument("--timeout", type=int, default=30, help="seconds a test may take")
    ap.add_argument("--slow", type=float, default=0.3,
                    help="tests slower than this (s) run only when the others pass")
    ap.add_argument("--operators", default=",".join(OPERATORS))
    ap.add_argument("--sample", type=int, default=1, metavar="K",
                    help="run every K-th mutant of each file only (a quicker estimate)")
    ap.add_argument("--resume", action="store_true", help="skip mutants already run")
    ap.add_argument("--retry-survivors", action="store_true",
                    help="with --resume: run the survivors (and flaky ones) again")
    ap.add_argument("--survivors", action="store_true", help="print every surviving mutant")
    ap.add_argument("--kills", action="store_true", help="print each kill and its test")
    ap.add_argument("--list", action="store_true", help="print the mutants without running them")
    ap.add_argument("--report", action="store_true",
                    help="print the tables from the results file without running anything")
    args = ap.parse_args()
    operators = set(args.operators.split(","))
    unknown = operators - set(OPERATORS)
    if unknown:
        sys.exit("unknown operators: " + ",".join(sorted(unknown)))

    mutants = []
    for f in args.files or tracked(DEFAULT_FILES):
        path, lines = selection(f)
        mutants += [m for i, m in enumerate(mutants_of(os.path.abspath(path), operators))
                    if i % args.sample == 0 and (lines is None or m.line in lines)]
    if args.list:
        for m in mutants:
            print(describe(m))
        print("%d mutants" % len(mutants))
        return

    os.makedirs(WORK, exist_ok=True)
    results = os.path.join(WORK, "results-%s%s.jsonl" % (args.preset,
                                                         "-warnings" if args.warnings_allowed else ""))
    done = {}
    if (args.resume or args.report) and os.path.exists(results):
        with open(results) as f:
            for l in f:
                r = json.loads(l)
                k = r["key"] + "\n" + r["mutant"]
                if args.retry_survivors and r["result"] in ("survived", "flaky"):
                    done.pop(k, None)
                else:
                    done[k] = (r["result"], r.get("test"))
    elif os.path.exists(results):
        os.rename(results, results + ".old")

    if args.report:
        outcome = {m: done.get(result_key(m), ("not run", None)) for m in mutants}
        report(mutants, outcome, args)
        return

    copies = [Copy(os.path.join(WORK, "w%d" % i), args) for i in range(args.jobs)]
    preparing = [threading.Thread(target=c.prepare) for c in copies]
    for t in preparing:
        t.start()
    for t in preparing:
        t.join()
    if not all(c.ready for c in copies):
        sys.exit("the unmutated tree does not build or pass its tests in build/mutate/")

    todo = [m for m in reversed(mutants) if result_key(m) not in done]
    lock = threading.Lock()
    outcome = {m: done[result_key(m)] for m in mutants if result_key(m) in done}
    started = time.time()

    def worker(copy):
        while True:
            with lock:
                if not todo:
                    return
                m = todo.pop()
            result, test = copy.try_mutant(m)
            with lock:
                outcome[m] = (result, test)
                with open(results, "a") as f:
                    f.write(json.dumps({"key": key(m), "mutant": describe(m), "path": m.path,
                                        "op": m.op, "result": result, "test": test}) + "\n")
                if len(outcome) % 25 == 0:
                    print("%d/%d (%.0f min)" % (len(outcome), len(mutants),
                                                (time.time() - started) / 60),
                          file=sys.stderr, flush=True)

    threads = [threading.Thread(target=worker, args=(c,)) for c in copies]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for copy in copies:  # leave each copy built as the tree stands
        copy.make()
    report(mutants, outcome, args)


def report(mutants, outcome, args):
    def table(title, groups):
        print("%-40s %7s %8s %6s %9s %7s %6s %7s" % (title, "killed", "survived", "flaky",
                                                     "stillborn", "not run", "total", "rate"))
        total = collections.Counter()
        for name, c in groups.items():
            total.update(c)
            row(name, c)
        row("all", total)
        print()

    def row(name, c):
        built = c["killed"] + c["survived"] + c["flaky"]
        rate = "%.1f%%" % (100.0 * c["killed"] / built) if built else "-"
        print("%-40s %7d %8d %6d %9d %7d %6d %7s" % (name, c["killed"], c["survived"], c["flaky"],
                                                     c["stillborn"], c["not run"],
                                                     sum(c.values()), rate))

    per_file, per_area, per_op = (collections.OrderedDict() for _ in range(3))
    for m in mutants:
        result = outcome[m][0]
        per_file.setdefault(m.path, collections.Counter())[result] += 1
        per_area.setdefault(area(m.path), collections.Counter())[result] += 1
        per_op.setdefault(m.op, collections.Counter())[result] += 1
    table("file", per_file)
    table("area", per_area)
    table("operator", per_op)
    for m in mutants:
        result, test = outcome[m]
        if result == "flaky":
            print("flaky (%s) %s" % (test, describe(m)))
        if args.survivors and result == "survived":
            print("survived " + describe(m))
        if args.kills and result == "killed":
            print("killed by %s: %s" % (test, describe(m)))


if __name__ == "__main__":
    main()
