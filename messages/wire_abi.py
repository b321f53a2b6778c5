"""The wire's baseline: abi/layouts.txt, and its comparison with the copy
of the last release (abi/released/layouts.txt), for messages/gen.py and
messages/version_check.py.

abi/layouts.txt holds, a line each, every layout of messages/kelm.toml and
every field of it, with what a program compiled against the header relies
on: the offsets, widths and kinds, the *_LEN and *_OFF defines and the
readers' names.  A line is a path and its attributes:

    kelm_ftag_msg: length=11 define=KELM_FTAG_LEN
    kelm_ftag_msg.context: offset=0 width=4 kind=be32 define=KELM_FTAG_CONTEXT_OFF
    kelm_swid_db_msg.entry.state: offset=12 ... reader=kelm_swid_db_msg_state

Against the released copy, a layout, field or attribute that is new is a
minor change (the version's minor number must grow), and one that is gone
or different (a field moved, resized, renamed or given another kind) a
major one.  Only Python's standard library is used.
"""

import re

PATH = "abi/layouts.txt"
RELEASED = "abi/released/layouts.txt"
SOURCE = "messages/wire_abi.py"

HEAD = """\
# The wire layouts of libkelmapi, written by messages/gen.py from
# messages/kelm.toml: edit the registry, not this file.  A release keeps a
# copy in abi/released/ (messages/gen.py --release); messages/version_check.py
# compares the two and names the version that each difference needs.
"""


def version_tuple(text):
    m = re.fullmatch(r"(\d+)\.(\d+)\.(\d+)", text)
    if not m:
        raise ValueError(f"version {text!r} is not MAJOR.MINOR.PATCH")
    return tuple(int(g) for g in m.groups())


def text(reg, lines):
    """The file, from the registry's version and the lines that gen.py
    gives (path, {attribute: value}) in the registry's order."""
    out = [HEAD, f"version {reg['version']}\n"]
    for path, attrs in lines:
        out.append(f"{path}: " + " ".join(f"{k}={v}" for k, v in attrs.items()) + "\n")
    return "".join(out)


def parse(body):
    """(version, {path: {attribute: value}}) of a layouts file."""
    version, items = None, {}
    for n, line in enumerate(body.splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        if line.startswith("version "):
            version = line.split()[1]
            continue
        path, _, rest = line.partition(": ")
        attrs = dict(a.split("=", 1) for a in rest.split())
        items[path] = attrs
    if version is None:
        raise ValueError("no version line")
    return version, items


MAJOR_WORDS = {"offset": "moved", "width": "resized", "kind": "given another kind",
               "define": "renamed", "reader": "renamed"}


def differences(old, new):
    """[(level, text)] from the released items to the current ones: level
    2 for a major change, 1 for a minor one."""
    out = []
    for path, attrs in old.items():
        now = new.get(path)
        if now is None:
            out.append((2, f"{path} is gone (removed or renamed)"))
            continue
        for key, was in attrs.items():
            if key not in now:
                out.append((2, f"{path} lost its {key} {was}"))
            elif now[key] != was:
                word = MAJOR_WORDS.get(key, f"changed its {key}")
                out.append((2, f"{path} {word}: {key} {was} is now {now[key]}"))
        for key in now.keys() - attrs.keys():
            out.append((1, f"{path} gained {key}={now[key]}"))
    for path in new.keys() - old.keys():
        out.append((1, f"{path} is new"))
    return out


def needed(released, level):
    major, minor, _ = version_tuple(released)
    return f"{major + 1}.0.0" if level == 2 else f"{major}.{minor + 1}.0"


def allows(released, version, level):
    """Whether version may carry a change of level after released."""
    r, v = version_tuple(released), version_tuple(version)
    if level == 2:
        return v[0] > r[0]
    return v[0] > r[0] or (v[0] == r[0] and v[1] > r[1])


def check(released_text, current_text):
    """The problems of the current layouts against the released copy: each
    difference that the current version does not allow, with the version
    it needs."""
    released, old = parse(released_text)
    version, new = parse(current_text)
    problems = []
    for level, what in sorted(differences(old, new), key=lambda d: (-d[0], d[1])):
        if not allows(released, version, level):
            kind = "a major" if level == 2 else "a minor"
            problems.append(f"{what}: {kind} change, it needs version {needed(released, level)} "
                            f"(the registry says {version}, the last release was {released})")
    return problems
