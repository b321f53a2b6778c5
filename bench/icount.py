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
missed or the sides of a case returned different results.

  icount.py --qemu qemu-ppc --sysroot /usr/powerpc-linux-gnu \\
            --program build/icount/bench/kelm_icount \\
            --library build/icount/src/libkelmapi.so
"""
import argparse
import array
import os
import re
import struct
import subprocess
import sys
import tempfile

# Library instructions per call at most this many times the checked
# baseline's (for a function without a length check, the plain baseline's).
RATIO_TARGET = 1.30
# .text of the -Os build of libkelmapi.so at most this many bytes: its size
# before the reader's and writer's helpers were forced inline.
TEXT_TARGET = 10912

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


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--qemu", required=True)
    p.add_argument("--sysroot", required=True)
    p.add_argument("--program", required=True)
    p.add_argument("--library", required=True)
    args = p.parse_args()

    calls, counts = run_program(args)
    if len(counts) != len(calls):
        sys.exit(f"icount: {len(calls)} calls measured but {len(counts)} found in the trace")

    cases = {}  # name -> side -> (instructions, result); in the program's order
    for (name, side, result), n in zip(calls, counts):
        cases.setdefault(name, {})[side] = (n, result)

    print(f"{'case (ulk_kelm_ omitted)':<42} {'library':>8} {'plain':>8} {'checked':>8} "
          f"{'lib/chk':>8} {'target':>8} {'lib/plain':>9}")
    missed = mismatched = 0
    worst, worst_name = 0.0, ""
    for name, sides in cases.items():
        lib = sides["library"][0]
        plain = sides["plain"][0]
        checked = sides["checked"][0] if "checked" in sides else None
        judge = checked if checked is not None else plain
        ratio = round(lib / judge, 2)
        met = ratio <= RATIO_TARGET
        if not met:
            missed += 1
        if ratio > worst:
            worst, worst_name = ratio, name
        note = ""
        results = {side: r for side, (_, r) in sides.items()}
        if len(set(results.values())) != 1:
            mismatched += 1
            note = "  MISMATCH: results " + ", ".join(f"{s} {r}" for s, r in results.items())
        print(f"{name:<42} {lib:>8} {plain:>8} {checked if checked is not None else '=plain':>8} "
              f"{ratio:>8.2f} {('<=' if met else '!>') + f'{RATIO_TARGET:.2f}':>8} "
              f"{lib / plain:>9.2f}{note}")

    text = text_size(args.library)
    text_met = text <= TEXT_TARGET
    print()
    print("Instructions of one call, counted under qemu-ppc; the checked baseline is the plain one "
          "where the function\nreads no received length (=plain).  target: library / checked "
          f"<= {RATIO_TARGET:.2f} ({missed} missed).")
    print(f"worst library/checked: {worst:.2f} ({worst_name})")
    print(f".text of libkelmapi.so: {text} bytes ({text / 1024:.2f} KiB), target <= {TEXT_TARGET} "
          f"bytes: {'met' if text_met else 'MISSED'}")
    if mismatched:
        print(f"{mismatched} cases whose sides returned different results")
    return 0 if missed == 0 and text_met and mismatched == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
