"""The host stand-ins from Python: the messaging service (endpoints,
messages, the capture) and the kelm server (pools, bindings, peers, nodes,
faults, its log).  Each object that makes something is a context manager
that frees it.  The stand-ins come with the package kelmapi-platform-stubs
(or a build tree: $KELMAPI_STUBDIR); without them importing this module
raises ImportError, saying so.
"""

from __future__ import annotations

import ctypes
import os
from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from types import TracebackType
from typing import Any

from . import _core
from ._core import SystemId, SystemIdLike, system_id
from ._generated import ClientRemoteMsgEntry, KelmStubClientRemoteEntry

_P = ctypes.c_void_p


def _open(name: str) -> ctypes.CDLL:
    path = os.path.join(_core.stub_dir(), f"lib{name}_stub.so.{_core.soname_major()}")
    if not os.path.exists(path):
        raise ImportError(f"kelmapi.stub needs the platform stand-ins ({path} is missing): install "
                          "kelmapi-platform-stubs, or set KELMAPI_STUBDIR to their folder")
    return _core.load(path)


_ulk = _open("ulk")
_server = _open("kelm_server")
_hestor = _open("hestor")
_ovani = _open("ovani")


def _declare(lib: ctypes.CDLL, name: str, restype: Any, *argtypes: Any) -> Any:
    f = getattr(lib, name)
    f.restype, f.argtypes = restype, list(argtypes)
    return f


_u8, _u16, _u32, _i32, _int, _size = (ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32,
                                      ctypes.c_int32, ctypes.c_int, ctypes.c_size_t)
_ep_open = _declare(_ulk, "ulk_stub_endpoint_open", _P)
_ep_close = _declare(_ulk, "ulk_stub_endpoint_close", None, _P)
_ep_name = _declare(_ulk, "ulk_stub_endpoint_name", None, _P, ctypes.c_char_p)
_receive_wait = _declare(_ulk, "ulk_stub_receive_wait", _P, _P, _i32)
_msg_new = _declare(_ulk, "ulk_stub_msg_new", _P, _u32, ctypes.c_char_p, _u32)
_msg_free = _declare(_ulk, "ulk_stub_msg_free", None, _P)
_opc_get = _declare(_ulk, "ulk_opc_get", _u32, _P)
_payload_get = _declare(_ulk, "ulk_payload_get", _P, _P)
_payload_len = _declare(_ulk, "ulk_payload_len_get", _u32, _P)
_deliver = _declare(_ulk, "ulk_stub_deliver", None, _P, _P)
_capture_open = _declare(_ulk, "ulk_stub_capture_open", _int, ctypes.c_char_p)
_capture_close = _declare(_ulk, "ulk_stub_capture_close", None)
_next_send = _declare(_ulk, "ulk_stub_set_next_send_result", None, _int)
_set_context = _declare(_hestor, "hestor_stub_set_context", None, _int)
_ovani_set = _declare(_ovani, "ovani_stub_set", None, _int, _i32, _int)


# ---- Messages and endpoints ---------------------------------------------------


class Message:
    """A message of the messaging stand-in, owned until closed (or received
    into an endpoint by deliver)."""

    def __init__(self, pointer: int) -> None:
        self._pointer: int | None = pointer
        # What ctypes passes for it; gone once freed.
        self._as_parameter_ = ctypes.c_void_p(pointer)
        self.opcode: int = _opc_get(pointer)
        n = _payload_len(pointer)
        self.payload: bytes = ctypes.string_at(_payload_get(pointer), n) if n else b""

    @classmethod
    def new(cls, opcode: int, payload: bytes) -> Message:
        p = _msg_new(opcode, payload, len(payload))
        if not p:
            raise MemoryError("ulk_stub_msg_new")
        return cls(p)

    def close(self) -> None:
        if self._pointer is not None:
            _msg_free(self._pointer)
            self._pointer = None
            del self._as_parameter_

    def __enter__(self) -> Message:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"Message(opcode=0x{self.opcode:05X}, payload={self.payload.hex()!r})"


class Endpoint:
    """An endpoint of the messaging stand-in: the first argument of every
    request, where replies and notifications arrive."""

    def __init__(self) -> None:
        p = _ep_open()
        if not p:
            raise MemoryError("ulk_stub_endpoint_open")
        self._pointer: int | None = p

    @property
    def _as_parameter_(self) -> ctypes.c_void_p:
        if self._pointer is None:
            raise ValueError("the endpoint is closed")
        return ctypes.c_void_p(self._pointer)

    @property
    def name(self) -> bytes:
        """Its 8-byte address as a capture shows it."""
        buf = ctypes.create_string_buffer(8)
        _ep_name(self._as_parameter_, buf)
        return buf.raw

    def receive(self, timeout: float | None = 0) -> Message | None:
        """The oldest message, waiting up to timeout seconds (None: without
        end) for one; None when none came."""
        ms = -1 if timeout is None else int(timeout * 1000)
        p = _receive_wait(self._as_parameter_, ms)
        return Message(p) if p else None

    def deliver(self, opcode: int, payload: bytes) -> None:
        """Queues a message of opcode and payload on this endpoint."""
        m = Message.new(opcode, payload)
        _deliver(self._as_parameter_, m._as_parameter_)
        m._pointer = None  # the endpoint owns it now
        del m._as_parameter_

    def close(self) -> None:
        if self._pointer is not None:
            _ep_close(self._pointer)
            self._pointer = None

    def __enter__(self) -> Endpoint:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def set_next_send_result(result: int) -> None:
    """The result of the next ulk_send only (it reaches no handler)."""
    _next_send(result)


def set_context(context: int) -> None:
    """The context number of the debug log's file name."""
    _set_context(context)


def set_local_role(result: int, role: int, write_role: bool = True) -> None:
    """What the multi-chassis manager answers the local role query."""
    _ovani_set(result, role, int(write_role))


@contextmanager
def capture(path: str | os.PathLike[str]) -> Iterator[str]:
    """Captures every message the stand-in carries into path (appended)
    until the block ends."""
    if _capture_open(os.fsencode(path)) != 0:
        raise OSError(f"cannot capture into {os.fspath(path)}")
    try:
        yield os.fspath(path)
    finally:
        _capture_close()


# ---- The server -----------------------------------------------------------------

FAULTS = {"none": 0, "refuse": 1, "late": 2, "drop": 3, "short": 4, "count": 5, "send": 6,
          "malformed_request": 7}
FAULT_NAMES = {v: k for k, v in FAULTS.items()}
STATUS_OK, STATUS_EXHAUSTED, STATUS_NOT_ALLOCATED, STATUS_UNKNOWN_CONTEXT, STATUS_TAKEN = range(5)


class _LogEntry(ctypes.Structure):
    _fields_ = [("endpoint", _P), ("opcode", _u32), ("request", _P), ("request_len", _u32),
                ("fault", _int), ("status", _u32), ("reply", _P), ("reply_len", _u32)]


@dataclass(frozen=True)
class LogEntry:
    """One request the server received and what it answered."""

    endpoint: int
    opcode: int
    request: bytes
    fault: str
    status: int
    reply: bytes | None


_S = _P
_start = _declare(_server, "kelm_stub_server_start", _S)
_stop = _declare(_server, "kelm_stub_server_stop", None, _S)
_f = {name: _declare(_server, f"kelm_stub_server_{name}", res, _S, *args) for name, res, args in [
    ("add_ftag_pool", _int, (_u32, _u32, _u32)),
    ("ftag_allocated", _int, (_u32, _u32)),
    ("set_swid_range", _int, (_u16, _u16)),
    ("bind_swid", _int, (ctypes.c_char_p, _u16)),
    ("swid_owner", _int, (_u16, ctypes.c_char_p)),
    ("swid_count", _u32, ()),
    ("set_local", None, (ctypes.c_char_p, _u16, _int)),
    ("add_peer", _int, (_u32, _u32, ctypes.POINTER(KelmStubClientRemoteEntry))),
    ("add_node", _int, (_u32, ctypes.POINTER(KelmStubClientRemoteEntry))),
    ("peer_count", _u32, (_u32, _u32)),
    ("subscribe", None, (_P,)),
    ("unsubscribe", None, (_P,)),
    ("fail_next", _int, (_u32, _int, _u32)),
    ("fail_every", _int, (_u32, _int, _u32)),
    ("clear_faults", None, ()),
    ("release_late", _size, ()),
    ("log_count", _size, ()),
    ("log_get", ctypes.POINTER(_LogEntry), (_size,)),
    ("log_clear", None, ()),
    ("set_log_limit", None, (_size,)),
    ("log_dropped", _size, ()),
]}


def _stub_entry(entry: ClientRemoteMsgEntry) -> KelmStubClientRemoteEntry:
    """The stand-in's typed entry of a client-remote entry, field by field."""
    s = KelmStubClientRemoteEntry()
    for name, ctype in s._fields_:
        value = getattr(entry, name)
        if isinstance(value, (bytes, bytearray)):
            getattr(s, name)[:] = list(value)
        else:
            setattr(s, name, value)
    return s


def _checked(r: int, what: str) -> None:
    if r != 0:
        raise ValueError(f"the server stand-in refused {what}")


class Server:
    """The kelm server stand-in, answering every request sent to the
    server's address until stopped (one at a time)."""

    def __init__(self) -> None:
        p = _start()
        if not p:
            raise RuntimeError("kelm_stub_server_start: a server is running already")
        self._pointer: int | None = p

    def _s(self) -> int:
        if self._pointer is None:
            raise ValueError("the server is stopped")
        return self._pointer

    def stop(self) -> None:
        if self._pointer is not None:
            _stop(self._pointer)
            self._pointer = None

    def __enter__(self) -> Server:
        return self

    def __exit__(self, t: type[BaseException] | None, e: BaseException | None,
                 tb: TracebackType | None) -> None:
        self.stop()

    # Forwarding tags.
    def add_ftag_pool(self, context: int, first: int, last: int) -> None:
        _checked(_f["add_ftag_pool"](self._s(), context, first, last), "the pool")

    def ftag_allocated(self, context: int, ftag: int) -> bool | None:
        """Whether ftag is allocated in context; None when it has no pool."""
        r = _f["ftag_allocated"](self._s(), context, ftag)
        return None if r < 0 else r == 1

    # Switch IDs.
    def set_swid_range(self, first: int, last: int) -> None:
        _checked(_f["set_swid_range"](self._s(), first, last), "the range")

    def bind_swid(self, system_id_: SystemIdLike, swid: int) -> None:
        _checked(_f["bind_swid"](self._s(), bytes(system_id(system_id_)), swid), "the binding")

    def swid_owner(self, swid: int) -> SystemId | None:
        buf = ctypes.create_string_buffer(6)
        return SystemId(buf.raw) if _f["swid_owner"](self._s(), swid, buf) else None

    def swid_count(self) -> int:
        return int(_f["swid_count"](self._s()))

    def set_local(self, system_id_: SystemIdLike, swid: int, swid_flag: bool = False) -> None:
        _f["set_local"](self._s(), bytes(system_id(system_id_)), swid, int(swid_flag))

    # Client-remote records.
    def add_peer(self, client_type: int, key: int, entry: ClientRemoteMsgEntry) -> None:
        _checked(_f["add_peer"](self._s(), client_type, key, _stub_entry(entry)), "the peer")

    def add_node(self, client_type: int, entry: ClientRemoteMsgEntry) -> None:
        _checked(_f["add_node"](self._s(), client_type, _stub_entry(entry)), "the node")

    def peer_count(self, client_type: int, key: int) -> int:
        return int(_f["peer_count"](self._s(), client_type, key))

    def subscribe(self, ep: Endpoint) -> None:
        _f["subscribe"](self._s(), ep._as_parameter_)

    def unsubscribe(self, ep: Endpoint) -> None:
        _f["unsubscribe"](self._s(), ep._as_parameter_)

    # Faults: "refuse", "late", "drop", "short", "count", "send".
    def fail_next(self, fault: str, value: int = 0, opcode: int = 0) -> None:
        _checked(_f["fail_next"](self._s(), opcode, FAULTS[fault], value & 0xFFFFFFFF), "the fault")

    def fail_every(self, fault: str, value: int = 0, opcode: int = 0) -> None:
        _checked(_f["fail_every"](self._s(), opcode, FAULTS[fault], value & 0xFFFFFFFF),
                 "the fault")

    def clear_faults(self) -> None:
        _f["clear_faults"](self._s())

    def release_late(self) -> int:
        return int(_f["release_late"](self._s()))

    # The log.
    @property
    def log(self) -> list[LogEntry]:
        """The records kept, oldest first."""
        s = self._s()
        out = []
        for i in range(_f["log_count"](s)):
            e = _f["log_get"](s, i).contents
            out.append(LogEntry(e.endpoint or 0, e.opcode, ctypes.string_at(e.request, e.request_len),
                                FAULT_NAMES.get(e.fault, str(e.fault)), e.status,
                                ctypes.string_at(e.reply, e.reply_len) if e.reply else None))
        return out

    def log_clear(self) -> None:
        _f["log_clear"](self._s())

    def set_log_limit(self, limit: int) -> None:
        _f["set_log_limit"](self._s(), limit)

    def log_dropped(self) -> int:
        return int(_f["log_dropped"](self._s()))
