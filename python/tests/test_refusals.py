"""Why a parser refused a payload: the fixed fields or the count that need
more bytes than the payload has, else the checked value that differs, in
kelmctl's words.  The result column is the library's own."""

from __future__ import annotations

from typing import Any

import pytest

import kelmapi

SID = "001b.54c2.0102"
LIST_HEADER = "001b54c20102" "00000007" "0000" "0000" "00"
DB_ENTRY_42 = "001b54c20102" "002a" "00000000" "00000001" "0000000000000000"
CR_ENTRY = "001b54c20102" "0001002a" "0001" "0000" "002b" "000000" "80" + "0" * 24
INVALID, NO_ENTRIES, ENTRY_STATE = (kelmapi.ERR_INVALID, kelmapi.ERR_NO_ENTRIES,
                                    kelmapi.ERR_ENTRY_STATE)
LIST = {"system_id": SID, "request_id": 7}

CASES: list[tuple[str, str, dict[str, Any], int, str]] = [
    # Fixed fields.
    ("swid_notification", "", {}, INVALID,
     "reading system_id and swid needs 8 bytes, the payload has 0"),
    ("feature_cap_notification", "01020304050607", {}, INVALID,
     "reading the 8 capability bytes needs 8 bytes, the payload has 7"),
    ("allocate_swid_response", "001b54c20102", LIST, INVALID,
     "reading system_id to num_entries needs 17 bytes, the payload has 6"),
    ("get_swid_msg", "001b54c20102" "00", {}, INVALID,
     "reading system_id and num_swids needs 8 bytes, the payload has 7"),
    ("swid_system_id_notification", "000000", {}, INVALID,
     "reading num_swids needs 4 bytes, the payload has 3"),
    ("client_remote_swid_notification", "00", {}, INVALID,
     "reading num_swids needs 2 bytes, the payload has 1"),
    ("es_remote_swid_notification", "00000007000100", {}, INVALID,
     "reading value32, value16 and num_entries needs 8 bytes, the payload has 7"),
    # Counts.
    ("delete_swid_response", LIST_HEADER + "0002" "aabbccddeeff", LIST, INVALID,
     "num_entries 2 needs 17 + 2 x 6 = 29 bytes, the payload has 23"),
    ("get_swid_msg", "001b54c20102" "0002" "0001", {}, INVALID,
     "num_swids 2 needs 8 + 2 x 2 = 12 bytes, the payload has 10"),
    ("get_swid_database_req", "00000002" + DB_ENTRY_42, {}, INVALID,
     "num_swids 2 needs 4 + 2 x 24 = 52 bytes, the payload has 28"),
    # A count whose size would not fit in 32 bits.
    ("swid_system_id_notification", "ffffffff" + DB_ENTRY_42, {}, INVALID,
     "num_swids 4294967295 needs 4 + 4294967295 x 24 = 103079215084 bytes, the payload has 28"),
    ("resp_client_remote_info", "0001" "00000003" "00000004", {"client_type": 3}, INVALID,
     "num_swids 1 needs 10 + 1 x 32 = 42 bytes, the payload has 10"),
    ("client_remote_swid_notification", "0002" "00000003" "00000000" + CR_ENTRY, {}, INVALID,
     "num_swids 2 needs 10 + 2 x 32 = 74 bytes, the payload has 42"),
    ("es_remote_swid_notification", "00000007" "0001" "0002" "001b54c20102", {}, INVALID,
     "num_entries 2 needs 8 + 2 x 6 = 20 bytes, the payload has 14"),
    # Checked values.
    ("allocate_swid_response", "001122334455" "00000007" "0000" "0000" "00" "0000", LIST,
     INVALID, "system_id is 0011.2233.4455, expected 001b.54c2.0102"),
    ("allocate_swid_response", LIST_HEADER + "0000", {"system_id": SID, "request_id": 8},
     INVALID, "request_id is 7, expected 8"),
    ("resp_swid_info", "00000000", {"swid": 42}, NO_ENTRIES,
     "num_swids is 0: the reply carries no entry"),
    ("resp_swid_info", "00000001" "001b54c20102" "002a" "00000000" "00000002" "0000000000000000",
     {"swid": 42}, ENTRY_STATE, "the only entry's state is 2"),
    ("resp_swid_info", "00000001" + DB_ENTRY_42, {"swid": 43}, INVALID,
     "entry 0's swid is 42, expected 43"),
    ("resp_client_remote_info", "0000", {"client_type": 3}, INVALID,
     "num_swids is 0: the reply carries no entry"),
    ("resp_client_remote_info", "0001" "00000002" "00000000" + CR_ENTRY, {"client_type": 3},
     INVALID, "client_type is 2, expected 3"),
]


@pytest.mark.parametrize("name,payload,given,result,reason", CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_a_refused_payload_says_why(kelm_endpoint: Any, name: str, payload: str,
                                    given: dict[str, Any], result: int, reason: str) -> None:
    kelm_endpoint.deliver(0, bytes.fromhex(payload))
    msg = kelm_endpoint.receive()
    with pytest.raises(kelmapi.Refused) as e:
        getattr(kelmapi, "parse_" + name)(msg, **given)
    assert (e.value.result, e.value.reason) == (result, reason)
    assert e.value.function == "ulk_kelm_parse_" + name
    assert str(e.value) == f"ulk_kelm_parse_{name}: {kelmapi.result_name(result)}: {reason}"


# The forwarding-tag and local switch-ID reply parsers refuse a short reply
# as their family's failure, -1, with the values their callers test for one
# (the library's status for a refused reply is 0xFFFF): a result, not
# Refused.
FAILURES: list[tuple[str, str, Any]] = [
    ("allocate_ftag_response", "000000070000",
     kelmapi.ParsedAllocateFtagResponse(-1, 0, 0, 0xFFFF)),
    ("delete_ftag_response", "000000070000002a00",
     kelmapi.ParsedDeleteFtagResponse(-1, 0, 0, 0xFFFF)),
    ("get_my_local_swid_msg", "00000000000012", kelmapi.ParsedGetMyLocalSwidMsg(-1, 0)),
    ("get_my_local_swid_only_msg", "000000000000", kelmapi.ParsedGetMyLocalSwidOnlyMsg(-1, 0)),
    ("isis_get_my_local_swid_msg", "0000000000001234000000",
     kelmapi.ParsedIsisGetMyLocalSwidMsg(-1, kelmapi.IsisLocalSwid(False, 0))),
]


@pytest.mark.parametrize("name,payload,parsed", FAILURES, ids=[c[0] for c in FAILURES])
def test_a_short_reply_reads_as_a_failure(kelm_endpoint: Any, name: str, payload: str,
                                          parsed: Any) -> None:
    kelm_endpoint.deliver(0, bytes.fromhex(payload))
    assert getattr(kelmapi, "parse_" + name)(kelm_endpoint.receive()) == parsed


def test_the_payload_one_byte_longer_is_accepted() -> None:
    # The boundary of the first row of each kind: what was refused at n - 1
    # bytes is decoded at n, from a bytes payload the stand-in carries.
    assert kelmapi.parse_allocate_ftag_response(bytes.fromhex("00000007" "0000002a" "0000")).ftag == 42
    got = kelmapi.parse_get_swid_msg(bytes.fromhex("001b54c20102" "0002" "0001" "0002")).out
    assert got is not None and [e.swid for e in got.entries] == [1, 2]
