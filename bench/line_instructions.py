#!/usr/bin/env python3
"""Instructions of one debug line and of its plain baselines, counted.

Runs kelm_bench_debug_line --calls N under valgrind's callgrind, which
counts the instructions run in user space inside kelm_bench_measured_line
alone and writes a count after every call of it.  The program makes every
call of a case with the same arguments, so a call's count depends only on
the code and the environment (getenv reads it: the table names its
length); the count of a case is the
median of its N calls (a call in which the second changed, and the time was
converted, is not the median), less the count of the empty case.

Prints one record a pair for bench/median.py (with --records), or a table:
  libkelm_debug_print / fprintf+fflush                target 1.00, asserted
  line with its marker test / access+fprintf+fflush   target 1.02, asserted
  line of 600 characters / fprintf+fflush             shown

  line_instructions.py [--valgrind valgrind] [--calls 9] \\
      --program build/bench/bench/kelm_bench_debug_line [--records]
"""
import argparse
import glob
import os
import re
import statistics
import subprocess
import sys
import tempfile

# (row, library case, baseline case, target, asserted): the rows' names are
# the timed table's.
PAIRS = [
    ("libkelm_debug_print / fprintf+fflush", "printer", "fprintf+fflush", 1.00, True),
    ("line with its marker test / access+fprintf+fflush", "line", "access+fprintf+fflush", 1.02, True),
    ("line of 600 characters / fprintf+fflush", "long line", "long fprintf+fflush", 2.00, False),
]
TOTAL = re.compile(r"^(?:summary|totals): (\d+)", re.M)


def counts(args):
    """{case: [count of each call]}, in the order the program ran them."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        command = [args.valgrind, "--tool=callgrind", "--callgrind-out-file=" + out,
                   "--collect-atstart=no", "--toggle-collect=kelm_bench_measured_line",
                   "--dump-after=kelm_bench_measured_line", args.program, "--calls", str(args.calls)]
        try:
            proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        except FileNotFoundError:
            sys.exit(f"line_instructions: no {args.valgrind} (valgrind, tools/deps.sh's tests group)")
        if proc.returncode != 0:
            sys.stderr.write(proc.stderr)
            sys.exit(f"line_instructions: {' '.join(command)} exited with {proc.returncode}")
        names = None
        for line in proc.stdout.splitlines():
            if line.startswith("counted\t"):
                names = line.split("\t")[1:]
        if names is None:
            sys.exit("line_instructions: the program named no counted cases")
        # One file a dump, numbered from 1 in the order of the calls.
        dumps = sorted(glob.glob(out + ".*"), key=lambda p: int(p.rsplit(".", 1)[1]))
        if len(dumps) != len(names) * args.calls:
            sys.exit(f"line_instructions: {len(dumps)} counts for {len(names)} cases of "
                     f"{args.calls} calls")
        per_call = []
        for path in dumps:
            with open(path) as f:
                m = TOTAL.search(f.read())
            if m is None:
                sys.exit(f"line_instructions: no total in {path}")
            per_call.append(int(m.group(1)))
    return {name: per_call[i * args.calls:(i + 1) * args.calls] for i, name in enumerate(names)}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--valgrind", default="valgrind")
    p.add_argument("--calls", type=int, default=9, help="calls of each case (odd)")
    p.add_argument("--program", required=True, help="kelm_bench_debug_line")
    p.add_argument("--records", action="store_true", help="records for bench/median.py")
    args = p.parse_args()
    if args.calls < 3 or args.calls % 2 == 0:
        sys.exit("line_instructions: --calls must be odd and 3 or more")
    found = counts(args)
    empty = statistics.median(found["nothing"])
    case = {name: statistics.median(c) - empty for name, c in found.items()}
    # The printer reads TZ with getenv, whose count grows with the
    # environment's length: the run's is named beside the counts.
    note = f"environment of {len(os.environ)} variables"
    if not args.records:
        print(note)
        print(f"{'case':<52}{'library':>10}{'baseline':>10}  ratio  target")
    for row, lib, base, target, asserted in PAIRS:
        if args.records:
            print(f"record\t{row}\tinstructions\t{case[lib]}\t{case[base]}\t{target:.2f}\t"
                  f"{1 if asserted else 0}\t{note}")
        else:
            ratio = case[lib] / case[base]
            mark = "<=" if round(ratio, 2) <= target else " >"
            print(f"{row:<52}{case[lib]:>10.0f}{case[base]:>10.0f}  {ratio:5.2f}  {mark}{target:.2f}"
                  + ("" if round(ratio, 2) <= target else "  missed"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
