#!/usr/bin/env python3
"""The figures of docs/performance.md, from the files the presets write.

The document's tables lie between marker lines:
  <!-- @generated NAME: bench/perf_doc.py writes this from RESULTS -->
  ...
  <!-- @end NAME -->
icount-table and icount-targets come from the icount preset's results
(build/icount/icount-results.json, bench/icount.py); bench-table,
debug-line-table and debug-line-instructions from the bench preset's
(build/bench/bench-results.json, bench/median.py).  --write puts the figures of the results given in their
regions; --check (the default) fails when a region differs from what the
results give, or when the text outside the regions names a size in bytes
of four digits or more that is neither the library's .text nor its target
(a figure of an earlier build left behind).

  perf_doc.py [--write] [--icount build/icount/icount-results.json]
              [--bench build/bench/bench-results.json] docs/performance.md
"""
import argparse
import json
import re
import sys
import textwrap
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import icount  # noqa: E402  (the icount table, as icount.py prints it)
import median  # noqa: E402  (the timed tables, as median.py prints them)

BEGIN = "<!-- @generated {}: bench/perf_doc.py writes this from {} -->\n"
END = "<!-- @end {} -->\n"
ICOUNT_RESULTS = "the icount preset's results"
BENCH_RESULTS = "the bench preset's results"

# A size in bytes of four digits or more: "10,912 bytes", "9616 B".
SIZE = re.compile(r"\b(\d{1,3}(?:,\d{3})+|\d{4,})\s*(?:bytes\b|B\b)")


class DocError(Exception):
    pass


def code_block(lines):
    return ["```"] + lines + ["```"]


def icount_regions(figures):
    target, text = figures["ratio_target"], figures["text"]
    worst = figures["worst"]
    verdict = "met" if figures["missed"] == 0 and figures["text_met"] else "MISSED"
    targets = textwrap.wrap(
        f"- **Targets**: library / checked at most {target:.2f} in every row, and the library's "
        f"`.text` at most {figures['text_target']:,} bytes; {verdict}: worst {worst['ratio']:.2f} "
        f"(`{worst['case']}`), rows missed: {figures['missed']}, `.text` {text:,} bytes "
        f"({text / 1024:.2f} KiB).", width=76, subsequent_indent="  ",
        break_long_words=False, break_on_hyphens=False)
    return {"icount-table": code_block(icount.table(figures)), "icount-targets": targets}


def bench_regions(results):
    regions = {}
    for program, region in (("kelm_bench", "bench-table"),
                            ("kelm_bench_debug_line", "debug-line-table"),
                            ("line_instructions.py", "debug-line-instructions")):
        pairs = results["programs"].get(program)
        if pairs:
            lines = median.table(pairs, results["runs"])
            if "load" in results:
                lines.append(f"load average {results['load'][0]} before the run, "
                             f"{results['load'][1]} after, on {results['cpus']} CPUs")
            regions[region] = code_block(lines)
    return regions


def find_region(text, name):
    """(start of its first line, end of its last line) of region name's
    contents, found by the marker lines whatever results they name."""
    begin = re.search(r"^<!-- @generated " + re.escape(name) + r": .*-->\n", text, re.M)
    end = text.find(END.format(name))
    if begin is None or end < begin.end():
        raise DocError(f"no region {name} between its marker lines")
    return begin, end


def replace_region(text, name, source, lines):
    begin, end = find_region(text, name)
    return (text[:begin.start()] + BEGIN.format(name, source) + "".join(l + "\n" for l in lines)
            + text[end:])


def outside_regions(text):
    """The text with every generated region's contents left out."""
    return re.sub(r"^<!-- @generated ([\w-]+): .*?-->\n.*?^<!-- @end \1 -->\n", "", text,
                  flags=re.M | re.S)


def stale_sizes(text, sizes):
    """The sizes in bytes named outside the regions that the build does not have."""
    found = []
    for m in SIZE.finditer(outside_regions(text)):
        value = int(m.group(1).replace(",", ""))
        if value not in sizes:
            found.append(m.group(0))
    return found


def refresh(text, icount_figures=None, bench_results=None):
    """The document with the regions of the results given made anew."""
    if icount_figures is not None:
        for name, lines in icount_regions(icount_figures).items():
            text = replace_region(text, name, ICOUNT_RESULTS, lines)
    if bench_results is not None:
        for name, lines in bench_regions(bench_results).items():
            text = replace_region(text, name, BENCH_RESULTS, lines)
    return text


def problems(text, icount_figures=None, bench_results=None):
    """What is wrong with the document against the results given: a line per
    region that differs, a line per stale size."""
    out = []
    fresh = refresh(text, icount_figures, bench_results)
    names = re.findall(r"^<!-- @generated ([\w-]+): ", text, re.M)
    for name in names:
        old_begin, old_end = find_region(text, name)
        new_begin, new_end = find_region(fresh, name)
        old = text[old_begin.end():old_end].splitlines()
        new = fresh[new_begin.end():new_end].splitlines()
        if old != new:
            changed = next((i for i, (a, b) in enumerate(zip(old, new)) if a != b),
                           min(len(old), len(new)))
            shown = old[changed] if changed < len(old) else "(nothing)"
            should = new[changed] if changed < len(new) else "(nothing)"
            out.append(f"region {name} differs from the results, first at its line {changed + 1}:"
                       f"\n  document: {shown}\n  results:  {should}")
    if icount_figures is not None:
        sizes = {icount_figures["text"], icount_figures["text_target"]}
        for size in stale_sizes(text, sizes):
            out.append(f"names {size}, but the library's .text is {icount_figures['text']:,} bytes "
                       f"and its target {icount_figures['text_target']:,}")
    return out


def load(path):
    if path is None:
        return None
    try:
        with open(path) as f:
            return json.load(f)
    except FileNotFoundError:
        raise DocError(f"{path} does not exist: run its preset first") from None


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--write", action="store_true", help="write the figures into the document")
    p.add_argument("--icount", help="the icount preset's results (icount-results.json)")
    p.add_argument("--library", help="libkelmapi.so, whose .text the results must name")
    p.add_argument("--bench", help="the bench preset's results (bench-results.json)")
    p.add_argument("doc")
    args = p.parse_args()
    try:
        figures, bench = load(args.icount), load(args.bench)
        if args.library is not None and figures is not None:
            built = icount.text_size(args.library)
            if built != figures["text"]:
                raise DocError(f"{args.icount} names .text {figures['text']} bytes, "
                               f"{args.library} has {built}: run the icount preset again")
        text = Path(args.doc).read_text()
        if args.write:
            Path(args.doc).write_text(refresh(text, figures, bench))
            return 0
        found = problems(text, figures, bench)
    except DocError as e:
        print(f"perf_doc: {args.doc}: {e}", file=sys.stderr)
        return 1
    for line in found:
        print(f"perf_doc: {args.doc}: {line}", file=sys.stderr)
    if found:
        print("perf_doc: refresh it with bench/perf_doc.py --write and the same results",
              file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
