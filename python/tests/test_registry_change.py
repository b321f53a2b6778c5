"""A function added to the registry reaches the package with no hand-written
Python: on a scratch copy, two new functions (a request and a parser, given
bodies by a small C library over libkelmapi) get their wrappers, table rows
and result types from the generator alone, and work."""

from __future__ import annotations

import filecmp
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
ADDED = '''
[[function]]
name = "ulk_kelm_get_swid_database_again"
family = "lookup"
kind = "request"
opcode = "GET_SWID_DATABASE"
layout = "kelm_swid_db_msg"
params = ["kelm_endpoint ep", "uint32_t send_opt"]
outputs = []
results = ["send"]
[function.doc]
what = "Sends the database request again."

[[function]]
name = "ulk_kelm_parse_swid_db_again"
family = "lookup"
kind = "parse"
layout = "kelm_swid_db_msg"
params = ["uint32_t unused", "kelm_swid_db_msg **out", "const kelm_msg *msg"]
outputs = ["out"]
results = ["0", "1", "KELM_ERR_INVALID"]
reads = "header"
reads_what = "num_swids"
[function.doc]
what = "Hands over the database again."
results = "0; 1 malloc failed; KELM_ERR_INVALID for a short payload."
'''
BODIES = '''#include "kelmapi.h"
int32_t ulk_kelm_get_swid_database_again(kelm_endpoint ep, uint32_t send_opt) {
    return ulk_kelm_get_swid_database(ep, send_opt);
}
int32_t ulk_kelm_parse_swid_db_again(uint32_t unused, kelm_swid_db_msg **out,
                                     const kelm_msg *msg) {
    return ulk_kelm_parse_get_swid_database_req(unused, out, msg);
}
'''
USE = '''
import kelmapi
from kelmapi import stub
with stub.Server() as server, stub.Endpoint() as ep:
    server.bind_swid("001b.54c2.0102", 42)
    print(kelmapi.get_swid_database_again(ep))
    print(kelmapi.parse_swid_db_again(ep.receive(1)).out.entries[0].swid)
    try:
        kelmapi.parse_swid_db_again(b"\\0\\0\\0")
    except kelmapi.Refused as e:
        print(e.reason)
'''


@pytest.mark.skipif(not os.environ.get("KELM_TEST_CC"), reason="KELM_TEST_CC names no C compiler")
def test_a_registry_function_reaches_the_package(tmp_path: Path) -> None:
    scratch = tmp_path / "tree"
    shutil.copytree(ROOT / "messages", scratch / "messages")
    shutil.copytree(ROOT / "python/kelmapi", scratch / "python/kelmapi",
                    ignore=shutil.ignore_patterns("__pycache__"))
    (scratch / "include").mkdir()
    shutil.copy(ROOT / "include/kelmapi.h", scratch / "include")
    with open(scratch / "messages/kelm.toml", "a") as f:
        f.write(ADDED)
    subprocess.run([sys.executable, "-c", "import sys; sys.path.insert(0, 'messages'); "
                    "import gen, python, os\n"
                    "for rel, text in python.files(gen.load('.'), '.').items():\n"
                    "    open(rel, 'w').write(text)"], cwd=scratch, check=True)
    # Only the generated module changed.
    cmp = filecmp.dircmp(ROOT / "python/kelmapi", scratch / "python/kelmapi",
                         ignore=["__pycache__"])
    assert (cmp.diff_files, cmp.left_only, cmp.right_only) == (["_generated.py"], [], [])

    library = os.environ["KELMAPI_LIBRARY"]
    (tmp_path / "again.c").write_text(BODIES)
    subprocess.run([os.environ["KELM_TEST_CC"], "-shared", "-fPIC", "-o", str(tmp_path / "again.so"),
                    f"-I{ROOT / 'include'}", str(tmp_path / "again.c"), library,
                    f"-Wl,-rpath,{os.path.dirname(library)}", "-Wl,--allow-shlib-undefined"],
                   check=True)
    out = subprocess.run([sys.executable, "-c", USE], capture_output=True, text=True,
                         env={**os.environ, "PYTHONPATH": str(scratch / "python"),
                              "KELMAPI_LIBRARY": str(tmp_path / "again.so")})
    assert out.returncode == 0, out.stderr
    assert out.stdout == ("RequestResult(sent=True, result=0)\n42\n"
                          "reading num_swids needs 4 bytes, the payload has 3\n")
