"""The C and C++ that gen.py writes, laid out by clang-format with the
tree's .clang-format, so that a generated file or region reads as the
hand-written code around it and dev/format.sh finds nothing to change.

A file gen.py writes whole is formatted whole.  In a hand-written file only
the lines between a region's marker lines are formatted (clang-format
--lines), so the hand-written rest is left as it stands.  Only clang-format
14 is used: another version lays some lines out differently, and the
checked-in files would then differ from what gen.py writes.
"""

import os
import re
import shutil
import subprocess

SOURCE = "messages/clang_format.py"
STYLE = ".clang-format"
SUFFIXES = (".c", ".h", ".cpp", ".hpp", ".inc")
PACKAGE = "clang-format-14"
# A region's marker lines, as gen.py's replace_region writes them.
BEGIN = re.compile(r"^\s*(?:/\*|//) @generated (.+?): messages/gen\.py writes this")
END = re.compile(r"^\s*(?:/\*|//) @end (.+?)(?: \*/)?$")


class FormatError(Exception):
    pass


def program():
    """clang-format 14: $KELM_CLANG_FORMAT, else clang-format-14, else a
    clang-format of version 14."""
    named = os.environ.get("KELM_CLANG_FORMAT")
    candidates = [named] if named else ["clang-format-14", "clang-format"]
    found = []
    for name in candidates:
        path = shutil.which(name)
        if path is None:
            continue
        version = subprocess.run([path, "--version"], capture_output=True, text=True).stdout
        if re.search(r"version 14\.", version):
            return path
        first = version.strip().splitlines()[:1] or ["no version"]
        found.append(f"{path} ({first[0]})")
    why = f"; found {', '.join(found)}" if found else ""
    raise FormatError(f"clang-format 14 is needed to lay out the C and C++ it writes, and none "
                      f"was found{why} (Debian: apt-get install {PACKAGE}, or dev/deps.sh tests; "
                      f"another program: KELM_CLANG_FORMAT)")


def region_lines(text):
    """The 1-based first and last line of every region's body that is not
    empty, and the marker lines themselves."""
    ranges, markers, start = [], [], None
    for number, line in enumerate(text.split("\n"), 1):
        if BEGIN.match(line):
            start = number
            markers.append(line.strip())
        elif END.match(line) and start is not None:
            if number - 1 > start:
                ranges.append((start + 1, number - 1))
            markers.append(line.strip())
            start = None
    return ranges, markers


def is_c(rel):
    return rel.endswith(SUFFIXES)


def format_text(exe, style, rel, text):
    """text laid out as dev/format.sh would lay out the file rel: whole, or
    only its regions' bodies when it has regions."""
    ranges, markers = region_lines(text)
    args = [exe, f"--style=file:{style}", f"--assume-filename={rel}"]
    if markers:
        if not ranges:
            return text
        args += [f"--lines={a}:{b}" for a, b in ranges]
    run = subprocess.run(args, input=text, capture_output=True, text=True)
    if run.returncode != 0:
        raise FormatError(f"{rel}: clang-format failed: {run.stderr.strip()}")
    if region_lines(run.stdout)[1] != markers:
        raise FormatError(f"{rel}: clang-format moved or rewrapped a region's marker line")
    return run.stdout


def format_files(files, root):
    """files ({path: text}) with the C and C++ among them laid out by the
    style of ROOT/.clang-format."""
    wanted = [rel for rel in files if is_c(rel)]
    if not wanted:
        return files
    style = os.path.join(os.path.abspath(root), STYLE)
    if not os.path.isfile(style):
        raise FormatError(f"{style}: not found; it gives the layout of the C and C++ it writes")
    exe = program()
    return {rel: format_text(exe, style, rel, text) if is_c(rel) else text
            for rel, text in files.items()}


if __name__ == "__main__":
    # python3 messages/clang_format.py: the path of the clang-format 14 that
    # gen.py uses, for dev/format.sh.
    try:
        print(program())
    except FormatError as e:
        raise SystemExit(f"format: {e}")
