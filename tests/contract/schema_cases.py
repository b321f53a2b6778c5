#!/usr/bin/env python3
"""The registry's schema: each edit of messages/kelm.toml below must be
refused with the file, the line of the edit and the key's path, and the
unedited file accepted; gen.py itself must stop on one of them and name it.

    schema_cases.py ROOT
"""

import os
import shutil
import subprocess
import sys
import tempfile
import tomllib

ROOT = sys.argv[1]
sys.path.insert(0, os.path.join(ROOT, "messages"))
import model  # noqa: E402

# (the text replaced, its replacement, the item's table and name, the
# words of the first refusal after "messages/kelm.toml:LINE: TABLE[I]",
# LINE being the first line the edit changed and I the item's place)
CASES = [
    ("entry_reader = true\nno_define = [\"entry.reserved8\"",
     "entry_readr = true\nno_define = [\"entry.reserved8\"",
     ("layout", "kelm_swid_db_msg"), ".code.entry_readr: unknown key"),
    ('{ name = "reserved", offset = 10, width = 1, kind = "zero" }',
     '{ name = "reserved", offset = 10, width = 1, kind = "zero", defne = false }',
     ("layout", "kelm_ftag_msg"), ".fields[3].defne: unknown key"),
    ('{ name = "context", offset = 0, width = 4, kind = "be32" },\n  { name = "ftag"',
     '{ name = "context", offset = 0, width = 4, kind = "be23" },\n  { name = "ftag"',
     ("layout", "kelm_ftag_msg"), '.fields[0].kind: "be23" is not one of "be16", "be32"'),
    ('{ name = "ftag", offset = 4, width = 4, kind = "be32" }',
     '{ name = "ftag", offset = "4", width = 4, kind = "be32" }',
     ("layout", "kelm_ftag_msg"), '.fields[1].offset: "4" is not a int'),
    ('block = "entries"', 'block = "entry"',
     ("layout", "kelm_swid_list_msg"), '.code.block: "entry" is not one of true, "entries"'),
    ('name = "ulk_kelm_delete_ftag"\nfamily = "ftag"\nkind = "request"',
     'name = "ulk_kelm_delete_ftag"\nfamily = "ftag"\nkind = "requests"',
     ("function", "ulk_kelm_delete_ftag"), '.kind: "requests" is not one of "request"'),
    ('name = "ulk_kelm_get_swid"\nfamily = "lookup"',
     'name = "ulk_kelm_get_swid"\nfamily = "lookup"\nreplys = ["GET_SWID"]',
     ("function", "ulk_kelm_get_swid"), ".replys: unknown key (known: "),
    ('[[family]]\nid = "ftag"\ntitle = "Forwarding tags"',
     '[[family]]\nid = "ftag"\ntitel = "Forwarding tags"',
     ("family", "ftag"), ".titel: unknown key"),
]


def first_change(text, edited):
    """The number of the first line that the edit changed."""
    return next(n for n, (a, b) in enumerate(zip(text.splitlines(), edited.splitlines()), 1)
                if a != b)


def main():
    with open(os.path.join(ROOT, model.REGISTRY)) as f:
        text = f.read()
    failed = 0
    if model.check_schema(tomllib.loads(text), text):
        print("schema_cases: the registry itself is refused", file=sys.stderr)
        return 1
    reg = tomllib.loads(text)
    for old, new, (table, item), words in CASES:
        if text.count(old) != 1:
            print(f"schema_cases: {old!r} is not in the registry once", file=sys.stderr)
            failed = 1
            continue
        edited = text.replace(old, new)
        key = "id" if table == "family" else "name"
        index = next(i for i, t in enumerate(reg[table]) if t[key] == item)
        want = f"{model.REGISTRY}:{first_change(text, edited)}: {table}[{index}]{words}"
        got = model.check_schema(tomllib.loads(edited), edited)
        if not got or not got[0].startswith(want):
            print(f"schema_cases: want «{want}...», got {got}", file=sys.stderr)
            failed = 1
    # gen.py stops on the first case, naming it, and writes nothing.
    old, new, _, words = CASES[0]
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "messages"))
        for name in os.listdir(os.path.join(ROOT, "messages")):
            if name.endswith((".py", ".lua")):
                shutil.copy(os.path.join(ROOT, "messages", name), os.path.join(tmp, "messages"))
        with open(os.path.join(tmp, model.REGISTRY), "w") as f:
            f.write(text.replace(old, new))
        run = subprocess.run([sys.executable, os.path.join(tmp, "messages", "gen.py"),
                              "--root", tmp], capture_output=True, text=True)
        if run.returncode == 0 or words not in run.stderr or "Traceback" in run.stderr:
            print(f"schema_cases: gen.py did not stop naming {words}: {run.stderr}",
                  file=sys.stderr)
            failed = 1
        elif len(os.listdir(tmp)) != 1:
            print("schema_cases: gen.py wrote files from a refused registry", file=sys.stderr)
            failed = 1
    if not failed:
        print("unknown keys and values of the registry are refused, each at its line")
    return failed


if __name__ == "__main__":
    sys.exit(main())
