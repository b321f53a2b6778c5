#!/usr/bin/env python3
"""The wire's version check itself (messages/wire_abi.py): each change
below, made to the checked-in abi/layouts.txt as gen.py would write it,
must be refused against the unchanged copy, with the words given, and
accepted once the version line carries the version it names.  The changes
take the file's first field wherever it stands, so that the cases hold
whatever the registry holds.

    release_cases.py ROOT
"""

import os
import re
import sys

ROOT = sys.argv[1]
sys.path.insert(0, os.path.join(ROOT, "messages"))
import wire_abi  # noqa: E402


def first_field(text):
    """(line, path, offset, width) of the first field line with a define."""
    m = re.search(r"^(\S+\.\w+): offset=(\d+) width=(\d+) .*define=.*$", text, re.M)
    return m.group(0), m.group(1), int(m.group(2)), int(m.group(3))


def moved(text):
    line, path, off, _ = first_field(text)
    return (text.replace(line, line.replace(f"offset={off} ", f"offset={off + 100} ")),
            f"{path} moved: offset {off} is now {off + 100}: a major change", 2)


def resized(text):
    line, path, _, width = first_field(text)
    return (text.replace(line, line.replace(f"width={width} ", f"width={width + 1} ")),
            f"{path} resized: width {width} is now {width + 1}: a major change", 2)


def renamed(text):
    line, path, _, _ = first_field(text)
    return (text.replace(line, line.replace(path + ":", path + "_renamed:")),
            f"{path} is gone (removed or renamed): a major change", 2)


def new_layout(text):
    return (text + "kelm_probe_msg: kind=plain length=4 define=KELM_PROBE_LEN\n",
            "kelm_probe_msg is new: a minor change", 1)


def new_field(text):
    _, path, _, _ = first_field(text)
    layout = path.split(".")[0]
    return (text + f"{layout}.probe: offset=200 width=1 kind=u8\n",
            f"{layout}.probe is new: a minor change", 1)


def main():
    with open(os.path.join(ROOT, wire_abi.PATH)) as f:
        released = f.read()
    version, _ = wire_abi.parse(released)
    major, minor, _ = wire_abi.version_tuple(version)
    failed = 0
    if wire_abi.check(released, released):
        print("release_cases: the file is refused against itself", file=sys.stderr)
        return 1
    for change in (moved, resized, renamed, new_layout, new_field):
        current, words, level = change(released)
        need = f"{major + 1}.0.0" if level == 2 else f"{major}.{minor + 1}.0"
        refused = wire_abi.check(released, current)
        # A major change comes first (a rename also adds a new name).
        if not refused or words not in refused[0] or f"needs version {need}" not in refused[0]:
            print(f"release_cases: {change.__name__}: want the refusal «{words}», it needs "
                  f"{need}; got {refused}", file=sys.stderr)
            failed = 1
        bumped = current.replace(f"version {version}\n", f"version {need}\n")
        if wire_abi.check(released, bumped):
            print(f"release_cases: {change.__name__}: refused at {need}: "
                  f"{wire_abi.check(released, bumped)}", file=sys.stderr)
            failed = 1
        if level == 2:
            short = current.replace(f"version {version}\n", f"version {major}.{minor + 1}.0\n")
            if not wire_abi.check(released, short):
                print(f"release_cases: {change.__name__}: accepted at a minor version",
                      file=sys.stderr)
                failed = 1
    if not failed:
        print("each change to the wire is refused until the version says so")
    return failed


if __name__ == "__main__":
    sys.exit(main())
