# @generated: messages/gen.py (messages/python.py) writes this from messages/kelm.toml;
# edit the registry, not this file.
"""The opcodes, result codes, layouts and functions of libkelmapi."""

from __future__ import annotations

import builtins
import ctypes
from collections.abc import Sequence
from dataclasses import dataclass

from ._core import EndpointLike, Entries, MessageLike, RequestResult, SystemId, SystemIdLike
from ._core import Field as _Field
from ._core import Function as _Function
from ._core import Layout as _Layout
from ._core import call as _call
from ._core import parse as _parse
from ._core import request as _request
from ._core import simple as _simple

# The library's version, the package's too.
VERSION = '1.0.0'

# The opcode each request is sent with.
OPC_ALLOCATE_FTAG = 0x15403
OPC_DELETE_FTAG = 0x15404
OPC_ALLOCATE_SWID = 0x15405
OPC_DELETE_SWID = 0x15406
OPC_GET_MY_LOCAL_SWID = 0x15407
OPC_GET_MY_LOCAL_SWID_ONLY = 0x1540A
OPC_GET_SWID = 0x1540C
OPC_GET_SWID_DATABASE = 0x1540E
OPC_ALLOCATE_ANYCAST_SWID = 0x15410
OPC_DELETE_ANYCAST_SWID = 0x15411
OPC_CLIENT_REMOTE_QUERY = 0x15412

# The opcodes of the server stand-in's own notifications.
STUB_OPC_SWID_NOTIFICATION = 0x15480
STUB_OPC_SWID_SYSTEM_ID_NOTIFICATION = 0x15481
STUB_OPC_CLIENT_REMOTE_NOTIFICATION = 0x15482
STUB_OPC_FEATURE_CAP_NOTIFICATION = 0x15483
STUB_OPC_ES_REMOTE_NOTIFICATION = 0x15484

# The result codes.
ERR_INVALID = 0x41B40008
ERR_NO_ENTRIES = 0x41B40000
ERR_ENTRY_STATE = 0x41B4000E
RESULT_NAMES = {
    ERR_INVALID: 'KELM_ERR_INVALID',
    ERR_NO_ENTRIES: 'KELM_ERR_NO_ENTRIES',
    ERR_ENTRY_STATE: 'KELM_ERR_ENTRY_STATE',
}


@dataclass(frozen=True)
class SwidListMsgEntry:
    """One entry of kelm_swid_list_msg."""
    entry: bytes = bytes(6)



@dataclass(frozen=True)
class IsisLocalSwid:
    """kelm_isis_local_swid: filled by the IS-IS local switch-ID parser: swid_flag and the switch
    ID, every other byte zero."""
    flags: bool
    swid: int


@dataclass(frozen=True)
class GetSwidMsgEntry:
    """One entry of kelm_get_swid_msg."""
    swid: int = 0


@dataclass(frozen=True)
class GetSwidMsg:
    """kelm_get_swid_msg: the system ID and its switch IDs; the lookup request is its header
    alone."""
    system_id: SystemId
    num_swids: int
    entries: Entries[GetSwidMsgEntry]


@dataclass(frozen=True)
class SwidDbMsgEntry:
    """One entry of kelm_swid_db_msg."""
    system_id: SystemId = SystemId(bytes(6))
    swid: int = 0
    reserved8: bytes = bytes(4)
    state: int = 0
    reserved16: bytes = bytes(8)


@dataclass(frozen=True)
class SwidDbMsg:
    """kelm_swid_db_msg: the count and its entries; the database request is its header alone."""
    num_swids: int
    entries: Entries[SwidDbMsgEntry]


@dataclass(frozen=True)
class ClientRemoteMsgEntry:
    """One entry of kelm_client_remote_msg."""
    system_id: SystemId = SystemId(bytes(6))
    key: int = 0
    num_peers: int = 0
    rank: int = 0
    swid: int = 0
    reserved16: bytes = bytes(3)
    flags: int = 0
    reserved20: bytes = bytes(12)


@dataclass(frozen=True)
class ClientRemoteMsg:
    """kelm_client_remote_msg: a request is the header and one entry."""
    num_swids: int
    client_type: int
    operation: int
    entries: Entries[ClientRemoteMsgEntry]


@dataclass(frozen=True)
class FeatureCap:
    """kelm_feature_cap: the first bytes of a feature-capability notification, copied as they
    are."""
    bytes: builtins.bytes


@dataclass(frozen=True)
class EsRemoteSwidMsgEntry:
    """One entry of kelm_es_remote_swid_msg."""
    entry: bytes = bytes(6)


@dataclass(frozen=True)
class EsRemoteSwidMsg:
    """kelm_es_remote_swid_msg: the emulated-switch notification: two words, the count and its
    entries, all carried as they are."""
    value32: int
    value16: int
    num_entries: int
    entries: Entries[EsRemoteSwidMsgEntry]


class KelmStubSwidDbEntry(ctypes.Structure):
    """The stand-in's kelm_stub_swid_db_entry."""
    _fields_ = [
        ('system_id', ctypes.c_uint8 * 6),
        ('swid', ctypes.c_uint16),
        ('reserved8', ctypes.c_uint8 * 4),
        ('state', ctypes.c_uint32),
        ('reserved16', ctypes.c_uint8 * 8),
    ]


class KelmStubClientRemoteEntry(ctypes.Structure):
    """The stand-in's kelm_stub_client_remote_entry."""
    _fields_ = [
        ('system_id', ctypes.c_uint8 * 6),
        ('key', ctypes.c_uint32),
        ('num_peers', ctypes.c_uint16),
        ('rank', ctypes.c_uint16),
        ('swid', ctypes.c_uint16),
        ('reserved16', ctypes.c_uint8 * 3),
        ('flags', ctypes.c_uint8),
        ('reserved20', ctypes.c_uint8 * 12),
    ]


# ---- Layouts ----

KELM_FTAG_MSG = _Layout('kelm_ftag_msg', 11, 0, 0, '', (_Field('context', 0, 4, 'be32', 0),
    _Field('ftag', 4, 4, 'be32', 0), _Field('status', 8, 2, 'be16', 0), _Field('reserved', 10, 1,
    'zero', 0),), (), None, None)

KELM_SWID_LIST_MSG = _Layout('kelm_swid_list_msg', 0, 17, 6, 'num_entries', (_Field('system_id', 0,
    6, 'system_id', 0), _Field('request_id', 6, 4, 'be32', 0), _Field('param1', 10, 2, 'be16', 0),
    _Field('param2', 12, 2, 'be16', 0), _Field('zero', 14, 1, 'zero', 0), _Field('num_entries', 15,
    2, 'be16', 0),), (_Field('entry', 0, 6, 'opaque', 0),), None, SwidListMsgEntry)

KELM_LOCAL_SWID_MSG = _Layout('kelm_local_swid_msg', 8, 0, 0, '', (_Field('system_id', 0, 6,
    'system_id', 0), _Field('swid', 6, 2, 'be16', 0),), (), None, None)

KELM_ISIS_LOCAL_SWID = _Layout('kelm_isis_local_swid', 14, 0, 0, '', (_Field('flags', 0, 1, 'flag',
    8), _Field('swid', 4, 2, 'be16', 0),), (), IsisLocalSwid, None)

KELM_GET_SWID_MSG = _Layout('kelm_get_swid_msg', 0, 8, 2, 'num_swids', (_Field('system_id', 0, 6,
    'system_id', 0), _Field('num_swids', 6, 2, 'be16', 0),), (_Field('swid', 0, 2, 'be16', 0),),
    GetSwidMsg, GetSwidMsgEntry)

KELM_SWID_DB_MSG = _Layout('kelm_swid_db_msg', 0, 4, 24, 'num_swids', (_Field('num_swids', 0, 4,
    'be32', 0),), (_Field('system_id', 0, 6, 'system_id', 0), _Field('swid', 6, 2, 'be16', 0),
    _Field('reserved8', 8, 4, 'opaque', 0), _Field('state', 12, 4, 'be32', 0), _Field('reserved16',
    16, 8, 'opaque', 0),), SwidDbMsg, SwidDbMsgEntry)

KELM_CLIENT_REMOTE_MSG = _Layout('kelm_client_remote_msg', 0, 10, 32, 'num_swids',
    (_Field('num_swids', 0, 2, 'be16', 0), _Field('client_type', 2, 4, 'be32', 0),
    _Field('operation', 6, 4, 'be32', 0),), (_Field('system_id', 0, 6, 'system_id', 0),
    _Field('key', 6, 4, 'be32', 0), _Field('num_peers', 10, 2, 'be16', 0), _Field('rank', 12, 2,
    'be16', 0), _Field('swid', 14, 2, 'be16', 0), _Field('reserved16', 16, 3, 'zero', 0),
    _Field('flags', 19, 1, 'u8', 0), _Field('reserved20', 20, 12, 'zero', 0),), ClientRemoteMsg,
    ClientRemoteMsgEntry)

KELM_FEATURE_CAP = _Layout('kelm_feature_cap', 8, 0, 0, '', (_Field('bytes', 0, 8, 'opaque', 0),),
    (), FeatureCap, None)

KELM_ES_REMOTE_SWID_MSG = _Layout('kelm_es_remote_swid_msg', 0, 8, 6, 'num_entries',
    (_Field('value32', 0, 4, 'be32', 0), _Field('value16', 4, 2, 'be16', 0), _Field('num_entries',
    6, 2, 'be16', 0),), (_Field('entry', 0, 6, 'opaque', 0),), EsRemoteSwidMsg,
    EsRemoteSwidMsgEntry)


# ---- Functions, in the registry's order (a capture's numbers) ----

_F_ALLOCATE_FTAG = _Function(1, 'ulk_kelm_allocate_ftag', 'request', ('kelm_endpoint ep',
    'uint32_t context', 'uint32_t ftag', 'uint32_t send_opt'), (), ('0', '-1'), KELM_FTAG_MSG,
    87043, 0, '', ())

_F_DELETE_FTAG = _Function(2, 'ulk_kelm_delete_ftag', 'request', ('kelm_endpoint ep',
    'uint32_t context', 'uint32_t ftag', 'uint16_t status', 'uint32_t send_opt'), (), ('0', '-1'),
    KELM_FTAG_MSG, 87044, 0, '', ())

_F_ALLOCATE_SWID = _Function(3, 'ulk_kelm_allocate_swid', 'request', ('kelm_endpoint ep',
    'const kelm_system_id *system_id', 'uint32_t request_id', 'uint16_t param1', 'uint16_t param2',
    'uint32_t send_opt', 'uint16_t num_entries', 'const uint8_t *entries'), (), ('send', '1'),
    KELM_SWID_LIST_MSG, 87045, 0, '', (), no_malloc_up_to=32)

_F_DELETE_SWID = _Function(4, 'ulk_kelm_delete_swid', 'request', ('kelm_endpoint ep',
    'const kelm_system_id *system_id', 'uint32_t request_id', 'uint32_t send_opt',
    'uint16_t num_entries', 'const uint8_t *entries'), (), ('send', '1'), KELM_SWID_LIST_MSG, 87046,
    0, '', (), no_malloc_up_to=32)

_F_GET_MY_LOCAL_SWID_MSG = _Function(5, 'ulk_kelm_get_my_local_swid_msg', 'request',
    ('kelm_endpoint ep', 'const kelm_system_id *system_id', 'const void *unused',
    'uint32_t send_opt'), (), ('0', '-1'), KELM_LOCAL_SWID_MSG, 87047, 0, '', ())

_F_ISIS_GET_MY_LOCAL_SWID_MSG = _Function(6, 'ulk_kelm_isis_get_my_local_swid_msg', 'request',
    ('kelm_endpoint ep', 'const kelm_system_id *system_id', 'uint32_t unused1', 'uint32_t unused2',
    'uint32_t send_opt'), (), ('0', '-1'), KELM_LOCAL_SWID_MSG, 87047, 0, '', ())

_F_GET_MY_LOCAL_SWID_ONLY_MSG = _Function(7, 'ulk_kelm_get_my_local_swid_only_msg', 'request',
    ('kelm_endpoint ep', 'uint32_t send_opt'), (), ('0', '-1'), KELM_LOCAL_SWID_MSG, 87050, 0, '',
    ())

_F_GET_SWID = _Function(8, 'ulk_kelm_get_swid', 'request', ('kelm_endpoint ep',
    'const uint8_t *payload', 'uint32_t send_opt'), (), ('send',), KELM_GET_SWID_MSG, 87052, 0, '',
    ())

_F_GET_SWID_DATABASE = _Function(9, 'ulk_kelm_get_swid_database', 'request', ('kelm_endpoint ep',
    'uint32_t send_opt'), (), ('send',), KELM_SWID_DB_MSG, 87054, 0, '', ())

_F_QUERY_CLIENT_REMOTE_PEERS = _Function(10, 'ulk_kelm_query_client_remote_peers', 'request',
    ('kelm_endpoint ep', 'uint16_t swid', 'uint32_t key', 'uint32_t client_type',
    'uint32_t send_opt'), (), ('send', '1'), KELM_CLIENT_REMOTE_MSG, 87058, 0, '', ())

_F_QUERY_CLIENT_REMOTE_NODES = _Function(11, 'ulk_kelm_query_client_remote_nodes', 'request',
    ('kelm_endpoint ep', 'uint32_t client_type', 'uint32_t send_opt'), (), ('send', '1'),
    KELM_CLIENT_REMOTE_MSG, 87058, 0, '', ())

_F_QUERY_INFO_FOR_SWID = _Function(12, 'ulk_kelm_query_info_for_swid', 'request',
    ('kelm_endpoint ep', 'uint16_t swid', 'uint32_t send_opt'), (), ('send', '1'),
    KELM_CLIENT_REMOTE_MSG, 87058, 0, '', ())

_F_ALLOCATE_ANYCAST_SWID = _Function(13, 'ulk_kelm_allocate_anycast_swid', 'request',
    ('kelm_endpoint ep', 'const kelm_system_id *system_id', 'uint32_t unused1', 'uint32_t unused2',
    'uint16_t rank', 'uint8_t flags', 'uint32_t send_opt', 'uint16_t swid'), (), ('send', '1',
    'KELM_ERR_INVALID'), KELM_CLIENT_REMOTE_MSG, 87056, 0, '', ())

_F_DELETE_ANYCAST_SWID = _Function(14, 'ulk_kelm_delete_anycast_swid', 'request',
    ('kelm_endpoint ep', 'const kelm_system_id *system_id', 'uint32_t unused', 'uint32_t send_opt',
    'uint16_t swid'), (), ('send', '1'), KELM_CLIENT_REMOTE_MSG, 87057, 0, '', ())

_F_PARSE_ALLOCATE_FTAG_RESPONSE = _Function(15, 'ulk_kelm_parse_allocate_ftag_response', 'parse',
    ('uint32_t unused', 'uint32_t *context', 'uint16_t *ftag', 'uint16_t *status',
    'const kelm_msg *msg'), ('context', 'ftag', 'status'), ('0', '-1'), KELM_FTAG_MSG, 0, 10,
    'context, ftag and status', (87043,))

_F_PARSE_DELETE_FTAG_RESPONSE = _Function(16, 'ulk_kelm_parse_delete_ftag_response', 'parse',
    ('uint32_t unused', 'uint32_t *context', 'uint32_t *ftag', 'uint16_t *status',
    'const kelm_msg *msg'), ('context', 'ftag', 'status'), ('0', '-1'), KELM_FTAG_MSG, 0, 10,
    'context, ftag and status', (87044,))

_F_PARSE_ALLOCATE_SWID_RESPONSE = _Function(17, 'ulk_kelm_parse_allocate_swid_response', 'parse',
    ('uint32_t unused', 'const kelm_system_id *system_id', 'uint32_t request_id',
    'const kelm_msg *msg', 'uint16_t *num_entries', 'uint8_t **entries'), ('num_entries',
    'entries'), ('0', '1', 'KELM_ERR_INVALID'), KELM_SWID_LIST_MSG, 0, 17,
    'system_id to num_entries', (87045,))

_F_PARSE_DELETE_SWID_RESPONSE = _Function(18, 'ulk_kelm_parse_delete_swid_response', 'parse',
    ('uint32_t unused', 'const kelm_system_id *system_id', 'uint32_t request_id',
    'const kelm_msg *msg', 'uint16_t *num_entries', 'uint8_t **entries'), ('num_entries',
    'entries'), ('0', '1', 'KELM_ERR_INVALID'), KELM_SWID_LIST_MSG, 0, 17,
    'system_id to num_entries', (87046,))

_F_PARSE_GET_MY_LOCAL_SWID_MSG = _Function(19, 'ulk_kelm_parse_get_my_local_swid_msg', 'parse',
    ('uint32_t unused', 'const void *unused2', 'uint16_t *swid', 'const kelm_msg *msg'), ('swid',),
    ('0', '-1'), KELM_LOCAL_SWID_MSG, 0, 8, 'system_id and swid', (87047,))

_F_PARSE_GET_MY_LOCAL_SWID_ONLY_MSG = _Function(20, 'ulk_kelm_parse_get_my_local_swid_only_msg',
    'parse', ('uint32_t unused', 'uint16_t *swid', 'const kelm_msg *msg'), ('swid',), ('0', '-1'),
    KELM_LOCAL_SWID_MSG, 0, 8, 'system_id and swid', (87050,))

_F_PARSE_ISIS_GET_MY_LOCAL_SWID_MSG = _Function(21, 'ulk_kelm_parse_isis_get_my_local_swid_msg',
    'parse', ('uint32_t unused', 'const void *unused2', 'kelm_isis_local_swid *out',
    'const kelm_msg *msg'), ('out',), ('0', '-1'), KELM_LOCAL_SWID_MSG, 0, 12,
    'system_id, swid and the byte of swid_flag', ())

_F_PARSE_SWID_NOTIFICATION = _Function(22, 'ulk_kelm_parse_swid_notification', 'parse',
    ('uint32_t unused', 'uint16_t *swid', 'const kelm_msg *msg'), ('swid',), ('0',
    'KELM_ERR_INVALID'), KELM_LOCAL_SWID_MSG, 0, 8, 'system_id and swid', ())

_F_PARSE_GET_SWID_MSG = _Function(23, 'ulk_kelm_parse_get_swid_msg', 'parse', ('uint32_t unused',
    'kelm_get_swid_msg **out', 'const kelm_msg *msg'), ('out',), ('0', '1', 'KELM_ERR_INVALID'),
    KELM_GET_SWID_MSG, 0, 8, 'system_id and num_swids', (87052,))

_F_PARSE_SWID_SYSTEM_ID_NOTIFICATION = _Function(24, 'ulk_kelm_parse_swid_system_id_notification',
    'parse', ('uint32_t unused', 'kelm_swid_db_msg **out', 'const kelm_msg *msg'), ('out',), ('0',
    '1', 'KELM_ERR_INVALID'), KELM_SWID_DB_MSG, 0, 4, 'num_swids', ())

_F_PARSE_RESP_SWID_INFO = _Function(25, 'ulk_kelm_parse_resp_swid_info', 'parse',
    ('uint32_t unused', 'uint16_t swid', 'kelm_swid_db_msg **out', 'const kelm_msg *msg'), ('out',),
    ('0', '1', 'KELM_ERR_INVALID', 'KELM_ERR_NO_ENTRIES', 'KELM_ERR_ENTRY_STATE'), KELM_SWID_DB_MSG,
    0, 4, 'num_swids', ())

_F_PARSE_GET_SWID_DATABASE_REQ = _Function(26, 'ulk_kelm_parse_get_swid_database_req', 'parse',
    ('uint32_t unused', 'kelm_swid_db_msg **out', 'const kelm_msg *msg'), ('out',), ('0', '1',
    'KELM_ERR_INVALID'), KELM_SWID_DB_MSG, 0, 4, 'num_swids', (87054,))

_F_PARSE_RESP_CLIENT_REMOTE_INFO = _Function(27, 'ulk_kelm_parse_resp_client_remote_info', 'parse',
    ('uint32_t unused', 'uint32_t client_type', 'const kelm_msg *msg',
    'kelm_client_remote_msg **out'), ('out',), ('0', '1', 'KELM_ERR_INVALID'),
    KELM_CLIENT_REMOTE_MSG, 0, 2, 'num_swids', (87058, 87056, 87057))

_F_PARSE_CLIENT_REMOTE_SWID_NOTIFICATION = _Function(28,
    'ulk_kelm_parse_client_remote_swid_notification', 'parse', ('uint32_t unused',
    'kelm_client_remote_msg **out', 'const kelm_msg *msg'), ('out',), ('0', '1',
    'KELM_ERR_INVALID'), KELM_CLIENT_REMOTE_MSG, 0, 2, 'num_swids', ())

_F_PARSE_FEATURE_CAP_NOTIFICATION = _Function(29, 'ulk_kelm_parse_feature_cap_notification',
    'parse', ('uint32_t unused', 'kelm_feature_cap *out', 'const kelm_msg *msg'), ('out',), ('0',
    'KELM_ERR_INVALID'), KELM_FEATURE_CAP, 0, 8, 'the 8 capability bytes', ())

_F_PARSE_ES_REMOTE_SWID_NOTIFICATION = _Function(30, 'ulk_kelm_parse_es_remote_swid_notification',
    'parse', ('uint32_t unused', 'kelm_es_remote_swid_msg **out', 'const kelm_msg *msg'), ('out',),
    ('0', '1', 'KELM_ERR_INVALID'), KELM_ES_REMOTE_SWID_MSG, 0, 8,
    'value32, value16 and num_entries', ())

_F_KELM_SYSTEM_ID_TO_STRING = _Function(31, 'kelm_system_id_to_string', 'log', ('char *buf',
    'const kelm_system_id *system_id'), ('buf',), ('15',), None, 0, 0, '', ())

_F_LIBKELM_DEBUG_PRINT = _Function(32, 'libkelm_debug_print', 'log', ('const char *fmt', '...'), (),
    (), None, 0, 0, '', ())

_F_KELM_QUERY_KESTO_RSVD_FTAG_STATUS = _Function(33, 'kelm_query_kesto_rsvd_ftag_status', 'local',
    ('kelm_rsvd_ftag_status **out',), ('out',), ('0', '1'), None, 0, 0, '', ())

_F_DATABASE_UPDATE_SEND = _Function(34, 'ulk_kelm_database_update_send', 'noop', ('void',), (),
    ('0',), None, 0, 0, '', ())

_F_PORT_BRINGUP_REQUEST = _Function(35, 'ulk_kelm_port_bringup_request', 'noop',
    ('uint32_t unused1', 'uint32_t unused2', 'uint8_t *done'), ('done',), ('0',), None, 0, 0, '',
    ())

FUNCTIONS = (
    _F_ALLOCATE_FTAG,
    _F_DELETE_FTAG,
    _F_ALLOCATE_SWID,
    _F_DELETE_SWID,
    _F_GET_MY_LOCAL_SWID_MSG,
    _F_ISIS_GET_MY_LOCAL_SWID_MSG,
    _F_GET_MY_LOCAL_SWID_ONLY_MSG,
    _F_GET_SWID,
    _F_GET_SWID_DATABASE,
    _F_QUERY_CLIENT_REMOTE_PEERS,
    _F_QUERY_CLIENT_REMOTE_NODES,
    _F_QUERY_INFO_FOR_SWID,
    _F_ALLOCATE_ANYCAST_SWID,
    _F_DELETE_ANYCAST_SWID,
    _F_PARSE_ALLOCATE_FTAG_RESPONSE,
    _F_PARSE_DELETE_FTAG_RESPONSE,
    _F_PARSE_ALLOCATE_SWID_RESPONSE,
    _F_PARSE_DELETE_SWID_RESPONSE,
    _F_PARSE_GET_MY_LOCAL_SWID_MSG,
    _F_PARSE_GET_MY_LOCAL_SWID_ONLY_MSG,
    _F_PARSE_ISIS_GET_MY_LOCAL_SWID_MSG,
    _F_PARSE_SWID_NOTIFICATION,
    _F_PARSE_GET_SWID_MSG,
    _F_PARSE_SWID_SYSTEM_ID_NOTIFICATION,
    _F_PARSE_RESP_SWID_INFO,
    _F_PARSE_GET_SWID_DATABASE_REQ,
    _F_PARSE_RESP_CLIENT_REMOTE_INFO,
    _F_PARSE_CLIENT_REMOTE_SWID_NOTIFICATION,
    _F_PARSE_FEATURE_CAP_NOTIFICATION,
    _F_PARSE_ES_REMOTE_SWID_NOTIFICATION,
    _F_KELM_SYSTEM_ID_TO_STRING,
    _F_LIBKELM_DEBUG_PRINT,
    _F_KELM_QUERY_KESTO_RSVD_FTAG_STATUS,
    _F_DATABASE_UPDATE_SEND,
    _F_PORT_BRINGUP_REQUEST,
)
NOTIFICATIONS = {
    0x15480: _F_PARSE_SWID_NOTIFICATION,
    0x15481: _F_PARSE_SWID_SYSTEM_ID_NOTIFICATION,
    0x15482: _F_PARSE_CLIENT_REMOTE_SWID_NOTIFICATION,
    0x15483: _F_PARSE_FEATURE_CAP_NOTIFICATION,
    0x15484: _F_PARSE_ES_REMOTE_SWID_NOTIFICATION,
}


@dataclass(frozen=True)
class ParsedAllocateFtagResponse:
    """What ulk_kelm_parse_allocate_ftag_response gave: its result and its outputs."""
    result: int
    context: int
    ftag: int
    status: int


@dataclass(frozen=True)
class ParsedDeleteFtagResponse:
    """What ulk_kelm_parse_delete_ftag_response gave: its result and its outputs."""
    result: int
    context: int
    ftag: int
    status: int


@dataclass(frozen=True)
class ParsedAllocateSwidResponse:
    """What ulk_kelm_parse_allocate_swid_response gave: its result and its outputs."""
    result: int
    num_entries: int
    entries: Entries[SwidListMsgEntry]


@dataclass(frozen=True)
class ParsedDeleteSwidResponse:
    """What ulk_kelm_parse_delete_swid_response gave: its result and its outputs."""
    result: int
    num_entries: int
    entries: Entries[SwidListMsgEntry]


@dataclass(frozen=True)
class ParsedGetMyLocalSwidMsg:
    """What ulk_kelm_parse_get_my_local_swid_msg gave: its result and its outputs."""
    result: int
    swid: int


@dataclass(frozen=True)
class ParsedGetMyLocalSwidOnlyMsg:
    """What ulk_kelm_parse_get_my_local_swid_only_msg gave: its result and its outputs."""
    result: int
    swid: int


@dataclass(frozen=True)
class ParsedIsisGetMyLocalSwidMsg:
    """What ulk_kelm_parse_isis_get_my_local_swid_msg gave: its result and its outputs."""
    result: int
    out: IsisLocalSwid


@dataclass(frozen=True)
class ParsedSwidNotification:
    """What ulk_kelm_parse_swid_notification gave: its result and its outputs."""
    result: int
    swid: int


@dataclass(frozen=True)
class ParsedGetSwidMsg:
    """What ulk_kelm_parse_get_swid_msg gave: its result and its outputs."""
    result: int
    out: GetSwidMsg | None


@dataclass(frozen=True)
class ParsedSwidSystemIdNotification:
    """What ulk_kelm_parse_swid_system_id_notification gave: its result and its outputs."""
    result: int
    out: SwidDbMsg | None


@dataclass(frozen=True)
class ParsedRespSwidInfo:
    """What ulk_kelm_parse_resp_swid_info gave: its result and its outputs."""
    result: int
    out: SwidDbMsg | None


@dataclass(frozen=True)
class ParsedGetSwidDatabaseReq:
    """What ulk_kelm_parse_get_swid_database_req gave: its result and its outputs."""
    result: int
    out: SwidDbMsg | None


@dataclass(frozen=True)
class ParsedRespClientRemoteInfo:
    """What ulk_kelm_parse_resp_client_remote_info gave: its result and its outputs."""
    result: int
    out: ClientRemoteMsg | None


@dataclass(frozen=True)
class ParsedClientRemoteSwidNotification:
    """What ulk_kelm_parse_client_remote_swid_notification gave: its result and its outputs."""
    result: int
    out: ClientRemoteMsg | None


@dataclass(frozen=True)
class ParsedFeatureCapNotification:
    """What ulk_kelm_parse_feature_cap_notification gave: its result and its outputs."""
    result: int
    out: FeatureCap


@dataclass(frozen=True)
class ParsedEsRemoteSwidNotification:
    """What ulk_kelm_parse_es_remote_swid_notification gave: its result and its outputs."""
    result: int
    out: EsRemoteSwidMsg | None


@dataclass(frozen=True)
class CalledDatabaseUpdateSend:
    """What ulk_kelm_database_update_send gave: its result and its outputs."""
    result: int


@dataclass(frozen=True)
class CalledPortBringupRequest:
    """What ulk_kelm_port_bringup_request gave: its result and its outputs."""
    result: int
    done: int


def allocate_ftag(ep: EndpointLike, *, context: int, ftag: int, send_opt: int = 0) -> RequestResult:
    """ulk_kelm_allocate_ftag: sends a kelm_ftag_msg with KELM_OPC_ALLOCATE_FTAG."""
    return _request(_F_ALLOCATE_FTAG, ep, (context, ftag, send_opt, ))


def delete_ftag(
    ep: EndpointLike,
    *,
    context: int,
    ftag: int,
    status: int,
    send_opt: int = 0,
) -> RequestResult:
    """ulk_kelm_delete_ftag: sends a kelm_ftag_msg with KELM_OPC_DELETE_FTAG."""
    return _request(_F_DELETE_FTAG, ep, (context, ftag, status, send_opt, ))


def allocate_swid(
    ep: EndpointLike,
    *,
    system_id: SystemIdLike,
    request_id: int,
    param1: int,
    param2: int,
    send_opt: int = 0,
    entries: Sequence[bytes] = (),
) -> RequestResult:
    """ulk_kelm_allocate_swid: sends a kelm_swid_list_msg with KELM_OPC_ALLOCATE_SWID."""
    return _request(_F_ALLOCATE_SWID, ep, (system_id, request_id, param1, param2, send_opt, entries,
        ))


def delete_swid(
    ep: EndpointLike,
    *,
    system_id: SystemIdLike,
    request_id: int,
    send_opt: int = 0,
    entries: Sequence[bytes] = (),
) -> RequestResult:
    """ulk_kelm_delete_swid: sends a kelm_swid_list_msg with KELM_OPC_DELETE_SWID."""
    return _request(_F_DELETE_SWID, ep, (system_id, request_id, send_opt, entries, ))


def get_my_local_swid_msg(
    ep: EndpointLike,
    *,
    system_id: SystemIdLike,
    send_opt: int = 0,
) -> RequestResult:
    """ulk_kelm_get_my_local_swid_msg: sends a kelm_local_swid_msg with
    KELM_OPC_GET_MY_LOCAL_SWID."""
    return _request(_F_GET_MY_LOCAL_SWID_MSG, ep, (system_id, send_opt, ))


def isis_get_my_local_swid_msg(
    ep: EndpointLike,
    *,
    system_id: SystemIdLike,
    send_opt: int = 0,
) -> RequestResult:
    """ulk_kelm_isis_get_my_local_swid_msg: sends a kelm_local_swid_msg with
    KELM_OPC_GET_MY_LOCAL_SWID."""
    return _request(_F_ISIS_GET_MY_LOCAL_SWID_MSG, ep, (system_id, send_opt, ))


def get_my_local_swid_only_msg(ep: EndpointLike, *, send_opt: int = 0) -> RequestResult:
    """ulk_kelm_get_my_local_swid_only_msg: sends a kelm_local_swid_msg with
    KELM_OPC_GET_MY_LOCAL_SWID_ONLY."""
    return _request(_F_GET_MY_LOCAL_SWID_ONLY_MSG, ep, (send_opt, ))


def get_swid(ep: EndpointLike, *, payload: bytes, send_opt: int = 0) -> RequestResult:
    """ulk_kelm_get_swid: sends a kelm_get_swid_msg with KELM_OPC_GET_SWID."""
    return _request(_F_GET_SWID, ep, (payload, send_opt, ))


def get_swid_database(ep: EndpointLike, *, send_opt: int = 0) -> RequestResult:
    """ulk_kelm_get_swid_database: sends a kelm_swid_db_msg with KELM_OPC_GET_SWID_DATABASE."""
    return _request(_F_GET_SWID_DATABASE, ep, (send_opt, ))


def query_client_remote_peers(
    ep: EndpointLike,
    *,
    swid: int,
    key: int,
    client_type: int,
    send_opt: int = 0,
) -> RequestResult:
    """ulk_kelm_query_client_remote_peers: sends a kelm_client_remote_msg with
    KELM_OPC_CLIENT_REMOTE_QUERY."""
    return _request(_F_QUERY_CLIENT_REMOTE_PEERS, ep, (swid, key, client_type, send_opt, ))


def query_client_remote_nodes(
    ep: EndpointLike,
    *,
    client_type: int,
    send_opt: int = 0,
) -> RequestResult:
    """ulk_kelm_query_client_remote_nodes: sends a kelm_client_remote_msg with
    KELM_OPC_CLIENT_REMOTE_QUERY."""
    return _request(_F_QUERY_CLIENT_REMOTE_NODES, ep, (client_type, send_opt, ))


def query_info_for_swid(ep: EndpointLike, *, swid: int, send_opt: int = 0) -> RequestResult:
    """ulk_kelm_query_info_for_swid: sends a kelm_client_remote_msg with
    KELM_OPC_CLIENT_REMOTE_QUERY."""
    return _request(_F_QUERY_INFO_FOR_SWID, ep, (swid, send_opt, ))


def allocate_anycast_swid(
    ep: EndpointLike,
    *,
    system_id: SystemIdLike,
    rank: int,
    flags: int,
    send_opt: int = 0,
    swid: int,
) -> RequestResult:
    """ulk_kelm_allocate_anycast_swid: sends a kelm_client_remote_msg with
    KELM_OPC_ALLOCATE_ANYCAST_SWID."""
    return _request(_F_ALLOCATE_ANYCAST_SWID, ep, (system_id, rank, flags, send_opt, swid, ))


def delete_anycast_swid(
    ep: EndpointLike,
    *,
    system_id: SystemIdLike,
    send_opt: int = 0,
    swid: int,
) -> RequestResult:
    """ulk_kelm_delete_anycast_swid: sends a kelm_client_remote_msg with
    KELM_OPC_DELETE_ANYCAST_SWID."""
    return _request(_F_DELETE_ANYCAST_SWID, ep, (system_id, send_opt, swid, ))


@_simple(_F_PARSE_ALLOCATE_FTAG_RESPONSE, ParsedAllocateFtagResponse)
def parse_allocate_ftag_response(msg: MessageLike | bytes) -> ParsedAllocateFtagResponse:
    """ulk_kelm_parse_allocate_ftag_response: reads a kelm_ftag_msg."""
    return _parse(_F_PARSE_ALLOCATE_FTAG_RESPONSE, ParsedAllocateFtagResponse, msg, ())


@_simple(_F_PARSE_DELETE_FTAG_RESPONSE, ParsedDeleteFtagResponse)
def parse_delete_ftag_response(msg: MessageLike | bytes) -> ParsedDeleteFtagResponse:
    """ulk_kelm_parse_delete_ftag_response: reads a kelm_ftag_msg."""
    return _parse(_F_PARSE_DELETE_FTAG_RESPONSE, ParsedDeleteFtagResponse, msg, ())


def parse_allocate_swid_response(
    msg: MessageLike | bytes,
    *,
    system_id: SystemIdLike,
    request_id: int,
) -> ParsedAllocateSwidResponse:
    """ulk_kelm_parse_allocate_swid_response: reads a kelm_swid_list_msg."""
    return _parse(_F_PARSE_ALLOCATE_SWID_RESPONSE, ParsedAllocateSwidResponse, msg, (system_id,
        request_id, ))


def parse_delete_swid_response(
    msg: MessageLike | bytes,
    *,
    system_id: SystemIdLike,
    request_id: int,
) -> ParsedDeleteSwidResponse:
    """ulk_kelm_parse_delete_swid_response: reads a kelm_swid_list_msg."""
    return _parse(_F_PARSE_DELETE_SWID_RESPONSE, ParsedDeleteSwidResponse, msg, (system_id,
        request_id, ))


@_simple(_F_PARSE_GET_MY_LOCAL_SWID_MSG, ParsedGetMyLocalSwidMsg)
def parse_get_my_local_swid_msg(msg: MessageLike | bytes) -> ParsedGetMyLocalSwidMsg:
    """ulk_kelm_parse_get_my_local_swid_msg: reads a kelm_local_swid_msg."""
    return _parse(_F_PARSE_GET_MY_LOCAL_SWID_MSG, ParsedGetMyLocalSwidMsg, msg, ())


@_simple(_F_PARSE_GET_MY_LOCAL_SWID_ONLY_MSG, ParsedGetMyLocalSwidOnlyMsg)
def parse_get_my_local_swid_only_msg(msg: MessageLike | bytes) -> ParsedGetMyLocalSwidOnlyMsg:
    """ulk_kelm_parse_get_my_local_swid_only_msg: reads a kelm_local_swid_msg."""
    return _parse(_F_PARSE_GET_MY_LOCAL_SWID_ONLY_MSG, ParsedGetMyLocalSwidOnlyMsg, msg, ())


def parse_isis_get_my_local_swid_msg(msg: MessageLike | bytes) -> ParsedIsisGetMyLocalSwidMsg:
    """ulk_kelm_parse_isis_get_my_local_swid_msg: reads a kelm_local_swid_msg."""
    return _parse(_F_PARSE_ISIS_GET_MY_LOCAL_SWID_MSG, ParsedIsisGetMyLocalSwidMsg, msg, ())


@_simple(_F_PARSE_SWID_NOTIFICATION, ParsedSwidNotification)
def parse_swid_notification(msg: MessageLike | bytes) -> ParsedSwidNotification:
    """ulk_kelm_parse_swid_notification: reads a kelm_local_swid_msg."""
    return _parse(_F_PARSE_SWID_NOTIFICATION, ParsedSwidNotification, msg, ())


def parse_get_swid_msg(msg: MessageLike | bytes) -> ParsedGetSwidMsg:
    """ulk_kelm_parse_get_swid_msg: reads a kelm_get_swid_msg."""
    return _parse(_F_PARSE_GET_SWID_MSG, ParsedGetSwidMsg, msg, ())


def parse_swid_system_id_notification(msg: MessageLike | bytes) -> ParsedSwidSystemIdNotification:
    """ulk_kelm_parse_swid_system_id_notification: reads a kelm_swid_db_msg."""
    return _parse(_F_PARSE_SWID_SYSTEM_ID_NOTIFICATION, ParsedSwidSystemIdNotification, msg, ())


def parse_resp_swid_info(msg: MessageLike | bytes, *, swid: int) -> ParsedRespSwidInfo:
    """ulk_kelm_parse_resp_swid_info: reads a kelm_swid_db_msg."""
    return _parse(_F_PARSE_RESP_SWID_INFO, ParsedRespSwidInfo, msg, (swid, ))


def parse_get_swid_database_req(msg: MessageLike | bytes) -> ParsedGetSwidDatabaseReq:
    """ulk_kelm_parse_get_swid_database_req: reads a kelm_swid_db_msg."""
    return _parse(_F_PARSE_GET_SWID_DATABASE_REQ, ParsedGetSwidDatabaseReq, msg, ())


def parse_resp_client_remote_info(
    msg: MessageLike | bytes,
    *,
    client_type: int,
) -> ParsedRespClientRemoteInfo:
    """ulk_kelm_parse_resp_client_remote_info: reads a kelm_client_remote_msg."""
    return _parse(_F_PARSE_RESP_CLIENT_REMOTE_INFO, ParsedRespClientRemoteInfo, msg, (client_type,
        ))


def parse_client_remote_swid_notification(
    msg: MessageLike | bytes,
) -> ParsedClientRemoteSwidNotification:
    """ulk_kelm_parse_client_remote_swid_notification: reads a kelm_client_remote_msg."""
    return _parse(_F_PARSE_CLIENT_REMOTE_SWID_NOTIFICATION, ParsedClientRemoteSwidNotification, msg,
        ())


def parse_feature_cap_notification(msg: MessageLike | bytes) -> ParsedFeatureCapNotification:
    """ulk_kelm_parse_feature_cap_notification: reads a kelm_feature_cap."""
    return _parse(_F_PARSE_FEATURE_CAP_NOTIFICATION, ParsedFeatureCapNotification, msg, ())


def parse_es_remote_swid_notification(msg: MessageLike | bytes) -> ParsedEsRemoteSwidNotification:
    """ulk_kelm_parse_es_remote_swid_notification: reads a kelm_es_remote_swid_msg."""
    return _parse(_F_PARSE_ES_REMOTE_SWID_NOTIFICATION, ParsedEsRemoteSwidNotification, msg, ())


def database_update_send() -> CalledDatabaseUpdateSend:
    """ulk_kelm_database_update_send: sends nothing."""
    return _call(_F_DATABASE_UPDATE_SEND, CalledDatabaseUpdateSend, ())


def port_bringup_request() -> CalledPortBringupRequest:
    """ulk_kelm_port_bringup_request: sends nothing."""
    return _call(_F_PORT_BRINGUP_REQUEST, CalledPortBringupRequest, ())
