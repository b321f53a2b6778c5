"""System IDs in the grammar of kelmctl and kelm::system_id."""

from __future__ import annotations

import pytest

import kelmapi
from kelmapi import SystemId

RAW = bytes.fromhex("001b54c20102")


@pytest.mark.parametrize("text", ["001b.54c2.0102", "001B.54C2.0102", "001b54c20102",
                                  "001B54c20102"])
def test_the_forms_it_reads(text: str) -> None:
    assert SystemId.parse(text) == RAW


@pytest.mark.parametrize("text", ["001b.54c2.0102 ", "001b:54c2:0102", "0x1b54c20102",
                                  "001b.54c2.010", "001b54c2010", "001b54c201022",
                                  "001b.54c2.01g2", "001b54c2010g", "+01b54c20102", "",
                                  "001b5.4c2.0102"])
def test_what_it_refuses(text: str) -> None:
    with pytest.raises(ValueError):
        SystemId.parse(text)


def test_printed_as_the_library_prints_it() -> None:
    for raw in (RAW, bytes(6), b"\xff" * 6, bytes(range(0xA0, 0xA6))):
        sid = SystemId(raw)
        assert kelmapi.system_id_to_string(sid) == str(sid) + " "
        assert SystemId.parse(str(sid)) == sid
    assert repr(SystemId(RAW)) == "SystemId.parse('001b.54c2.0102')"
    # Ordered as kelm::system_id, first byte the most significant.
    assert SystemId(bytes.fromhex("000000000001")) < SystemId(bytes.fromhex("000000000100"))
    with pytest.raises(ValueError):
        SystemId(b"12345")
