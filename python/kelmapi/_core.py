"""The runtime under the generated wrappers: loading the library, turning
keyword arguments into the C parameters, results into RequestResult or a
parsed dataclass, and a refused payload into Refused with kelmctl's reason.

What each function takes and gives comes from its row of the generated
table (_generated.py): its C parameters as the header declares them, its
outputs and its results.  Nothing here names a function of the registry but
the judges of the checked values, which say why a parser that compares a
reply with what the caller expects refused it.
"""

from __future__ import annotations

import ctypes
import functools
import os
import struct
import sysconfig
import threading
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass
from typing import Any, Generic, Protocol, TypeVar, Union, overload

# ---- System IDs ---------------------------------------------------------------

_HEX = "0123456789abcdefABCDEF"


class SystemId(bytes):
    """The 6 bytes identifying a switch, in their order.  str() gives
    "001b.54c2.0102" (kelm_system_id_to_string's text without its blank);
    parse() reads that form, either case, or the twelve digits without dots."""

    def __new__(cls, raw: bytes | bytearray = bytes(6)) -> SystemId:
        if len(raw) != 6:
            raise ValueError(f"a system ID is 6 bytes, not {len(raw)}")
        return super().__new__(cls, raw)

    @classmethod
    def parse(cls, text: str) -> SystemId:
        dotted = len(text) == 14
        if not dotted and len(text) != 12:
            raise ValueError(f"not a system ID: {text!r}")
        digits = []
        for at, c in enumerate(text):
            if dotted and at in (4, 9):
                if c != ".":
                    raise ValueError(f"not a system ID: {text!r}")
                continue
            if c not in _HEX:
                raise ValueError(f"not a system ID: {text!r}")
            digits.append(c)
        return cls(bytes.fromhex("".join(digits)))

    def __str__(self) -> str:
        h = self.hex()
        return f"{h[0:4]}.{h[4:8]}.{h[8:12]}"

    def __repr__(self) -> str:
        return f"SystemId.parse({str(self)!r})"


SystemIdLike = Union[SystemId, str, bytes]


def system_id(value: SystemIdLike) -> SystemId:
    """value as a SystemId: a SystemId, its text, or 6 bytes."""
    if isinstance(value, SystemId):
        return value
    if isinstance(value, str):
        return SystemId.parse(value)
    return SystemId(value)


# ---- Results ------------------------------------------------------------------


@dataclass(frozen=True)
class RequestResult:
    """What a request returned: whether it was sent, by its C function's rule,
    and the C result as it came (ulk_send's own where the function hands it
    on).  True when sent."""

    sent: bool
    result: int

    def __bool__(self) -> bool:
        return self.sent


class Refused(Exception):
    """A parse function refused the message: result is its C result
    (KELM_ERR_*), reason why, in kelmctl's words."""

    def __init__(self, function: str, result: int, reason: str) -> None:
        super().__init__(f"{function}: {result_name(result)}: {reason}")
        self.function = function
        self.result = result
        self.reason = reason


def result_name(result: int) -> str:
    """kelm_result_name's text of a result."""
    names = {0: "success", 1: "malloc failed", -1: "failed", **_codes()}
    return names.get(result, "send result")


def _codes() -> dict[int, str]:
    from . import _generated

    return {value: name for value, name in _generated.RESULT_NAMES.items()}


# ---- The registry's table -----------------------------------------------------


class Field:
    """A field of a layout: name, byte offset, width, kind (be16, be32, u8,
    flag, system_id, zero, opaque) and a flag's bit."""

    __slots__ = ("name", "offset", "width", "kind", "bit")

    def __init__(self, name: str, offset: int, width: int, kind: str, bit: int) -> None:
        self.name, self.offset, self.width, self.kind, self.bit = name, offset, width, kind, bit


_FORMAT = {"be16": "H", "be32": "I", "u8": "B", "flag": "B"}
T = TypeVar("T")


def _flag(bit: int) -> Callable[[int], bool]:
    return lambda byte: (byte & bit) != 0


def _decoder(fields: Sequence[Field], cls: Any) -> tuple[struct.Struct, Callable[..., Any]]:
    """One struct of the fields at their offsets, and the maker of cls."""
    fmt, at = ">", 0
    post: list[Callable[[Any], Any] | None] = []
    for f in fields:
        if f.offset > at:
            fmt += f"{f.offset - at}x"
        fmt += _FORMAT.get(f.kind, f"{f.width}s")
        at = f.offset + f.width
        if f.kind == "system_id":
            post.append(SystemId)
        elif f.kind == "flag":
            post.append(_flag(f.bit))
        else:
            post.append(None)
    s = struct.Struct(fmt)
    fix = [(i, p) for i, p in enumerate(post) if p is not None]
    if not fix:
        return s, cls
    if len(fix) == 1:
        (i, p), = fix

        def make_one(*v: Any) -> Any:
            w = list(v)
            w[i] = p(w[i])
            return cls(*w)
        return s, make_one

    def make(*v: Any) -> Any:
        w = list(v)
        for i, p in fix:
            w[i] = p(w[i])
        return cls(*w)
    return s, make


class Layout:
    """A wire layout: fixed (length) or counted (header, entry, count)."""

    def __init__(self, name: str, length: int, header: int, entry: int, count: str,
                 fields: tuple[Field, ...], entry_fields: tuple[Field, ...], record: Any,
                 entry_record: Any) -> None:
        self.name, self.length, self.header, self.entry = name, length, header, entry
        self.count, self.fields, self.entry_fields = count, fields, entry_fields
        self.record, self.entry_record = record, entry_record
        self.count_field = next((f for f in fields if f.name == count), None)
        self._head = _decoder(fields, record) if record is not None else None
        self._entry = _decoder(entry_fields, entry_record) if entry_record is not None else None

    def count_in(self, payload: bytes) -> int:
        f = self.count_field
        assert f is not None
        return int.from_bytes(payload[f.offset:f.offset + f.width], "big")

    def entries(self, data: bytes, offset: int, n: int) -> Entries[Any]:
        s, make = self._entry  # type: ignore[misc]
        return Entries(data, offset, n, s, make)

    def decode(self, data: bytes) -> Any:
        """The record of a handed-over block or structure."""
        s, make = self._head  # type: ignore[misc]
        head = s.unpack_from(data)
        if self.entry_record is None:
            return make(*head)
        return make(*head, self.entries(data, self.header, self.count_in(data)))


class Entries(Sequence[T], Generic[T]):
    """The entries of a block, each a frozen dataclass made when it is read;
    equal to another Entries, list or tuple of the same entries."""

    __slots__ = ("_data", "_offset", "_n", "_struct", "_make")

    def __init__(self, data: bytes, offset: int, n: int, s: struct.Struct,
                 make: Callable[..., T]) -> None:
        self._data, self._offset, self._n, self._struct, self._make = data, offset, n, s, make

    def __len__(self) -> int:
        return self._n

    @overload
    def __getitem__(self, i: int) -> T: ...
    @overload
    def __getitem__(self, i: slice) -> list[T]: ...
    def __getitem__(self, i: int | slice) -> T | list[T]:
        if isinstance(i, slice):
            return [self[k] for k in range(*i.indices(self._n))]
        if i < 0:
            i += self._n
        if not 0 <= i < self._n:
            raise IndexError("entry index out of range")
        return self._make(*self._struct.unpack_from(self._data, self._offset + i * self._struct.size))

    def __iter__(self) -> Iterator[T]:
        make = self._make
        end = self._offset + self._n * self._struct.size
        for v in self._struct.iter_unpack(self._data[self._offset:end]):
            yield make(*v)

    def __eq__(self, other: object) -> bool:
        if isinstance(other, (Entries, list, tuple)):
            return list(self) == list(other)
        return NotImplemented

    def __hash__(self) -> int:
        return hash(tuple(self))

    def __repr__(self) -> str:
        return f"Entries({list(self)!r})"


class Function:
    """A row of the registry's function list."""

    def __init__(self, index: int, name: str, kind: str, params: tuple[str, ...],
                 outputs: tuple[str, ...], results: tuple[str, ...], layout: Layout | None,
                 opcode: int, reads: int, reads_what: str, replies: tuple[int, ...],
                 no_malloc_up_to: int = 0) -> None:
        self.index, self.name, self.kind, self.params = index, name, kind, params
        self.outputs, self.results, self.layout, self.opcode = outputs, results, layout, opcode
        self.reads, self.reads_what, self.replies = reads, reads_what, replies
        self.no_malloc_up_to = no_malloc_up_to
        self.short = name.removeprefix("ulk_kelm_")
        self._plan: _Plan | None = None
        self._own: set[int] | None = None

    @property
    def plan(self) -> _Plan:
        if self._plan is None:
            self._plan = _Plan(self)
        return self._plan

    def sent(self, result: int, num_entries: int = 0) -> bool:
        """Was the request sent?  By the rule of kelmapi.hpp: a request that
        turns the send's result into 0 or -1 when it is 0; one that hands it
        on when it is 0 or more and none of its own other results.  A list
        request takes no block up to no_malloc_up_to entries, so that a 1
        there is the send's."""
        if "send" not in self.results:
            return result == 0
        if self._own is None:
            self._own = {_value(r) for r in self.results if r not in ("send", "0")}
        if result == 1 and 0 < self.no_malloc_up_to and num_entries <= self.no_malloc_up_to:
            return True
        return result >= 0 and result not in self._own


def _value(result: str) -> int:
    if result.startswith("KELM_ERR_"):
        return next(v for v, n in _codes().items() if n == result)
    return int(result)


# ---- Loading the library ------------------------------------------------------

_load_lock = threading.Lock()
_handles: dict[str, ctypes.CDLL] = {}


def stub_dir() -> str:
    """Where the platform stand-ins are: $KELMAPI_STUBDIR, else the folder
    of the kelmapi-platform-stubs package."""
    multiarch = sysconfig.get_config_var("MULTIARCH") or ""
    return os.environ.get("KELMAPI_STUBDIR") or os.path.join("/usr/lib", multiarch, "kelmapi")


def soname_major() -> str:
    """The major version that the libraries' names carry (.so.MAJOR)."""
    from ._generated import VERSION  # the registry's; _generated imports this module

    return VERSION.split(".")[0]


def platform_libraries() -> list[str]:
    """The libraries giving the platform functions that libkelmapi calls:
    $KELMAPI_PLATFORM (paths separated by ':'), else the stand-ins."""
    given = os.environ.get("KELMAPI_PLATFORM")
    if given is not None:
        return [p for p in given.split(":") if p]
    return [os.path.join(stub_dir(), f"lib{n}_stub.so.{soname_major()}")
            for n in ("ulk", "hestor", "ovani")]


def load(path: str) -> ctypes.CDLL:
    """path opened once, its symbols global (libkelmapi resolves the platform's
    functions against them)."""
    with _load_lock:
        if path not in _handles:
            _handles[path] = ctypes.CDLL(path, mode=ctypes.RTLD_GLOBAL)
        return _handles[path]


_library: ctypes.CDLL | None = None


def library() -> ctypes.CDLL:
    """libkelmapi.so.1 ($KELMAPI_LIBRARY), after the platform's libraries."""
    global _library
    if _library is None:
        for path in platform_libraries():
            if not os.path.exists(path):
                raise OSError(f"{path}: no such library; libkelmapi needs the platform's messaging "
                              "service, system manager and multi-chassis manager: install "
                              "kelmapi-platform-stubs on a host, or name them in KELMAPI_PLATFORM")
            load(path)
        _library = load(os.environ.get("KELMAPI_LIBRARY", f"libkelmapi.so.{soname_major()}"))
    return _library


_pylibrary: ctypes.PyDLL | None = None


def library_holding_the_lock() -> ctypes.PyDLL:
    """The same library, its calls made holding the interpreter's lock."""
    global _pylibrary
    if _pylibrary is None:
        _pylibrary = ctypes.PyDLL(library()._name, mode=ctypes.RTLD_GLOBAL)
    return _pylibrary


_libc = ctypes.CDLL(None)
_libc.free.argtypes = [ctypes.c_void_p]
_libc.free.restype = None

_SCALAR = {"uint32_t": ctypes.c_uint32, "uint16_t": ctypes.c_uint16, "uint8_t": ctypes.c_uint8,
           "int32_t": ctypes.c_int32, "int": ctypes.c_int}


def _split(param: str) -> tuple[str, str]:
    name = param.split()[-1].lstrip("*")
    return param[: param.rfind(name)].strip(), name


# ---- Calls --------------------------------------------------------------------


class EndpointLike(Protocol):
    """A messaging endpoint: kelmapi.stub.Endpoint, or any object whose
    _as_parameter_ is the endpoint's pointer."""

    @property
    def _as_parameter_(self) -> ctypes.c_void_p: ...


class MessageLike(Protocol):
    """A received message: kelmapi.stub.Message, or any object whose
    _as_parameter_ is the message's pointer and payload its bytes."""

    @property
    def _as_parameter_(self) -> ctypes.c_void_p: ...

    @property
    def payload(self) -> bytes: ...


_NATIVE = {ctypes.c_uint32: "I", ctypes.c_uint16: "H", ctypes.c_uint8: "B"}


class _Outputs(threading.local):
    """One thread's output storage of a function: a buffer of its scalar
    outputs, a pointer per block output, a buffer per structure, and the
    references that the call is given."""

    def __init__(self, plan: _Plan) -> None:
        self.scalars = ctypes.create_string_buffer(max(plan.scalars.size, 1))
        self.pointers = [ctypes.c_void_p() for _ in range(plan.n_pointers)]
        self.structs = [ctypes.create_string_buffer(n) for n in plan.struct_sizes]
        self.refs: list[Any] = []
        self.args: list[Any] = list(plan.template)
        at = p = k = 0
        for kind, info in plan.outputs:
            if kind == "scalar":
                self.refs.append(ctypes.byref(self.scalars, at))
                at += ctypes.sizeof(info)
            elif kind == "struct":
                self.refs.append(self.structs[k])
                k += 1
            else:
                self.refs.append(ctypes.byref(self.pointers[p]))
                p += 1
        for at, ref in zip(plan.out_at, self.refs):
            self.args[at] = ref
        self.pair = (self.args, self.scalars)


class _Plan:
    """How one function's Python arguments become its C parameters: the
    call's argument list with its constants in place, where each Python
    argument goes and in which C type, where the outputs go."""

    def __init__(self, fn: Function) -> None:
        # No argtypes: every argument is converted here, once, to what the
        # C parameter takes (which is also the faster call).
        # A parser runs to completion without waiting, so its call keeps the
        # interpreter's lock (a little faster); a request may wait in the
        # messaging service, so it lets other threads run.
        self.c = getattr(library_holding_the_lock() if fn.kind == "parse" else library(), fn.name)
        self.c.restype = ctypes.c_int32 if fn.kind != "log" else ctypes.c_int
        self.template: list[Any] = []
        self.inputs: list[tuple[int, str, Any]] = []  # position, kind, C type or size
        self.count_at = -1
        self.ptr_at = -1
        self.outputs: list[tuple[str, Any]] = []
        self.out_at: list[int] = []
        formats, self.n_pointers, self.struct_sizes = "=", 0, []
        for param in fn.params:
            if param == "void":
                continue
            t, name = _split(param)
            at = len(self.template)
            self.template.append(None)
            if name in fn.outputs:
                if t.endswith("**"):
                    self.outputs.append(("entries" if t.startswith("uint8_t") else "block", None))
                    self.n_pointers += 1
                elif t.startswith("kelm_"):
                    record = _layout_named(fn, t.rstrip("* "))
                    self.outputs.append(("struct", record))
                    self.struct_sizes.append(record.length)
                else:
                    ctype = _SCALAR[t.rstrip("* ")]
                    self.outputs.append(("scalar", ctype))
                    formats += _NATIVE[ctype]
                self.out_at.append(at)
            elif name == "ep" or t == "const kelm_msg *":
                self.ptr_at = at
            elif name.startswith("unused"):
                self.template[at] = None if "*" in t else 0
            elif t == "const kelm_system_id *":
                self.inputs.append((at, "sid", None))
            elif t == "const uint8_t *":
                lay = fn.layout
                assert lay is not None
                if name == "entries":
                    self.inputs.append((at, "entries", lay.entry))
                else:
                    self.inputs.append((at, "bytes", lay.header))
            elif name.startswith("num_") and f"const uint8_t *{name[4:]}" in fn.params:
                self.count_at = at  # the entries' count, set with them
            else:
                self.inputs.append((at, "in", _SCALAR[t]))
        self.scalars = struct.Struct(formats)
        self.only_scalars = all(kind == "scalar" for kind, _ in self.outputs)
        self.simple = self.only_scalars and not self.inputs and self.ptr_at >= 0
        self.local = _Outputs(self)

    def args(self, ptr: Any, given: Sequence[Any]) -> tuple[list[Any], _Outputs]:
        """The C arguments, ptr the endpoint or message, and this thread's
        outputs, which the call fills."""
        out = self.local
        args = out.args.copy()
        if self.ptr_at >= 0:
            args[self.ptr_at] = ptr
        for (at, kind, info), value in zip(self.inputs, given):
            if kind == "in":
                args[at] = info(value)
            elif kind == "sid":
                args[at] = bytes(system_id(value))
            elif kind == "entries":
                if any(len(e) != info for e in value):
                    raise ValueError(f"each entry is {info} bytes")
                args[self.count_at] = ctypes.c_uint16(len(value))
                args[at] = b"".join(value)
            else:
                if len(value) != info:
                    raise ValueError(f"the payload is {info} bytes, not {len(value)}")
                args[at] = bytes(value)
        return args, out


def _layout_named(fn: Function, name: str) -> Layout:
    from . import _generated

    lay = getattr(_generated, name.upper(), None)
    if not isinstance(lay, Layout):
        raise KeyError(f"{fn.name}: no layout {name}")
    return lay


def request(fn: Function, ep: EndpointLike, given: tuple[Any, ...]) -> RequestResult:
    plan = fn.plan
    args, _ = plan.args(ep, given)
    r = plan.c(*args)
    n = args[plan.count_at].value if plan.count_at >= 0 else 0
    return RequestResult(fn.sent(r, n), r)


def call(fn: Function, cls: Callable[..., T], given: tuple[Any, ...]) -> T:
    plan = fn.plan
    args, out = plan.args(None, given)
    r = plan.c(*args)
    return cls(r, *plan.scalars.unpack_from(out.scalars))


def parse(fn: Function, cls: Callable[..., T], msg: MessageLike | bytes,
          given: tuple[Any, ...]) -> T:
    """Runs the parser on msg (a message, or a payload that the messaging
    stand-in carries as one)."""
    plan = fn._plan or fn.plan
    try:
        ptr = msg._as_parameter_  # type: ignore[union-attr]
    except AttributeError:
        if not isinstance(msg, (bytes, bytearray)):
            raise TypeError(f"{fn.name} takes a message (an open one) or its payload, "
                            f"not {msg!r}") from None
        from . import stub

        with stub.Message.new(0, bytes(msg)) as m:
            return parse(fn, cls, m, given)
    if plan.simple:
        # No arguments to convert, numbers out: this thread's own arguments.
        loc = plan.local
        args = loc.args
        at = plan.ptr_at
        args[at] = ptr
        r: int = plan.c(*args)
        args[at] = None
        if r == 0 or r == -1:
            return cls(r, *plan.scalars.unpack_from(loc.scalars))
        raise _refused(fn, r, msg, given)  # type: ignore[arg-type]
    args, out = plan.args(ptr, given)
    for p in out.pointers:
        p.value = None
    r = plan.c(*args)
    if r != 0 and r != -1:
        for p in out.pointers:
            if p.value:
                _libc.free(p.value)
        raise _refused(fn, r, msg, given)  # type: ignore[arg-type]
    if plan.only_scalars:
        return cls(r, *plan.scalars.unpack_from(out.scalars))
    scalars = iter(plan.scalars.unpack_from(out.scalars))
    pointers, structs = iter(out.pointers), iter(out.structs)
    values: list[Any] = []
    count = 0
    for kind, info in plan.outputs:
        if kind == "scalar":
            count = next(scalars)
            values.append(count)
        elif kind == "struct":
            values.append(info.decode(next(structs).raw))
        elif kind == "entries":
            lay = fn.layout
            assert lay is not None
            block = next(pointers).value
            data = ctypes.string_at(block, count * lay.entry) if count and block else b""
            if block:
                _libc.free(block)
            values.append(lay.entries(data, 0, count))
        else:
            values.append(_block(fn, next(pointers).value))
    return cls(r, *values)


def simple(fn: Function, cls: Callable[..., T]) -> Callable[[Callable[[Any], T]],
                                                              Callable[[Any], T]]:
    """The fast path of a parser that takes no argument but the message and
    gives numbers (a fixed parser): the call on this thread's own arguments,
    its outputs read in one unpack.  A payload instead of a message, or a
    function of another shape, takes the general path."""
    def wrap(general: Callable[[Any], T]) -> Callable[[Any], T]:
        bound: list[tuple[Any, Any, int, Any]] = []
        n = len(fn.outputs)

        def fast(msg: Any) -> T:
            try:
                ptr = msg._as_parameter_
                c, local, at, unpack = bound[0]
            except AttributeError:
                return general(msg)
            except IndexError:
                plan = fn.plan
                if not plan.simple:
                    return general(msg)
                bound.append((plan.c, plan.local, plan.ptr_at, plan.scalars.unpack_from))
                return fast(msg)
            args, scalars = local.pair
            args[at] = ptr
            r: int = c(*args)
            args[at] = None
            if r == 0 or r == -1:
                # Spelled out: a call with *v costs more than the parse.
                v = unpack(scalars)
                if n == 3:
                    return cls(r, v[0], v[1], v[2])
                if n == 1:
                    return cls(r, v[0])
                return cls(r, *v)
            raise _refused(fn, r, msg, ())

        functools.update_wrapper(fast, general)
        return fast
    return wrap


def _refused(fn: Function, r: int, msg: MessageLike, given: Sequence[Any]) -> Exception:
    if r == 1:
        return MemoryError(f"{fn.name}: no memory for the block")
    return Refused(fn.name, r, reason(fn, msg.payload, given))


def _block(fn: Function, pointer: int | None) -> Any:
    """The record of a block handed over at pointer (None when none was),
    which is freed."""
    if not pointer:
        return None
    lay = fn.layout
    assert lay is not None
    try:
        head = ctypes.string_at(pointer, lay.header)
        n = lay.count_in(head)
        return lay.decode(ctypes.string_at(pointer, lay.header + n * lay.entry))
    finally:
        _libc.free(pointer)


# ---- Why a parser refused ---------------------------------------------------------


def reason(fn: Function, payload: bytes, given: Sequence[Any]) -> str:
    """kelmctl's reason: the fixed fields or the count that need more bytes
    than the payload has, else the checked value that differs."""
    lay = fn.layout
    assert lay is not None
    has = f", the payload has {len(payload)}"
    if len(payload) < fn.reads:
        return f"reading {fn.reads_what} needs {fn.reads} bytes{has}"
    if lay.count_field is not None:
        n = lay.count_in(payload)
        need = lay.header + n * lay.entry
        if n != 0 and need > len(payload):
            return f"{lay.count} {n} needs {lay.header} + {n} x {lay.entry} = {need} bytes{has}"
    inputs = dict(zip(_input_names(fn), given))
    judge = _JUDGES.get(fn.short)
    why = judge(lay, payload, inputs) if judge else ""
    return why or "no reason known"


def _input_names(fn: Function) -> list[str]:
    """The names of the Python arguments, in order."""
    plan = fn.plan
    params = [_split(p)[1] for p in fn.params if p != "void"]
    return [params[at] for at, _, _ in plan.inputs]


def _read(fields: Sequence[Field], name: str, p: bytes, base: int = 0) -> int:
    """The number field name at base in p."""
    f = next(f for f in fields if f.name == name)
    return int.from_bytes(p[base + f.offset:base + f.offset + f.width], "big")


def _differs(field: str, got: object, expected: object) -> str:
    return f"{field} is {got}, expected {expected}"


def _judge_swid_list(lay: Layout, p: bytes, given: dict[str, Any]) -> str:
    at = next(f.offset for f in lay.fields if f.name == "system_id")
    got, want = SystemId(p[at:at + 6]), system_id(given["system_id"])
    if got != want:
        return _differs("system_id", got, want)
    request_id = _read(lay.fields, "request_id", p)
    if request_id != given["request_id"]:
        return _differs("request_id", request_id, given["request_id"])
    return ""


def _judge_client_remote_reply(lay: Layout, p: bytes, given: dict[str, Any]) -> str:
    if lay.count_in(p) == 0:
        return "num_swids is 0: the reply carries no entry"
    client_type = _read(lay.fields, "client_type", p)
    if client_type != given["client_type"]:
        return _differs("client_type", client_type, given["client_type"])
    return ""


def _judge_swid_info(lay: Layout, p: bytes, given: dict[str, Any]) -> str:
    n = lay.count_in(p)
    if n == 0:
        return "num_swids is 0: the reply carries no entry"
    state = _read(lay.entry_fields, "state", p, lay.header)
    if n == 1 and state == _REFUSED_STATE:
        return f"the only entry's state is {state}"
    swid = _read(lay.entry_fields, "swid", p, lay.header)
    if swid != given["swid"]:
        return _differs("entry 0's swid", swid, given["swid"])
    return ""


# resp_swid_info refuses a single entry in this state.
_REFUSED_STATE = 2

_JUDGES: dict[str, Callable[[Layout, bytes, dict[str, Any]], str]] = {
    "parse_allocate_swid_response": _judge_swid_list,
    "parse_delete_swid_response": _judge_swid_list,
    "parse_resp_client_remote_info": _judge_client_remote_reply,
    "parse_resp_swid_info": _judge_swid_info,
}
