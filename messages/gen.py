#!/usr/bin/env python3
"""Writes the files that only restate messages/kelm.toml.

    gen.py [--root DIR] [--out DIR]   write the generated files
    gen.py [--root DIR] --list        the registry, the script, the files it
                                      writes and the pages it reads, one a line
    gen.py [--root DIR] --release     write them, and keep abi/layouts.txt as
                                      the release's copy (abi/released/)
    gen.py [--root DIR] --check       regenerate into a temporary folder and
                                      fail, showing the difference, when a
                                      checked-in file differs; also fail when
                                      a declaration in include/kelmapi.h does
                                      not match the registry's parameters

DIR defaults to the tree that holds this script.  Written, from the
registry alone or into the marked regions of a hand-written file:
    src/kelmapi.map        the version script
    abi/exports.txt        the exported names, sorted
    cmake/KelmRegistry.cmake  the count of exported functions and the
                           lists of names that the build and its tests use
    src/core/layouts.h     each wire layout's fields in order: the values'
                           structs, write_X and read_X (encoders, parsers,
                           the server stand-in)
    include/kelmapi.h      one region per family ("family ftag", ...): its
                           opcodes, and each layout's lengths, offsets,
                           block type, readers and size helper
    tools/kelmctl/shapes.inc  what each parser must read, for kelmctl's
                           refusal reasons
    tools/kelmctl/values.cpp  the region "opcodes": the opcodes' names
    tests/support/requests.inc  every request function, its opcode and the
                           length it sends without entries (the stand-in's
                           test that it answers every request)
    tools/kelmctl/functions.inc  every function in the registry's order (the
                           numbers of a capture's function field) and the
                           opcodes, for kelmctl pcap
    platform/include/stub/kelm_server_stub.h, platform/src/kelm_server_wire.h
                           the region "entries": the server stand-in's typed
                           entries and their writers
    bench/baseline.h       the regions "baselines" and "checked": the
                           declarations of the hand-written baselines
    include/kelmapi.hpp    the region "blocks": the block views of the
                           counted layouts and their entries' value types
    tools/kelmctl/encode.cpp, tools/kelmctl/decode.cpp
                           the regions "requests" and "messages": kelmctl's
                           rows, each function's fields and, where they are
                           its parameters in order, its call; "displays":
                           each block's fields in kelmctl's reports
    docs/man/kelmctl.1     the regions "requests" and "messages": the same
                           rows' fields
    docs/man/libkelmapi.3  the region "functions": the table of every
                           exported function, under the page that lists it
    docs/man/kelmapi_<family>.3  the region "layouts": the bytes of the
                           family's layouts
    abi/layouts.txt        every layout's fields, offsets, widths, kinds,
                           defines and readers (messages/wire_abi.py), which
                           messages/version_check.py holds to the release's
                           copy and the version
    debian/libkelmapi1.symbols  every exported name at its version node and
                           the release that added it
    python/kelmapi/_generated.py  the Python package's opcodes, result codes,
                           layouts, function table and wrappers (messages/python.py)
    the functions' documentation (messages/docs.py): the header's
                           declarations and their comments, the pages'
                           NAME, SYNOPSIS, DESCRIPTION and RETURN VALUE,
                           the rule of a sent request (kelmapi.h,
                           kelmapi.hpp, tools/kelmctl/sent.inc), README.md's
                           find_package() version
Only Python's standard library is used (tomllib: Python 3.11 or later).
"""

import argparse
import difflib
import os
import re
import sys
import tempfile
import textwrap

import clang_format  # the C and C++ laid out as .clang-format says
import dissector  # tools/wireshark/kelm.lua
import docs  # the functions' documentation: declarations, pages, the sent rule
import model  # the registry, its schema and what is derived from it
import python  # python/kelmapi/_generated.py
import shim  # tools/capture/wrappers.inc
import tests_gen  # the generic fuzz targets, kelmctl's block calls
import wire_abi  # abi/layouts.txt

REGISTRY = "messages/kelm.toml"
HEADER = "include/kelmapi.h"
CXX_HEADER = "include/kelmapi.hpp"
BENCH_BASELINES = "bench/baseline.h"
STUB_HEADER = "platform/include/stub/kelm_server_stub.h"
STUB_SOURCE = "platform/src/kelm_server_wire.h"
MAP = "src/kelmapi.map"
EXPORTS = "abi/exports.txt"
LISTS = "cmake/KelmRegistry.cmake"
SYMBOLS = "debian/libkelmapi1.symbols"
KELMCTL_SHAPES = "tools/kelmctl/shapes.inc"
KELMCTL_VALUES = "tools/kelmctl/values.cpp"
KELMCTL_ENCODE = "tools/kelmctl/encode.cpp"
KELMCTL_DECODE = "tools/kelmctl/decode.cpp"
KELMCTL_PAGE = "docs/man/kelmctl.1"
MAN_DIR = "docs/man"
MAN_INDEX = "docs/man/libkelmapi.3"
KELMCTL_FUNCTIONS = "tools/kelmctl/functions.inc"
LAYOUTS = "src/core/layouts.h"
TEST_REQUESTS = "tests/support/requests.inc"

# The C type a reader returns, and how it reads the field at p.
READ = {
    "be16": ("uint16_t", "kelm_read_be16({p})"),
    "be32": ("uint32_t", "kelm_read_be32({p})"),
    "system_id": ("kelm_system_id", "kelm_read_system_id({p})"),
}
COUNT_TYPE = {2: "uint16_t", 4: "uint32_t"}
LINE = model.LINE


RegistryError = model.RegistryError
param_name = model.param_name
param_type = model.param_type


def load(root):
    reg = model.load(root)
    validate(reg)
    return reg


def validate(reg):
    """What only the generated files need of the registry: the version and
    the version nodes."""
    try:
        version = wire_abi.version_tuple(reg["version"])
    except ValueError as e:
        raise RegistryError(str(e)) from e
    for fn in reg["function"]:
        node = fn.get("version", reg["version_node"])
        m = re.fullmatch(r"KELMAPI_(\d+)\.(\d+)", node)
        if not m or (int(m.group(1)), int(m.group(2))) > version[:2]:
            raise RegistryError(f"{fn['name']}: its version node {node} is newer than the "
                                f"version {reg['version']}, or not KELMAPI_MAJOR.MINOR")


# ---- Small writers ----------------------------------------------------------

def comment(text):
    """A C comment of text, wrapped as the header's comments are."""
    lines = textwrap.wrap(text, 74)
    if len(lines) == 1 and len(lines[0]) <= LINE - 6:
        return [f"/* {lines[0]} */"]
    return [f"/* {lines[0]}"] + [f" * {l}" for l in lines[1:-1]] + [f" * {lines[-1]} */"]


def line_comment(text):
    """A C++ comment of text."""
    return [f"// {l}" for l in textwrap.wrap(text, LINE - 4)]


def defines(pairs):
    width = max(len(n) for n, _ in pairs) + 1
    return [f"#define {n.ljust(width)}{v}".rstrip() for n, v in pairs]


def function(signature, expr):
    """A static inline function returning expr, wrapped to the line width."""
    head = f"static inline {signature} {{"
    if len(head) > LINE:
        name, params = head.split("(", 1)
        first, rest = params.split(", ", 1)
        indent = " " * (len(name) + 1)
        head = f"{name}({first},\n{indent}{rest}"
    body = f"    return {expr};"
    if len(body) > LINE:
        # Continued lines start under the first argument of the call.
        call = re.match(r"\w+\(", expr)
        indent = " " * (11 + (len(call.group(0)) if call else 0))
        terms = expr.split(" + ")
        lines, cur = [], "    return " + terms[0]
        for t in terms[1:]:
            if len(cur) + len(t) + 3 > LINE - 2:
                lines.append(cur + " +")
                cur = indent + t
            else:
                cur += " + " + t
        body = "\n".join(lines + [cur + ";"])
    return [head, body, "}"]


def off(prefix, field, entry=False):
    return model.off_define({"prefix": prefix}, field, entry)


def has_define(field):
    return field.get("define", True)


def reader_name(field):
    r = field.get("reader", True)
    if r is False or field["kind"] not in READ and field["kind"] not in ("u8", "flag"):
        return None
    return field["name"] if r is True else r


# ---- The header's regions ---------------------------------------------------

def layout_defines(lay):
    p = lay["prefix"]
    if "length" in lay:
        pairs = [(f"{p}_LEN", str(lay["length"]))]
    else:
        pairs = [(f"{p}_HEADER_LEN", str(lay["header"])), (f"{p}_ENTRY_LEN", str(lay["entry"]))]
    pairs += [(off(p, f), str(f["offset"])) for f in lay["fields"] if has_define(f)]
    pairs += [(off(p, f, True), str(f["offset"]))
              for f in lay.get("entry_fields", []) if has_define(f)]
    pairs += [(f"{p}_FLAG", f"0x{f['bit']:02X}u") for f in lay["fields"] if f["kind"] == "flag"]
    return defines(pairs)


def counted_block(lay):
    name, p = lay["name"], lay["prefix"]
    count = model.count_field(lay)
    ctype = COUNT_TYPE[count["width"]]
    n = lay["count"]
    out = [f"typedef struct {name} {name};"]
    bytes_ = "KELM_BLOCK_BYTES_(m)"
    entry_at = f"{bytes_} + {p}_HEADER_LEN + KELM_ENTRY_OFFSET_(i, {p}_ENTRY_LEN)"
    for f in lay["fields"]:
        r = reader_name(f)
        if r is None:
            continue
        rtype, read = READ[f["kind"]] if f["kind"] in READ else ("uint8_t", "{p}[0]")
        out += function(f"{rtype} {name}_{r}(const {name} *m)",
                        read.format(p=f"{bytes_} + {off(p, f)}") if f["kind"] in READ
                        else f"{bytes_}[{off(p, f)}]")
    if lay.get("entry_reader"):
        out += function(f"const uint8_t *{name}_entry(const {name} *m, uint32_t i)", entry_at)
        entry_at = f"{name}_entry(m, i)"
    for f in lay["entry_fields"]:
        r = reader_name(f)
        if r is None:
            continue
        if f["kind"] in READ:
            rtype, read = READ[f["kind"]]
            at = f"{entry_at} + {off(p, f, True)}" if has_define(f) else entry_at
            expr = read.format(p=at)
        else:
            rtype = "uint8_t"
            expr = f"{entry_at}[{off(p, f, True)}]"
        out += function(f"{rtype} {name}_{r}(const {name} *m, uint32_t i)", expr)
    size = f"{p}_HEADER_LEN + KELM_ENTRY_OFFSET_({n}, {p}_ENTRY_LEN)"
    if ctype == "uint32_t":
        # A 32-bit count times the entry may not fit a 32-bit size_t.
        limit = f"(SIZE_MAX - {p}_HEADER_LEN) / {p}_ENTRY_LEN"
        out += comment("0 when the size does not fit a size_t, as on a 32-bit host a large "
                       "count's does (never one read from a block the library handed over).") + [
                f"static inline size_t {name}_size({ctype} {n}) {{",
                f"#if {limit} < UINT32_MAX",
                f"    if ({n} > {limit}) return 0;",
                "#endif",
                f"    return {size};",
                "}"]
    else:
        out += function(f"size_t {name}_size({ctype} {n})", size)
    return out


def entries_block(lay):
    p = lay["prefix"]
    base = re.sub(r"_msg$", "", lay["name"])
    count = model.count_field(lay)
    ctype = COUNT_TYPE[count["width"]]
    return (function(f"const uint8_t *{base}_entry(const uint8_t *entries, uint32_t i)",
                     f"entries + KELM_ENTRY_OFFSET_(i, {p}_ENTRY_LEN)") +
            function(f"size_t {base}_entries_size({ctype} {lay['count']})",
                     f"KELM_ENTRY_OFFSET_({lay['count']}, {p}_ENTRY_LEN)"))


def byte_struct(lay):
    name, p = lay["name"], lay["prefix"]
    out = [f"typedef struct {name} {{", f"    uint8_t bytes[{p}_LEN];", f"}} {name};"]
    for f in lay["fields"]:
        r = reader_name(f)
        if r is None:
            continue
        if f["kind"] == "flag":
            out += function(f"int {name}_{r}(const {name} *s)",
                            f"(s->bytes[{off(p, f)}] & {p}_FLAG) != 0")
        elif f["kind"] in READ:
            rtype, read = READ[f["kind"]]
            out += function(f"{rtype} {name}_{r}(const {name} *s)",
                            read.format(p=f"s->bytes + {off(p, f)}"))
        else:
            out += function(f"uint8_t {name}_{r}(const {name} *s)", f"s->bytes[{off(p, f)}]")
    return out


def family_region(reg, fam):
    """A family's opcodes, then each of its layouts: defines, type,
    readers, size helper."""
    out = []
    opcodes = [o for o in reg["opcode"] if o["family"] == fam["id"]]
    if opcodes:
        out += ["", "/* The opcodes of its requests. */"]
        out += defines([(f"KELM_OPC_{o['name']}", f"0x{o['value']:05X}u") for o in opcodes])
    for lay in reg["layout"]:
        if lay["family"] != fam["id"]:
            continue
        out += [""] + comment(f"{lay['name']}: {lay['what']}.")
        out += layout_defines(lay)
        if lay.get("block") is True:
            out += counted_block(lay)
        elif lay.get("block") == "entries":
            out += entries_block(lay)
        elif lay.get("struct"):
            out += byte_struct(lay)
    return out[1:]


joined = model.wrap


CXX_TYPE = {"be16": "std::uint16_t", "be32": "std::uint32_t", "u8": "std::uint8_t",
            "system_id": "::kelm::system_id"}


def cxx_blocks_region(reg):
    """kelmapi.hpp's views of the counted blocks, on detail::block_base."""
    out = []
    for lay in reg["layout"]:
        if "cxx" not in lay:
            continue
        name, cls = lay["name"], lay["cxx"]
        entry_fields = [f for f in lay["entry_fields"] if reader_name(f)]
        if len(entry_fields) > 1:
            entry = f"{cls}_entry"
            out += ["", f"// {lay['cxx_entry_what']}", f"struct {entry} {{"]
            out += [f"    {CXX_TYPE[f['kind']]} {f['name']};" for f in entry_fields]
            same = [f"a.{f['name']} == b.{f['name']}" for f in entry_fields]
            out += ["",
                    f"    friend bool operator==(const {entry} &a, const {entry} &b) noexcept {{"]
            out += joined("        return ", same, " && ", ";") + [
                    "    }",
                    f"    friend bool operator!=(const {entry} &a, const {entry} &b) noexcept {{",
                    "        return !(a == b);",
                    "    }",
                    "};"]
            args = [f"{name}_{reader_name(f)}(m, i)" for f in entry_fields]
            read = [f"        const {name} *m = get();"] + joined("        return {", args, ", ", "};")
        elif entry_fields:
            entry = CXX_TYPE[entry_fields[0]["kind"]]
            read = [f"        return {name}_{reader_name(entry_fields[0])}(get(), i);"]
        elif lay["entry"] == 6:
            entry = "entry6"
            read = [f"        return detail::read_entry6({name}_entry(get(), i));"]
        else:
            raise RegistryError(f"{name}: kelmapi.hpp has no value type for its entries")
        out += ["", f"// {lay['cxx_what']}",
                f"class {cls} : public detail::block_base<{cls}, {name}, {entry}> {{",
                "public:", "    using block_base::block_base;", ""]
        for f in lay["fields"]:
            r = reader_name(f)
            if r is None:
                continue
            method = "count" if f["name"] == lay["count"] else r
            if f["kind"] == "system_id":
                out += [f"    kelm::system_id {method}() const noexcept {{",
                        f"        return get() ? kelm::system_id({name}_{r}(get())) : "
                        "kelm::system_id();",
                        "    }"]
            else:
                out += [f"    {CXX_TYPE[f['kind']]} {method}() const noexcept {{",
                        f"        return get() ? {name}_{r}(get()) : 0;",
                        "    }"]
        out += ["    std::size_t size_bytes() const noexcept {",
                f"        return {name}_size(count());",
                "    }",
                "    entry read(std::uint32_t i) const noexcept {"] + read + ["    }", "};"]
    return out[1:]



# ---- The field sequences (src/core/layouts.h) ---------------------------------
# Every wire layout's fields in the registry's order, for the encoders and
# parsers of the library and for the server stand-in: a change of an offset
# in the registry alone changes what goes on the wire.

SEQ_TYPE = {"be16": "uint16_t", "be32": "uint32_t", "u8": "uint8_t", "flag": "uint8_t"}


def short_name(lay):
    return re.sub(r"_msg$", "", lay["name"].removeprefix("kelm_"))


def sequence_parts(lay):
    """[(type name, what, fields, size, reply size or None)] of a wire layout:
    a fixed one whole, a counted one its header and its entry."""
    base = short_name(lay)
    if "length" in lay:
        reply = max((f["offset"] + f["width"] for f in lay["fields"] if f.get("in") == "reply"),
                    default=None)
        return [(base, f"{lay['name']}, {lay['length']} bytes", lay["fields"], lay["length"],
                 reply)]
    return [(f"{base}_header", f"The header of {lay['name']}, {lay['header']} bytes",
             lay["fields"], lay["header"], None),
            (f"{base}_entry", f"An entry of {lay['name']}, {lay['entry']} bytes",
             lay["entry_fields"], lay["entry"], None)]


def sequence(name, what, fields, size, reply):
    """The struct of a part's values, put_<name> and get_<name> (and their
    _reply twins when a reply carries more)."""
    values = sorted((f for f in fields if f["kind"] != "zero"), key=lambda f: f["name"])
    out = [""] + line_comment(f"{what}: its values, by name, so that a designated initializer "
                              "does not depend on the order on the wire.") + [f"struct {name} {{"]
    for f in values:
        if f["kind"] in SEQ_TYPE:
            out.append(f"    {SEQ_TYPE[f['kind']]} {f['name']} = 0;")
        else:
            out.append(f"    const uint8_t *{f['name']} = zeros;  // {f['width']} bytes")
    out.append("};")
    ordered = sorted(fields, key=lambda f: f["offset"])
    variants = [("", [f for f in ordered if f.get("in") != "reply"], size)]
    if reply is not None:
        variants.append(("_reply", ordered, reply))
    for suffix, fs, end in variants:
        put, get, at = [], [], 0
        last = max((f["offset"] + f["width"] for f in fs if f["kind"] != "zero"), default=0)
        for f in fs:
            n, k, w = f["name"], f["kind"], f["width"]
            if f["offset"] > at:
                put.append(f"    w.zeros({f['offset'] - at});")
            at = f["offset"] + w
            if k == "zero":
                put.append(f"    w.zeros({w});  // {n}")
            elif k in SEQ_TYPE:
                fn = "u8" if w == 1 else k
                put.append(f"    w.{fn}(v.{n});")
                get.append(f"    v.{n} = p.{fn}<{f['offset']}>();")
            else:
                put.append(f"    w.bytes(v.{n}, {w});")
                get.append(f"    v.{n} = p.bytes<{f['offset']}, {w}>();")
        if end > at:
            put.append(f"    w.zeros({end - at});")
        head = f"[[gnu::always_inline]] inline void write_{name}{suffix}(writer &w, "
        if len(head) + len(f"const {name} &v) {{") > LINE:
            head = head.rstrip() + "\n" + " " * (head.index("(") + 1)
        out += ["", f"// Writes the {end} bytes in wire order, zeros where no value is.",
                f"{head}const {name} &v) {{"] + put + ["}",
                f"// Reads bytes 0-{last - 1}, tested against the received length at once, each",
                "// value from its place; all values 0 and the reader failed when they are short.",
                f"[[gnu::always_inline]] inline {name} read_{name}{suffix}(reader &r) {{",
                f"    {name} v;",
                f"    const auto p = r.fixed<{last}>();",
                "    if (!p.ok()) return v;"] + get + ["    return v;", "}"]
        out.append(f"inline constexpr size_t {name}{suffix}_read_len = {last};")
    return out


def layouts_header(reg):
    lines = [f"// Written by messages/gen.py from {REGISTRY}: edit the registry, not this file.",
             "//",
             "// Each wire layout's fields in the registry's order: a struct of its values,",
             "// write_X, which writes them one after the other with zeros between them,",
             "// and read_X, which takes the bytes as far as the last value (X_read_len",
             "// bytes) from the bounds-checked reader with one test of the received length",
             "// and reads each value from its place.  The encoders and the sequential",
             "// parsers of the library and the server stand-in use them, so what goes on",
             "// the wire is the registry's order.",
             "#ifndef KELM_CORE_LAYOUTS_H",
             "#define KELM_CORE_LAYOUTS_H",
             "",
             "#include <cstddef>",
             "#include <cstdint>",
             "",
             '#include "core/wire.h"',
             "",
             "namespace kelm::layout {",
             "",
             "// What a byte field without a value points to (internal to each unit, so",
             "// that a static library defines no symbol of its own for it)."]
    widest = max(f["width"] for lay in reg["layout"] if not lay.get("struct")
                 for f in all_layout_fields(lay) if f["kind"] in ("system_id", "opaque"))
    lines.append(f"constexpr uint8_t zeros[{widest}] = {{}};")
    for lay in reg["layout"]:
        if lay.get("struct"):
            continue
        for part in sequence_parts(lay):
            lines += sequence(*part)
    lines += ["", "}  // namespace kelm::layout", "", "#endif  // KELM_CORE_LAYOUTS_H"]
    return "".join(l + "\n" for l in lines)


def all_layout_fields(lay):
    return list(lay["fields"]) + list(lay.get("entry_fields", []))


def wire_lines(reg):
    """abi/layouts.txt's lines: each layout, then each of its fields, with
    their defines and readers as the header names them."""
    out = []
    for lay in reg["layout"]:
        p, name = lay["prefix"], lay["name"]
        kind = ("block" if lay.get("block") is True else "entries" if lay.get("block") == "entries"
                else "struct" if lay.get("struct") else "plain")
        attrs = {"kind": kind}
        if "length" in lay:
            attrs.update(length=lay["length"], define=f"{p}_LEN")
        else:
            attrs.update(header=lay["header"], header_define=f"{p}_HEADER_LEN",
                         entry=lay["entry"], entry_define=f"{p}_ENTRY_LEN", count=lay["count"])
        readers = []
        if kind == "block":
            readers = [f"{name}_entry"] * bool(lay.get("entry_reader")) + [f"{name}_size"]
        elif kind == "entries":
            base = re.sub(r"_msg$", "", name)
            readers = [f"{base}_entry", f"{base}_entries_size"]
        if readers:
            attrs["readers"] = ",".join(readers)
        if "cxx" in lay:
            attrs["cxx"] = f"kelm::{lay['cxx']}"
        out.append((name, attrs))
        for part, fields, entry in (("", lay["fields"], False),
                                    ("entry.", lay.get("entry_fields", []), True)):
            for f in fields:
                a = {"offset": f["offset"], "width": f["width"], "kind": f["kind"]}
                if "in" in f:
                    a["in"] = f["in"]
                if f["kind"] == "flag":
                    a.update(bit=f"0x{f['bit']:02X}", bit_define=f"{p}_FLAG")
                if has_define(f):
                    a["define"] = off(p, f, entry)
                r = reader_name(f)
                if r is not None and kind in ("block", "struct"):
                    a["reader"] = f"{name}_{r}"
                out.append((f"{name}.{part}{f['name']}", a))
    return out


REGION_BEGIN = {"/*": "/* @generated {}: messages/gen.py writes this from messages/kelm.toml */\n",
                "//": "// @generated {}: messages/gen.py writes this from messages/kelm.toml\n",
                ".\\\"": ".\\\" @generated {}: messages/gen.py writes this from messages/kelm.toml\n"}
ROFF = '.\\"'
REGION_END = {"/*": "/* @end {} */\n", "//": "// @end {}\n", ".\\\"": ".\\\" @end {}\n"}


def replace_region(text, region, lines, path, style="/*"):
    begin = REGION_BEGIN[style].format(region)
    end = REGION_END[style].format(region)
    start, stop = text.find(begin), text.find(end)
    if start < 0 or stop < start:
        raise RegistryError(f"{path}: no region {region} between its marker lines")
    # The end marker keeps the indentation of its line.
    stop = text.rfind("\n", 0, stop) + 1
    return text[:start + len(begin)] + "".join(l + "\n" for l in lines) + text[stop:]


# ---- The files ----------------------------------------------------------------

MAP_HEAD = """\
/* The exported functions of libkelmapi.so, each at the version node of the
 * release that added it; everything else stays local.  A later release that
 * adds functions puts them in a node of its own that inherits this one
 * (docs/packaging.md, "Versions"). */
"""


def version_script(reg):
    """One node per release, in the order of their first function; the
    first keeps everything else local, each later one inherits the one
    before it."""
    nodes = []
    for fn in reg["function"]:
        node = fn.get("version", reg["version_node"])
        if node not in nodes:
            nodes.append(node)
    out = MAP_HEAD
    for k, node in enumerate(nodes):
        names = "".join(f"    {fn['name']};\n" for fn in reg["function"]
                        if fn.get("version", reg["version_node"]) == node)
        local = "  local:\n    *;\n" if k == 0 else ""
        parent = f" {nodes[k - 1]}" if k else ""
        out += f"{node} {{\n  global:\n{names}{local}}}{parent};\n"
    return out


SYMBOLS_HEAD = """\
libkelmapi.so.1 libkelmapi1 #MINVER#
* Build-Depends-Package: libkelmapi-dev
"""


def debian_symbols(reg):
    """Each node and function at the release that added it: node
    KELMAPI_X.Y came with X.Y.0."""
    nodes = {}
    for fn in reg["function"]:
        nodes.setdefault(fn.get("version", reg["version_node"]), []).append(fn["name"])
    names = [(node, node) for node in nodes] + [(n, node) for node, fns in nodes.items() for n in fns]
    release = {node: node.removeprefix("KELMAPI_") + ".0" for node in nodes}
    return SYMBOLS_HEAD + "".join(f" {n}@{node} {release[node]}\n" for n, node in sorted(names))


def exports(reg):
    return "".join(n + "\n" for n in sorted(fn["name"] for fn in reg["function"]))


def cmake_lists(reg):
    names = [fn["name"] for fn in reg["function"]]
    parsers = [n for n, fn in zip(names, reg["function"]) if fn["kind"] == "parse"]
    fuzz = [n.removeprefix("ulk_kelm_") for n in parsers]

    def cmake_list(var, values, what):
        return [f"# {what}", f"set({var}"] + [f"  {v}" for v in values] + [")"]

    lines = [f"# Written by messages/gen.py from {REGISTRY}: edit the registry, not this file.",
             "",
             "# The library's version, for project().",
             f"set(KELM_VERSION {reg['version']})",
             "",
             "# The number of functions the library exports.",
             f"set(KELM_EXPORT_COUNT {len(names)})"]
    lines += [""] + cmake_list("KELM_EXPORTED_FUNCTIONS", names,
                               "The exported functions, in the order of the version script.")
    lines += [""] + cmake_list("KELM_FUZZ_TARGETS", fuzz,
                               "One fuzz target per parse function: fuzz/<target>.cpp.")
    return "".join(l + "\n" for l in lines)


def kelmctl_shapes(reg):
    """One KELMCTL_SHAPE(message, fixed, fixed_names, count_at, count_len,
    count_name, header, entry) per parse function (kelmctl's layout)."""
    layouts = {lay["name"]: lay for lay in reg["layout"]}
    lines = [f"// Written by messages/gen.py from {REGISTRY}: edit the registry, not this file.",
             "// What each parser must read of a payload: KELMCTL_SHAPE(message, fixed,",
             "// fixed_names, count_at, count_len, count_name, header, entry), as",
             "// kelmctl's struct layout takes them."]
    for fn in reg["function"]:
        if fn["kind"] != "parse":
            continue
        lay = layouts[fn["layout"]]
        p = lay["prefix"]
        fixed, _ = model.reads_size(fn, lay)
        args = [fn["name"].removeprefix("ulk_kelm_parse_"), fixed, f'"{fn["reads_what"]}"']
        if "count" in lay:
            count = model.count_field(lay)
            args += [off(p, count), str(count["width"]), f'"{count["name"]}"',
                     f"{p}_HEADER_LEN", f"{p}_ENTRY_LEN"]
        else:
            args += ["0", "0", '""', "0", "0"]
        lines += joined("KELMCTL_SHAPE(", args, ", ", ")")
    return "".join(l + "\n" for l in lines)


# ---- kelmctl's tables ---------------------------------------------------------
# kelmctl's fields of a function: its parameters but the endpoint, the
# message, the unused words and the outputs, send_opt last; an entry count
# and its entries are one LIST.  A function whose parameters are all plain
# numbers and system IDs (and, for a parser, whose outputs are numbers and
# whose results are 0 and KELM_ERR_INVALID alone) gets its call generated;
# any other calls call_X (a request) or decode_X (a parser), written by hand
# in tools/kelmctl/encode.cpp or decode.cpp.
KELMCTL_KIND = {"uint32_t": "u32", "uint16_t": "u16", "uint8_t": "u8",
                "const kelm_system_id *": "system_id", "const uint8_t *payload": "payload8",
                "const uint8_t *entries": "entries"}
KELMCTL_TYPE = {"u32": "u32", "u16": "u16", "u8": "u8", "system_id": "ID", "entries": "LIST",
                "payload8": "HEX8"}
KELMCTL_ARG = {"u32": 'f.number("{n}")', "u16": 'f.u16("{n}")', "u8": 'f.u8("{n}")',
               "system_id": '&f.id("{n}")'}


def kelmctl_kind(param):
    return KELMCTL_KIND.get(param) or KELMCTL_KIND.get(param_type(param))


def kelmctl_fields(fn):
    """[(name, kind)], and whether every parameter maps plainly."""
    fields, plain, last = [], True, []
    for param in fn["params"]:
        name = param_name(param)
        if param in ("kelm_endpoint ep", "const kelm_msg *msg", "void") or name.startswith("unused"):
            continue
        if name in fn["outputs"]:
            # A parser's number outputs (T *); any other output is written by hand.
            ptype = param_type(param)
            plain = (plain and fn["kind"] == "parse" and ptype.count("*") == 1 and
                     ptype.rstrip("* ") in KELMCTL_KIND)
            continue
        if name == "num_entries":
            plain = False
            continue
        kind = kelmctl_kind(param)
        if kind is None:
            raise RegistryError(f"{fn['name']}: kelmctl has no kind for the parameter {param}")
        plain = plain and kind in KELMCTL_ARG
        (last if name == "send_opt" else fields).append((name, kind))
    return fields + last, plain


def kelmctl_call_args(fn):
    args = []
    for param in fn["params"]:
        name = param_name(param)
        if param == "kelm_endpoint ep":
            args.append("ep")
        elif param == "const kelm_msg *msg":
            args.append("msg")
        elif param == "void":
            pass
        elif name.startswith("unused"):
            args.append("nullptr" if "*" in param else "0")
        elif name in fn["outputs"]:
            args.append("&" + name)
        else:
            args.append(KELMCTL_ARG[kelmctl_kind(param)].format(n=name))
    return args


def kelmctl_row(fn, prefix, reg):
    name = fn["name"].removeprefix(prefix)
    fields, plain = kelmctl_fields(fn)
    if fn["kind"] == "parse" and not set(fn["results"]) <= {"0", "KELM_ERR_INVALID"}:
        plain = False
    defs = [f'{{"{n}", k::{k}}}' for n, k in fields]
    head = f'        {{"{name}", {{'
    lines = joined(head, defs, ", ", "},") if defs else [head + "},"]
    if not plain and fn["kind"] == "parse" and tests_gen.kelmctl_block_call(fn, reg):
        return lines + tests_gen.kelmctl_block_call(fn, reg)
    if not plain:
        what = "call_" if fn["kind"] != "parse" else "decode_"
        return lines + [f"         {what}{name}}},"]
    args = kelmctl_call_args(fn)
    uses_f = "f" if any("f." in a for a in args) else ""
    pad = " " * 13
    if fn["kind"] == "parse":
        body = [f"{pad}{param_type(p).rstrip('* ')} {param_name(p)} = 0;"
                for p in fn["params"] if param_name(p) in fn["outputs"]]
        body += joined(f"{pad}const int32_t rc = {fn['name']}(", args, ", ", ");")
        outs = ", ".join(f'{{"{o}", {o}}}' for o in fn["outputs"])
        body += [f"{pad}if (rc == 0) out = {{{outs}}};", f"{pad}return rc;"]
        sig = f"[](const kelm_msg *msg, const field_map &{uses_f}, json &out) {{"
    else:
        body = joined(f"{pad}return {fn['name']}(", args or [""], ", ", ");")
        ep = " ep" if "ep" in args else ""
        sig = f"[](kelm_endpoint{ep}, const field_map &{uses_f}, json &) {{"
    return lines + [f"         {sig}"] + body + ["         }},"]


def kelmctl_rows(reg, parse):
    rows = []
    for fn in reg["function"]:
        if parse and fn["kind"] == "parse":
            rows += kelmctl_row(fn, "ulk_kelm_parse_", reg)
        elif not parse and fn["kind"] in ("request", "noop"):
            rows += kelmctl_row(fn, "ulk_kelm_", reg)
    return rows


def kelmctl_page_items(reg, parse):
    lines = []
    for fn in reg["function"]:
        if (fn["kind"] == "parse") != parse or fn["kind"] not in ("parse", "request", "noop"):
            continue
        fields, _ = kelmctl_fields(fn)
        name = fn["name"].removeprefix("ulk_kelm_parse_" if parse else "ulk_kelm_")
        words = " ".join(f"{n}={KELMCTL_TYPE[k]}" for n, k in fields)
        lines += [".TP", f".B {name}", words or "no fields."]
    return lines


# ---- The manual's function table -------------------------------------------------

def man_results(fn):
    said = {"send": ".BR ulk_send 's\nresult", "1": "1 (malloc failed)", "-1": "\\-1"}
    results = [said.get(r, r) for r in fn["results"]]
    return ", ".join(results) if results else "no result"


def man_entry(fn, opcodes):
    out = [".TP", f".B {fn['name']}"]
    outputs = []
    for param in fn["params"]:
        name = param_name(param)
        if name in fn["outputs"]:
            ptype = param_type(param)
            if ptype.endswith("**"):
                outputs.append(f"hands over a block in *{name}")
            elif ptype.startswith("kelm_"):
                outputs.append(f"fills the caller's {ptype.rstrip('* ')} *{name}")
            else:
                outputs.append(f"stores *{name}")
    into = "; " + ", ".join(outputs) if outputs else ""
    if fn["kind"] == "request":
        opcode = opcodes[fn["opcode"]]
        out += ["sends a", f".B {fn['layout']}", "with", f".B KELM_OPC_{opcode['name']}",
                f"(0x{opcode['value']:05X}){into};"]
    elif fn["kind"] == "parse":
        out += ["reads a", f".B {fn['layout']}", f"message{into};"]
    else:
        out += [f"sends nothing{into};"]
    return out + [f"{man_results(fn)}."]


def man_functions(reg, root):
    """libkelmapi.3's FUNCTIONS: each function under its page, the pages in
    the order of their first function by family."""
    pages = docs.man_pages(reg)
    groups = {}
    for fam in reg["family"]:
        for fn in reg["function"]:
            if fn["family"] != fam["id"]:
                continue
            if fn["name"] not in pages:
                raise RegistryError(f"{fn['name']}: no page of {MAN_DIR} lists it in its NAME")
            groups.setdefault(pages[fn["name"]], []).append(fn)
    opcodes = {o["name"]: o for o in reg["opcode"]}
    lines = []
    for (page, about), fns in groups.items():
        lines.append(f".SS {about[0].upper()}{about[1:]}, {page}(3)")
        for fn in fns:
            lines += man_entry(fn, opcodes)
    with open(os.path.join(root, MAN_INDEX)) as f:
        return replace_region(f.read(), "functions", lines, MAN_INDEX, ROFF)


MAN_KIND = {"be16": "16-bit", "be32": "32-bit", "u8": "a byte", "system_id": "system ID",
            "zero": "zero", "opaque": "carried as it is"}


def man_field(f):
    first, last = f["offset"], f["offset"] + f["width"] - 1
    at = str(first) if first == last else f"{first}\\(en{last}"
    kind = f"bit 0x{f['bit']:02X}" if f["kind"] == "flag" else MAN_KIND[f["kind"]]
    reply = "; a reply only" if f.get("in") == "reply" else ""
    return f"{f['name']} ({at}, {kind}{reply})"


def man_and(items):
    return ", ".join(items[:-1]) + " and " + items[-1] if len(items) > 1 else items[0]


def man_layout(lay):
    """One paragraph of a family page: the layout's bytes, from the registry."""
    p = lay["prefix"]
    out = [".PP", f".B {lay['name']}", f"({lay['what']}):"]
    fields = man_and([man_field(f) for f in lay["fields"]])
    if "length" in lay:
        out.append(f"{lay['length']} bytes ({p}_LEN), bytes numbered from 0: {fields}.")
    else:
        entry = man_and([man_field(f) for f in lay["entry_fields"]])
        out.append(f"a header of {lay['header']} bytes ({p}_HEADER_LEN), bytes numbered from 0: "
                   f"{fields}; then {lay['count']} entries of {lay['entry']} bytes each "
                   f"({p}_ENTRY_LEN), {lay['header']} + {lay['entry']} n bytes in all; "
                   f"an entry holds {entry}.")
    return out


def man_layout_pages(reg, root):
    """Each family page's region "layouts": its layouts' bytes."""
    pages = docs.man_pages(reg)
    out = {}
    for fam in reg["family"]:
        lays = [lay for lay in reg["layout"] if lay["family"] == fam["id"]]
        if not lays:
            continue
        first = next(fn["name"] for fn in reg["function"] if fn["family"] == fam["id"])
        path = os.path.join(MAN_DIR, pages[first][0] + ".3")
        lines = ["Numbers are big-endian."]
        for lay in lays:
            lines += man_layout(lay)
        with open(os.path.join(root, path)) as f:
            out[path] = replace_region(f.read(), "layouts", lines, path, ROFF)
    return out


def kelmctl_displays(reg):
    """kelmctl's show_fields(block, out) per block class of kelmapi.hpp: the
    header's fields, then the entries' list (json_list), in JSON."""
    out = []
    for lay in reg["layout"]:
        if "cxx" not in lay:
            continue
        cls = f"kelm::{lay['cxx']}"
        out += ["", f"void show_fields(const {cls} &b, json &out) {{"]
        for f in lay["fields"]:
            r = reader_name(f)
            if r is None:
                continue
            method = "count" if f["name"] == lay["count"] else r
            value = (f"system_id_text(b.{method}().c())" if f["kind"] == "system_id"
                     else f"b.{method}()")
            out.append(f'    out["{f["name"]}"] = {value};')
        entry_fields = [f for f in lay["entry_fields"] if reader_name(f)]
        out.append("    json list = json::array();")
        if len(entry_fields) > 1:
            items = [f'{{"{f["name"]}", ' +
                     (f"system_id_text(e.{f['name']}.c())" if f["kind"] == "system_id"
                      else f"e.{f['name']}") + "}" for f in entry_fields]
            out += [f"    for (const {cls}_entry &e : b) {{"]
            out += joined("        list.push_back({", items, ", ", "});")
            out.append("    }")
        elif entry_fields:
            out.append(f"    for (const {CXX_TYPE[entry_fields[0]['kind']]} e : b) list.push_back(e);")
        else:
            out.append("    for (const kelm::entry6 &e : b) list.push_back(entry_hex(e));")
        out += [f'    out["{lay.get("json_list", "entries")}"] = list;', "}"]
    return out[1:]


def kelmctl_files(reg, root):
    out = {}
    for path, parse in ((KELMCTL_ENCODE, False), (KELMCTL_DECODE, True)):
        with open(os.path.join(root, path)) as f:
            region = "messages" if parse else "requests"
            text = replace_region(f.read(), region, kelmctl_rows(reg, parse), path, "//")
            if parse:
                text = replace_region(text, "displays", kelmctl_displays(reg), path, "//")
            out[path] = text
    with open(os.path.join(root, KELMCTL_PAGE)) as f:
        text = f.read()
    text = replace_region(text, "requests", kelmctl_page_items(reg, False), KELMCTL_PAGE, ROFF)
    out[KELMCTL_PAGE] = replace_region(text, "messages", kelmctl_page_items(reg, True),
                                       KELMCTL_PAGE, ROFF)
    return out


def kelmctl_functions(reg):
    """KELMCTL_FUNCTION(name, kind, opcode) per function, in the registry's
    order, and KELMCTL_OPCODE(name) per opcode (kelmctl pcap)."""
    lines = [f"// Written by messages/gen.py from {REGISTRY}: edit the registry, not this file.",
             "// Every function in the registry's order, which numbers them in a capture",
             "// (the first is 1): KELMCTL_FUNCTION(name, kind, opcode), the opcode a",
             "// request sends, 0 for the others.  Then KELMCTL_OPCODE(name) per opcode."]
    for fn in reg["function"]:
        opcode = f"KELM_OPC_{fn['opcode']}" if "opcode" in fn else "0"
        lines.append(f"KELMCTL_FUNCTION({fn['name']}, {fn['kind']}, {opcode})")
    lines += [f"KELMCTL_OPCODE(KELM_OPC_{o['name']})" for o in reg["opcode"]]
    return "".join(l + "\n" for l in lines)


def test_requests(reg):
    """KELM_TEST_REQUEST(function, opcode, length) per request function:
    the length of the request it sends with no entries of its own (the
    tests' list of what the stand-in must answer)."""
    layouts = {lay["name"]: lay for lay in reg["layout"]}
    lines = [f"// Written by messages/gen.py from {REGISTRY}: edit the registry, not this file.",
             "// Every request function: KELM_TEST_REQUEST(function, opcode, length), the",
             "// length that of its request without entries of the caller's."]
    for fn in reg["function"]:
        if fn["kind"] != "request":
            continue
        lay, p = layouts[fn["layout"]], layouts[fn["layout"]]["prefix"]
        if "length" in lay:
            size = f"{p}_LEN"
        elif lay.get("request") == "header":
            size = f"{p}_HEADER_LEN"
        elif lay.get("request") in ("zero_entry", "one_entry"):
            size = f"{p}_HEADER_LEN + {p}_ENTRY_LEN"
        else:
            size = f"{p}_HEADER_LEN"
        lines += joined("KELM_TEST_REQUEST(", [fn["name"], f"KELM_OPC_{fn['opcode']}", size],
                        ", ", ")")
    return "".join(l + "\n" for l in lines)


def kelmctl_values(reg, root):
    cases = [f'    case KELM_OPC_{o["name"]}: return "KELM_OPC_{o["name"]}";' for o in reg["opcode"]]
    with open(os.path.join(root, KELMCTL_VALUES)) as f:
        return replace_region(f.read(), "opcodes", cases, KELMCTL_VALUES, "//")


def header(reg, root):
    with open(os.path.join(root, HEADER)) as f:
        text = f.read()
    major, minor, patch = wire_abi.version_tuple(reg["version"])
    text = replace_region(text, "version", [f"#define KELMAPI_VERSION_MAJOR {major}",
                                            f"#define KELMAPI_VERSION_MINOR {minor}",
                                            f"#define KELMAPI_VERSION_PATCH {patch}",
                                            f'#define KELMAPI_VERSION_STRING "{reg["version"]}"'],
                          HEADER)
    for fam in reg["family"]:
        lines = family_region(reg, fam)
        if lines:
            text = replace_region(text, f"family {fam['id']}", lines, HEADER)
    return text


STUB_TYPE = {"be16": "uint16_t", "be32": "uint32_t", "u8": "uint8_t"}
STUB_PUT = {"be16": "w.be16(e.{n});", "be32": "w.be32(e.{n});", "u8": "w.u8(e.{n});",
            "system_id": "w.bytes(e.{n}, KELM_SYSTEM_ID_LEN);"}
STUB_GET = {"be16": "e.{n} = r.be16();", "be32": "e.{n} = r.be32();", "u8": "e.{n} = r.u8();"}


def stub_regions(reg):
    """The stand-in's typed entries (C), their writers and, where a request
    carries entries, their readers, in wire order."""
    types, puts = [], []
    for lay in reg["layout"]:
        if "stub_entry" not in lay:
            continue
        st = lay["stub_entry"]
        carried = [f["name"] for f in lay["entry_fields"] if f["kind"] in ("opaque", "zero")]
        names = ", ".join(carried[:-1]) + " and " + carried[-1] if len(carried) > 1 else carried[0]
        what = (f"One {lay['name']} entry; {names} are carried by the library "
                "unread, and the writer puts them on the wire as given.")
        types += [""] + comment(what) + [f"typedef struct {st} {{"]
        puts += ["", f"inline void {lay['stub_put']}(kelm::writer &w, const {st} &e) {{"]
        gets = ["", f"// A {lay['name']} entry as a request carries it, every byte kept.",
                f"inline {st} {lay['stub_put'].replace('put_', 'read_', 1)}(kelm::reader &r) {{",
                f"    {st} e{{}};"]
        for f in sorted(lay["entry_fields"], key=lambda f: f["offset"]):
            n, k = f["name"], f["kind"]
            if k == "system_id":
                types.append(f"    uint8_t {n}[6];")
            elif k in STUB_TYPE:
                types.append(f"    {STUB_TYPE[k]} {n};")
            else:
                types.append(f"    uint8_t {n}[{f['width']}];")
            puts.append("    " + STUB_PUT.get(k, "w.bytes(e.{n}, sizeof e.{n});").format(n=n))
            gets.append("    " + STUB_GET.get(k, "take_into(r, e.{n}, sizeof e.{n});").format(n=n))
        types.append(f"}} {st};")
        puts.append("}")
        if lay.get("request") != "header":
            puts += gets + ["    return e;", "}"]
    return types[1:], puts[1:]


def stub_files(reg, root):
    types, puts = stub_regions(reg)
    with open(os.path.join(root, STUB_HEADER)) as f:
        header_text = replace_region(f.read(), "entries", types, STUB_HEADER)
    with open(os.path.join(root, STUB_SOURCE)) as f:
        source_text = replace_region(f.read(), "entries", puts, STUB_SOURCE, "//")
    return {STUB_HEADER: header_text, STUB_SOURCE: source_text}


def bench_regions(reg):
    """The declarations of base_X (every function but the debug log's
    writer) and checked_X (the parsers), per family."""
    base, checked = [], []
    for fam in reg["family"]:
        fns = [fn for fn in reg["function"]
               if fn["family"] == fam["id"] and fn["name"] != "libkelm_debug_print"]
        group = []
        for fn in fns:
            name = fn["name"]
            if name.startswith("ulk_kelm_"):
                group.append(f"BASE_OF({name.removeprefix('ulk_kelm_')});")
            else:
                group.append(f"KELM_API decltype({name}) base_{name.removeprefix('kelm_')};")
            if fn["kind"] == "parse":
                checked.append(f"CHECKED_OF({name.removeprefix('ulk_kelm_')});")
        if group:
            base += [""] + group
    return base[1:], checked


def bench_header(reg, root):
    with open(os.path.join(root, BENCH_BASELINES)) as f:
        text = f.read()
    base, checked = bench_regions(reg)
    text = replace_region(text, "baselines", base, BENCH_BASELINES)
    return replace_region(text, "checked", checked, BENCH_BASELINES)


def cxx_header(reg, root):
    with open(os.path.join(root, CXX_HEADER)) as f:
        text = f.read()
    return replace_region(text, "blocks", cxx_blocks_region(reg), CXX_HEADER, "//")


def generated(reg, root):
    return {MAP: version_script(reg), EXPORTS: exports(reg), LISTS: cmake_lists(reg),
            LAYOUTS: layouts_header(reg), TEST_REQUESTS: test_requests(reg),
            wire_abi.PATH: wire_abi.text(reg, wire_lines(reg)),
            SYMBOLS: debian_symbols(reg),
            KELMCTL_SHAPES: kelmctl_shapes(reg), KELMCTL_VALUES: kelmctl_values(reg, root),
            HEADER: header(reg, root), **kelmctl_files(reg, root),
            MAN_INDEX: man_functions(reg, root), **man_layout_pages(reg, root),
            KELMCTL_FUNCTIONS: kelmctl_functions(reg),
            CXX_HEADER: cxx_header(reg, root), BENCH_BASELINES: bench_header(reg, root),
            **stub_files(reg, root), **dissector.files(reg, root)}


def declarations_differ(reg, text):
    """The functions whose header declaration is not the registry's."""
    found = {}
    for m in re.finditer(r"KELM_API\s+([\w ]*?\w)\s*(\w+)\(([^;]*?)\)\s*(?:KELM_PRINTF\([^)]*\))?;",
                         text, re.S):
        found[m.group(2)] = (m.group(1), [re.sub(r"\s+", " ", p.strip())
                                          for p in m.group(3).split(",")])
    problems = []
    for fn in reg["function"]:
        want = (fn.get("returns", "int32_t"), fn["params"])
        have = found.pop(fn["name"], None)
        if have != want:
            problems.append(f"{fn['name']}: the header declares {have}, the registry {want}")
    problems += [f"{name}: declared in the header, not in the registry" for name in found]
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("--out", help="the tree to write into (default: ROOT)")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--list", action="store_true",
                    help="print the files it reads and writes, from ROOT, and stop")
    ap.add_argument("--release", action="store_true",
                    help=f"at a release: also copy {wire_abi.PATH} to {wire_abi.RELEASED}")
    args = ap.parse_args()
    try:
        reg = load(args.root)
        files = {**generated(reg, args.root), **shim.files(reg), **python.files(reg, args.root),
                 **tests_gen.files(reg, args.root)}
        docs.update(files, reg, args.root, replace_region)
        if not args.list:
            files = clang_format.format_files(files, args.root)
    except (RegistryError, OSError, clang_format.FormatError) as e:
        print(f"gen.py: {e}", file=sys.stderr)
        return 1
    if args.list:
        pages = sorted(os.path.join(MAN_DIR, n) for n in os.listdir(os.path.join(args.root, MAN_DIR))
                       if n.endswith(".3"))
        print("\n".join([REGISTRY, "messages/gen.py", dissector.SOURCE, shim.SOURCE,
                         python.SOURCE, wire_abi.SOURCE, model.SOURCE, docs.SOURCE,
                         tests_gen.SOURCE, clang_format.SOURCE,
                         clang_format.STYLE] + dissector.TEMPLATES +
                        sorted(set(files) | set(pages))))
        return 0
    if args.check:
        failed = False
        with tempfile.TemporaryDirectory() as tmp:
            for rel, text in files.items():
                path = os.path.join(tmp, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text)
                try:
                    with open(os.path.join(args.root, rel)) as f:
                        have = f.read()
                except FileNotFoundError:
                    have = ""
                with open(path) as f:
                    want = f.read()
                if have != want:
                    failed = True
                    sys.stderr.writelines(difflib.unified_diff(
                        have.splitlines(True), want.splitlines(True), f"{rel} (checked in)",
                        f"{rel} (from {REGISTRY})"))
        if failed:
            print(f"gen.py: files differ from what {REGISTRY} gives; run messages/gen.py",
                  file=sys.stderr)
        for problem in declarations_differ(reg, files[HEADER]):
            failed = True
            print(f"gen.py: {problem}", file=sys.stderr)
        if not failed:
            print(f"the files generated from {REGISTRY} are current")
        return 1 if failed else 0
    out = args.out or args.root
    if args.release:
        files[wire_abi.RELEASED] = files[wire_abi.PATH]
    for rel, text in files.items():
        path = os.path.join(out, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
