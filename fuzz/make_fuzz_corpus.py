#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora, fuzz/corpus/<target>/<name>.

Each file is what a target reads: the caller's expectations first (see the
comment at the top of fuzz/<target>.cpp), then the payload.  The payloads
are the byte vectors of the tests: replies that decode, that are refused,
that are short by one byte, that carry trailing bytes.  Files the script does
not write (regression inputs kept from findings) are left alone.

Usage: fuzz/make_fuzz_corpus.py [corpus-dir]
"""
import os
import sys


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


def be16(v):
    return v.to_bytes(2, "big")


def be32(v):
    return v.to_bytes(4, "big")


MARKER_OFF, MARKER_ON = b"\x00", b"\x01"
SID = h("00 11 22 33 44 55")


# ---- forwarding tags: the whole input is the reply ------------------------
FTAG_REPLIES = {
    "success": h("00000007 0000002a 0000 00"),
    "ftag-high-bytes": h("00000001 0001002a 0000 00"),
    "status-5": h("00000003 00000009 0005 00"),
    "status-0100": h("00000003 00000009 0100 00"),
    "all-ones": h("ffffffff ffffffff ffff ff"),
    "no-reserved-byte": h("a1b2c3d4 01020304 0000"),
    "trailing-bytes": h("00000002 00000003 0000 00 ffffffff"),
    "short-9": h("00000007 0000002a 00"),
    "empty": b"",
}


# ---- switch-ID lists: expected system ID and request_id, then the reply ---
def swid_list(system_id, request_id, entries, count=None, tail=b""):
    n = len(entries) // 6 if count is None else count
    return system_id + be32(request_id) + h("0001 0002 00") + be16(n) + entries + tail


ENTRIES3 = h("aabbccddeeff 010203040506 0a0b0c0d0e0f")
EXPECT = SID + be32(7)
SWID_LIST = {
    "three-entries": EXPECT + swid_list(SID, 7, ENTRIES3),
    "no-entries": EXPECT + swid_list(SID, 7, b""),
    "one-entry-trailing": EXPECT + swid_list(SID, 7, ENTRIES3[:6], tail=h("ffffff")),
    "other-request-id": EXPECT + swid_list(SID, 8, ENTRIES3),
    "other-system-id": EXPECT + swid_list(h("00 11 22 33 44 56"), 7, ENTRIES3),
    "count-258-short": EXPECT + swid_list(SID, 7, ENTRIES3, count=258),
    "entries-short-by-one": EXPECT + swid_list(SID, 7, ENTRIES3)[:-1],
    "header-only-16": EXPECT + swid_list(SID, 7, b"")[:16],
}


# ---- local switch IDs: the whole input is the reply -----------------------
LOCAL_SWID = {
    "swid-002a": SID + h("002a"),
    "swid-0": SID + h("0000"),
    "swid-ffff": SID + h("ffff"),
    "trailing-bytes": SID + h("1234 000000 01 ffff"),
    "short-7": SID + h("00"),
    "empty": b"",
}
ISIS = {
    "flag-01": SID + h("1234 000000 01"),
    "flag-fe": SID + h("1234 000000 fe"),
    "flag-ff": SID + h("ffff ffffff ff"),
    "swid-0": SID + h("0000 000000 00"),
    "trailing-bytes": SID + h("0001 000000 01 aa"),
    "short-11": SID + h("1234 000000"),
    "only-8": SID + h("1234"),
}


# ---- switch-ID lookup -----------------------------------------------------
GET_SWID = {
    "no-swids": SID + h("0000"),
    "three-swids": SID + h("0003 0001 0002 ffff"),
    "three-swids-trailing": SID + h("0003 0001 0002 0003 eeee"),
    "three-swids-short": SID + h("0003 0001 0002 00"),
    "count-ffff-short": SID + h("ffff 0001"),
    "short-7": SID + h("00"),
}


def db_entry(swid, state, system_id=SID):
    return system_id + be16(swid) + h("01020304") + be32(state) + h("1112131415161718")


def swid_db(entries, count=None, tail=b""):
    n = len(entries) if count is None else count
    return be32(n) + b"".join(entries) + tail


SWID_DB = {
    "no-swids": MARKER_OFF + swid_db([]),
    "no-swids-marker": MARKER_ON + swid_db([]),
    "one-entry": MARKER_OFF + swid_db([db_entry(5, 1)]),
    "two-entries-marker": MARKER_ON + swid_db([db_entry(5, 1), db_entry(0xFFFF, 2)]),
    "trailing-bytes": MARKER_ON + swid_db([db_entry(7, 0)], tail=h("aabb")),
    "entry-short-by-one": MARKER_ON + swid_db([db_entry(5, 1)])[:-1],
    "count-ffffffff": MARKER_ON + swid_db([db_entry(5, 1)], count=0xFFFFFFFF),
    "short-3": MARKER_OFF + h("000000"),
}
SWID_INFO = {
    "no-entries": MARKER_ON + be16(5) + swid_db([]),
    "state-2-other-swid": MARKER_ON + be16(5) + swid_db([db_entry(6, 2)]),
    "two-entries-state-2": MARKER_ON + be16(5) + swid_db([db_entry(5, 2), db_entry(5, 1)]),
    "three-entries-others-differ": MARKER_OFF + be16(5)
    + swid_db([db_entry(5, 1), db_entry(6, 1), db_entry(7, 2)]),
    "one-entry-state-1": MARKER_ON + be16(5) + swid_db([db_entry(5, 1)]),
    "other-swid": MARKER_ON + be16(5) + swid_db([db_entry(0xFFFF, 1)]),
    "entry-short-by-one": MARKER_ON + be16(5) + swid_db([db_entry(5, 1)])[:-1],
    "short-3": MARKER_OFF + be16(5) + h("000000"),
}


# ---- client-remote records ------------------------------------------------
def cr_entry(swid, num_peers=1, rank=0, system_id=SID):
    return (system_id + be32(0x10004) + be16(num_peers) + be16(rank) + be16(swid)
            + h("000000 80") + bytes(range(12)))


def client_remote(client_type, operation, entries, count=None, tail=b""):
    n = len(entries) if count is None else count
    return be16(n) + be32(client_type) + be32(operation) + b"".join(entries) + tail


CT3 = be32(3)
CLIENT_REMOTE_INFO = {
    "two-entries": MARKER_ON + CT3 + client_remote(3, 0, [cr_entry(5), cr_entry(6)]),
    "operation-4": MARKER_ON + CT3 + client_remote(3, 4, [cr_entry(0xFFFF, 0xFFFF, 0xFFFF)]),
    "operation-5-trailing": MARKER_OFF + CT3 + client_remote(3, 5, [cr_entry(5)], tail=h("aa")),
    "no-entries": MARKER_ON + CT3 + client_remote(3, 0, []),
    "other-client-type": MARKER_ON + CT3 + client_remote(2, 0, [cr_entry(5)]),
    "entry-short-by-one": MARKER_ON + CT3 + client_remote(3, 0, [cr_entry(5)])[:-1],
    "count-ffff-short": MARKER_ON + CT3 + client_remote(3, 0, [cr_entry(5)], count=0xFFFF),
    "short-5": MARKER_OFF + CT3 + h("0001 000000"),
}
CLIENT_REMOTE_NOTE = {
    "one-entry": client_remote(9, 4, [cr_entry(5)]),
    "two-entries-trailing": client_remote(2, 1, [cr_entry(5), cr_entry(6)], tail=h("ff")),
    "no-entries": client_remote(7, 3, []),
    "no-entries-count-only": be16(0),
    "entry-short-by-one": client_remote(9, 4, [cr_entry(5)])[:-1],
    "short-1": h("00"),
}


# ---- capability and emulated-switch notifications -------------------------
FEATURE_CAP = {
    "eight-bytes": b"\x00" + h("0102030405060708"),
    "trailing-bytes": b"\x00" + h("0102030405060708 ffff"),
    "null-output": b"\x01" + h("0102030405060708"),
    "short-7": b"\x00" + h("01020304050607"),
    "null-output-short": b"\x01",
}
ES_REMOTE = {
    "no-entries": h("a1b2c3d4 e5f6 0000"),
    "one-entry": h("00000001 0002 0001 aabbccddeeff"),
    "three-entries": h("00000001 0002 0003") + ENTRIES3,
    "three-entries-trailing": h("00000001 0002 0003") + ENTRIES3 + h("00"),
    "entries-short-by-one": (h("00000001 0002 0003") + ENTRIES3)[:-1],
    "short-7": h("00000001 0002 00"),
}

CORPORA = {
    "parse_allocate_ftag_response": FTAG_REPLIES,
    "parse_delete_ftag_response": FTAG_REPLIES,
    "parse_allocate_swid_response": SWID_LIST,
    "parse_delete_swid_response": SWID_LIST,
    "parse_get_my_local_swid_msg": LOCAL_SWID,
    "parse_get_my_local_swid_only_msg": LOCAL_SWID,
    "parse_swid_notification": LOCAL_SWID,
    "parse_isis_get_my_local_swid_msg": ISIS,
    "parse_get_swid_msg": GET_SWID,
    "parse_swid_system_id_notification": SWID_DB,
    "parse_get_swid_database_req": SWID_DB,
    "parse_resp_swid_info": SWID_INFO,
    "parse_resp_client_remote_info": CLIENT_REMOTE_INFO,
    "parse_client_remote_swid_notification": CLIENT_REMOTE_NOTE,
    "parse_feature_cap_notification": FEATURE_CAP,
    "parse_es_remote_swid_notification": ES_REMOTE,
}


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "corpus")
    for target, seeds in CORPORA.items():
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, "seed-" + name), "wb") as f:
                f.write(data)
    print(f"wrote {sum(len(s) for s in CORPORA.values())} seeds for {len(CORPORA)} targets")


if __name__ == "__main__":
    main()
