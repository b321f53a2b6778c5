"""Captures: what the stand-in records reads back decoded by the library's
parsers; what write() makes reads back the same, in tshark too."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import kelmapi
from kelmapi import capture, stub
from kelmapi.stub import Endpoint, Server

ROOT = Path(__file__).resolve().parents[2]
SID = kelmapi.SystemId.parse("001b.54c2.0102")


def test_a_recorded_exchange_reads_back_decoded(tmp_path: Path, kelm_server: Server,
                                                kelm_endpoint: Endpoint) -> None:
    path = tmp_path / "exchange.pcapng"
    kelm_server.add_ftag_pool(7, 100, 110)
    with stub.capture(path):
        kelmapi.allocate_ftag(kelm_endpoint, context=7, ftag=105)
        kelmapi.get_swid_database(kelm_endpoint)
        kelm_server.fail_next("short", 2, opcode=kelmapi.OPC_ALLOCATE_SWID)
        kelmapi.allocate_swid(kelm_endpoint, system_id=SID, request_id=3, param1=0, param2=0,
                              entries=[bytes(6)])
    got = list(capture.read(path))
    assert [(p.direction, p.opcode) for p in got] == [
        (0, kelmapi.OPC_ALLOCATE_FTAG), (1, kelmapi.OPC_ALLOCATE_FTAG),
        (0, kelmapi.OPC_GET_SWID_DATABASE), (1, kelmapi.OPC_GET_SWID_DATABASE),
        (0, kelmapi.OPC_ALLOCATE_SWID), (1, kelmapi.OPC_ALLOCATE_SWID)]
    sent, ftag, _, db, _, short = got
    assert (sent.src, sent.result, sent.parser, sent.decoded) == (kelm_endpoint.name, 0, None, None)
    assert ftag.dst == kelm_endpoint.name and ftag.result is None
    assert ftag.parser == "ulk_kelm_parse_allocate_ftag_response"
    assert ftag.decoded == kelmapi.ParsedAllocateFtagResponse(0, 7, 105, 0)
    assert db.decoded.out is None  # no bindings: nothing handed over
    assert short.refused is not None and short.refused.reason == (
        "num_entries 1 needs 17 + 1 x 6 = 23 bytes, the payload has 21")
    assert all(p.time_us > 1_600_000_000_000_000 for p in got)


def test_write_then_read_round_trip(tmp_path: Path) -> None:
    path = tmp_path / "written.pcapng"
    packets = [
        capture.Packet(0, kelmapi.OPC_ALLOCATE_FTAG, bytes.fromhex("0000000100000002000000"),
                       src=b"ULK\0\0\0\0\1", dst=bytes.fromhex("fe000001000001c0"), result=0,
                       function=1, time_us=1_700_000_000_123_456),
        capture.Packet(1, kelmapi.STUB_OPC_SWID_NOTIFICATION, bytes(SID) + b"\0\x2a",
                       time_us=1_700_000_000_200_000),
        capture.Packet(1, 0x99999, b"\1\2\3", result=-5, function=0, time_us=1),
        # Function 22 reads a switch-ID notification, here too short.
        capture.Packet(1, 0, b"\0" * 7, function=22, result=kelmapi.ERR_INVALID, time_us=2),
    ]
    capture.write(path, packets)
    back = list(capture.read(path))
    fields = ("direction", "opcode", "payload", "src", "dst", "result", "function", "time_us")
    assert [[getattr(p, f) for f in fields] for p in back] == [
        [getattr(p, f) for f in fields] for p in packets]
    assert back[1].decoded == kelmapi.ParsedSwidNotification(0, 42)
    assert back[2].parser is None and back[2].decoded is None
    assert back[3].refused is not None and back[3].refused.reason == (
        "reading system_id and swid needs 8 bytes, the payload has 7")
    # Two sections in one file (as two writers leave it) read as one capture.
    with open(path, "ab") as f, open(path, "rb") as g:
        f.write(g.read())
    assert len(list(capture.packets(path))) == 8


@pytest.mark.skipif(shutil.which("tshark") is None, reason="tshark is not installed")
def test_tshark_reads_what_write_makes(tmp_path: Path) -> None:
    path = tmp_path / "t.pcapng"
    capture.write(path, [capture.Packet(1, kelmapi.OPC_ALLOCATE_FTAG,
                                        bytes.fromhex("0000000700000096000000"))])
    out = subprocess.run(
        ["tshark", "-r", str(path), "-X", f"lua_script:{ROOT / 'tools/wireshark/kelm.lua'}",
         "-T", "fields", "-e", "kelm.context", "-e", "kelm.ftag"],
        capture_output=True, text=True, check=True, env={**os.environ, "HOME": str(tmp_path)})
    assert out.stdout.split() == ["7", "150"]


def test_received_messages_are_written_as_they_came(tmp_path: Path,
                                                   kelm_endpoint: Endpoint) -> None:
    kelm_endpoint.deliver(kelmapi.STUB_OPC_SWID_NOTIFICATION, bytes(SID) + b"\0\x07")
    m = kelm_endpoint.receive()
    capture.write(tmp_path / "m.pcapng", [m])
    (back,) = capture.read(tmp_path / "m.pcapng")
    assert (back.direction, back.opcode, back.payload) == (1, m.opcode, m.payload)
    assert back.decoded == kelmapi.ParsedSwidNotification(0, 7)


def test_the_example_prints_each_refused_message(tmp_path: Path) -> None:
    path = tmp_path / "mixed.pcapng"
    capture.write(path, [
        capture.Packet(1, kelmapi.STUB_OPC_FEATURE_CAP_NOTIFICATION, bytes(8)),
        capture.Packet(1, kelmapi.STUB_OPC_FEATURE_CAP_NOTIFICATION, bytes(3)),
        capture.Packet(0, kelmapi.OPC_GET_SWID, bytes(3)),  # a request: no parser
    ])
    out = subprocess.run([sys.executable, str(ROOT / "examples/python/refused_messages.py"),
                          str(path)], capture_output=True, text=True, check=True)
    assert out.stdout == ("2: received opcode 0x15483: ulk_kelm_parse_feature_cap_notification: "
                          "KELM_ERR_INVALID: reading the 8 capability bytes needs 8 bytes, the "
                          "payload has 3\n1 refused\n")
