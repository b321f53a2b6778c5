"""The registry, messages/kelm.toml, as the generators read it: the schema
that refuses an unknown key or value with the file, the line and the key's
path, and the few facts derived from a layout, a field, a count and a
function that gen.py, shim.py and dissector.py all need, each written once.

load() checks the file against SCHEMA, then folds each layout's `code`
table (how the code names and hands over the layout) into the layout and
its fields, so that a generator reads one dictionary per layout:
    layout  name, family, what, request, length or header/entry/count,
            fields, entry_fields (the wire's facts) and prefix, block,
            struct, cxx, cxx_what, cxx_entry_what, stub_entry, stub_put,
            entry_reader (from code);
    field   name, offset, width, kind, bit, in (the wire's facts) and
            define = False, reader (from code's no_define, no_reader and
            readers).
A function's doc table (what, owner, results, when) and the page list are
checked here and written out by docs.py.
Only Python's standard library is used (tomllib: Python 3.11 or later).
"""

import difflib
import os
import re
import sys
import tomllib

REGISTRY = "messages/kelm.toml"
SOURCE = "messages/model.py"
LINE = 100

KINDS = ["be16", "be32", "u8", "flag", "system_id", "zero", "opaque"]
# The width a kind has; zero and opaque take any.
WIDTH = {"be16": 2, "be32": 4, "u8": 1, "flag": 1, "system_id": 6}
COUNT_WIDTHS = (2, 4)
FUNCTION_KINDS = ["request", "parse", "local", "log", "noop"]


class RegistryError(Exception):
    pass


# ---- The schema -------------------------------------------------------------
# A table's schema: {key: (required, check)}; a check is a type, a tuple of
# types, a list of the allowed values, a table's schema, or [schema] for an
# array of tables (or of values: [str]).

FIELD = {
    "name": (True, str), "offset": (True, int), "width": (True, int), "kind": (True, KINDS),
    "bit": (False, int), "in": (False, ["reply"]),
}
CODE = {
    "prefix": (True, str), "block": (False, [True, "entries"]), "struct": (False, [True]),
    "cxx": (False, str), "cxx_what": (False, str), "cxx_entry_what": (False, str),
    "stub_entry": (False, str), "stub_put": (False, str), "entry_reader": (False, [True]),
    "no_define": (False, [str]), "no_reader": (False, [str]), "readers": (False, "names"),
    "json_list": (False, str),
}
LAYOUT = {
    "name": (True, str), "family": (True, str), "what": (True, str),
    "request": (False, ["header", "zero_entry", "one_entry"]), "length": (False, int), "header": (False, int),
    "entry": (False, int), "count": (False, str), "fields": (True, [FIELD]),
    "entry_fields": (False, [FIELD]), "code": (True, CODE),
}
# A function's documentation (messages/docs.py writes the header's comment
# and the manual's paragraphs from it): what it sends or reads, who owns
# what it takes or hands over, its results in words (a request's are
# written from its results, each code's condition in when).
DOC = {
    "what": (True, str), "owner": (False, str), "results": (False, str), "when": (False, "names"),
}
PAGE = {
    "name": (True, str), "about": (True, str), "family": (True, str),
    "kinds": (False, [FUNCTION_KINDS]), "also": (False, [str]),
}
FUNCTION = {
    "name": (True, str), "family": (True, str), "kind": (True, FUNCTION_KINDS),
    "opcode": (False, str), "layout": (False, str), "params": (True, [str]),
    "outputs": (True, [str]), "results": (True, [str]), "returns": (False, str),
    "reads": (False, str), "reads_what": (False, str), "replies": (False, [str]),
    "version": (False, str), "checks": (False, [str]), "json": (False, "names"),
    "no_malloc_up_to": (False, str), "doc": (True, DOC),
}
SCHEMA = {
    "version": (True, str), "version_node": (True, str),
    "family": (True, [{"id": (True, str), "title": (True, str), "tests": (True, [str])}]),
    "opcode": (True, [{"name": (True, str), "value": (True, int), "family": (True, str)}]),
    "layout": (True, [LAYOUT]),
    "notification": (False, [{"name": (True, str), "value": (True, int), "parser": (True, str)}]),
    "function": (True, [FUNCTION]),
    "page": (True, [PAGE]),
}


def key_lines(text):
    """{path: line} of every key of the registry's text, as it is written:
    `[[table]]` and `[table.sub]` headers, `key = value` lines, and arrays
    of inline tables one a line (`{ name = ..., ... }`)."""
    lines, count, table, array, index = {}, {}, "", None, -1
    for n, line in enumerate(text.splitlines(), 1):
        s = line.split("#", 1)[0].strip() if not line.lstrip().startswith("{") else line.strip()
        if not s:
            continue
        if m := re.fullmatch(r"\[\[(\w+)\]\]", s):
            count[m.group(1)] = count.get(m.group(1), -1) + 1
            table = f"{m.group(1)}[{count[m.group(1)]}]"
            lines[table], array = n, None
            continue
        if m := re.fullmatch(r"\[(\w+)\.(\w+)\]", s):
            table = f"{m.group(1)}[{count.get(m.group(1), 0)}].{m.group(2)}"
            lines[table], array = n, None
            continue
        if array is not None:
            if s.startswith("]") or (not s.startswith("{") and s.endswith("]")):
                array = None
                continue
            if s.startswith("{"):
                index += 1
                lines[f"{array}[{index}]"] = n
                for key in re.findall(r"(?:^|[{,])\s*(\w+)\s*=", s):
                    lines[f"{array}[{index}].{key}"] = n
            continue
        if m := re.match(r"(\w+)\s*=\s*(.*)", s):
            path = f"{table}.{m.group(1)}" if table else m.group(1)
            lines[path] = n
            if m.group(2).startswith("[") and not m.group(2).rstrip().endswith("]"):
                array, index = path, -1
    return lines


class _Checker:
    def __init__(self, path, text):
        self.path, self.lines, self.problems = path, key_lines(text), []

    def where(self, key):
        probe = key
        while probe and probe not in self.lines:
            probe = re.sub(r"(\.\w+|\[\d+\])$", "", probe)
        return f"{self.path}:{self.lines.get(probe, 1)}"

    def fail(self, key, what):
        self.problems.append(f"{self.where(key)}: {key}: {what}")

    def table(self, value, schema, at):
        if not isinstance(value, dict):
            return self.fail(at, "is not a table")
        for key, item in value.items():
            path = f"{at}.{key}" if at else key
            if key not in schema:
                near = difflib.get_close_matches(key, schema, 1)
                hint = f"; did you mean {near[0]}?" if near else ""
                self.fail(path, f"unknown key (known: {', '.join(schema)}){hint}")
                continue
            self.value(item, schema[key][1], path)
        for key, (required, _) in schema.items():
            if required and key not in value:
                self.fail(at or key, f"lacks the key {key}")

    def value(self, item, check, at):
        if check == "names":
            if not isinstance(item, dict) or not all(isinstance(v, str) for v in item.values()):
                self.fail(at, "is not a table of names")
        elif isinstance(check, dict):
            self.table(item, check, at)
        elif isinstance(check, list) and check and isinstance(check[0], (dict, type, list)):
            if not isinstance(item, list):
                return self.fail(at, "is not an array")
            for i, element in enumerate(item):
                self.value(element, check[0], f"{at}[{i}]")
        elif isinstance(check, list):
            if not any(type(c) is type(item) and c == item for c in check):
                shown = ", ".join(f'"{c}"' if isinstance(c, str) else str(c).lower()
                                  for c in check)
                self.fail(at, f"{fmt(item)} is not one of {shown}")
        elif not isinstance(item, check) or (check is int and isinstance(item, bool)):
            names = " or ".join(c.__name__ for c in (check if isinstance(check, tuple) else
                                                     (check,)))
            self.fail(at, f"{fmt(item)} is not a {names}")


def fmt(value):
    return f'"{value}"' if isinstance(value, str) else str(value).lower()


def check_schema(reg, text, path=REGISTRY):
    """The schema's problems, each with the file, the line and the key's path."""
    checker = _Checker(path, text)
    checker.table(reg, SCHEMA, "")
    return checker.problems


# ---- Loading -------------------------------------------------------------------

def load(root):
    """The registry of the tree root: checked against the schema and for
    its own consistency, each layout's code options folded in."""
    path = os.path.join(root, REGISTRY)
    with open(path, "rb") as f:
        raw = f.read()
    try:
        reg = tomllib.loads(raw.decode())
    except tomllib.TOMLDecodeError as e:
        raise RegistryError(f"{REGISTRY}: {e}") from e
    problems = check_schema(reg, raw.decode())
    if problems:
        raise RegistryError("\n".join(problems))
    for lay in reg["layout"]:
        fold_code(lay)
    validate(reg)
    return reg


def fold_code(lay):
    code = lay.pop("code")
    names = {f["name"]: f for f in lay["fields"]}
    names.update({f"entry.{f['name']}": f for f in lay.get("entry_fields", [])})
    for key in ("no_define", "no_reader", "readers"):
        for name in code.get(key, []):
            if name not in names:
                raise RegistryError(f"{lay['name']}: code.{key} names no field {name} "
                                    "(an entry's field is entry.NAME)")
    for name in code.pop("no_define", []):
        names[name]["define"] = False
    for name in code.pop("no_reader", []):
        names[name]["reader"] = False
    for name, reader in code.pop("readers", {}).items():
        names[name]["reader"] = reader
    lay.update(code)


def validate(reg):
    families = {f["id"] for f in reg["family"]}
    opcodes = {o["name"] for o in reg["opcode"]}
    layouts = {}
    for lay in reg["layout"]:
        name = lay["name"]
        if name in layouts:
            raise RegistryError(f"layout {name} twice")
        layouts[name] = lay
        if lay["family"] not in families:
            raise RegistryError(f"{name}: no family {lay['family']}")
        counted = "header" in lay
        if counted == ("length" in lay) or counted != ("entry" in lay and "count" in lay and
                                                       "entry_fields" in lay):
            raise RegistryError(f"{name}: either length, or header, entry, count and "
                                "entry_fields")
        parts = [("", lay["fields"], lay["header"] if counted else lay["length"])]
        if counted:
            parts.append(("entry ", lay["entry_fields"], lay["entry"]))
            count = [f for f in lay["fields"] if f["name"] == lay["count"]]
            if len(count) != 1 or count[0]["width"] not in COUNT_WIDTHS:
                raise RegistryError(f"{name}: count {lay['count']} is not a 16- or 32-bit field")
        for what, fields, size in parts:
            end = 0
            for f in sorted(fields, key=lambda f: f["offset"]):
                fname = f"{name} {what}field {f['name']}"
                if f["kind"] in WIDTH and WIDTH[f["kind"]] != f["width"]:
                    raise RegistryError(f"{fname}: a {f['kind']} is {WIDTH[f['kind']]} bytes wide")
                if (f["kind"] == "flag") != ("bit" in f):
                    raise RegistryError(f"{fname}: a flag, and only a flag, has a bit")
                if f["offset"] < end:
                    raise RegistryError(f"{fname}: overlaps the field before it")
                end = f["offset"] + f["width"]
                if end > size and f.get("in") != "reply":
                    raise RegistryError(f"{fname}: ends past the {size} bytes of its layout")
    names = set()
    for fn in reg["function"]:
        if fn["name"] in names:
            raise RegistryError(f"function {fn['name']} twice")
        names.add(fn["name"])
        if fn["family"] not in families:
            raise RegistryError(f"{fn['name']}: no family {fn['family']}")
        if "opcode" in fn and fn["opcode"] not in opcodes:
            raise RegistryError(f"{fn['name']}: no opcode {fn['opcode']}")
        if "layout" in fn and fn["layout"] not in layouts:
            raise RegistryError(f"{fn['name']}: no layout {fn['layout']}")
        if (fn["kind"] == "parse") != ("reads" in fn and "reads_what" in fn):
            raise RegistryError(f"{fn['name']}: a parser, and only a parser, has reads")
        if (fn["kind"] == "request") != ("opcode" in fn):
            raise RegistryError(f"{fn['name']}: a request, and only a request, has an opcode")
        if fn["kind"] == "parse":
            lay = layouts[fn["layout"]]
            reads_size(fn, lay)
            for check in fn.get("checks", []):
                name = check.removeprefix("entry.")
                where = lay.get("entry_fields", []) if check.startswith("entry.") else lay["fields"]
                if not any(f["name"] == name for f in where) or not any(
                        param_name(p) == name for p in fn["params"]):
                    raise RegistryError(f"{fn['name']}: checks {check}: not a field of "
                                        f"{lay['name']} and a parameter of the same name")
        declared = {param_name(p) for p in fn["params"]}
        for out in fn["outputs"]:
            if out not in declared:
                raise RegistryError(f"{fn['name']}: output {out} is not a parameter")


# ---- Facts derived once ----------------------------------------------------------

def param_name(param):
    """The name of a C parameter as the header declares it."""
    m = re.search(r"(\w+)$", param)
    return m.group(1) if m else param


def param_type(param):
    return param[:len(param) - len(param_name(param))].strip()


def field(lay, name):
    """The header field of the layout of that name, or None."""
    return next((f for f in lay["fields"] if f["name"] == name), None)


def count_field(lay):
    """The header field that counts a counted layout's entries."""
    return field(lay, lay["count"])


def off_define(lay, f, entry=False):
    return f"{lay['prefix']}_{'ENTRY_' if entry else ''}{f['name'].upper()}_OFF"


def reads_size(fn, lay):
    """How many bytes a parser reads before it looks at a count: (the C
    expression of the header's defines, the number).  Its reads is the
    layout's length, its header, or a field, up to that field's end."""
    reads, p = fn["reads"], lay["prefix"]
    if reads == "length" and "length" in lay:
        return f"{p}_LEN", lay["length"]
    if reads == "header" and "header" in lay:
        return f"{p}_HEADER_LEN", lay["header"]
    f = field(lay, reads)
    if f is None or f.get("define", True) is False:
        raise RegistryError(f"{fn['name']}: reads {reads} is not the length or header of "
                            f"{lay['name']}, nor one of its fields with a define")
    return f"{off_define(lay, f)} + {f['width']}", f["offset"] + f["width"]


def wrap(head, items, sep, tail, indent=None, width=LINE):
    """head, the items with sep between them, tail: wrapped at the width,
    continued lines under the first item (or at indent)."""
    indent = " " * len(head) if indent is None else indent
    lines, cur = [], head + items[0]
    for item in items[1:]:
        if len(cur) + len(sep) + len(item) + len(tail) > width:
            lines.append(cur + sep.rstrip())
            cur = indent + item
        else:
            cur += sep + item
    return lines + [cur + tail]


def main(argv):
    """model.py ROOT tests: each function and its family's test tables, a
    line each (tests/contract/change_check.sh reads them)."""
    if len(argv) != 3 or argv[2] != "tests":
        print("usage: model.py ROOT tests", file=sys.stderr)
        return 2
    try:
        reg = load(argv[1])
    except RegistryError as e:
        print(f"model.py: {e}", file=sys.stderr)
        return 1
    tests = {fam["id"]: fam["tests"] for fam in reg["family"]}
    for fn in reg["function"]:
        print(fn["name"], *tests[fn["family"]])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
