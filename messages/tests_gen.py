"""What the checks of the tree take from messages/kelm.toml: the tables that
let a new function be driven without a hand-written piece of its own.

    fuzz/generic_targets.inc  one generic fuzz target per block parser: the
                          invariants any such parser keeps, whatever it
                          checks beyond them (fuzz/generic_target.cpp)
    bench/generic_cases.inc  a benchmark case of each request of numbers and
                          of each block parser, on a message of its layout:
                          those without a case of their own are measured
                          against their hand-written baselines (bench/)
    platform/src/kelm_server_answers.inc  the requests that are a counted
                          layout's header alone, which the server stand-in
                          answers with that header and the entries a test
                          sets, where it has no answer of its own
    tools/kelmctl/decode.cpp  (through gen.py's kelmctl rows) the call of a
                          block parser whose checked values are numbers

Only Python's standard library is used (tomllib: Python 3.11 or later).
"""

from model import RegistryError, param_name, param_type, reads_size, wrap

SOURCE = "messages/tests_gen.py"
FUZZ_GENERIC = "fuzz/generic_targets.inc"
STUB_ANSWERS = "platform/src/kelm_server_answers.inc"
BENCH_GENERIC = "bench/generic_cases.inc"

# What a caller knows beforehand, as the fuzz input gives it.
FUZZ_TAKE = {"uint32_t": "in.be32()", "uint16_t": "in.be16()", "uint8_t": "in.u8()",
             "const kelm_system_id *": "in.system_id()"}
VIEW_READ = {2: "be16", 4: "be32", 1: "u8"}


def layouts(reg):
    return {lay["name"]: lay for lay in reg["layout"]}


def block_parser(fn, lays):
    """The layout of a parser that hands over one counted block in *out
    (its parameters: unused, the values it checks, msg, out), else None."""
    if fn["kind"] != "parse" or fn["outputs"] != ["out"]:
        return None
    lay = lays.get(fn.get("layout"))
    if lay is None or lay.get("block") is not True or "count" not in lay:
        return None
    return lay


def checked_values(fn):
    """The parameters a parser holds the message to, in order."""
    return [p for p in fn["params"]
            if not param_name(p).startswith("unused") and param_name(p) not in ("msg", "out")]


def check_field(fn, lay, name):
    """(the field, whether it is entry 0's) that the parameter name checks."""
    for check in fn.get("checks", []):
        entry = check.startswith("entry.")
        fields = lay.get("entry_fields", []) if entry else lay["fields"]
        f = next((f for f in fields if f["name"] == check.removeprefix("entry.")), None)
        if f is not None and f["name"] == name:
            return f, entry
    raise RegistryError(f"{fn['name']}: parameter {name} is in no entry of its checks")


def field_off(lay, f, entry):
    p = lay["prefix"]
    return f"{p}_HEADER_LEN + {p}_ENTRY_{f['name'].upper()}_OFF" if entry else \
        f"{p}_{f['name'].upper()}_OFF"


def fuzz_target(fn, lays):
    lay = block_parser(fn, lays)
    p = lay["prefix"]
    count = next(f for f in lay["fields"] if f["name"] == lay["count"])
    stem = fn["name"].removeprefix("ulk_kelm_")
    known = ", ".join(param_name(v) for v in checked_values(fn))
    out = [f"#ifdef KELM_FUZZ_GENERIC_{stem}",
           f"// {fn['name']}: " + (f"{known} first, then the payload." if known else
                                   "the whole input is the payload."),
           "void kelm_fuzz::target(input &in) {"]
    # What the parser reads before the count, then the entries it announces.
    valid = [f"p.has({reads_size(fn, lay)[0]})", "(n == 0 || p.has(size))"]
    for v in checked_values(fn):
        name, ptype = param_name(v), param_type(v)
        if ptype not in FUZZ_TAKE:
            raise RegistryError(f"{fn['name']}: the generic fuzz target takes no {v}")
        kind = "const kelm_system_id" if ptype.endswith("*") else "const " + ptype
        out.append(f"    {kind} {name} = {FUZZ_TAKE[ptype]};")
        f, entry = check_field(fn, lay, name)
        at = field_off(lay, f, entry)
        if entry:
            valid.append("n != 0")
        if f["kind"] == "system_id":
            valid.append(f"p.equals({at}, {name}.id, sizeof {name}.id)")
        else:
            valid.append(f"p.{VIEW_READ[f['width']]}({at}) == {name}")
    args = ["0" if param_name(v).startswith("unused") else
            "&out" if param_name(v) == "out" else
            f"&{param_name(v)}" if param_type(v) == "const kelm_system_id *" else param_name(v)
            for v in fn["params"]]
    out += ["    const message msg(in.rest());",
            "    const bytes_view &p = msg.payload();",
            f"    {lay['name']} *out;",
            "    prefill(out);"]
    out += wrap(f"    const int32_t r = {fn['name']}(", args, ", ", ");", indent=" " * 8)
    out += [f"    const uint64_t n = p.{VIEW_READ[count['width']]}({p}_{count['name'].upper()}_OFF);",
            f"    const uint64_t size = {p}_HEADER_LEN + uint64_t{{{p}_ENTRY_LEN}} * n;"]
    out += wrap("    const bool valid = ", valid, " && ", ";", indent=" " * 8)
    out += wrap("    expect_block_only_if_valid(r, {", fn["results"], ", ",
                "}, out, p, valid, n, size);", indent=" " * 8)
    out += ["}", "#endif"]
    return out


def fuzz_generic(reg):
    lays = layouts(reg)
    out = ["// @generated: messages/gen.py (messages/tests_gen.py) writes this from",
           "// messages/kelm.toml; edit the registry, not this file.",
           "// One generic target per parser that hands over a counted block, for",
           "// fuzz/generic_target.cpp: built with KELM_FUZZ_GENERIC_<target> defined."]
    for fn in reg["function"]:
        if block_parser(fn, lays) is not None:
            out += [""] + fuzz_target(fn, lays)
    return "\n".join(out) + "\n"


# ---- kelmctl ------------------------------------------------------------------
KELMCTL_GET = {"uint32_t": 'f.number("{n}")', "uint16_t": 'f.u16("{n}")',
               "uint8_t": 'f.u8("{n}")', "const kelm_system_id *": 'f.id("{n}")'}


def kelmctl_block_call(fn, reg):
    """The row body of a block parser's decode, through its C++ wrapper
    (kelm::parse_X(msg, kelm::NAME(value)...)), or None when it is not a
    block parser or checks a value kelmctl cannot read."""
    if block_parser(fn, layouts(reg)) is None:
        return None
    values = checked_values(fn)
    if any(param_type(v) not in KELMCTL_GET for v in values):
        return None
    args = ["msg"] + [f"kelm::{param_name(v)}({KELMCTL_GET[param_type(v)].format(n=param_name(v))})"
                      for v in values]
    stem = fn["name"].removeprefix("ulk_kelm_")
    uses_f = "f" if values else ""
    pad = " " * 13
    return ([f"         [](const kelm_msg *msg, const field_map &{uses_f}, json &out) {{"] +
            wrap(f"{pad}return show_block(kelm::{stem}(", args, ", ", "), out);", indent=" " * 17) +
            ["         }},"])


# ---- The server stand-in's generic answers -------------------------------------


def stub_answers(reg):
    lays = layouts(reg)
    out = ["// @generated: messages/gen.py (messages/tests_gen.py) writes this from",
           "// messages/kelm.toml; edit the registry, not this file.",
           "// Each request that is a counted layout's header alone: its opcode, the",
           "// header's length, where its count stands and how wide it is, an entry's",
           "// length (kelm_server_state.h, generic_layouts; kelm_server_stub.cpp,",
           "// generic_answer)."]
    for fn in reg["function"]:
        lay = lays.get(fn.get("layout"))
        if fn["kind"] != "request" or lay is None or lay.get("request") != "header":
            continue
        p = lay["prefix"]
        count = next(f for f in lay["fields"] if f["name"] == lay["count"])
        out += wrap(f"{{KELM_OPC_{fn['opcode']}, ",
                    [f"{p}_HEADER_LEN", f"{p}_{count['name'].upper()}_OFF", str(count["width"]),
                     f"{p}_ENTRY_LEN"], ", ", "},", indent=" ")
    return "\n".join(out) + "\n"


# ---- The benchmarks' generic cases -----------------------------------------------
# The value each kind of argument takes (bench/messages.h), and how a
# message's field is given it.
BENCH_ARG = {"uint32_t": "g_u32", "uint16_t": "g_u16", "uint8_t": "1",
             "const kelm_system_id *": "&g_system_id"}
BENCH_PUT = {"be32": "put_be32(v, {at}, g_u32);", "be16": "put_be16(v, {at}, g_u16);",
             "u8": "v[{at}] = 1;", "system_id": "std::memcpy(v.data() + {at}, g_system_id.id, 6);"}


def bench_args(fn, lay=None):
    """The arguments of a case's call, and for a parser (its layout lay) the
    fields its message is given; None for a parameter of another kind."""
    args, puts = [], []
    for v in fn["params"]:
        name, ptype = param_name(v), param_type(v)
        if v == "kelm_endpoint ep":
            args.append("g_ep")
        elif name == "send_opt":
            args.append("g_send_opt")
        elif name.startswith("unused"):
            args.append("0")
        elif lay is not None and name in ("msg", "out"):
            args.append("m" if name == "msg" else "&b")
        elif ptype in BENCH_ARG:
            args.append(BENCH_ARG[ptype])
            if lay is not None:
                f, entry = check_field(fn, lay, name)
                puts.append(BENCH_PUT[f["kind"]].format(at=field_off(lay, f, entry)))
        else:
            return None
    return args, puts


def bench_request(fn):
    got = bench_args(fn)
    if got is None:
        return []
    stem = fn["name"].removeprefix("ulk_kelm_")
    return wrap(f"KELM_BENCH_REQUEST({stem}, ", got[0], ", ", ")", indent="    ")


def bench_block(fn, lay):
    got = bench_args(fn, lay)
    if got is None:
        return []
    args, puts = got
    p = lay["prefix"]
    count = next(f for f in lay["fields"] if f["name"] == lay["count"])
    stem = fn["name"].removeprefix("ulk_kelm_")
    items = [f"{p}_HEADER_LEN", f"{p}_ENTRY_LEN", f"{p}_{count['name'].upper()}_OFF",
             "true" if count["width"] == 4 else "false"]
    out = [f"KELM_BENCH_BLOCK({stem}, {lay['name']},"]
    if puts:
        out += wrap("    (list_layout{", items, ", ", ",", indent=" " * 17)
        out += [" " * 17 + "[](std::vector<uint8_t> &v) {"]
        out += [" " * 21 + put for put in puts] + [" " * 17 + "}}),"]
    else:
        out += wrap("    (list_layout{", items + ["nullptr"], ", ", "}),", indent=" " * 17)
    return out + wrap("    ", args, ", ", ")")


def bench_generic(reg):
    lays = layouts(reg)
    out = ["// @generated: messages/gen.py (messages/tests_gen.py) writes this from",
           "// messages/kelm.toml; edit the registry, not this file.",
           "// KELM_BENCH_REQUEST(X, args...): ulk_kelm_X, a request of numbers and",
           "// system IDs, against base_X.  KELM_BENCH_BLOCK(X, T, LAYOUT, args...):",
           "// ulk_kelm_X, a parser that hands over a block T in `b`, on LAYOUT's",
           "// message `m` with the values it checks set, against checked_X.  The",
           "// arguments are those of bench/messages.h (g_u32, g_u16, g_system_id)."]
    for fn in reg["function"]:
        lay = block_parser(fn, lays)
        if fn["kind"] == "request":
            out += bench_request(fn)
        elif lay is not None:
            out += bench_block(fn, lay)
    return "\n".join(out) + "\n"


def files(reg, root):
    return {FUZZ_GENERIC: fuzz_generic(reg), STUB_ANSWERS: stub_answers(reg),
            BENCH_GENERIC: bench_generic(reg)}
