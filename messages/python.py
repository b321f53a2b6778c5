"""The Python package's generated module (python/kelmapi/_generated.py), for
messages/gen.py.

From the registry come the opcodes and the stand-in's notification opcodes,
the library's version and the result codes (as include/kelmapi.h defines
them), every layout's fields,
a frozen dataclass per handed-over layout and its entry, the stand-in's
typed entries as ctypes structures, the table of every function (its C
parameters, outputs, results, what a parser reads) and one typed wrapper per
request, parse and no-op function, which hands its arguments in C order to
the hand-written runtime (python/kelmapi/_core.py).  Adding a function to the
registry adds its wrapper here; nothing else of the package names it.  Only
Python's standard library is used.
"""

import re
import textwrap

import model
# The header's result codes, read as the dissector reads them.
from dissector import result_codes

OUT = "python/kelmapi/_generated.py"
LINE = 100
# What --list names besides the registry: this module is read by gen.py.
SOURCE = "messages/python.py"

PY_TYPE = {"be16": "int", "be32": "int", "u8": "int", "flag": "bool", "system_id": "SystemId",
           "zero": "bytes", "opaque": "bytes"}
STUB_CTYPE = {"be16": "ctypes.c_uint16", "be32": "ctypes.c_uint32", "u8": "ctypes.c_uint8"}


def camel(name):
    return "".join(w.capitalize() for w in name.split("_"))


def record_name(lay):
    return camel(lay["name"].removeprefix("kelm_"))


def short(fn):
    return fn["name"].removeprefix("ulk_kelm_")


pname = model.param_name
ptype = model.param_type


def fields_literal(fields):
    fields = [f for f in fields if f.get("in") != "reply"]
    items = [f"_Field({f['name']!r}, {f['offset']}, {f['width']}, {f['kind']!r}, {f.get('bit', 0)})"
             for f in sorted(fields, key=lambda f: f["offset"])]
    return "(" + "".join(i + ", " for i in items).rstrip() + ")"


def wrapped(line, indent="    "):
    """line broken after ", " outside quotes to fit LINE columns."""
    pieces, cur, quote = [], "", None
    for i, c in enumerate(line):
        cur += c
        if quote:
            quote = None if c == quote else quote
        elif c in "'\"":
            quote = c
        elif c == " " and line[i - 1] == ",":
            pieces.append(cur)
            cur = ""
    pieces.append(cur)
    lines, now = [], ""
    for piece in pieces:
        if now and len(now) + len(piece.rstrip()) > LINE:
            lines.append(now.rstrip())
            now = indent
        now += piece
    return lines + [now]


def records(lay):
    """The dataclasses of a handed-over layout: its entry's, then its own."""
    out = []
    name = record_name(lay)
    if "entry_fields" in lay:
        out += ["", "", "@dataclass(frozen=True)", f"class {name}Entry:",
                f'    """One entry of {lay["name"]}."""']
        out += [f"    {f['name']}: {annotation(f)} = {default(f)}"
                for f in sorted(lay["entry_fields"], key=lambda f: f["offset"])]
    out += ["", "", "@dataclass(frozen=True)", f"class {name}:",
            *doc(f'{lay["name"]}: {lay["what"]}.')]
    if lay.get("block") == "entries":
        return out[:-5]  # only its entries are handed over
    out += [f"    {f['name']}: {annotation(f)}" for f in lay["fields"]
            if f.get("in") != "reply"]
    if "entry_fields" in lay:
        out.append(f"    entries: Entries[{name}Entry]")
    return out


def annotation(f):
    """The field's type; builtins.X where the field's name would hide X."""
    t = PY_TYPE[f["kind"]]
    return f"builtins.{t}" if f["name"] in PY_TYPE.values() else t


def doc(text):
    lines = textwrap.wrap(text, LINE - 10)
    if len(lines) == 1:
        return [f'    """{lines[0]}"""']
    return [f'    """{lines[0]}'] + [f"    {l}" for l in lines[1:-1]] + [f'    {lines[-1]}"""']


def default(f):
    if f["kind"] == "system_id":
        return "SystemId(bytes(6))"
    if f["kind"] in ("zero", "opaque"):
        return f"bytes({f['width']})"
    return "False" if f["kind"] == "flag" else "0"


def layout_literal(lay):
    name = record_name(lay)
    handed = lay.get("block") in (True, "entries") or lay.get("struct")
    entry_cls = f"{name}Entry" if "entry_fields" in lay else "None"
    record = name if handed and lay.get("block") != "entries" else "None"
    args = [repr(lay["name"]), str(lay.get("length", 0)), str(lay.get("header", 0)),
            str(lay.get("entry", 0)), repr(lay.get("count", "")), fields_literal(lay["fields"]),
            fields_literal(lay.get("entry_fields", [])), record, entry_cls]
    return wrapped(f"{lay['name'].upper()} = _Layout({', '.join(args)})")


def stub_struct(lay):
    out = ["", "", f"class {camel(lay['stub_entry'])}(ctypes.Structure):",
           f'    """The stand-in\'s {lay["stub_entry"]}."""', "    _fields_ = ["]
    for f in sorted(lay["entry_fields"], key=lambda f: f["offset"]):
        ctype = STUB_CTYPE.get(f["kind"], f"ctypes.c_uint8 * {f['width']}")
        out.append(f"        ({f['name']!r}, {ctype}),")
    return out + ["    ]"]


def output_type(fn, param, layouts):
    """The Python type of a parsed output field."""
    t = ptype(param)
    if t.endswith("**") and t.startswith("uint8_t"):
        return f"Entries[{record_name(layouts[fn['layout']])}Entry]"
    if t.endswith("**"):
        return f"{record_name(layouts[t.rstrip('* ')])} | None"
    if t.startswith("kelm_"):
        return record_name(layouts[t.rstrip("* ")])
    return "int"


def is_input(fn, param):
    name, t = pname(param), ptype(param)
    return (param != "void" and name not in fn["outputs"] and not name.startswith("unused")
            and name != "ep"
            and t not in ("const kelm_msg *", "void") and param != "...")


def input_annotation(param):
    t = ptype(param)
    if "kelm_system_id" in t:
        return "SystemIdLike"
    if t.startswith("const uint8_t"):
        return "bytes"
    return "int"


def wrapper(fn, layouts):
    kind = fn["kind"]
    params = fn["params"]
    name = short(fn)
    fvar = f"_F_{name.upper()}"
    inputs = [p for p in params if is_input(fn, p)]
    counts = {f"num_{pname(p)}" for p in inputs if ptype(p).startswith("const uint8_t")}
    kw = []
    for p in inputs:
        n = pname(p)
        if n in counts:
            continue
        if n == "entries":
            kw.append("entries: Sequence[bytes] = ()")
        elif n == "send_opt":
            kw.append("send_opt: int = 0")
        else:
            kw.append(f"{n}: {input_annotation(p)}")
    args = [pname(p) for p in inputs if pname(p) not in counts]
    star = ["*"] + kw if kw else []
    if kind == "request":
        sig = ["ep: EndpointLike"] + star
        ret = "RequestResult"
        body = f"_request({fvar}, ep, ({''.join(a + ', ' for a in args)}))"
    elif kind == "parse":
        sig = ["msg: MessageLike | bytes"] + star
        ret = f"Parsed{camel(name.removeprefix('parse_'))}"
        body = f"_parse({fvar}, {ret}, msg, ({''.join(a + ', ' for a in args)}))"
    else:
        sig = star
        ret = f"Called{camel(name)}"
        body = f"_call({fvar}, {ret}, ({''.join(a + ', ' for a in args)}))"
    head = f"def {name}({', '.join(sig)}) -> {ret}:"
    fixed = kind == "parse" and not kw and all(
        not ptype(p).startswith(("kelm_", "uint8_t **")) for p in params if pname(p) in fn["outputs"])
    deco = [f"@_simple({fvar}, {ret})"] if fixed else []
    if len(head) > 100:
        head = f"def {name}(\n" + "".join(f"    {s},\n" for s in sig) + f") -> {ret}:"
    if kind == "request":
        what = f"sends a {fn['layout']} with KELM_OPC_{fn['opcode']}."
    elif kind == "parse":
        what = f"reads a {fn['layout']}."
    else:
        what = "sends nothing."
    return ["", "", *deco, head, *doc(f"{fn['name']}: {what}"),
            *wrapped(f"    return {body}", " " * 8)]


def result_class(fn, layouts):
    name = short(fn)
    if fn["kind"] == "parse":
        cls = f"Parsed{camel(name.removeprefix('parse_'))}"
    else:
        cls = f"Called{camel(name)}"
    out = ["", "", "@dataclass(frozen=True)", f"class {cls}:",
           f'    """What {fn["name"]} gave: its result and its outputs."""', "    result: int"]
    for p in fn["params"]:
        if pname(p) in fn["outputs"]:
            out.append(f"    {pname(p)}: {output_type(fn, p, layouts)}")
    return out


def header_define(root, name):
    """The value of a number the header defines (#define NAME value)."""
    with open(f"{root}/include/kelmapi.h", encoding="utf-8") as f:
        m = re.search(rf"^#define {name}\s+(\d+)\s*$", f.read(), re.M)
    if not m:
        raise SystemExit(f"include/kelmapi.h: no #define {name} with a number")
    return int(m.group(1))


def function_literal(index, fn, opcodes, layouts, root):
    lay = layouts.get(fn.get("layout", ""))
    reads = model.reads_size(fn, lay)[1] if fn["kind"] == "parse" else 0
    replies = tuple(opcodes[o] for o in fn.get("replies", []))
    args = [str(index), repr(fn["name"]), repr(fn["kind"]), repr(tuple(fn["params"])),
            repr(tuple(fn["outputs"])), repr(tuple(fn["results"])),
            lay["name"].upper() if lay else "None", str(opcodes.get(fn.get("opcode"), 0)),
            str(reads), repr(fn.get("reads_what", "")), repr(replies)]
    if fn.get("no_malloc_up_to"):
        args.append(f"no_malloc_up_to={header_define(root, fn['no_malloc_up_to'])}")
    return wrapped(f"_F_{short(fn).upper()} = _Function({', '.join(args)})")


def module(reg, root):
    layouts = {lay["name"]: lay for lay in reg["layout"]}
    opcodes = {o["name"]: o["value"] for o in reg["opcode"]}
    out = ["# @generated: messages/gen.py (messages/python.py) writes this from messages/kelm.toml;",
           "# edit the registry, not this file.",
           '"""The opcodes, result codes, layouts and functions of libkelmapi."""',
           "",
           "from __future__ import annotations",
           "",
           "import builtins",
           "import ctypes",
           "from collections.abc import Sequence",
           "from dataclasses import dataclass",
           "",
           "from ._core import EndpointLike, Entries, MessageLike, RequestResult, SystemId, SystemIdLike",
           "from ._core import Field as _Field",
           "from ._core import Function as _Function",
           "from ._core import Layout as _Layout",
           "from ._core import call as _call",
           "from ._core import parse as _parse",
           "from ._core import request as _request",
           "from ._core import simple as _simple",
           "", "# The library's version, the package's too.",
           f"VERSION = {reg['version']!r}",
           "", "# The opcode each request is sent with."]
    out += [f"OPC_{o['name']} = 0x{o['value']:05X}" for o in reg["opcode"]]
    out += ["", "# The opcodes of the server stand-in's own notifications."]
    out += [f"STUB_OPC_{n['name']} = 0x{n['value']:05X}" for n in reg.get("notification", [])]
    out += ["", "# The result codes."]
    codes = list(result_codes(root).items())
    out += [f"{name.removeprefix('KELM_')} = 0x{value:08X}" for name, value in codes]
    out += ["RESULT_NAMES = {"] + [f"    {name.removeprefix('KELM_')}: {name!r}," for name, _ in codes]
    out += ["}"]
    handed = [lay for lay in reg["layout"]
              if lay.get("block") in (True, "entries") or lay.get("struct")]
    for lay in handed:
        out += records(lay)
    for lay in reg["layout"]:
        if "stub_entry" in lay:
            out += stub_struct(lay)
    out += ["", "", "# ---- Layouts ----"]
    for lay in reg["layout"]:
        out += [""] + layout_literal(lay)
    out += ["", "", "# ---- Functions, in the registry's order (a capture's numbers) ----"]
    for index, fn in enumerate(reg["function"], start=1):
        out += [""] + function_literal(index, fn, opcodes, layouts, root)
    out += ["", "FUNCTIONS = ("] + [f"    _F_{short(fn).upper()}," for fn in reg["function"]]
    out += [")", "NOTIFICATIONS = {"]
    out += [f"    0x{n['value']:05X}: _F_{n['parser'].removeprefix('ulk_kelm_').upper()},"
            for n in reg.get("notification", [])]
    out += ["}"]
    for fn in reg["function"]:
        if fn["kind"] in ("parse", "noop"):
            out += result_class(fn, layouts)
    for fn in reg["function"]:
        if fn["kind"] in ("request", "parse", "noop"):
            out += wrapper(fn, layouts)
    return "\n".join(out) + "\n"


def files(reg, root):
    return {OUT: module(reg, root)}
