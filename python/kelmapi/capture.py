"""Captures: pcapng files of kelm messages (docs/capture.md).

read(path) yields each packet with its kelm header's fields and its payload
decoded by the library's own parser, picked as the dissector picks it: the
packet's function when it names one; else, for a received packet, the
parser of the replies to its request opcode, or of the stand-in's
notification of its opcode; sent packets and the rest are not decoded.
A parser that checks the reply against what the caller expected (a system
ID, a request number, a client type, a switch ID) is given the values the
payload itself carries, which a capture does not record.
write(path, packets) writes a capture that tshark and the dissector read.
"""

from __future__ import annotations

import os
import struct
import time
from collections.abc import Iterable, Iterator
from dataclasses import dataclass, replace
from typing import Any

from . import _core
from ._core import Function, Refused, SystemId
from ._generated import FUNCTIONS, NOTIFICATIONS

HEADER_LEN = 36
LINKTYPE_USER0 = 147
_SHB, _IDB, _EPB = 0x0A0D0D0A, 1, 6
_MAGIC = 0x1A2B3C4D
_HEADER = struct.Struct(">BBHI8s8sIiHBB")


@dataclass(frozen=True)
class Packet:
    """One message of a capture: the kelm header's fields, the payload, and
    what its parser made of it (decoded, or refused), where one applies."""

    direction: int  # 0 sent, 1 received
    opcode: int
    payload: bytes
    src: bytes = bytes(8)
    dst: bytes = bytes(8)
    result: int | None = None  # valid only with flag bit 0
    function: int = 0  # the registry's number of the function, 0 unknown
    flags: int = 0
    payload_len: int | None = None  # the message's length; None: len(payload)
    time_us: int = 0  # microseconds since the epoch; 0 writes the time of writing
    parser: str | None = None
    decoded: Any = None
    refused: Refused | None = None


def parser_of(p: Packet) -> Function | None:
    """The parse function that reads the packet's payload, as the dissector
    picks it; None when none does."""
    if p.function:
        if p.function <= len(FUNCTIONS):
            fn = FUNCTIONS[p.function - 1]
            return fn if fn.kind == "parse" else None
        return None
    if p.direction != 1:
        return None
    for fn in FUNCTIONS:
        if fn.kind == "parse" and p.opcode in fn.replies:
            return fn
    return NOTIFICATIONS.get(p.opcode)


def _inputs(fn: Function, payload: bytes) -> tuple[Any, ...]:
    """The parser's checked values as the payload carries them: a header
    field of the same name, else entry 0's."""
    lay = fn.layout
    assert lay is not None
    values: list[Any] = []
    for name in _core._input_names(fn):
        base, f = 0, next((f for f in lay.fields if f.name == name), None)
        if f is None:
            base, f = lay.header, next((f for f in lay.entry_fields if f.name == name), None)
        raw = payload[base + f.offset:base + f.offset + f.width] if f else b""
        if f is not None and f.kind == "system_id":
            values.append(SystemId(raw.ljust(6, b"\0")))
        else:
            values.append(int.from_bytes(raw, "big"))
    return tuple(values)


def decode(p: Packet) -> Packet:
    """p with its parser's name and what it decoded, or why it refused."""
    fn = parser_of(p)
    if fn is None:
        return p
    from . import _generated

    cls = getattr(_generated, "Parsed" + "".join(
        w.capitalize() for w in fn.short.removeprefix("parse_").split("_")))
    try:
        return replace(p, parser=fn.name, decoded=_core.parse(fn, cls, p.payload,
                                                              _inputs(fn, p.payload)))
    except Refused as e:
        return replace(p, parser=fn.name, refused=e)


def _blocks(data: bytes) -> Iterator[tuple[str, int, bytes]]:
    """(byte order, type, body) of each block, each section in its own order."""
    at, order = 0, "<"
    while at + 12 <= len(data):
        (kind,) = struct.unpack_from("<I", data, at)
        if kind == _SHB:
            (magic,) = struct.unpack_from("<I", data, at + 8)
            order = "<" if magic == _MAGIC else ">"
        (length,) = struct.unpack_from(order + "I", data, at + 4)
        if length < 12 or at + length > len(data):
            raise ValueError(f"a block at byte {at} runs past the end of the capture")
        (kind,) = struct.unpack_from(order + "I", data, at)
        yield order, kind, data[at + 8:at + length - 4]
        at += length


def _tsresol(order: str, body: bytes) -> int:
    """Units of a second of an interface's time stamps (if_tsresol)."""
    at = 8
    while at + 4 <= len(body):
        code, n = struct.unpack_from(order + "HH", body, at)
        if code == 0:
            break
        if code == 9 and n >= 1:
            v = body[at + 4]
            return int(2 ** (v & 0x7F) if v & 0x80 else 10 ** v)
        at += 4 + (n + 3) // 4 * 4
    return 10 ** 6


def packets(path: str | os.PathLike[str]) -> Iterator[Packet]:
    """Each packet of the capture with its header fields, not decoded."""
    with open(path, "rb") as f:
        data = f.read()
    units: list[int] = []
    for order, kind, body in _blocks(data):
        if kind == _SHB:
            units = []
        elif kind == _IDB:
            units.append(_tsresol(order, body))
        elif kind == _EPB:
            iface, hi, lo, caplen, _ = struct.unpack_from(order + "IIIII", body)
            unit = units[iface] if iface < len(units) else 10 ** 6
            frame = body[20:20 + caplen]
            if len(frame) < HEADER_LEN:
                continue
            (_, direction, header_len, opcode, src, dst, payload_len, result, function, flags,
             _) = _HEADER.unpack_from(frame)
            yield Packet(direction, opcode, frame[header_len:], src, dst,
                         result if flags & 1 else None, function, flags, payload_len,
                         ((hi << 32) | lo) * 10 ** 6 // unit)


def read(path: str | os.PathLike[str]) -> Iterator[Packet]:
    """Each packet of the capture, its payload decoded by its parser."""
    for p in packets(path):
        yield decode(p)


def _block(kind: int, body: bytes) -> bytes:
    body += bytes(-len(body) % 4)
    return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)


def _option(code: int, value: bytes) -> bytes:
    return struct.pack("<HH", code, len(value)) + value + bytes(-len(value) % 4)


def write(path: str | os.PathLike[str], messages: Iterable[Packet | Any]) -> None:
    """Writes a capture of messages into path (replacing it): one section,
    little-endian, as the library's own writer makes it.  A message that is
    no Packet (a kelmapi.stub.Message) is written as received."""
    out = [_block(_SHB, struct.pack("<IHHq", _MAGIC, 1, 0, -1) +
                  _option(4, b"libkelmapi capture") + _option(0, b"")),
           _block(_IDB, struct.pack("<HHI", LINKTYPE_USER0, 0, 0) + _option(2, b"kelm") +
                  _option(9, b"\x06") + _option(0, b""))]
    for m in messages:
        if not isinstance(m, Packet):
            m = Packet(1, m.opcode, m.payload)
        flags = m.flags | (1 if m.result is not None else 0)
        n = len(m.payload) if m.payload_len is None else m.payload_len
        frame = _HEADER.pack(1, m.direction, HEADER_LEN, m.opcode, m.src, m.dst, n,
                             m.result or 0, m.function, flags, 0) + m.payload
        t = m.time_us or time.time_ns() // 1000
        out.append(_block(_EPB, struct.pack("<IIIII", 0, t >> 32, t & 0xFFFFFFFF, len(frame),
                                            len(frame)) + frame))
    with open(path, "wb") as f:
        f.write(b"".join(out))
