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

SOURCE = "messages/dissector.py"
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
KINDS = {"be16", "be32", "u8", "flag", "system_id", "zero", "opaque"}


class Error(Exception):
    pass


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
        count = next(f for f in lay["fields"] if f["name"] == lay["count"])
        lines += [f"        header = {lay['header']},", f"        entry = {lay['entry']},",
                  f"        count_at = {count['offset']}, count_width = {count['width']},",
                  f"        count_name = {lua_str(count['name'])},"]
        if lay.get("request") not in (None, "header", "zero_entry"):
            raise Error(f"{lay['name']}: request is \"header\" or \"zero_entry\"")
        if "request" in lay:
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


def reads_bytes(fn, lay):
    reads = fn["reads"]
    if reads == "length":
        return lay["length"]
    if reads == "header":
        return lay["header"]
    field = next((f for f in lay["fields"] if f["name"] == reads), None)
    if field is None:
        raise Error(f"{fn['name']}: reads names no field of {lay['name']}")
    return field["offset"] + field["width"]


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


HEAD = """\
-- Written by messages/gen.py (messages/dissector.py) from messages/kelm.toml:
-- edit the registry, not this file.
--
-- Wireshark dissector of libkelmapi's captures (docs/capture.md): pcapng on
-- LINKTYPE_USER0, each packet a 36-byte header, then one message's payload.
--   tshark -X lua_script:kelm.lua -r FILE -V
-- or copy it into a Lua plugin folder (tshark -G folders).  Every field of
-- a payload is kelm.<field>, numbers in host order; each entry of a counted
-- block is a subtree.  A payload shorter than its parser reads, or than its
-- counts, and a request not of the length the library sends get the expert
-- info "malformed"; no range is read past the captured bytes.

local kelm = Proto("kelm", "kelm server message")
"""

BODY = r"""
local malformed = ProtoExpert.new("kelm.malformed", "malformed", expert.group.MALFORMED,
                                  expert.severity.ERROR)
local cut = ProtoExpert.new("kelm.cut", "cut", expert.group.UNDECODED, expert.severity.WARN)
kelm.experts = { malformed, cut }

local fields = {}
for _, f in pairs(hf) do fields[#fields + 1] = f end
kelm.fields = fields

-- "001b.54c2.0102", as kelm_system_id_to_string writes it (without its
-- closing blank).
local function system_id_text(range)
    local b = range:bytes()
    return string.format("%02x%02x.%02x%02x.%02x%02x", b:get_index(0), b:get_index(1),
                         b:get_index(2), b:get_index(3), b:get_index(4), b:get_index(5))
end

-- The field rows of one block (the header, or one entry) at base, each
-- added when its bytes are there; reply-only fields only in a received
-- message.  narrow (a parser's, for the header): by a field's offset, the
-- field and width of what the parser hands back of it, its last bytes.
local function add_fields(tree, buf, base, rows, len, received, narrow)
    for _, row in ipairs(rows) do
        local field, off, width, shape = row[1], row[2], row[3], row[4]
        if (received or not row.reply) and base + off + width <= len then
            local range = buf(base + off, width)
            local item = tree:add(field, range)
            if shape == "system_id" then
                item:set_text(string.format("%s: %s", row.label, system_id_text(range)))
            elseif shape == "flag" then
                item:add(row.bit, range)
            end
            local n = narrow and narrow[off]
            if n ~= nil then
                item:add(n[1], buf(base + off + width - n[2], n[2])):set_generated()
            end
        end
    end
end

local function count_of(lay, buf, len)
    if lay.count_at == nil or lay.count_at + lay.count_width > len then return 0 end
    return buf(lay.count_at, lay.count_width):uint()
end

local function bad(tree, text)
    tree:add_proto_expert_info(malformed, "malformed: " .. text)
end

-- Dissects the payload buf by lay: len bytes of it captured, of a message
-- of total bytes (more than len only in a cut packet), which the
-- judgement takes.  how: { request = true } for a request, or
-- { reads = N } for a parser.
local function dissect_layout(buf, len, total, tree, lay, how, received)
    local n = count_of(lay, buf, len)
    local need, entries, ends
    if lay.length ~= nil then
        entries = 0
        need = how.request and lay.length or how.reads
        ends = math.max(lay.length, need)
        if received then
            for _, row in ipairs(lay.fields) do
                if row.reply then ends = math.max(ends, row[2] + row[3]) end
            end
        end
    elseif how.request and lay.request == "header" then
        entries = 0
        need = lay.header
        ends = need
    else
        entries = n
        need = lay.header + n * lay.entry
        if how.request and lay.request == "zero_entry" then need = need + lay.entry end
        if not how.request and n == 0 then need = how.reads end
        ends = math.max(need, lay.header)
    end
    add_fields(tree, buf, 0, lay.fields, len, received, how.narrow)
    local shown = 0
    if entries > 0 then
        local fit = math.floor(math.max(len - lay.header, 0) / lay.entry)
        shown = math.min(entries, fit)
        for i = 0, shown - 1 do
            local base = lay.header + i * lay.entry
            local sub = tree:add(buf(base, lay.entry), string.format("entry %d", i))
            sub:add(hf.entry_index, i):set_generated()
            add_fields(sub, buf, base, lay.entry_fields, len, received)
        end
    end
    local trailer = lay.header ~= nil and lay.header + shown * lay.entry or nil
    if how.request and lay.request == "zero_entry" and shown == entries and
       trailer + lay.entry <= len then
        tree:add(hf.zero_entry, buf(trailer, lay.entry))
    end
    if how.request then
        if total ~= need then
            bad(tree, string.format("the request is %d bytes, its layout and counts give %d",
                                    total, need))
        end
    elseif total < (how.reads or 0) then
        bad(tree, string.format("the parser reads %d bytes, the payload has %d", how.reads, total))
    elseif total < need then
        bad(tree, string.format("%s %d needs %d + %d x %d = %d bytes, the payload has %d",
                                lay.count_name, n, lay.header, n, lay.entry, need, total))
    end
    if len > ends and not (how.request and total ~= need) then
        tree:add(hf.rest, buf(ends, len - ends))
    end
end

-- The layout of a packet (docs/capture.md, "How a reader picks the layout").
local function pick(direction, opcode, fn)
    if fn ~= 0 then
        local f = functions[fn]
        if f == nil or f.layout == nil then return nil end
        return f
    end
    if direction == 0 then return requests[opcode] end
    if direction == 1 then return replies[opcode] or notifications[opcode] end
    return nil
end

local SENT, RECEIVED = 0, 1

function kelm.dissector(buf, pinfo, root)
    local caplen = buf:len()
    pinfo.cols.protocol = "KELM"
    local tree = root:add(kelm, buf())
    local hdr = tree:add(buf(0, math.min(caplen, HEADER_LEN)), "capture header")
    if caplen < HEADER_LEN then
        bad(tree, string.format("the capture header is %d bytes, not %d", caplen, HEADER_LEN))
        return
    end
    hdr:add(hf.version, buf(0, 1))
    hdr:add(hf.direction, buf(1, 1))
    hdr:add(hf.header_len, buf(2, 2))
    hdr:add(hf.opcode, buf(4, 4))
    hdr:add(hf.src, buf(8, 8))
    hdr:add(hf.dst, buf(16, 8))
    hdr:add(hf.payload_len, buf(24, 4))
    local flags = buf(34, 1):uint()
    local result = hdr:add(hf.result, buf(28, 4))
    local code = result_names[buf(28, 4):int()]
    if code ~= nil then result:append_text(" (" .. code .. ")") end
    if flags % 2 == 0 then result:append_text(" (not valid: flags bit 0 is clear)") end
    hdr:add(hf["function"], buf(32, 2))
    local fl = hdr:add(hf.capture_flags, buf(34, 1))
    fl:add(hf.capture_result_valid, buf(34, 1))
    fl:add(hf.capture_len_from_service, buf(34, 1))
    hdr:add(hf.capture_reserved, buf(35, 1))

    pinfo.cols.src = string.lower(buf(8, 8):bytes():tohex())
    pinfo.cols.dst = string.lower(buf(16, 8):bytes():tohex())
    local direction = buf(1, 1):uint()
    local header_len = buf(2, 2):uint()
    local opcode = buf(4, 4):uint()
    local payload_len = buf(24, 4):uint()
    local fn = buf(32, 2):uint()
    local info = direction == SENT and "sent" or (direction == RECEIVED and "received" or "?")
    info = info .. " " .. (opcode_names[opcode] or string.format("0x%x", opcode))
    if fn ~= 0 then
        info = info .. " " .. (function_names[fn] or string.format("function %d", fn))
    end
    if header_len < HEADER_LEN or header_len > caplen then
        bad(tree, string.format("header_len %d: the header is %d bytes, the packet %d",
                                header_len, HEADER_LEN, caplen))
        pinfo.cols.info = info
        return
    end
    local avail = caplen - header_len
    local len = math.min(payload_len, avail)
    local payload = tree:add(len > 0 and buf(header_len, len) or buf(0, 0), "payload")
    payload:set_text(string.format("payload, %d bytes", payload_len))
    local total = len
    if payload_len > avail and buf:reported_len() - header_len >= payload_len then
        -- A packet the writer cut (its captured length below its own).
        payload:add_proto_expert_info(cut, string.format(
            "the capture holds %d of the payload's %d bytes", avail, payload_len))
        total = payload_len
    elseif payload_len > avail then
        bad(payload, string.format("payload_len %d, the packet holds %d", payload_len, avail))
    end
    local pbuf = len > 0 and buf(header_len, len):tvb() or nil
    local how = pick(direction, opcode, fn)
    if how == nil then
        if len > 0 then payload:add(hf.payload, pbuf()) end
        pinfo.cols.info = info
        return
    end
    local lay = layouts[how.layout]
    local fields = payload
    if how.caller_bytes then
        -- The caller's bytes: the layout is only how the caller and the
        -- server agree to read them.
        if len > 0 then payload:add(hf.request_bytes, pbuf()) end
        local part = lay.request == "header" and "'s header" or ""
        fields = payload:add(len > 0 and pbuf() or buf(0, 0), "read as " .. lay.name .. part ..
                             ": a convention of the caller and the server, not the message's " ..
                             "definition")
        fields:add(hf.convention, lay.name):set_generated()
    else
        payload:add(hf.layout, lay.name):set_generated()
    end
    if how.name ~= nil then
        payload:add(hf.parser, how.name):set_generated()
        if fn == 0 then info = info .. ", read by " .. how.name end
    end
    pinfo.cols.info = info
    tree:append_text(", " .. info)
    -- (An empty payload has no buffer: every range below is taken only
    -- where its bytes are there.)
    dissect_layout(pbuf, len, total, fields, lay, how, direction == RECEIVED)
end

DissectorTable.get("wtap_encap"):add((wtap_encaps or wtap).USER0, kelm)
"""


def lua(reg, root):
    check(reg, root)
    fields = protofields(reg)
    layouts = {lay["name"]: lay for lay in reg["layout"]}
    out = [HEAD, f"local HEADER_LEN = {HEADER_LEN}", ""]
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
        reads = reads_bytes(fn, lay)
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
    return "\n".join(out) + "\n" + BODY


def files(reg, root, error):
    """{path: text} of the dissector; error is the exception class that
    gen.py reports."""
    try:
        return {OUT: lua(reg, root)}
    except Error as e:
        raise error(f"dissector: {e}") from e
