"""kelmapi: libkelmapi.so.1 from Python.

Every request function takes the endpoint and keyword arguments and returns
a RequestResult (sent, result); every parse function takes a received
message (or its payload) and returns a frozen dataclass of what it decoded,
or raises Refused.  The functions, their layouts, opcodes and result codes
come from the registry (_generated.py); kelmapi.stub drives the stand-ins,
kelmapi.capture reads and writes captures.
"""

from __future__ import annotations

import ctypes
from dataclasses import dataclass

from ._core import EndpointLike as EndpointLike
from ._core import Entries as Entries
from ._core import MessageLike as MessageLike
from ._core import Refused as Refused
from ._core import RequestResult as RequestResult
from ._core import SystemId as SystemId
from ._core import SystemIdLike as SystemIdLike
from ._core import library as library
from ._core import result_name as result_name
from ._core import system_id as system_id
from ._generated import *  # noqa: F401,F403  the registry's names


def system_id_to_string(value: SystemIdLike) -> str:
    """kelm_system_id_to_string's text: "xxxx.xxxx.xxxx " with its blank."""
    f = library().kelm_system_id_to_string
    f.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    f.restype = ctypes.c_int
    buf = ctypes.create_string_buffer(16)
    n = f(buf, bytes(system_id(value)))
    return buf.raw[:n].decode("ascii")


def debug_print(text: str) -> None:
    """libkelm_debug_print("%s", text): the time prefix and text to the log,
    whether or not the marker file exists; no line end is added."""
    f = library().libkelm_debug_print
    f.restype = None
    f(b"%s", text.encode())


class _RsvdEntry(ctypes.Structure):
    _fields_ = [("status", ctypes.c_uint32), ("ftag", ctypes.c_uint16)]


class _RsvdStatus(ctypes.Structure):
    _fields_ = [("num_ftags", ctypes.c_uint32), ("ftags", _RsvdEntry * 2)]


@dataclass(frozen=True)
class RsvdFtagEntry:
    """One reserved forwarding tag and its status."""

    status: int
    ftag: int


@dataclass(frozen=True)
class RsvdFtagStatus:
    """kelm_rsvd_ftag_status: the reserved forwarding tags' statuses."""

    num_ftags: int
    ftags: tuple[RsvdFtagEntry, ...]


def query_kesto_rsvd_ftag_status() -> RsvdFtagStatus:
    """kelm_query_kesto_rsvd_ftag_status: asks the multi-chassis manager for
    the local role (nothing is sent); MemoryError when malloc fails."""
    f = library().kelm_query_kesto_rsvd_ftag_status
    f.argtypes = [ctypes.c_void_p]
    f.restype = ctypes.c_int32
    out = ctypes.POINTER(_RsvdStatus)()
    r = f(ctypes.byref(out))
    if r != 0:
        raise MemoryError("kelm_query_kesto_rsvd_ftag_status: no memory for the block")
    try:
        s = out.contents
        n = min(s.num_ftags, 2)
        return RsvdFtagStatus(s.num_ftags, tuple(RsvdFtagEntry(s.ftags[i].status, s.ftags[i].ftag)
                                                 for i in range(n)))
    finally:
        from ._core import _libc

        _libc.free(ctypes.cast(out, ctypes.c_void_p))
