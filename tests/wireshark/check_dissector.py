#!/usr/bin/env python3
"""Runs the real tshark with tools/wireshark/kelm.lua over kelm captures and
checks every field it shows against the registry (messages/kelm.toml) and
against what the library's own parsers decode (kelmctl decode --json).

    check_dissector.py fields       every registry field is a field of the
                                    script (tshark -G fields)
    check_dissector.py decode CAP.. every packet of the captures, field by
                                    field; none malformed
    check_dissector.py every-layout a capture written here of every request
                                    and every parser's message, full counts,
                                    decoded as above; every field of every
                                    layout shown
    check_dissector.py malformed    short payloads of every layout and
                                    counts past the end: expert info
                                    "malformed" exactly where the library's
                                    parsers refuse the length, no Lua error
    check_dissector.py pcap         the messages of `kelmctl demo` as lines
                                    through `kelmctl pcap`, decoded as above
    check_dissector.py readme FILE  the tshark example in FILE (README.md)
                                    is tshark's text for the demo's frames
    check_dissector.py record [--min N] -- CMD...
                                    runs CMD with ULK_STUB_CAPTURE set to a
                                    new file (KELM_CAPTURE too with --shim
                                    LIB, LD_PRELOAD=LIB), then decodes it
Common options: --root (the source tree), --lua, --kelmctl.  Exits 77
(CTest's skip) when tshark is not found (KELM_TSHARK, else PATH).
"""

import argparse
import difflib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kelmcap  # noqa: E402

SKIP = 77
NUMERIC = {"be16", "be32", "u8", "flag"}
HEADER_NUMBERS = ["version", "direction", "header_len", "opcode", "payload_len", "result",
                  "function", "capture_flags", "capture_reserved"]
# What kelmctl reports besides the fields.  Its names of fields where they
# are not the registry's (a function's json) and of the entries' list (a
# layout's json_list) come from the registry.
KELMCTL_SKIP = {"message", "function", "fields", "result", "result_name", "result_hex",
                "reason", "block", "block_bytes"}


class Failure(Exception):
    pass


# ---- The registry, as the tests read it ---------------------------------------

class Registry:
    def __init__(self, root):
        sys.path.insert(0, os.path.join(root, "messages"))
        import model  # noqa: E402  the registry as the generators read it
        self.model = model
        reg = model.load(root)
        self.layouts = {lay["name"]: lay for lay in reg["layout"]}
        self.functions = reg["function"]
        self.opcodes = {o["value"]: o["name"] for o in reg["opcode"]}
        by_name = {o["name"]: o["value"] for o in reg["opcode"]}
        self.parsers = {fn["name"]: fn for fn in self.functions if fn["kind"] == "parse"}
        self.requests = {}
        for fn in self.functions:
            if fn["kind"] == "request":
                self.requests.setdefault(by_name[fn["opcode"]], fn)
        self.replies = {by_name[op]: fn for fn in self.parsers.values()
                        for op in fn.get("replies", [])}
        self.notifications = {n["value"]: self.parsers[n["parser"]]
                              for n in reg.get("notification", [])}
        self.opcode_of = by_name
        used = {fn["layout"] for fn in self.functions if "layout" in fn}
        self.wire = [self.layouts[n] for n in self.layouts if n in used]

    def reads(self, fn):
        return self.model.reads_size(fn, self.layouts[fn["layout"]])[1]

    def pick(self, hdr):
        """(function, is_request) by the capture format's rules, or None."""
        if hdr["function"]:
            if hdr["function"] > len(self.functions):
                return None
            fn = self.functions[hdr["function"] - 1]
            if fn["kind"] not in ("request", "parse"):
                return None
            return fn, fn["kind"] == "request"
        if hdr["direction"] == 0 and hdr["opcode"] in self.requests:
            return self.requests[hdr["opcode"]], True
        if hdr["direction"] == 1:
            fn = self.replies.get(hdr["opcode"]) or self.notifications.get(hdr["opcode"])
            if fn:
                return fn, False
        return None

    def reply_parser(self, fn):
        """The parser that reads the replies to a request function."""
        return self.replies.get(self.opcode_of[fn["opcode"]])


def output_width(fn, name):
    """The width in bytes of fn's number output name (uintN_t *name), or
    None where fn has no such output."""
    for p in fn["params"]:
        m = re.match(r"uint(8|16|32)_t \*(\w+)$", p)
        if m and m.group(2) == name and name in fn.get("outputs", []):
            return int(m.group(1)) // 8
    return None


def caller_bytes(fn):
    """Whether the request sends the caller's own bytes as they are."""
    return fn["kind"] == "request" and "const uint8_t *payload" in fn["params"]


def value_of(f, b):
    return int.from_bytes(b, "big") if f["kind"] in NUMERIC else b.hex()


def expected(reg, fn, is_request, payload, received):
    """What the dissector must show: {field: value} of the header part,
    [{field: value}] of the entries, and whether it is malformed."""
    lay = reg.layouts[fn["layout"]]
    n_len = len(payload)
    top, entries = {}, []

    def block(fields, base, into):
        for f in fields:
            if f.get("in") == "reply" and not received:
                continue
            if base + f["offset"] + f["width"] <= n_len:
                b = payload[base + f["offset"]:base + f["offset"] + f["width"]]
                into[f["name"]] = value_of(f, b)
                if f["kind"] == "flag":
                    into[f"{f['name']}.bit{f['bit'].bit_length() - 1}"] = int(b[0] & f["bit"] != 0)

    block(lay["fields"], 0, top)
    # What a parser hands back of a field wider than its output: the
    # field's low bytes, as a field of its own.
    if not is_request:
        for f in lay["fields"]:
            width = output_width(fn, f["name"])
            if f["name"] in top and f["kind"] in NUMERIC and width and width < f["width"]:
                top[f"{f['name']}.handed_back"] = top[f["name"]] & ((1 << 8 * width) - 1)
    if caller_bytes(fn):
        if payload:
            top["request_bytes"] = payload.hex()
        top["convention"] = lay["name"]
    count = 0
    if "count" in lay:
        cf = next(f for f in lay["fields"] if f["name"] == lay["count"])
        if cf["offset"] + cf["width"] <= n_len:
            count = int.from_bytes(payload[cf["offset"]:cf["offset"] + cf["width"]], "big")
    if "length" in lay:
        need = lay["length"] if is_request else reg.reads(fn)
        listed = 0
    elif is_request and lay.get("request") == "header":
        need, listed = lay["header"], 0
    else:
        listed = count
        need = lay["header"] + count * lay["entry"]
        if is_request and lay.get("request") == "zero_entry":
            need += lay["entry"]
        if not is_request and count == 0:
            need = reg.reads(fn)
    if listed:
        fit = max(n_len - lay["header"], 0) // lay["entry"]
        for i in range(min(listed, fit)):
            e = {}
            block(lay["entry_fields"], lay["header"] + i * lay["entry"], e)
            entries.append(e)
    if is_request:
        bad = n_len != need
    else:
        bad = n_len < reg.reads(fn) or n_len < need
    return top, entries, bad


# ---- tshark --------------------------------------------------------------------

def tshark_path():
    path = os.environ.get("KELM_TSHARK") or shutil.which("tshark")
    if not path or not os.access(path, os.X_OK):
        print("tshark not found (Debian: apt-get install tshark, or dev/deps.sh wireshark): "
              "skipped")
        sys.exit(SKIP)
    return path


_installed = {}


def script_args(lua, env):
    """-X lua_script:lua, or nothing where tshark loads the same script from
    its global plugin folder already (an installed kelmctl package); a
    different installed kelm.lua fails, since both cannot load."""
    if "args" not in _installed:
        p = subprocess.run([tshark_path(), "-G", "plugins"], capture_output=True, text=True,
                           env=env)
        paths = [line.split("\t")[-1] for line in p.stdout.splitlines()
                 if line.split("\t")[0] == "kelm.lua"]
        _installed["args"] = ["-X", f"lua_script:{lua}"]
        for path in paths:
            with open(path, "rb") as a, open(lua, "rb") as b:
                if a.read() != b.read():
                    raise Failure(f"tshark loads another kelm.lua, {path}, which differs from "
                                  f"{lua}: remove it to test this one")
            _installed["args"] = []
    return _installed["args"]


def run_tshark(lua, *rest):
    """tshark's standard output; a Lua error anywhere fails."""
    env = dict(os.environ, HOME=tempfile.mkdtemp(prefix="kelm-tshark-home-"))
    # -G must come first.
    first = list(rest[:2]) if rest[:1] == ("-G",) else []
    p = subprocess.run([tshark_path(), *first, *script_args(lua, env), *rest[len(first):]],
                       capture_output=True, text=True, env=env)
    shutil.rmtree(env["HOME"], ignore_errors=True)
    if p.returncode != 0:
        raise Failure(f"tshark {' '.join(rest)}: exit {p.returncode}: {p.stderr.strip()}")
    # (-G fields lists the field "Lua Error" itself.)
    places = [("standard error", p.stderr)] + ([("output", p.stdout)] if not first else [])
    for where, text in places:
        if "Lua Error" in text or "Lua: Error" in text:
            line = next(l for l in text.splitlines() if "Lua Error" in l or "Lua: Error" in l)
            raise Failure(f"tshark reports a Lua error on its {where}: {line.strip()}")
    return p.stdout


def kelm_layer(pkt):
    pairs = dict(pkt)["_source"]
    layers = dict(pairs)["layers"]
    for k, v in layers:
        if k == "kelm":
            return v
    raise Failure("a packet without the kelm layer")


def shown(layer):
    """From one packet's kelm layer (pairs): its fields outside entries, its
    entries (by kelm.entry_index) and its expert messages."""
    top, entries, experts = {}, {}, []

    def walk(pairs, into):
        if any(k == "kelm.entry_index" for k, _ in pairs):
            index = int(next(v for k, v in pairs if k == "kelm.entry_index"))
            if index in entries:
                raise Failure(f"entry {index} shown twice")
            into = entries[index] = {}
        for k, v in pairs:
            if k == "_ws.expert":
                experts.append(dict(v).get("_ws.expert.message", ""))
            elif isinstance(v, list):
                walk(v, into)
            elif k.startswith("kelm.") and k != "kelm.entry_index":
                name = k[len("kelm."):]
                if name in into:
                    raise Failure(f"kelm.{name} shown twice in one block")
                into[name] = v

    walk(layer, top)
    return top, [entries[i] for i in sorted(entries)], experts


def normal(text, numeric):
    if numeric:
        return int(text, 0)
    return text.replace(":", "").lower()


# ---- kelmctl ---------------------------------------------------------------------

def kelmctl_decode(kelmctl, reg, fn, payload):
    """kelmctl's report of fn's parser on payload, with the values it checks
    against taken from the payload itself (so that it accepts the message
    when it can and reports every field)."""
    if not payload:
        return None
    lay = reg.layouts[fn["layout"]]
    message = fn["name"].removeprefix("ulk_kelm_parse_")

    # The values the parser checks (its checks), as the payload holds them:
    # a header field, or entry 0's.
    words = []
    for check in fn.get("checks", []):
        entry = check.startswith("entry.")
        name = check.removeprefix("entry.")
        f = next(f for f in lay["entry_fields" if entry else "fields"] if f["name"] == name)
        at = (lay["header"] if entry else 0) + f["offset"]
        b = payload[at:at + f["width"]].ljust(f["width"], b"\0")
        if f["kind"] == "system_id":
            words.append(f"{name}={b[0:2].hex()}.{b[2:4].hex()}.{b[4:6].hex()}")
        else:
            words.append(f"{name}={int.from_bytes(b, 'big')}")
    p = subprocess.run([kelmctl, "--json", "decode", message, payload.hex(), *words],
                       capture_output=True, text=True)
    if p.returncode not in (0, 1):
        raise Failure(f"kelmctl decode {message}: exit {p.returncode}: {p.stderr.strip()}")
    return json.loads(p.stdout)


def library_values(reg, fn, report):
    """The fields kelmctl decoded, by registry name: ({name: value},
    [{name: value}]), with each value as wide as the parser's output."""
    lay = reg.layouts[fn["layout"]]
    top, entries = {}, []
    kinds = {f["name"]: f for f in lay["fields"] + lay.get("entry_fields", [])}
    single = [f["name"] for f in lay.get("entry_fields", [])]
    names = {v: k for k, v in fn.get("json", {}).items()}
    lists = {lay.get("json_list", "entries")}

    def norm(name, v):
        if isinstance(v, str):
            return v.replace(".", "").lower()
        return int(v)

    for key, v in report.items():
        if key in KELMCTL_SKIP:
            continue
        if key in lists:
            for item in v:
                if isinstance(item, dict):
                    entries.append({names.get(k, k): norm(k, x) for k, x in item.items()})
                else:
                    entries.append({single[0]: norm(single[0], item)})
            continue
        name = names.get(key, key)
        if name.split(".")[0] not in kinds:
            raise Failure(f"kelmctl reports {key}, which {lay['name']} does not have")
        top[name] = norm(name, v)
    return top, entries


# ---- The checks ------------------------------------------------------------------

def check_packet(reg, kelmctl, data, layer, where, allow_malformed=False):
    hdr, payload = kelmcap.header(data)
    top, entries, experts = shown(layer)
    for name in HEADER_NUMBERS + ["src", "dst"]:
        if name not in top:
            raise Failure(f"{where}: kelm.{name} not shown")
        got = normal(top[name], name in HEADER_NUMBERS)
        if got != hdr[name]:
            raise Failure(f"{where}: kelm.{name} is {top[name]}, the header holds {hdr[name]}")
    malformed = [e for e in experts if e.startswith("malformed")]
    picked = reg.pick(hdr)
    if picked is None:
        if payload and normal(top.get("payload", ""), False) != payload.hex():
            raise Failure(f"{where}: no layout, and kelm.payload is not the payload")
        if malformed:
            raise Failure(f"{where}: malformed without a layout: {malformed}")
        return None
    fn, is_request = picked
    lay = reg.layouts[fn["layout"]]
    # The caller's bytes have no layout of their own, only a convention.
    want_layout = None if caller_bytes(fn) else lay["name"]
    if top.get("layout") != want_layout:
        raise Failure(f"{where}: kelm.layout is {top.get('layout')}, expected {want_layout}")
    want_top, want_entries, bad = expected(reg, fn, is_request, payload, hdr["direction"] == 1)
    kinds = {f["name"]: f["kind"] in NUMERIC for f in lay["fields"] + lay.get("entry_fields", [])}

    def compare(want, got, what):
        for name, value in want.items():
            if name not in got:
                raise Failure(f"{where}: {what} kelm.{name} not shown ({lay['name']})")
            numeric = kinds.get(name.split(".")[0], False) or "." in name
            numeric = numeric and name not in ("request_bytes", "convention")
            if normal(got[name], numeric) != value:
                raise Failure(f"{where}: {what} kelm.{name} is {got[name]}, the payload holds "
                              f"{value}")
        extra = [n for n in got if n.split(".")[0] in kinds and n not in want]
        if extra:
            raise Failure(f"{where}: {what} shows {extra}, which the payload does not hold")

    compare(want_top, top, "")
    if len(entries) != len(want_entries):
        raise Failure(f"{where}: {len(entries)} entries shown, {len(want_entries)} expected")
    for i, (w, g) in enumerate(zip(want_entries, entries)):
        compare(w, g, f"entry {i}:")
    if bad != bool(malformed):
        raise Failure(f"{where}: malformed is {bool(malformed)} ({malformed}), expected {bad}")
    if bad and not allow_malformed:
        raise Failure(f"{where}: a recorded message is malformed: {malformed}")
    # The library's own decode of the same payload.
    parser = fn if not is_request else reg.reply_parser(fn)
    if parser is None:
        return bad
    report = kelmctl_decode(kelmctl, reg, parser, payload)
    if report is None:
        return bad
    # A parse the process made (a shim's record, its result valid): a parser
    # that checks nothing against the caller gives the same result here; one
    # that does (the values above, from the payload) accepts what the
    # process's parse accepted.
    if hdr["function"] and not is_request and hdr["capture_flags"] & 1:
        checks = bool(report.get("fields"))
        if (hdr["result"] != report["result"] and not checks) or \
           (hdr["result"] == 0 and report["result"] != 0):
            raise Failure(f"{where}: the process's parse gave {hdr['result']}, the library's "
                          f"gives {report['result']} ({report.get('reason')})")
    refused_length = "needs" in report.get("reason", "")
    if not is_request and refused_length != bad:
        raise Failure(f"{where}: the library refuses the length: {refused_length} "
                      f"({report.get('reason')}), the dissector's malformed: {bad}")
    if refused_length:
        # What a parser stores for a message it refuses (the forwarding-tag
        # and local switch-ID reply parsers' failure values) is not the
        # payload's.
        return bad
    lib_top, lib_entries = library_values(reg, parser, report)
    for name, value in lib_top.items():
        if name not in top:
            raise Failure(f"{where}: the library decodes {name}, the dissector does not show it")
        # A value narrower than its field is what the parser hands back: its
        # own field in a parser's message; of a request, the field's low bytes.
        width = output_width(parser, name)
        f = next((f for f in lay["fields"] if f["name"] == name), None)
        mask = None
        if f is not None and width and width < f["width"]:
            if not is_request:
                name = f"{name}.handed_back"
                if name not in top:
                    raise Failure(f"{where}: the parser hands back {name}, the dissector does "
                                  "not show it")
            else:
                mask = (1 << 8 * width) - 1
        got = normal(top[name], kinds.get(name.split(".")[0], False) or "." in name)
        if (got if mask is None else got & mask) != value:
            raise Failure(f"{where}: kelm.{name} is {got}, the library decodes {value}")
    if lib_entries and len(lib_entries) != len(entries):
        raise Failure(f"{where}: the library decodes {len(lib_entries)} entries, "
                      f"the dissector shows {len(entries)}")
    for i, (lib, got) in enumerate(zip(lib_entries, entries)):
        for name, value in lib.items():
            if name not in got or normal(got[name], kinds[name]) != value:
                raise Failure(f"{where}: entry {i} kelm.{name} is {got.get(name)}, the library "
                              f"decodes {value}")
    return bad


def decode_capture(reg, args, path, allow_malformed=False):
    """Checks every packet; returns [(fn name or None, malformed)]."""
    packets = kelmcap.read(path)
    out = json.loads(run_tshark(args.lua, "-r", path, "-T", "json"), object_pairs_hook=list)
    if len(out) != len(packets):
        raise Failure(f"{path}: tshark shows {len(out)} packets, the file holds {len(packets)}")
    seen = []
    for i, (data, pkt) in enumerate(zip(packets, out), 1):
        where = f"{os.path.basename(path)} packet {i}"
        bad = check_packet(reg, args.kelmctl, data, kelm_layer(pkt), where, allow_malformed)
        picked = reg.pick(kelmcap.header(data)[0])
        seen.append((picked[0]["layout"] if picked else None, bad))
    return seen


def filled(n, seed):
    return bytes((seed + 37 * i) % 251 + 1 for i in range(n))


def full_payload(reg, lay, is_request, count=2, seed=3):
    """A payload of lay with every byte set and count entries."""
    if "length" in lay:
        n = lay["length"]
        if not is_request:
            n = max([n] + [f["offset"] + f["width"] for f in lay["fields"]])
        return filled(n, seed)
    cf = next(f for f in lay["fields"] if f["name"] == lay["count"])
    if is_request and lay.get("request") == "header":
        b = bytearray(filled(lay["header"], seed))
        b[cf["offset"]:cf["offset"] + cf["width"]] = bytes(cf["width"])
        return bytes(b)
    n = lay["header"] + count * lay["entry"]
    if is_request and lay.get("request") == "zero_entry":
        n += lay["entry"]
    b = bytearray(filled(n, seed))
    b[cf["offset"]:cf["offset"] + cf["width"]] = count.to_bytes(cf["width"], "big")
    if is_request and lay.get("request") == "zero_entry":
        b[-lay["entry"]:] = bytes(lay["entry"])
    return bytes(b)


def every_layout_packets(reg):
    """One sent packet per request opcode and one received per parser: by
    opcode (reply or notification) where the registry gives one, by
    function number otherwise."""
    pk = []
    for opcode, fn in reg.requests.items():
        lay = reg.layouts[fn["layout"]]
        count = 1 if lay.get("request") == "one_entry" else 2
        pk.append(kelmcap.packet(0, opcode, full_payload(reg, lay, True, count), flags=1))
    by_parser = {fn["name"]: op for op, fn in list(reg.replies.items()) +
                 list(reg.notifications.items())}
    for i, fn in enumerate(reg.functions, 1):
        if fn["kind"] != "parse":
            continue
        lay = reg.layouts[fn["layout"]]
        payload = full_payload(reg, lay, False, 2, seed=i)
        if fn["name"] in by_parser:
            pk.append(kelmcap.packet(1, by_parser[fn["name"]], payload))
        pk.append(kelmcap.packet(1, 0, payload, function=i, flags=2))
    return pk


def cmd_fields(reg, args):
    out = run_tshark(args.lua, "-G", "fields")
    names = {line.split("\t")[2] for line in out.splitlines()
             if line.startswith("F\t") and "\tkelm" in line}
    want = {f"kelm.{n}" for n in HEADER_NUMBERS + ["src", "dst"]}
    for lay in reg.wire:
        for f in lay["fields"] + lay.get("entry_fields", []):
            want.add(f"kelm.{f['name']}")
            if f["kind"] == "flag":
                want.add(f"kelm.{f['name']}.bit{f['bit'].bit_length() - 1}")
    missing = sorted(want - names)
    if missing:
        raise Failure(f"fields of the registry that the dissector does not have: {missing}")
    if "kelm.malformed" not in out:
        raise Failure("the dissector has no expert info kelm.malformed")
    print(f"{len(want)} registry and header fields are fields of {args.lua}")


def cmd_every_layout(reg, args):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "every_layout.pcapng")
        for big in (False, True):
            kelmcap.write(path, every_layout_packets(reg), big_endian=big)
            seen = decode_capture(reg, args, path)
        missing = [lay["name"] for lay in reg.wire if lay["name"] not in {s for s, _ in seen}]
        if missing:
            raise Failure(f"layouts no packet carried: {missing}")
    print(f"{len(seen)} packets of every layout decode as the library decodes them")


def malformed_packets(reg):
    """(packet, expected malformed) of short payloads of every parser and
    request, counts past the end, and a truncated header."""
    pk = []
    for i, fn in enumerate(reg.functions, 1):
        if fn["kind"] not in ("parse", "request"):
            continue
        lay = reg.layouts[fn["layout"]]
        is_request = fn["kind"] == "request"
        full = full_payload(reg, lay, is_request, 1 if is_request else 3, seed=i)
        cases = [b"", full[:-1], full]
        if is_request:
            cases.append(full + b"\0")
        else:
            cases.append(full[:reg.reads(fn) - 1] if reg.reads(fn) else b"")
            cases.append(full[:reg.reads(fn)])
        for payload in cases:
            direction = 0 if is_request else 1
            pk.append(kelmcap.packet(direction, 0, payload, function=i))
            if not is_request and fn in reg.replies.values():
                op = next(o for o, f in reg.replies.items() if f is fn)
                pk.append(kelmcap.packet(1, op, payload))
    # Counts of 65535 and 2^32 - 1 with two entries.
    for layout, opcode in (("kelm_get_swid_msg", "GET_SWID"),
                           ("kelm_swid_db_msg", "GET_SWID_DATABASE")):
        lay = reg.layouts[layout]
        cf = next(f for f in lay["fields"] if f["name"] == lay["count"])
        p = bytearray(full_payload(reg, lay, False, 2))
        p[cf["offset"]:cf["offset"] + cf["width"]] = b"\xff" * cf["width"]
        pk.append(kelmcap.packet(1, reg.opcode_of[opcode], bytes(p)))
    return pk


def cmd_malformed(reg, args):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "malformed.pcapng")
        packets = malformed_packets(reg)
        kelmcap.write(path, packets)
        seen = decode_capture(reg, args, path, allow_malformed=True)
        # Headers the dissector cannot read whole, and a payload_len past the
        # packet: the expert info, no Lua error.
        odd = [b"", kelmcap.kelm_header(1, 0x15403, 11)[:20],
               kelmcap.kelm_header(1, 0x15403, 11, header_len=200) + bytes(11),
               kelmcap.kelm_header(1, 0x15403, 11, header_len=3) + bytes(11),
               kelmcap.packet(1, 0x15403, bytes(4), payload_len=11)]
        kelmcap.write(path, odd)
        out = json.loads(run_tshark(args.lua, "-r", path, "-T", "json"), object_pairs_hook=list)
        for i, pkt in enumerate(out, 1):
            if not any(e.startswith("malformed") for e in shown(kelm_layer(pkt))[2]):
                raise Failure(f"cut packet {i} without the expert info")
        # A packet that the writer cut (captured length below the original)
        # of a well-formed message: the expert info "cut", and not malformed;
        # the same message cut shorter than its count is malformed.
        db = reg.layouts["kelm_swid_db_msg"]
        payload = full_payload(reg, db, False, 3)
        whole = kelmcap.packet(1, reg.opcode_of["GET_SWID_DATABASE"], payload)
        short = kelmcap.packet(1, reg.opcode_of["GET_SWID_DATABASE"], payload[:-1])
        kelmcap.write(path, [(whole[:-30], len(whole)), (short[:-30], len(short))])
        out = json.loads(run_tshark(args.lua, "-r", path, "-T", "json"), object_pairs_hook=list)
        for (pkt, want) in zip(out, (False, True)):
            experts = shown(kelm_layer(pkt))[2]
            if not any(e.startswith("the capture holds") for e in experts) or \
               any(e.startswith("malformed") for e in experts) != want:
                raise Failure(f"a cut packet shows {experts}, expected the cut and "
                              f"malformed {want}")
    bad = sum(1 for _, b in seen if b)
    if not bad or bad == len(seen):
        raise Failure(f"{bad} of {len(seen)} packets malformed: the cases test nothing")
    print(f"{bad} of {len(seen)} packets malformed where the library refuses them, "
          f"{len(odd)} cut headers and two packets the writer cut, without a Lua error")


def cmd_decode(reg, args):
    for path in args.captures:
        seen = decode_capture(reg, args, path)
        if not seen:
            raise Failure(f"{path}: no packets")
        print(f"{path}: {len(seen)} packets decode as the library decodes them")


def cmd_record(reg, args):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "recorded.pcapng")
        env = dict(os.environ, ULK_STUB_CAPTURE=path)
        if args.shim:
            # An instrumented program brings the sanitizer's runtime, which
            # then does not come first.
            asan = os.environ.get("ASAN_OPTIONS")
            env = dict(os.environ, KELM_CAPTURE=path, LD_PRELOAD=args.shim,
                       ASAN_OPTIONS=(asan + ":" if asan else "") + "verify_asan_link_order=0")
        p = subprocess.run(args.command, env=env, capture_output=True, text=True)
        if p.returncode != 0:
            raise Failure(f"{' '.join(args.command)}: exit {p.returncode}: {p.stderr.strip()}")
        if not os.path.exists(path):
            raise Failure(f"{' '.join(args.command)} wrote no capture")
        seen = decode_capture(reg, args, path)
        if len(seen) < args.min:
            raise Failure(f"{len(seen)} packets recorded, expected at least {args.min}")
        decoded = sum(1 for s, _ in seen if s)
        if args.shim and not any(kelmcap.header(d)[0]["function"] for d in kelmcap.read(path)):
            raise Failure("the shim's capture names no function")
    print(f"{len(seen)} recorded packets ({decoded} with a layout) decode as the library "
          "decodes them")


def demo_messages(reg, kelmctl):
    """(direction, opcode, payload) of every message of `kelmctl demo`, from
    its JSON Lines: each request, its reply (with the request's opcode) and
    each notification (with the stand-in's opcode for its parser)."""
    p = subprocess.run([kelmctl, "--json", "demo"], capture_output=True, text=True)
    if p.returncode != 0:
        raise Failure(f"kelmctl demo: exit {p.returncode}: {p.stderr.strip()}")
    by_parser = {fn["name"]: op for op, fn in reg.notifications.items()}
    out = []
    for line in p.stdout.splitlines():
        step = json.loads(line)
        if "request" in step and step["request"]["report"].get("sent"):
            report = step["request"]["report"]
            out.append(("sent", report["opcode"], bytes.fromhex(report["payload"]),
                        report["function"]))
            if step.get("reply"):
                out.append(("received", report["opcode"],
                            bytes.fromhex(step["reply"]["command"].split()[3]),
                            step["reply"]["report"]["function"]))
        if "notification" in step:
            fn = step["notification"]["report"]["function"]
            out.append(("received", by_parser[fn],
                        bytes.fromhex(step["notification"]["command"].split()[3]), fn))
    return out


def cmd_pcap(reg, args):
    """kelmctl pcap over the demo's messages, given as lines: each once by
    its opcode alone, and once naming the function that sent or parsed it."""
    names = {v: f"KELM_OPC_{n}" for v, n in reg.opcodes.items()}
    number = {fn["name"]: i for i, fn in enumerate(reg.functions, 1)}
    messages = []
    for direction, opcode, payload, fn in demo_messages(reg, args.kelmctl):
        messages += [(direction, opcode, payload, None), (direction, opcode, payload, fn)]
    with tempfile.TemporaryDirectory() as tmp:
        lines, path = os.path.join(tmp, "messages.txt"), os.path.join(tmp, "pcap.pcapng")
        with open(lines, "w") as f:
            for direction, opcode, payload, fn in messages:
                named = f" function={fn}" if fn else ""
                f.write(f"{direction} {names.get(opcode, hex(opcode))}{named} {payload.hex()}\n")
        p = subprocess.run([args.kelmctl, "pcap", "-o", path, f"@{lines}"], capture_output=True,
                           text=True)
        if p.returncode != 0:
            raise Failure(f"kelmctl pcap: exit {p.returncode}: {p.stderr.strip()}")
        seen = decode_capture(reg, args, path)
        packets = [kelmcap.header(d) for d in kelmcap.read(path)]
    if len(packets) != len(messages):
        raise Failure(f"kelmctl pcap wrote {len(packets)} packets of {len(messages)} lines")
    for i, ((hdr, payload), (direction, opcode, want, fn)) in enumerate(zip(packets, messages), 1):
        got = (hdr["direction"], hdr["opcode"], payload, hdr["function"])
        if got != (int(direction == "received"), opcode, want, number[fn] if fn else 0):
            raise Failure(f"packet {i} is not line {i}: {hdr}, {payload.hex()}")
    print(f"kelmctl pcap: the demo's {len(seen)} messages decode as the library decodes them")


def cmd_readme(reg, args):
    """The README's example is tshark's text for frames 9 and 10 of a
    capture of `kelmctl demo` by the messaging stand-in, as it is now."""
    with open(args.readme) as f:
        text = f.read()
    m = re.search(r"^<!-- tshark example -->\n```text\n(.*?)^```\n<!-- end tshark example -->$",
                  text, re.S | re.M)
    if not m:
        raise Failure(f"{args.readme}: no tshark example between its markers")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "demo.pcapng")
        p = subprocess.run([args.kelmctl, "demo"], env=dict(os.environ, ULK_STUB_CAPTURE=path),
                           capture_output=True, text=True)
        if p.returncode != 0:
            raise Failure(f"kelmctl demo: exit {p.returncode}: {p.stderr.strip()}")
        out = run_tshark(args.lua, "-r", path, "-O", "kelm", "-Y",
                         "frame.number >= 9 && frame.number <= 10")
    if out.rstrip("\n") != m.group(1).rstrip("\n"):
        diff = difflib.unified_diff(m.group(1).splitlines(), out.rstrip("\n").splitlines(),
                                    "README", "tshark", lineterm="")
        raise Failure("the README's tshark example is not what tshark shows now:\n" +
                      "\n".join(diff))
    print(f"the tshark example of {args.readme} is what tshark shows")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--root", required=True)
    ap.add_argument("--lua")
    ap.add_argument("--kelmctl")
    sub = ap.add_subparsers(dest="cmd", required=True)
    sub.add_parser("fields")
    sub.add_parser("every-layout")
    sub.add_parser("malformed")
    sub.add_parser("pcap")
    sub.add_parser("readme").add_argument("readme")
    d = sub.add_parser("decode")
    d.add_argument("captures", nargs="+")
    r = sub.add_parser("record")
    r.add_argument("--min", type=int, default=1)
    r.add_argument("--shim")
    r.add_argument("command", nargs="+")
    args = ap.parse_args()
    args.lua = args.lua or os.path.join(args.root, "tools", "wireshark", "kelm.lua")
    tshark_path()
    reg = Registry(args.root)
    try:
        {"fields": cmd_fields, "every-layout": cmd_every_layout, "malformed": cmd_malformed,
         "decode": cmd_decode, "record": cmd_record, "pcap": cmd_pcap,
         "readme": cmd_readme}[args.cmd](reg, args)
    except Failure as e:
        print(f"check_dissector: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
