"""Every request and parse function against the server stand-in, through
the plugin's fixtures."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import pytest

import kelmapi
from kelmapi import SystemId
from kelmapi.stub import Endpoint, Server

SID = SystemId.parse("001b.54c2.0102")
OTHER = SystemId.parse("0011.2233.4455")


def reply(ep: Endpoint) -> Any:
    m = ep.receive(timeout=1)
    assert m is not None, "the server sent no reply"
    return m


def test_forwarding_tags(kelm_server: Server, kelm_endpoint: Endpoint) -> None:
    kelm_server.add_ftag_pool(7, 0x10000, 0x10010)
    sent = kelmapi.allocate_ftag(kelm_endpoint, context=7, ftag=0x10004)
    assert sent == kelmapi.RequestResult(True, 0) and sent
    got = kelmapi.parse_allocate_ftag_response(reply(kelm_endpoint))
    # The allocation parser hands back the tag's low 16 bits.
    assert (got.result, got.context, got.ftag, got.status) == (0, 7, 0x0004, 0)
    assert kelm_server.ftag_allocated(7, 0x10004)

    assert kelmapi.delete_ftag(kelm_endpoint, context=7, ftag=0x10004, status=9).sent
    gone = kelmapi.parse_delete_ftag_response(reply(kelm_endpoint))
    assert (gone.result, gone.context, gone.ftag, gone.status) == (0, 7, 0x10004, 0)
    assert kelm_server.ftag_allocated(7, 0x10004) is False

    # A failure the family reports is a field: result -1, the status kept.
    kelmapi.delete_ftag(kelm_endpoint, context=7, ftag=0x10004, status=0)
    twice = kelmapi.parse_delete_ftag_response(reply(kelm_endpoint))
    assert (twice.result, twice.status) == (-1, 2)
    assert kelm_server.log[-1].request == bytes.fromhex("00000007" "00010004" "0000" "00")


def test_switch_id_lists(kelm_server: Server, kelm_endpoint: Endpoint) -> None:
    entries = [bytes(6), bytes.fromhex("002a00000000")]
    assert kelmapi.allocate_swid(kelm_endpoint, system_id=SID, request_id=5, param1=1, param2=2,
                                 entries=entries).sent
    got = kelmapi.parse_allocate_swid_response(reply(kelm_endpoint), system_id=SID, request_id=5)
    assert got.num_entries == 2
    assert [e.entry for e in got.entries] == [bytes.fromhex("000100000000"),
                                              bytes.fromhex("002a00000000")]
    # The request: the header, the entries and one entry of zeros.
    assert kelm_server.log[-1].request == (bytes(SID) + bytes.fromhex("00000005" "0001" "0002" "00"
                                                                      "0002") + b"".join(entries)
                                           + bytes(6))
    assert kelm_server.swid_owner(42) == SID

    assert kelmapi.delete_swid(kelm_endpoint, system_id=str(SID), request_id=6,
                               entries=[bytes.fromhex("002a00000000")]).sent
    gone = kelmapi.parse_delete_swid_response(reply(kelm_endpoint), system_id=SID, request_id=6)
    assert list(gone.entries) == [kelmapi.SwidListMsgEntry(bytes.fromhex("002a00000000"))]
    assert kelm_server.swid_owner(42) is None and kelm_server.swid_count() == 1


def test_local_switch_id(kelm_server: Server, kelm_endpoint: Endpoint) -> None:
    # Until the local switch ID is set the "only" parser reports failure.
    assert kelmapi.get_my_local_swid_only_msg(kelm_endpoint).sent
    assert kelmapi.parse_get_my_local_swid_only_msg(reply(kelm_endpoint)).result == -1
    kelm_server.set_local(SID, 0x0123, swid_flag=True)
    for send in (lambda: kelmapi.get_my_local_swid_msg(kelm_endpoint, system_id=OTHER),
                 lambda: kelmapi.isis_get_my_local_swid_msg(kelm_endpoint, system_id=OTHER)):
        assert send().sent
        assert kelm_server.log[-1].request == bytes(OTHER) + bytes(2)
        m = reply(kelm_endpoint)
        assert kelmapi.parse_get_my_local_swid_msg(m).swid == 0x0123
    kelmapi.isis_get_my_local_swid_msg(kelm_endpoint, system_id=SID)
    isis = kelmapi.parse_isis_get_my_local_swid_msg(reply(kelm_endpoint))
    assert isis.out == kelmapi.IsisLocalSwid(flags=True, swid=0x0123)
    kelmapi.get_my_local_swid_only_msg(kelm_endpoint, send_opt=3)
    only = kelmapi.parse_get_my_local_swid_only_msg(reply(kelm_endpoint))
    assert (only.result, only.swid) == (0, 0x0123)


def test_lookup_and_database(kelm_server: Server, kelm_endpoint: Endpoint) -> None:
    kelm_server.bind_swid(SID, 9)
    kelm_server.bind_swid(SID, 3)
    kelm_server.bind_swid(OTHER, 5)
    assert kelmapi.get_swid(kelm_endpoint, payload=bytes(SID) + b"\0\0").sent
    got = kelmapi.parse_get_swid_msg(reply(kelm_endpoint))
    assert got.out is not None and (got.out.system_id, got.out.num_swids) == (SID, 2)
    assert got.out.entries == [kelmapi.GetSwidMsgEntry(3), kelmapi.GetSwidMsgEntry(9)]
    with pytest.raises(ValueError):
        kelmapi.get_swid(kelm_endpoint, payload=bytes(SID))

    assert kelmapi.get_swid_database(kelm_endpoint).sent
    db = kelmapi.parse_get_swid_database_req(reply(kelm_endpoint)).out
    assert db is not None and db.num_swids == 3
    assert [(e.swid, e.system_id, e.state) for e in db.entries] == [(3, SID, 1), (5, OTHER, 1),
                                                                   (9, SID, 1)]
    assert db.entries[-1] == db.entries[2] and db.entries[1:2] == [db.entries[1]]

    # The information reply about a switch ID, from the stand-in's query.
    kelmapi.query_info_for_swid(kelm_endpoint, swid=5)
    info = kelmapi.parse_resp_client_remote_info(reply(kelm_endpoint), client_type=3).out
    assert info is not None and (info.entries[0].system_id, info.entries[0].key) == (OTHER, 0x10004)


def test_notifications_to_a_subscriber(kelm_server: Server, kelm_endpoint: Endpoint) -> None:
    kelm_server.subscribe(kelm_endpoint)
    kelm_server.set_local(SID, 77)
    assert kelmapi.parse_swid_notification(reply(kelm_endpoint)).swid == 77
    with Endpoint() as client:
        kelmapi.allocate_swid(client, system_id=OTHER, request_id=1, param1=0, param2=0,
                              entries=[bytes.fromhex("000800000000")])
    note = kelmapi.parse_swid_system_id_notification(reply(kelm_endpoint)).out
    assert note is not None
    assert [(e.swid, e.system_id, e.state) for e in note.entries] == [(8, OTHER, 1)]
    # With no entries nothing is handed over.
    kelm_endpoint.deliver(kelmapi.STUB_OPC_SWID_SYSTEM_ID_NOTIFICATION, bytes(4))
    assert kelmapi.parse_swid_system_id_notification(reply(kelm_endpoint)).out is None


def test_resp_swid_info(kelm_endpoint: Endpoint) -> None:
    entry = bytes(SID) + bytes.fromhex("002a" "00000000" "00000001") + bytes(8)
    kelm_endpoint.deliver(kelmapi.OPC_GET_SWID, bytes.fromhex("00000001") + entry)
    got = kelmapi.parse_resp_swid_info(reply(kelm_endpoint), swid=42).out
    assert got is not None and got.entries[0] == kelmapi.SwidDbMsgEntry(SID, 42, state=1)


def test_client_remote(kelm_server: Server, kelm_endpoint: Endpoint) -> None:
    key = 0x2A + 0xFFFF
    assert kelmapi.allocate_anycast_swid(kelm_endpoint, system_id=SID, rank=1, flags=0x80,
                                         swid=0x2A).sent
    got = kelmapi.parse_resp_client_remote_info(reply(kelm_endpoint), client_type=2).out
    assert got is not None and (got.client_type, got.operation, got.num_swids) == (2, 0, 1)
    assert (got.entries[0].key, got.entries[0].rank, got.entries[0].flags) == (key, 1, 0x80)
    assert kelm_server.peer_count(2, key) == 1

    kelm_server.add_peer(4, 99, kelmapi.ClientRemoteMsgEntry(OTHER, key=99, swid=5, flags=1))
    kelmapi.query_client_remote_peers(kelm_endpoint, swid=0, key=99, client_type=4)
    peers = kelmapi.parse_resp_client_remote_info(reply(kelm_endpoint), client_type=4).out
    assert peers is not None and [(e.system_id, e.swid) for e in peers.entries] == [(OTHER, 5)]

    kelm_server.add_node(6, kelmapi.ClientRemoteMsgEntry(SID, swid=7, reserved20=b"\x01" * 12))
    kelmapi.query_client_remote_nodes(kelm_endpoint, client_type=6)
    nodes = kelmapi.parse_resp_client_remote_info(reply(kelm_endpoint), client_type=6).out
    assert nodes is not None and nodes.entries[0].reserved20 == b"\x01" * 12

    assert kelmapi.delete_anycast_swid(kelm_endpoint, system_id=SID, swid=0x2A).sent
    kelmapi.parse_resp_client_remote_info(reply(kelm_endpoint), client_type=2)
    assert kelm_server.peer_count(2, key) == 0

    # The notification is parsed whatever its type and operation.
    kelm_endpoint.deliver(kelmapi.STUB_OPC_CLIENT_REMOTE_NOTIFICATION,
                          bytes.fromhex("0001" "00000009" "00000004") + bytes(SID) + bytes(26))
    note = kelmapi.parse_client_remote_swid_notification(reply(kelm_endpoint)).out
    assert note is not None and (note.client_type, note.operation) == (9, 4)
    assert note.entries[0].system_id == SID


def test_capability_and_emulated_switch(kelm_endpoint: Endpoint) -> None:
    kelm_endpoint.deliver(kelmapi.STUB_OPC_FEATURE_CAP_NOTIFICATION, bytes(range(1, 10)))
    cap = kelmapi.parse_feature_cap_notification(reply(kelm_endpoint)).out
    assert cap == kelmapi.FeatureCap(bytes(range(1, 9)))
    kelm_endpoint.deliver(kelmapi.STUB_OPC_ES_REMOTE_NOTIFICATION,
                          bytes.fromhex("00000007" "0102" "0002" "aabbccddeeff" "112233445566"))
    es = kelmapi.parse_es_remote_swid_notification(reply(kelm_endpoint)).out
    assert es is not None and (es.value32, es.value16, es.num_entries) == (7, 0x0102, 2)
    assert [e.entry.hex() for e in es.entries] == ["aabbccddeeff", "112233445566"]


def test_every_request_and_parser_is_tested_here(kelm_server: Server,
                                                 kelm_endpoint: Endpoint) -> None:
    # Beside the tests above, each function of the registry's table: a
    # request reaches the stand-in with its opcode (arguments(), below), a
    # parser refuses an empty payload with a result of its own (a refusal
    # hands nothing over: the wrapper raises, or gives -1's values).
    for fn in kelmapi.FUNCTIONS:
        if fn.kind == "request":
            assert getattr(kelmapi, fn.short)(kelm_endpoint, **arguments(fn)).sent, fn.short
            assert kelm_server.log[-1].opcode == fn.opcode, fn.short
        elif fn.kind == "parse":
            try:
                result = getattr(kelmapi, fn.short)(b"", **checked_values(fn)).result
            except kelmapi.Refused as e:
                result = e.result
            name = kelmapi.RESULT_NAMES.get(result, str(result))
            assert result != 0 and name in fn.results, (fn.short, result)


# ---- Was it sent? --------------------------------------------------------------

E6 = [bytes(6)]
# A request's arguments where the first values of their kinds would not do:
# an anycast allocation with rank 0 needs the flag 0x80, else nothing is sent.
GIVEN: dict[str, dict[str, Any]] = {"allocate_anycast_swid": {"rank": 0, "flags": 0x80}}
FIRST = {"int": 1, "SystemIdLike": SID, "bytes": bytes(8)}


def arguments(fn: Any) -> dict[str, Any]:
    """Every keyword a request's wrapper needs, from the function table:
    the first value of its kind, one entry of zeros for a list."""
    import inspect

    args: dict[str, Any] = {}
    for p in inspect.signature(getattr(kelmapi, fn.short)).parameters.values():
        if p.kind is not p.KEYWORD_ONLY:
            continue
        if p.name == "entries":
            args[p.name] = E6
        elif p.default is p.empty:
            args[p.name] = FIRST[str(p.annotation)]
    return {**args, **GIVEN.get(fn.short, {})}


def checked_values(fn: Any) -> dict[str, Any]:
    """The values a parser's wrapper holds the message to: the first of
    their kinds."""
    import inspect

    return {p.name: FIRST[str(p.annotation)]
            for p in inspect.signature(getattr(kelmapi, fn.short)).parameters.values()
            if p.kind is p.KEYWORD_ONLY and p.default is p.empty}


def sender(fn: Any) -> Callable[[Endpoint], kelmapi.RequestResult]:
    return lambda ep: getattr(kelmapi, fn.short)(ep, **arguments(fn))


REQUESTS: list[tuple[str, Callable[[Endpoint], kelmapi.RequestResult]]] = [
    (fn.short, sender(fn)) for fn in kelmapi.FUNCTIONS if fn.kind == "request"] + [
    # Past 32 entries a list request takes a block, and a 1 is its own result.
    ("allocate_swid_33", lambda ep: kelmapi.allocate_swid(ep, system_id=SID, request_id=1,
                                                          param1=0, param2=0, entries=E6 * 33)),
    ("delete_swid_33", lambda ep: kelmapi.delete_swid(ep, system_id=SID, request_id=1,
                                                      entries=E6 * 33)),
]
# The send's result -> (sent, the result the function returns), per rule.
ZERO_OR_MINUS_ONE = {0: (True, 0), -3: (False, -1), 1: (True, 0), 5: (True, 0)}
HANDED_ON = {0: (True, 0), -3: (False, -3), 1: (True, 1), 5: (True, 5)}
UNLESS_ONE = {0: (True, 0), -3: (False, -3), 1: (False, 1), 5: (True, 5)}
RULE = {"allocate_ftag": ZERO_OR_MINUS_ONE, "delete_ftag": ZERO_OR_MINUS_ONE,
        "get_my_local_swid_msg": ZERO_OR_MINUS_ONE, "isis_get_my_local_swid_msg": ZERO_OR_MINUS_ONE,
        "get_my_local_swid_only_msg": ZERO_OR_MINUS_ONE, "get_swid": HANDED_ON,
        "get_swid_database": HANDED_ON,
        # Up to 32 entries a list request takes no block: a 1 is the send's.
        "allocate_swid": HANDED_ON, "delete_swid": HANDED_ON,
        "allocate_swid_33": UNLESS_ONE, "delete_swid_33": UNLESS_ONE}


def rule_of(name: str) -> dict[int, tuple[bool, int]]:
    """The rule the registry's results state, for a request not above: 0 or
    -1 (no "send"), the send's result handed on, unless 1 is its own."""
    fn = next(f for f in kelmapi.FUNCTIONS if f.short == name)
    if "send" not in fn.results:
        return ZERO_OR_MINUS_ONE
    return UNLESS_ONE if "1" in fn.results else HANDED_ON


@pytest.mark.parametrize("name,send", REQUESTS, ids=[n for n, _ in REQUESTS])
def test_sent_by_the_rule_of_each_function(name: str, send: Callable[[Endpoint],
                                           kelmapi.RequestResult],
                                           kelm_endpoint: Endpoint) -> None:
    from kelmapi import stub

    for send_result, (sent, result) in (RULE[name] if name in RULE else rule_of(name)).items():
        stub.set_next_send_result(send_result)
        got = send(kelm_endpoint)
        assert (got.sent, got.result, bool(got)) == (sent, result, sent), send_result


def test_an_anycast_allocation_refused_before_sending(kelm_server: Server,
                                                      kelm_endpoint: Endpoint) -> None:
    for rank, flags in ((0, 0x00), (2, 0x80)):
        got = kelmapi.allocate_anycast_swid(kelm_endpoint, system_id=SID, rank=rank, flags=flags,
                                            swid=1)
        assert got == kelmapi.RequestResult(False, kelmapi.ERR_INVALID)
    assert kelm_server.log == [] and kelm_endpoint.receive() is None


def test_threads_parsing_at_once_each_get_their_own_values() -> None:
    # The fixed parsers' outputs land in storage of each thread's own.
    import sys
    import threading

    from kelmapi import stub

    errors: list[str] = []

    def work(context: int) -> None:
        with stub.Message.new(0, context.to_bytes(4, "big") + bytes(7)) as m:
            for _ in range(3000):
                got = kelmapi.parse_delete_ftag_response(m)
                if got.context != context:
                    errors.append(f"thread {context} read {got.context}")
                    return

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=work, args=(n,)) for n in range(1, 5)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert errors == []
