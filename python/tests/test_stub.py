"""The server stand-in's controls from Python: faults, late replies, the
log, ranges and bindings, as the replies show them."""

from __future__ import annotations

import pytest

import kelmapi
from kelmapi.stub import Endpoint, Server

SID = kelmapi.SystemId.parse("001b.54c2.0102")


def allocate(ep: Endpoint) -> kelmapi.RequestResult:
    return kelmapi.allocate_ftag(ep, context=7, ftag=105)


def test_faults_as_the_reply_and_the_log_show_them(kelm_server: Server,
                                                   kelm_endpoint: Endpoint) -> None:
    kelm_server.add_ftag_pool(7, 100, 110)
    # refuse: the status is the fault's value, nothing changes.
    kelm_server.fail_next("refuse", 9, opcode=kelmapi.OPC_ALLOCATE_FTAG)
    allocate(kelm_endpoint)
    got = kelmapi.parse_allocate_ftag_response(kelm_endpoint.receive(1))  # type: ignore[arg-type]
    assert got.status == 9 and kelm_server.ftag_allocated(7, 105) is False
    # late: made, held until released.
    kelm_server.fail_next("late")
    allocate(kelm_endpoint)
    assert kelm_endpoint.receive() is None and kelm_server.ftag_allocated(7, 105)
    assert kelm_server.release_late() == 1 and kelm_endpoint.receive(1) is not None
    # drop: made and lost.
    kelm_server.fail_next("drop")
    kelmapi.delete_ftag(kelm_endpoint, context=7, ftag=105, status=0)
    assert kelm_endpoint.receive() is None and kelm_server.ftag_allocated(7, 105) is False
    # count: a reply without a count is cut short instead (by 2: the
    # reserved byte and the last of status).
    kelm_server.fail_next("count", 2)
    allocate(kelm_endpoint)
    # The library reads the refused reply as a failure, with its status 0xFFFF.
    cut = kelmapi.parse_allocate_ftag_response(kelm_endpoint.receive(1))  # type: ignore[arg-type]
    assert cut == kelmapi.ParsedAllocateFtagResponse(-1, 0, 0, 0xFFFF)
    # send: the send's own result, not sent by the family's rule.
    kelm_server.fail_every("send", -5)
    assert allocate(kelm_endpoint) == kelmapi.RequestResult(False, -1)
    assert kelmapi.get_swid_database(kelm_endpoint) == kelmapi.RequestResult(False, -5)
    kelm_server.clear_faults()
    assert allocate(kelm_endpoint).sent

    log = kelm_server.log
    assert [(e.fault, e.opcode) for e in log] == [
        ("refuse", kelmapi.OPC_ALLOCATE_FTAG), ("late", kelmapi.OPC_ALLOCATE_FTAG),
        ("drop", kelmapi.OPC_DELETE_FTAG), ("count", kelmapi.OPC_ALLOCATE_FTAG),
        ("send", kelmapi.OPC_ALLOCATE_FTAG), ("send", kelmapi.OPC_GET_SWID_DATABASE),
        ("none", kelmapi.OPC_ALLOCATE_FTAG)]
    assert log[0].status == 9 and log[4].status == (-5 & 0xFFFFFFFF) and log[4].reply is None
    assert log[0].endpoint == kelm_endpoint._as_parameter_.value
    kelm_server.set_log_limit(2)
    assert len(kelm_server.log) == 2 and kelm_server.log_dropped() == 5
    kelm_server.log_clear()
    assert kelm_server.log == [] and kelm_server.log_dropped() == 0


def test_ranges_and_bindings(kelm_server: Server, kelm_endpoint: Endpoint) -> None:
    kelm_server.set_swid_range(40, 41)
    kelmapi.allocate_swid(kelm_endpoint, system_id=SID, request_id=1, param1=0, param2=0,
                          entries=[bytes(6)] * 3)
    got = kelmapi.parse_allocate_swid_response(kelm_endpoint.receive(1),  # type: ignore[arg-type]
                                               system_id=SID, request_id=1)
    # bytes 0-1 the switch ID, 2-3 the status: the third finds none free.
    assert [e.entry.hex() for e in got.entries] == ["002800000000", "002900000000",
                                                    "000000010000"]
    with pytest.raises(ValueError):
        kelm_server.bind_swid(kelmapi.SystemId(bytes(6)), 40)  # bound to another
    with pytest.raises(ValueError):
        kelm_server.set_swid_range(5, 4)
    with pytest.raises(ValueError):
        kelm_server.add_ftag_pool(1, 9, 8)
    assert kelm_server.ftag_allocated(1, 9) is None  # no pool


def test_one_server_at_a_time(kelm_server: Server) -> None:
    with pytest.raises(RuntimeError):
        Server()
    kelm_server.stop()
    with Server() as again:
        assert again.swid_count() == 0
    with pytest.raises(ValueError):
        kelm_server.swid_count()  # stopped
