#!/usr/bin/env python3
"""Instructions per call of every library function on the target, counted.

Runs kelm_icount (bench/icount_main.cpp) under qemu-ppc with one instruction
per translation block and the execution trace on (-singlestep -d exec,nochain:
qemu logs every instruction it executes, with its address), then counts, for
each call between the program's two marks, the instructions executed outside
the program's own code: the function, what it calls in the libraries and its
call stub.  The count depends only on the code and the inputs, never on the
machine or its load, so one run is the answer and the targets are asserted.

Prints one row per case (library, plain baseline, checked baseline and the
ratios) and the size of libkelmapi.so's .text; exits with 1 when a target is
missed or the sides of a case returned different results.  With --results
it also writes every figure to a JSON file, from which bench/perf_doc.py
makes the tables of docs/performance.md.

  icount.py --qemu qemu-ppc --sysroot /usr/powerpc-linux-gnu \\
            --program build/icount/bench/kelm_icount \\
            --library build/icount/src/libkelmapi.so \\
            [--results build/icount/icount-results.json]
"""
import argparse
import array
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

# Library instructions per call at most this many times the checked
# baseline's (for a function without a length check, the plain baseline's).
RATIO_TARGET = 1.10
# .text of the -Os build of libkelmapi.so at most this many bytes: its size
# before the reader's and writer's helpers were forced inline (10,912), and
# the 320 bytes past it that the debug printer's own formatter takes.
TEXT_TARGET = 11232

TRACE = re.compile(rb"^Trace \d+: 0x[0-9a-f]+ \[[0-9a-f]+/([0-9a-f]+)/")


def run_program(args):
    """Runs the program under qemu; its records and the count of each marked call.

    qemu writes its trace (about 250 MB) into a pipe that is read as it
    comes, so nothing of it is stored."""
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        os.mkfifo(trace)
        with open(os.path.join(tmp, "out"), "w+") as out:
            command = [args.qemu, "-L", args.sysroot, "-E", "LD_BIND_NOW=1",
                       one_insn_per_tb(args.qemu), "-d", "exec,nochain", "-D", trace,
                       args.program]
            qemu = subprocess.Popen(command, stdout=out)
            with open(trace, "rb") as log:
                pcs = trace_pcs(log)
            if qemu.wait() != 0:
                sys.exit(f"icount: {args.program} exited with {qemu.returncode}")
            out.seek(0)
            records = out.read()
    code = marks = None
    calls = []
    for line in records.splitlines():
        f = line.split("\t")
        if f[0] == "code":
            code = (int(f[1], 16), int(f[2], 16))
        elif f[0] == "marks":
            marks = (int(f[1], 16), int(f[2], 16))
        elif f[0] == "call":
            calls.append((f[1], f[2], int(f[3])))
    if code is None or marks is None:
        sys.exit("icount: the program printed no code range or marks")
    return calls, count_calls(pcs, code, marks)


def one_insn_per_tb(qemu):
    """qemu's flag for one instruction per translation block: -singlestep
    until qemu 8.1 named it -one-insn-per-tb."""
    usage = subprocess.run([qemu, "-h"], stdout=subprocess.PIPE, text=True).stdout
    return "-one-insn-per-tb" if "-one-insn-per-tb" in usage else "-singlestep"


def trace_pcs(log):
    """The guest address of every instruction in qemu's trace, in order."""
    pcs = array.array("L")
    for line in log:
        m = TRACE.match(line)
        if m is not None:
            pcs.append(int(m.group(1), 16))
    return pcs


def count_calls(pcs, code, marks):
    """The instructions outside the program's code between each begin and end mark."""
    low, high = code
    begin, end = marks
    counts = []
    inside = None
    for pc in pcs:
        if pc == begin:
            inside = 0
        elif pc == end:
            if inside is not None:
                counts.append(inside)
            inside = None
        elif inside is not None and not low <= pc < high:
            inside += 1
    return counts


def text_size(path):
    """The size of the .text section of an ELF file, of either class and byte order."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF":
        sys.exit(f"icount: {path} is not an ELF file")
    wide = data[4] == 2
    order = ">" if data[5] == 2 else "<"
    if wide:
        shoff, = struct.unpack_from(order + "Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x3A)
    else:
        shoff, = struct.unpack_from(order + "I", data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x2E)

    def section(i):
        at = shoff + i * shentsize
        if wide:
            name, = struct.unpack_from(order + "I", data, at)
            offset, size = struct.unpack_from(order + "QQ", data, at + 0x18)
        else:
            name, = struct.unpack_from(order + "I", data, at)
            offset, size = struct.unpack_from(order + "II", data, at + 0x10)
        return name, offset, size

    _, names_at, _ = section(shstrndx)
    for i in range(shnum):
        name, _, size = section(i)
        text = data[names_at + name:data.index(b"\0", names_at + name)]
        if text == b".text":
            return size
    sys.exit(f"icount: {path} has no .text")


def measure(calls, counts, text):
    """The figures of a run: a row per case, in the program's order, the
    worst ratio and .text, each judged against its target."""
    cases = {}  # name -> side -> (instructions, result)
    for (name, side, result), n in zip(calls, counts):
        cases.setdefault(name, {})[side] = (n, result)
    rows = []
    for name, sides in cases.items():
        lib = sides["library"][0]
        plain = sides["plain"][0]
        checked = sides["checked"][0] if "checked" in sides else None
        ratio = round(lib / (checked if checked is not None else plain), 2)
        results = {side: r for side, (_, r) in sides.items()}
        rows.append({"case": name, "library": lib, "plain": plain, "checked": checked,
                     "ratio": ratio, "met": ratio <= RATIO_TARGET,
                     "results": results, "agree": len(set(results.values())) == 1})
    worst = max(rows, key=lambda r: r["ratio"])
    return {"rows": rows, "ratio_target": RATIO_TARGET,
            "worst": {"case": worst["case"], "ratio": worst["ratio"]},
            "missed": sum(1 for r in rows if not r["met"]),
            "mismatched": sum(1 for r in rows if not r["agree"]),
            "text": text, "text_target": TEXT_TARGET, "text_met": text <= TEXT_TARGET}


def table(figures):
    """The table of a run as printed, and as docs/performance.md shows it."""
    target = figures["ratio_target"]
    lines = [f"{'case (ulk_kelm_ omitted)':<42} {'library':>8} {'plain':>8} {'checked':>8} "
             f"{'lib/chk':>8} {'target':>8} {'lib/plain':>9}"]
    for r in figures["rows"]:
        checked = r["checked"] if r["checked"] is not None else "=plain"
        note = ""
        if not r["agree"]:
            note = "  MISMATCH: results " + ", ".join(f"{s} {v}" for s, v in r["results"].items())
        lines.append(f"{r['case']:<42} {r['library']:>8} {r['plain']:>8} {checked:>8} "
                     f"{r['ratio']:>8.2f} {('<=' if r['met'] else '!>') + f'{target:.2f}':>8} "
                     f"{r['library'] / r['plain']:>9.2f}{note}")
    text = figures["text"]
    lines += [
        "",
        "Instructions of one call, counted under qemu-ppc; the checked baseline is the plain one "
        "where the function",
        "reads no received length (=plain).  target: library / checked "
        f"<= {target:.2f} ({figures['missed']} missed).",
        f"worst library/checked: {figures['worst']['ratio']:.2f} ({figures['worst']['case']})",
        f".text of libkelmapi.so: {text} bytes ({text / 1024:.2f} KiB), target <= "
        f"{figures['text_target']} bytes: {'met' if figures['text_met'] else 'MISSED'}",
    ]
    if figures["mismatched"]:
        lines.append(f"{figures['mismatched']} cases whose sides returned different results")
    return lines


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--qemu", required=True)
    p.add_argument("--sysroot", required=True)
    p.add_argument("--program", required=True)
    p.add_argument("--library", required=True)
    p.add_argument("--results", help="write the figures to this JSON file")
    args = p.parse_args()

    calls, counts = run_program(args)
    if len(counts) != len(calls):
        sys.exit(f"icount: {len(calls)} calls measured but {len(counts)} found in the trace")
    figures = measure(calls, counts, text_size(args.library))
    print("\n".join(table(figures)))
    if args.results:
        with open(args.results, "w") as f:
            json.dump(figures, f, indent=1)
            f.write("\n")
    met = figures["missed"] == 0 and figures["text_met"] and figures["mismatched"] == 0
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
