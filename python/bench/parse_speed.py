#!/usr/bin/env python3
"""The package's parsers against pure-Python struct.unpack parses of the same
layouts (a benchmark, not a test):

    a fixed parser (the forwarding-tag allocation reply) through the package
        costs at most 2x the pure-Python parse into the same dataclass;
    the switch-ID / system-ID notification of 4,096 database entries through
        the package is at least 5x faster than the pure-Python parse into the
        same dataclasses.  (Not the database reply's parser: it tests the
        debug log's marker file before each of its 4,097 lines, 4,097 access()
        calls that cost more than the parse.)

    parse_speed.py [--check]    prints the times; --check exits 1 when a
                                bound is missed

Both sides start from a received message: the package's from the messaging
stand-in's message, the pure-Python one from its payload bytes.  The
package's entries are made when read (kelmapi.Entries); the last line also
gives the time to read every one of them.
"""

from __future__ import annotations

import struct
import sys
import timeit

import kelmapi
from kelmapi import stub

FTAG = struct.Struct(">IIH")
DB_HEADER = struct.Struct(">I")
DB_ENTRY = struct.Struct(">6sH4sI8s")


def pure_ftag(payload: bytes) -> kelmapi.ParsedAllocateFtagResponse:
    if len(payload) < FTAG.size:
        raise ValueError("short")
    context, ftag, status = FTAG.unpack_from(payload)
    return kelmapi.ParsedAllocateFtagResponse(0, context, ftag & 0xFFFF, status)


def pure_db(payload: bytes) -> kelmapi.SwidDbMsg:
    (n,) = DB_HEADER.unpack_from(payload)
    if 4 + n * DB_ENTRY.size > len(payload):
        raise ValueError("short")
    entries = []
    for i in range(n):
        sid, swid, r8, state, r16 = DB_ENTRY.unpack_from(payload, 4 + i * DB_ENTRY.size)
        entries.append(kelmapi.SwidDbMsgEntry(kelmapi.SystemId(sid), swid, r8, state, r16))
    return kelmapi.SwidDbMsg(n, entries)  # type: ignore[arg-type]


def best(f: object, number: int) -> float:
    """Seconds per call, the best of 5 runs."""
    return min(timeit.repeat(f, number=number, repeat=5)) / number  # type: ignore[arg-type]


def main() -> int:
    ftag_payload = bytes.fromhex("00000007" "0001002a" "0000" "00")
    n = 4096
    db_payload = struct.pack(">I", n) + b"".join(
        DB_ENTRY.pack(bytes([0, 0x1B, 0x54, 0xC2, i >> 8, i & 0xFF]), i, bytes(4), 1, bytes(8))
        for i in range(n))
    with stub.Message.new(kelmapi.OPC_ALLOCATE_FTAG, ftag_payload) as fm, \
            stub.Message.new(kelmapi.STUB_OPC_SWID_SYSTEM_ID_NOTIFICATION, db_payload) as dm:
        got = kelmapi.parse_allocate_ftag_response(fm)
        assert got == pure_ftag(ftag_payload)
        out = kelmapi.parse_swid_system_id_notification(dm).out
        assert out is not None and out.entries == pure_db(db_payload).entries
        fixed_pkg = best(lambda: kelmapi.parse_allocate_ftag_response(fm), 20000)
        fixed_py = best(lambda: pure_ftag(ftag_payload), 20000)
        list_pkg = best(lambda: kelmapi.parse_swid_system_id_notification(dm), 200)
        list_py = best(lambda: pure_db(db_payload), 20)
        list_read = best(lambda: list(kelmapi.parse_swid_system_id_notification(dm).out.entries), 20)  # type: ignore[union-attr]
    fixed_ratio = fixed_pkg / fixed_py
    list_ratio = list_py / list_pkg
    print(f"fixed parser: package {fixed_pkg * 1e6:.2f} us, pure Python {fixed_py * 1e6:.2f} us: "
          f"{fixed_ratio:.2f}x the pure-Python cost (at most 2x)")
    print(f"{n} entries: package {list_pkg * 1e6:.1f} us, pure Python {list_py * 1e6:.1f} us: "
          f"{list_ratio:.1f}x faster (at least 5x)")
    print(f"{n} entries, every entry read: package {list_read * 1e6:.1f} us "
          f"({list_py / list_read:.1f}x faster than pure Python)")
    ok = fixed_ratio <= 2 and list_ratio >= 5
    return 0 if ok or "--check" not in sys.argv else 1


if __name__ == "__main__":
    sys.exit(main())
