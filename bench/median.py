#!/usr/bin/env python3
"""Ratios of timed benchmarks as the median of several processes.

A ratio of one process moves by several per cent for calls of a few
nanoseconds, however quiet the machine.  This runs each benchmark program
--runs times (5 by default), one process after the other, the programs in
turn, and takes every ratio as the median of its processes.  The table
shows the median beside the spread of the processes (lowest and highest),
and the median is what meets or misses its target.

A benchmark program is run with --records (after its own arguments) and
prints one line a measured pair, fields separated by tabs:
  record  ROW  COLUMN  LIB_NS  BASE_NS  TARGET  ASSERTED  NOTE
ROW names the case, COLUMN the ratio (a row may have several: against the
plain baseline, the checked one, ...).  Within a process the two sides
alternate, batch by batch; the ratio of the pair is LIB_NS / BASE_NS.
A program whose every COLUMN is "instructions" gives counts, not times
(line_instructions.py): LIB_NS and BASE_NS are then instructions per call.
TARGET is the most the ratio may be ("-": none); ASSERTED is 1 when a miss
fails the run, 0 when the target is shown only.  Every other line of the
program's output is passed through to stderr.  A program that exits with
other than 0 fails the run too (kelm_bench does when the two sides of a
case did different things).

  median.py [--runs 5] [--cpu N] [--results FILE] \\
      --program 'build/bench/bench/kelm_bench --benchmark_repetitions=8' \\
      --program build/bench/bench/kelm_bench_debug_line \\
      --program 'python3 bench/line_instructions.py --program build/bench/bench/kelm_bench_debug_line'

Exits with 1 when a median misses an asserted target; writes every figure,
with the spread, to FILE (JSON) for docs/performance.md (bench/perf_doc.py).
"""
import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys


def run_once(command):
    """The records of one process of command; exits when it fails."""
    proc = subprocess.run(command + ["--records"], stdout=subprocess.PIPE, text=True)
    records = []
    for line in proc.stdout.splitlines():
        f = line.split("\t")
        if f[0] != "record" or len(f) != 8:
            print(line, file=sys.stderr)
            continue
        _, row, column, lib_ns, base_ns, target, asserted, note = f
        records.append({
            "row": row, "column": column, "lib_ns": float(lib_ns), "base_ns": float(base_ns),
            "target": None if target == "-" else float(target), "asserted": asserted == "1",
            "note": note,
        })
    if proc.returncode != 0:
        sys.exit(f"median: {shlex.join(command)} exited with {proc.returncode}")
    if not records:
        sys.exit(f"median: {shlex.join(command)} printed no records")
    return records


def combine(processes):
    """Per (row, column), in the order first seen: the median ratio of the
    processes, their spread and the median times of each side."""
    pairs = {}
    for records in processes:
        for r in records:
            key = (r["row"], r["column"])
            pairs.setdefault(key, {"meta": r, "ratios": [], "lib": [], "base": []})
            p = pairs[key]
            p["ratios"].append(r["lib_ns"] / r["base_ns"])
            p["lib"].append(r["lib_ns"])
            p["base"].append(r["base_ns"])
    out = []
    for (row, column), p in pairs.items():
        meta = p["meta"]
        # Judged as shown, to two decimals.
        ratio = round(statistics.median(p["ratios"]), 2)
        target = meta["target"]
        out.append({
            "row": row, "column": column,
            "lib_ns": statistics.median(p["lib"]), "base_ns": statistics.median(p["base"]),
            "ratio": ratio, "low": round(min(p["ratios"]), 2), "high": round(max(p["ratios"]), 2),
            "processes": len(p["ratios"]), "target": target, "asserted": meta["asserted"],
            "met": target is None or ratio <= target, "note": meta["note"],
        })
    return out


def format_ns(ns):
    return f"{ns:.2f}" if ns < 100 else f"{ns:.1f}" if ns < 10000 else f"{ns:.0f}"


def counted(pairs):
    """Whether the pairs are instruction counts (the column "instructions"),
    not times."""
    return all(p["column"] == "instructions" for p in pairs)


def cell(p):
    """A ratio with its spread and target: 1.02 (0.99-1.04) <=1.05, and
    "MISSED" or "missed" after a target it misses (asserted or shown only)."""
    text = f"{p['ratio']:.2f} ({p['low']:.2f}-{p['high']:.2f})"
    if p["target"] is not None:
        mark = "<=" if p["met"] else ("!>" if p["asserted"] else "> ")
        text += f" {mark}{p['target']:.2f}"
        if not p["met"]:
            text += " MISSED" if p["asserted"] else " missed"
    return text


def table(pairs, runs):
    """The lines of one program's table: a row per case, a column per ratio,
    the first column's times beside the case."""
    rows = {}
    for p in pairs:
        rows.setdefault(p["row"], {})[p["column"]] = p
    # The columns in the order the rows give them: one first seen in a later
    # row goes after the column that precedes it there.
    columns = []
    for cells in rows.values():
        before = -1
        for c in cells:
            if c not in columns:
                columns.insert(before + 1, c)
            before = columns.index(c)
    width = max([len("case")] + [len(r) for r in rows]) + 2
    widths = {c: max(len(c), max(len(cell(p)) for p in pairs if p["column"] == c)) for c in columns}
    unit, show = ("Ir", lambda v: f"{v:.0f}") if counted(pairs) else ("ns", format_ns)
    head = f"{'case':<{width}}{'library ' + unit:>12}{'baseline ' + unit:>13}"
    head += "".join(f"  {c:<{widths[c]}}" for c in columns) + "  the work"
    lines = [head]
    for row, cells in rows.items():
        first = cells[next(c for c in columns if c in cells)]
        line = f"{row:<{width}}{show(first['lib_ns']):>12}{show(first['base_ns']):>13}"
        line += "".join(f"  {(cell(cells[c]) if c in cells else '-'):<{widths[c]}}"
                        for c in columns)
        lines.append((line + "  " + first["note"]).rstrip())
    lines.append("")
    what = "instructions (Ir)" if counted(pairs) else "time"
    lines.append(f"Each ratio: library / baseline in {what}, the median of {runs} processes, and in "
                 "parentheses\nthe lowest and highest of them.  <= met, !> MISSED (fails the run), "
                 "> missed a target\nthat is shown only.")
    for column in columns:
        judged = [p for p in pairs if p["column"] == column and p["target"] is not None]
        if not judged:
            continue
        worst = max(judged, key=lambda p: p["ratio"])
        missed = [sum(1 for p in judged if not p["met"] and p["asserted"] == asserted)
                  for asserted in (True, False)]
        kinds = [f"{n} missed ({kind})" for n, kind, shown in
                 zip(missed, ("asserted", "shown only"),
                     (any(p["asserted"] for p in judged), not all(p["asserted"] for p in judged)))
                 if shown]
        lines.append(f"{column}: worst {worst['ratio']:.2f} ({worst['row']}), spread up to "
                     f"{max(p['high'] - p['low'] for p in judged):.2f}, " + ", ".join(kinds))
    return lines


def program_name(command):
    """The program's name: its file's, or its script's when it is run by an
    interpreter (python3 bench/line_instructions.py ...)."""
    name = os.path.basename(command[0])
    if name.startswith("python") and len(command) > 1:
        name = os.path.basename(command[1])
    return name


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--runs", type=int, default=5, help="processes per program (at least 5)")
    p.add_argument("--cpu", type=int, help="run every process on this CPU alone")
    p.add_argument("--results", help="write the figures to this JSON file")
    p.add_argument("--program", action="append", required=True,
                   help="a benchmark program and its arguments, as one shell word")
    args = p.parse_args()
    if args.runs < 5:
        sys.exit("median: --runs must be 5 or more (a median of 5 holds with two odd processes)")
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})  # inherited by every process started

    load_before = os.getloadavg()[0]
    commands = [shlex.split(c) for c in args.program]
    processes = [[] for _ in commands]
    for i in range(args.runs):
        for command, runs in zip(commands, processes):
            print(f"median: process {i + 1} of {args.runs}: {shlex.join(command)}", file=sys.stderr,
                  flush=True)
            runs.append(run_once(command))

    results = {"runs": args.runs, "cpus": os.cpu_count(), "pinned": args.cpu,
               "load": [round(load_before, 1), round(os.getloadavg()[0], 1)], "programs": {}}
    failed = False
    for command, runs in zip(commands, processes):
        name = program_name(command)
        pairs = combine(runs)
        results["programs"][name] = pairs
        print(f"\n{name}")
        print("\n".join(table(pairs, args.runs)))
        failed |= any(not q["met"] and q["asserted"] for q in pairs)
    print(f"\nload average {results['load'][0]} before, {results['load'][1]} after, on "
          f"{results['cpus']} CPUs" + (f", pinned to CPU {args.cpu}" if args.cpu is not None else ""))
    sys.stdout.flush()
    if args.results:
        with open(args.results, "w") as f:
            json.dump(results, f, indent=1)
            f.write("\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
