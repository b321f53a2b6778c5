"""Writes tools/wireshark/kelm.lua, the Wireshark dissector of the kelm
captures (docs/capture.md), from messages/kelm.toml; messages/gen.py calls
files() and writes, lists and checks the result with its other files.

From the registry come the header's opcode and function names, one
ProtoField per payload field name (kelm.<field>; a name that several
layouts share is one field, its type the widest they give it), every wire
layout (those that a function names) and how a packet picks one:
    function != 0    that function's layout: a request's, or a parser's
                     with its reads and counts;
    sent             the request opcode's layout;
    received         the reply's parser (a parser's replies), or the stand-in
                     notification's parser (the notification section);
    otherwise        the payload as bytes.
A parser's payload is malformed when it is shorter than the parser's reads
or, with a count that is not 0, than the header and the counted entries
(as kelmctl's refusal reasons and the parsers on a messaging library with a
length call judge it); a request's when its length is not the one the
library sends.
Also from the registry's parameters: a parser's number output narrower
than its field (uint16_t *ftag of a 32-bit ftag) hands back the field's
low bytes, shown as a generated field kelm.<field>.handed_back under the
whole one; a request that sends the caller's own bytes (a parameter
const uint8_t *payload) shows them as kelm.request_bytes, its layout only
as the reading that the caller and the server agree on.  Only Python's
standard library is used.
"""

import os
import re

import model

SOURCE = "messages/dissector.py"
TEMPLATE = "messages/dissector.lua"
# What --list names besides this module: the template it reads.
TEMPLATES = [TEMPLATE]
OUT = "tools/wireshark/kelm.lua"
STUB_HEADER = "platform/include/stub/kelm_server_stub.h"
HEADER = "include/kelmapi.h"

# The capture header (docs/capture.md): field, offset, width.  A payload
# field may not take one of these names.
HEADER_FIELDS = ["version", "direction", "header_len", "opcode", "src", "dst", "payload_len",
                 "result", "function", "capture_flags", "capture_reserved"]
HEADER_LEN = 36
# Names the dissector gives items of its own.
OWN_FIELDS = ["layout", "parser", "entry_index", "zero_entry", "rest", "payload",
              "request_bytes", "convention"]
# The parameter of a request that sends the caller's bytes as they are.
CALLER_BYTES = "const uint8_t *payload"

NUMBER_WIDTH = {"be16": 2, "be32": 4, "u8": 1, "flag": 1}
KINDS = set(model.KINDS)


Error = model.RegistryError


def lua_str(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def wire_layouts(reg):
    """The layouts that a function sends or parses, in registry order."""
    used = {fn["layout"] for fn in reg["function"] if "layout" in fn}
    return [lay for lay in reg["layout"] if lay["name"] in used]


def all_fields(lay):
    return list(lay["fields"]) + list(lay.get("entry_fields", []))


def protofields(reg):
    """name -> (lua constructor, flag bits) over every wire layout's fields."""
    kinds = {}
    for lay in wire_layouts(reg):
        for f in all_fields(lay):
            if f["kind"] not in KINDS:
                raise Error(f"{lay['name']} field {f['name']}: the dissector knows no kind "
                            f"{f['kind']}")
            if f["name"] in HEADER_FIELDS or f["name"] in OWN_FIELDS:
                raise Error(f"{lay['name']} field {f['name']}: kelm.{f['name']} is a field "
                            "of the capture header or the dissector's own")
            kinds.setdefault(f["name"], []).append(f)
    out = {}
    for name, fs in kinds.items():
        ks = {f["kind"] for f in fs}
        if ks & {"system_id"} and ks != {"system_id"}:
            raise Error(f"field {name}: a system_id in one layout and a {ks} in another")
        numeric = ks <= set(NUMBER_WIDTH)
        if numeric:
            width = max(NUMBER_WIDTH[k] for k in ks)
            base = "base.HEX" if ks & {"flag", "u8"} and width == 1 else "base.DEC"
            ctor = f'ProtoField.uint{8 * width}("kelm.{name}", "{name}", {base})'
        elif ks & set(NUMBER_WIDTH):
            raise Error(f"field {name}: a number in one layout, bytes in another")
        else:
            ctor = f'ProtoField.bytes("kelm.{name}", "{name}")'
        bits = sorted({f["bit"] for f in fs if f["kind"] == "flag"})
        out[name] = (ctor, bits)
    return out


def handed_back(fn, lay):
    """[(field, bytes)]: the parser's number outputs narrower than their
    field, each of which takes the field's last (low) bytes."""
    out = []
    fields = {f["name"]: f for f in lay["fields"]}
    for param in fn["params"]:
        m = re.match(r"uint(8|16|32)_t \*(\w+)$", param)
        if not m or m.group(2) not in fn["outputs"] or m.group(2) not in fields:
            continue
        f, width = fields[m.group(2)], int(m.group(1)) // 8
        if f["kind"] in NUMBER_WIDTH and width < f["width"]:
            out.append((f, width))
    return out


def handed_back_fields(reg):
    """name -> lua constructor of every kelm.<field>.handed_back."""
    layouts = {lay["name"]: lay for lay in reg["layout"]}
    out = {}
    for fn in reg["function"]:
        if fn["kind"] != "parse":
            continue
        for f, width in handed_back(fn, layouts[fn["layout"]]):
            name = f"{f['name']}.handed_back"
            out[f"{f['name']}_handed_back"] = (
                f'ProtoField.uint{8 * width}("kelm.{name}",\n        "{f["name"]} as the '
                f'parser hands it back (its low {8 * width} bits)", base.DEC)')
    return out


def bit_field(name, bit):
    n = bit.bit_length() - 1
    if bit != 1 << n or n > 7:
        raise Error(f"field {name}: bit 0x{bit:02X} is not one bit of a byte")
    return f"{name}_bit{n}", f'ProtoField.bool("kelm.{name}.bit{n}", ' \
        f'"{name} bit {n} (0x{bit:02X})", 8, nil, 0x{bit:02X})'


def field_row(f, reply_only=False):
    kind = f["kind"]
    shape = {"be16": "uint", "be32": "uint", "u8": "uint", "flag": "flag",
             "system_id": "system_id"}.get(kind, "bytes")
    extra = ""
    if kind == "system_id":
        extra = f", label = \"{f['name']}\""
    if kind == "flag":
        extra = f", bit = hf[\"{bit_field(f['name'], f['bit'])[0]}\"]"
    if f.get("in") == "reply":
        extra += ", reply = true"
    return (f"{{ hf[\"{f['name']}\"], {f['offset']}, {f['width']}, \"{shape}\"{extra} }}")


def layout_table(lay):
    lines = [f"    {lay['name']} = {{", f"        name = {lua_str(lay['name'])},"]
    if "length" in lay:
        lines.append(f"        length = {lay['length']},")
    else:
        count = model.count_field(lay)
        lines += [f"        header = {lay['header']},", f"        entry = {lay['entry']},",
                  f"        count_at = {count['offset']}, count_width = {count['width']},",
                  f"        count_name = {lua_str(count['name'])},"]
        if lay.get("request") not in (None, "header", "zero_entry", "one_entry"):
            raise Error(f"{lay['name']}: request is \"header\", \"zero_entry\" or "
                        "\"one_entry\"")
        if lay.get("request") in ("header", "zero_entry"):
            # (a request of one entry is judged by its count, as any other)
            lines.append(f"        request = {lua_str(lay['request'])},")
    lines.append("        fields = {")
    lines += [f"            {field_row(f)},"
              for f in sorted(lay["fields"], key=lambda f: f["offset"])]
    lines.append("        },")
    if "entry_fields" in lay:
        lines.append("        entry_fields = {")
        lines += [f"            {field_row(f)},"
                  for f in sorted(lay["entry_fields"], key=lambda f: f["offset"])]
        lines.append("        },")
    lines.append("    },")
    return lines


def stub_opcodes(root):
    """KELM_STUB_OPC_NAME -> value, as the stand-in's header defines them."""
    path = os.path.join(root, STUB_HEADER)
    with open(path) as f:
        text = f.read()
    return {m.group(1): int(m.group(2), 16)
            for m in re.finditer(r"#define\s+KELM_STUB_OPC_(\w+)\s+0x([0-9A-Fa-f]+)u?", text)}


def result_codes(root):
    """KELM_ERR_NAME -> value, as the public header defines them."""
    with open(os.path.join(root, HEADER)) as f:
        text = f.read()
    return {m.group(1): int(m.group(2), 16)
            for m in re.finditer(r"#define\s+(KELM_ERR_\w+)\s+INT32_C\(0x([0-9A-Fa-f]+)\)", text)}


def check(reg, root):
    layouts = {lay["name"]: lay for lay in reg["layout"]}
    fns = {fn["name"]: fn for fn in reg["function"]}
    opcodes = {o["name"] for o in reg["opcode"]}
    seen = set()
    for fn in reg["function"]:
        for op in fn.get("replies", []):
            if fn["kind"] != "parse":
                raise Error(f"{fn['name']}: only a parser has replies")
            if op not in opcodes:
                raise Error(f"{fn['name']}: replies names no opcode {op}")
            if op in seen:
                raise Error(f"the replies to {op} have two parsers")
            seen.add(op)
    stub = stub_opcodes(root)
    values = {o["value"] for o in reg["opcode"]}
    for n in reg.get("notification", []):
        fn = fns.get(n["parser"])
        if fn is None or fn["kind"] != "parse":
            raise Error(f"notification {n['name']}: {n['parser']} is no parse function")
        if n["value"] in values:
            raise Error(f"notification {n['name']}: 0x{n['value']:X} is a request's opcode")
        values.add(n["value"])
        if stub.get(n["name"]) != n["value"]:
            raise Error(f"notification {n['name']}: {STUB_HEADER} defines "
                        f"KELM_STUB_OPC_{n['name']} as {stub.get(n['name'])}, "
                        f"the registry 0x{n['value']:X}")
    for name in stub:
        if name not in {n["name"] for n in reg.get("notification", [])}:
            raise Error(f"{STUB_HEADER}: KELM_STUB_OPC_{name} is not in the registry's "
                        "notifications")
    for fn in reg["function"]:
        if "layout" in fn and fn["layout"] not in layouts:
            raise Error(f"{fn['name']}: no layout {fn['layout']}")





def lua(reg, root):
    check(reg, root)
    fields = protofields(reg)
    layouts = {lay["name"]: lay for lay in reg["layout"]}
    out = [f"local HEADER_LEN = {HEADER_LEN}", ""]
    out.append("-- The opcodes: the library's requests, then the stand-in's notifications.")
    out.append("local opcode_names = {")
    out += [f"    [0x{o['value']:05X}] = \"KELM_OPC_{o['name']}\"," for o in reg["opcode"]]
    out += [f"    [0x{n['value']:05X}] = \"KELM_STUB_OPC_{n['name']}\","
            for n in reg.get("notification", [])]
    out += ["}", "", "-- The exported functions, numbered as the capture header's function.",
            "local function_names = {", '    [0] = "none",']
    out += [f"    [{i}] = \"{fn['name']}\"," for i, fn in enumerate(reg["function"], 1)]
    codes = result_codes(root)
    named = {c for fn in reg["function"] for c in fn.get("results", []) if c.startswith("KELM_")}
    if named - set(codes):
        raise Error(f"{HEADER} defines no {sorted(named - set(codes))}")
    out += ["}", "", "-- The result codes of the header, by name.", "local result_names = {"]
    out += [f"    [{v}] = \"{n}\"," for n, v in codes.items()]
    out += ["}", "",
            "local hf = {",
            "    -- The capture header.",
            '    version = ProtoField.uint8("kelm.version", "version", base.DEC),',
            '    direction = ProtoField.uint8("kelm.direction", "direction", base.DEC,',
            '                                 { [0] = "sent", [1] = "received" }),',
            '    header_len = ProtoField.uint16("kelm.header_len", "header_len", base.DEC),',
            '    opcode = ProtoField.uint32("kelm.opcode", "opcode", base.HEX, opcode_names),',
            '    src = ProtoField.bytes("kelm.src", "src"),',
            '    dst = ProtoField.bytes("kelm.dst", "dst"),',
            '    payload_len = ProtoField.uint32("kelm.payload_len", "payload_len", base.DEC),',
            '    result = ProtoField.int32("kelm.result", "result", base.DEC),',
            '    ["function"] = ProtoField.uint16("kelm.function", "function", base.DEC,',
            '                                     function_names),',
            '    capture_flags = ProtoField.uint8("kelm.capture_flags", "flags", base.HEX),',
            '    capture_result_valid = ProtoField.bool("kelm.capture_flags.result_valid",',
            '                                           "result is valid", 8, nil, 0x01),',
            '    capture_len_from_service = ProtoField.bool("kelm.capture_flags.len_from_service",',
            '        "payload_len from the messaging service\'s length call", 8, nil, 0x02),',
            '    capture_reserved = ProtoField.uint8("kelm.capture_reserved", "reserved",',
            '                                        base.HEX),',
            "    -- The dissector's own.",
            '    layout = ProtoField.string("kelm.layout", "layout"),',
            '    parser = ProtoField.string("kelm.parser", "parser"),',
            '    entry_index = ProtoField.uint32("kelm.entry_index", "index", base.DEC),',
            '    zero_entry = ProtoField.bytes("kelm.zero_entry",',
            '                                  "the request\'s closing entry of zeros"),',
            '    rest = ProtoField.bytes("kelm.rest", "bytes past what the layout reads"),',
            '    payload = ProtoField.bytes("kelm.payload", "payload (no layout)"),',
            '    request_bytes = ProtoField.bytes("kelm.request_bytes",',
            '                                     "the caller\'s bytes, sent as they are"),',
            '    convention = ProtoField.string("kelm.convention", "convention"),',
            "    -- The payloads' fields, one per name.",
            ]
    for name, (ctor, bits) in fields.items():
        out.append(f"    [\"{name}\"] = {ctor},")
        for b in bits:
            key, bctor = bit_field(name, b)
            out.append(f"    [\"{key}\"] = {bctor},")
    out += ["    -- What a parser hands back of a field wider than its output."]
    out += [f"    [\"{key}\"] = {ctor}," for key, ctor in handed_back_fields(reg).items()]
    out += ["}", "", "-- The layouts that go over the wire.", "local layouts = {"]
    for lay in wire_layouts(reg):
        out += layout_table(lay)
    out += ["}", ""]
    # How a packet picks its layout.
    opcode_value = {o["name"]: o["value"] for o in reg["opcode"]}
    out += ["-- By function number: a request's layout, or a parser's with what it reads.",
            "local functions = {"]
    parsers = {fn["name"]: fn for fn in reg["function"] if fn["kind"] == "parse"}

    def parse_row(key, fn):
        """A parser's row, its name on a line of its own, then its outputs
        narrower than their fields (by the field's offset)."""
        lay = layouts[fn["layout"]]
        _, reads = model.reads_size(fn, lay)
        head = f"    [{key}] = {{ "
        narrow = [f"[{f['offset']}] = {{ hf[\"{f['name']}_handed_back\"], {w} }}"
                  for f, w in handed_back(fn, lay)]
        pad = " " * len(head)
        rows = [f"{head}layout = \"{fn['layout']}\", reads = {reads},",
                f"{pad}name = \"{fn['name']}\"" + ("," if narrow else " },")]
        if narrow:
            rows.append(f"{pad}narrow = {{ {', '.join(narrow)} }} }},")
        return rows

    def request_row(key, fn):
        caller = ", caller_bytes = true" if CALLER_BYTES in fn["params"] else ""
        return f"    [{key}] = {{ layout = \"{fn['layout']}\", request = true{caller} }},"

    for i, fn in enumerate(reg["function"], 1):
        if fn["kind"] == "request":
            out.append(request_row(i, fn))
        elif fn["kind"] == "parse":
            out += parse_row(i, fn)
    out += ["}", "", "-- A sent request, by its opcode.", "local requests = {"]
    done = set()
    for fn in reg["function"]:
        if fn["kind"] == "request" and fn["opcode"] not in done:
            done.add(fn["opcode"])
            out.append(request_row(f"0x{opcode_value[fn['opcode']]:05X}", fn))
    out += ["}", "", "-- A received reply, by the opcode of the request it answers.",
            "local replies = {"]
    for fn in parsers.values():
        for op in fn.get("replies", []):
            out += parse_row(f"0x{opcode_value[op]:05X}", fn)
    out += ["}", "", "-- A received notification of the server stand-in, by its opcode.",
            "local notifications = {"]
    for n in reg.get("notification", []):
        out += parse_row(f"0x{n['value']:05X}", parsers[n["parser"]])
    out += ["}"]
    with open(os.path.join(root, TEMPLATE)) as f:
        template = "".join(l for l in f if not l.startswith("--!"))
    marker = "-- @tables: messages/dissector.py puts the registry's tables here\n"
    if template.count(marker) != 1:
        raise Error(f"{TEMPLATE}: no line {marker.strip()!r}, or more than one")
    return template.replace(marker, "\n".join(out) + "\n")


def files(reg, root):
    """{path: text} of the dissector."""
    try:
        return {OUT: lua(reg, root)}
    except Error as e:
        raise Error(f"dissector: {e}") from e
