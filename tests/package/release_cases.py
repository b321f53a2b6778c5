#!/usr/bin/env python3
"""The version checks themselves, on a copy of the files they read: each
change to messages/kelm.toml below is made there and regenerated; then
messages/release_check.py must refuse it with the line given, and accept it
once the registry and debian/changelog carry the version it names.

    release_cases.py ROOT
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = sys.argv[1]
REGISTRY = "messages/kelm.toml"

NEW_LAYOUT = '''
[[layout]]
name = "kelm_probe_msg"
family = "ftag"
what = "a probe"
length = 4
fields = [
  { name = "value", offset = 0, width = 4, kind = "be32" },
]
[layout.code]
prefix = "KELM_PROBE"
'''

# (what, the change to the registry's text, the refusal's words, the version
# that makes it pass)
CASES = [
    ("a field moved",
     lambda t: t.replace('"reserved8", offset = 8,', '"reserved8", offset = @,')
                .replace('"state", offset = 12,', '"state", offset = 8,')
                .replace('"reserved8", offset = @,', '"reserved8", offset = 12,'),
     "kelm_swid_db_msg.entry.state moved: offset 12 is now 8: a major change, it needs "
     "version 2.0.0", "2.0.0"),
    ("a field renamed",
     lambda t: t.replace('{ name = "state", offset = 12,', '{ name = "status", offset = 12,'),
     "kelm_swid_db_msg.entry.state is gone (removed or renamed): a major change, it needs "
     "version 2.0.0", "2.0.0"),
    ("a field resized",
     lambda t: t.replace('{ name = "status", offset = 8, width = 2, kind = "be16" },\n'
                         '  { name = "reserved", offset = 10, width = 1, kind = "zero" },',
                         '{ name = "status", offset = 8, width = 3, kind = "opaque" },'),
     "kelm_ftag_msg.status resized: width 2 is now 3: a major change, it needs version 2.0.0",
     "2.0.0"),
    ("a new layout",
     lambda t: t.replace("\n# ---- The server stand-in's notifications", NEW_LAYOUT +
                         "\n# ---- The server stand-in's notifications"),
     "kelm_probe_msg is new: a minor change, it needs version 1.1.0", "1.1.0"),
]


def run(tree, *args):
    return subprocess.run([sys.executable, *args], cwd=tree, capture_output=True, text=True)


def copy_tree(tmp):
    listed = subprocess.run([sys.executable, os.path.join(ROOT, "messages/gen.py"), "--list",
                             "--root", ROOT], capture_output=True, text=True, check=True)
    files = listed.stdout.split() + ["messages/release_check.py", "abi/released/layouts.txt",
                                     "debian/changelog"]
    for rel in files:
        os.makedirs(os.path.dirname(os.path.join(tmp, rel)), exist_ok=True)
        shutil.copy(os.path.join(ROOT, rel), os.path.join(tmp, rel))


def edit(path, change):
    with open(path) as f:
        text = f.read()
    new = change(text)
    if new == text:
        raise SystemExit(f"release_cases: the change did not apply to {path}")
    with open(path, "w") as f:
        f.write(new)


def main():
    failed = 0
    for what, change, words, version in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            copy_tree(tmp)
            check = ["messages/release_check.py", "."]
            if run(tmp, *check).returncode != 0:
                raise SystemExit("release_cases: the copy is refused before any change")
            edit(os.path.join(tmp, REGISTRY), change)
            gen = run(tmp, "messages/gen.py")
            if gen.returncode != 0:
                raise SystemExit(f"release_cases: {what}: gen.py failed: {gen.stderr}")
            refused = run(tmp, *check)
            if refused.returncode == 0 or words not in refused.stderr:
                print(f"release_cases: {what}: not refused with «{words}»:\n{refused.stderr}",
                      file=sys.stderr)
                failed = 1
                continue
            edit(os.path.join(tmp, REGISTRY),
                 lambda t: re.sub(r'^version = "[^"]*"$', f'version = "{version}"', t, flags=re.M))
            edit(os.path.join(tmp, "debian/changelog"),
                 lambda t: re.sub(r"^(\S+) \([^)]*\)", rf"\1 ({version})", t, count=1))
            run(tmp, "messages/gen.py")
            passed = run(tmp, *check)
            if passed.returncode != 0:
                print(f"release_cases: {what}: refused at {version}:\n{passed.stderr}",
                      file=sys.stderr)
                failed = 1
    if not failed:
        print("each change to the wire is refused until the version says so")
    return failed


if __name__ == "__main__":
    sys.exit(main())
