"""Reads and writes kelm captures (docs/capture.md) for the dissector's
tests: pcapng on LINKTYPE_USER0, each packet the 36-byte kelm header and a
payload.  The reader takes either byte order of pcapng and several
sections in one file; the writer writes what the tests need that no tool
produces (short payloads, counts past the end).  Standard library only."""

import struct

LINKTYPE_USER0 = 147
HEADER_LEN = 36
SHB, IDB, EPB = 0x0A0D0D0A, 0x00000001, 0x00000006
MAGIC = 0x1A2B3C4D


def _pad4(b):
    return b + b"\0" * (-len(b) % 4)


def _block(order, kind, body):
    total = 12 + len(body)
    return struct.pack(order + "II", kind, total) + body + struct.pack(order + "I", total)


def _option(order, code, value):
    return struct.pack(order + "HH", code, len(value)) + _pad4(value)


def kelm_header(direction, opcode, payload_len, src=b"\0" * 8, dst=b"\0" * 8, result=0,
                function=0, flags=0, header_len=HEADER_LEN, version=1):
    """The 36 bytes, big-endian."""
    return (struct.pack(">BBHI", version, direction, header_len, opcode) + src + dst +
            struct.pack(">IiHBB", payload_len, result, function, flags, 0))


def packet(direction, opcode, payload, **kw):
    """One packet's data: the header (payload_len from the payload unless
    given) and the payload."""
    payload_len = kw.pop("payload_len", len(payload))
    return kelm_header(direction, opcode, payload_len, **kw) + payload


def write(path, packets, big_endian=False, linktype=LINKTYPE_USER0):
    """packets: the data of each packet (bytes), or (data, original length)
    for a cut one; one section."""
    order = ">" if big_endian else "<"
    shb = struct.pack(order + "IHHq", MAGIC, 1, 0, -1) + _option(order, 0, b"")
    idb = (struct.pack(order + "HHI", linktype, 0, 0) + _option(order, 2, b"kelm") +
           _option(order, 9, bytes([6])) + _option(order, 0, b""))
    out = [_block(order, SHB, shb), _block(order, IDB, idb)]
    for i, data in enumerate(packets):
        data, orig = data if isinstance(data, tuple) else (data, len(data))
        ts = 1_700_000_000_000_000 + i
        body = struct.pack(order + "IIIII", 0, ts >> 32, ts & 0xFFFFFFFF, len(data), orig)
        out.append(_block(order, EPB, body + _pad4(data)))
    with open(path, "wb") as f:
        f.write(b"".join(out))


def read(path):
    """The data of every packet, in file order, over all sections."""
    with open(path, "rb") as f:
        raw = f.read()
    packets, at, order, links = [], 0, "<", []
    while at + 12 <= len(raw):
        if struct.unpack_from("<I", raw, at)[0] == SHB:
            magic = struct.unpack_from("<I", raw, at + 8)[0]
            order = "<" if magic == MAGIC else ">"
            links = []
        kind, total = struct.unpack_from(order + "II", raw, at)
        if total < 12 or at + total > len(raw):
            raise ValueError(f"{path}: a block at {at} of {total} bytes runs past the end")
        body = raw[at + 8:at + total - 4]
        if kind == IDB:
            links.append(struct.unpack_from(order + "H", body, 0)[0])
        elif kind == EPB:
            iface, _, _, caplen, _ = struct.unpack_from(order + "IIIII", body, 0)
            if links[iface] != LINKTYPE_USER0:
                raise ValueError(f"{path}: interface {iface} is not LINKTYPE_USER0")
            packets.append(body[20:20 + caplen])
        at += total
    return packets


def header(data):
    """The kelm header of a packet's data as a dict, and its payload."""
    version, direction, header_len, opcode = struct.unpack_from(">BBHI", data, 0)
    payload_len, result, function, flags, reserved = struct.unpack_from(">IiHBB", data, 24)
    fields = {"version": version, "direction": direction, "header_len": header_len,
              "opcode": opcode, "src": data[8:16].hex(), "dst": data[16:24].hex(),
              "payload_len": payload_len, "result": result, "function": function,
              "capture_flags": flags, "capture_reserved": reserved}
    return fields, data[header_len:header_len + payload_len]
