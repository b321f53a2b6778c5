"""The capture shim's wrappers (tools/capture/wrappers.inc), for messages/gen.py.

One line a function, in the registry's order, each naming the function's
1-based place in the registry's function list (the number a capture record
carries), its parameters as the header declares them and the names that
pass them on:

    KELM_SHIM_REQUEST(index, name, (params), (args))
    KELM_SHIM_PARSE(index, name, (params), (args), msg, rule)
    KELM_SHIM_OPCODE(value)   one per request opcode

A parser's rule is what it reads of a payload when the messaging library
gives no received length: KELM_SHIM_FIXED(reads) for a fixed layout, or
KELM_SHIM_COUNTED(reads, count_at, count_width, header, entry) for a
counted one, reads being the bytes it reads before and without its
entries (the registry's `reads`: the layout's length, its header, or up to
the end of a field).
"""

import re

import model

WRAPPERS = "tools/capture/wrappers.inc"
# What --list names besides the registry: this module is read by gen.py.
SOURCE = "messages/shim.py"


def _rule(fn, lay):
    size, _ = model.reads_size(fn, lay)
    if "count" not in lay:
        return f"KELM_SHIM_FIXED({size})"
    count, p = model.count_field(lay), lay["prefix"]
    return (f"KELM_SHIM_COUNTED({size}, {model.off_define(lay, count)}, {count['width']}, "
            f"{p}_HEADER_LEN, {p}_ENTRY_LEN)")


def _wrapped(head, items, tail, indent):
    return model.wrap(head, items, ", ", tail, indent)


def wrappers(reg):
    layouts = {lay["name"]: lay for lay in reg["layout"]}
    lines = ["// Written by messages/gen.py (messages/shim.py) from messages/kelm.toml: edit the",
             "// registry, not this file.  The capture shim's wrappers, one a request or parse",
             "// function, and the request opcodes; messages/shim.py says what each macro takes."]
    for index, fn in enumerate(reg["function"], start=1):
        if fn["kind"] not in ("request", "parse"):
            continue
        macro = "KELM_SHIM_REQUEST" if fn["kind"] == "request" else "KELM_SHIM_PARSE"
        params = fn["params"]
        args = [model.param_name(p) for p in params]
        head = f"{macro}({index}, {fn['name']},"
        indent = " " * (len(macro) + 1)
        lines.append(head)
        lines += _wrapped(indent + "(", params, "),", indent + " ")
        if fn["kind"] == "request":
            lines += _wrapped(indent + "(", args, "))", indent + " ")
            continue
        msg = [a for p, a in zip(params, args) if re.match(r"const kelm_msg \*", p)]
        if len(msg) != 1:
            raise model.RegistryError(f"{fn['name']}: a parser takes one const kelm_msg *")
        lines += _wrapped(indent + "(", args, f"), {msg[0]},", indent + " ")
        lines.append(indent + _rule(fn, layouts[fn["layout"]]) + ")")
    lines += [f"KELM_SHIM_OPCODE(KELM_OPC_{o['name']})" for o in reg["opcode"]]
    return "".join(line + "\n" for line in lines)


def files(reg):
    return {WRAPPERS: wrappers(reg)}
