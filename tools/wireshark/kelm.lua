-- Written by messages/gen.py (messages/dissector.py) from messages/kelm.toml:
-- edit the registry, not this file.
--
-- Wireshark dissector of libkelmapi's captures (docs/capture.md): pcapng on
-- LINKTYPE_USER0, each packet a 36-byte header, then one message's payload.
--   tshark -X lua_script:kelm.lua -r FILE -V
-- or copy it into a Lua plugin folder (tshark -G folders).  Every field of
-- a payload is kelm.<field>, numbers in host order; each entry of a counted
-- block is a subtree.  A payload shorter than its parser reads, or than its
-- counts, and a request not of the length the library sends get the expert
-- info "malformed"; no range is read past the captured bytes.

local kelm = Proto("kelm", "kelm server message")

local HEADER_LEN = 36

-- The opcodes: the library's requests, then the stand-in's notifications.
local opcode_names = {
    [0x15403] = "KELM_OPC_ALLOCATE_FTAG",
    [0x15404] = "KELM_OPC_DELETE_FTAG",
    [0x15405] = "KELM_OPC_ALLOCATE_SWID",
    [0x15406] = "KELM_OPC_DELETE_SWID",
    [0x15407] = "KELM_OPC_GET_MY_LOCAL_SWID",
    [0x1540A] = "KELM_OPC_GET_MY_LOCAL_SWID_ONLY",
    [0x1540C] = "KELM_OPC_GET_SWID",
    [0x1540E] = "KELM_OPC_GET_SWID_DATABASE",
    [0x15410] = "KELM_OPC_ALLOCATE_ANYCAST_SWID",
    [0x15411] = "KELM_OPC_DELETE_ANYCAST_SWID",
    [0x15412] = "KELM_OPC_CLIENT_REMOTE_QUERY",
    [0x15480] = "KELM_STUB_OPC_SWID_NOTIFICATION",
    [0x15481] = "KELM_STUB_OPC_SWID_SYSTEM_ID_NOTIFICATION",
    [0x15482] = "KELM_STUB_OPC_CLIENT_REMOTE_NOTIFICATION",
    [0x15483] = "KELM_STUB_OPC_FEATURE_CAP_NOTIFICATION",
    [0x15484] = "KELM_STUB_OPC_ES_REMOTE_NOTIFICATION",
}

-- The exported functions, numbered as the capture header's function.
local function_names = {
    [0] = "none",
    [1] = "ulk_kelm_allocate_ftag",
    [2] = "ulk_kelm_delete_ftag",
    [3] = "ulk_kelm_allocate_swid",
    [4] = "ulk_kelm_delete_swid",
    [5] = "ulk_kelm_get_my_local_swid_msg",
    [6] = "ulk_kelm_isis_get_my_local_swid_msg",
    [7] = "ulk_kelm_get_my_local_swid_only_msg",
    [8] = "ulk_kelm_get_swid",
    [9] = "ulk_kelm_get_swid_database",
    [10] = "ulk_kelm_query_client_remote_peers",
    [11] = "ulk_kelm_query_client_remote_nodes",
    [12] = "ulk_kelm_query_info_for_swid",
    [13] = "ulk_kelm_allocate_anycast_swid",
    [14] = "ulk_kelm_delete_anycast_swid",
    [15] = "ulk_kelm_parse_allocate_ftag_response",
    [16] = "ulk_kelm_parse_delete_ftag_response",
    [17] = "ulk_kelm_parse_allocate_swid_response",
    [18] = "ulk_kelm_parse_delete_swid_response",
    [19] = "ulk_kelm_parse_get_my_local_swid_msg",
    [20] = "ulk_kelm_parse_get_my_local_swid_only_msg",
    [21] = "ulk_kelm_parse_isis_get_my_local_swid_msg",
    [22] = "ulk_kelm_parse_swid_notification",
    [23] = "ulk_kelm_parse_get_swid_msg",
    [24] = "ulk_kelm_parse_swid_system_id_notification",
    [25] = "ulk_kelm_parse_resp_swid_info",
    [26] = "ulk_kelm_parse_get_swid_database_req",
    [27] = "ulk_kelm_parse_resp_client_remote_info",
    [28] = "ulk_kelm_parse_client_remote_swid_notification",
    [29] = "ulk_kelm_parse_feature_cap_notification",
    [30] = "ulk_kelm_parse_es_remote_swid_notification",
    [31] = "kelm_system_id_to_string",
    [32] = "libkelm_debug_print",
    [33] = "kelm_query_kesto_rsvd_ftag_status",
    [34] = "ulk_kelm_database_update_send",
    [35] = "ulk_kelm_port_bringup_request",
}

-- The result codes of the header, by name.
local result_names = {
    [1102315528] = "KELM_ERR_INVALID",
    [1102315520] = "KELM_ERR_NO_ENTRIES",
    [1102315534] = "KELM_ERR_ENTRY_STATE",
}

local hf = {
    -- The capture header.
    version = ProtoField.uint8("kelm.version", "version", base.DEC),
    direction = ProtoField.uint8("kelm.direction", "direction", base.DEC,
                                 { [0] = "sent", [1] = "received" }),
    header_len = ProtoField.uint16("kelm.header_len", "header_len", base.DEC),
    opcode = ProtoField.uint32("kelm.opcode", "opcode", base.HEX, opcode_names),
    src = ProtoField.bytes("kelm.src", "src"),
    dst = ProtoField.bytes("kelm.dst", "dst"),
    payload_len = ProtoField.uint32("kelm.payload_len", "payload_len", base.DEC),
    result = ProtoField.int32("kelm.result", "result", base.DEC),
    ["function"] = ProtoField.uint16("kelm.function", "function", base.DEC,
                                     function_names),
    capture_flags = ProtoField.uint8("kelm.capture_flags", "flags", base.HEX),
    capture_result_valid = ProtoField.bool("kelm.capture_flags.result_valid",
                                           "result is valid", 8, nil, 0x01),
    capture_len_from_service = ProtoField.bool("kelm.capture_flags.len_from_service",
        "payload_len from the messaging service's length call", 8, nil, 0x02),
    capture_reserved = ProtoField.uint8("kelm.capture_reserved", "reserved",
                                        base.HEX),
    -- The dissector's own.
    layout = ProtoField.string("kelm.layout", "layout"),
    parser = ProtoField.string("kelm.parser", "parser"),
    entry_index = ProtoField.uint32("kelm.entry_index", "index", base.DEC),
    zero_entry = ProtoField.bytes("kelm.zero_entry",
                                  "the request's closing entry of zeros"),
    rest = ProtoField.bytes("kelm.rest", "bytes past what the layout reads"),
    payload = ProtoField.bytes("kelm.payload", "payload (no layout)"),
    request_bytes = ProtoField.bytes("kelm.request_bytes",
                                     "the caller's bytes, sent as they are"),
    convention = ProtoField.string("kelm.convention", "convention"),
    -- The payloads' fields, one per name.
    ["context"] = ProtoField.uint32("kelm.context", "context", base.DEC),
    ["ftag"] = ProtoField.uint32("kelm.ftag", "ftag", base.DEC),
    ["status"] = ProtoField.uint16("kelm.status", "status", base.DEC),
    ["reserved"] = ProtoField.bytes("kelm.reserved", "reserved"),
    ["system_id"] = ProtoField.bytes("kelm.system_id", "system_id"),
    ["request_id"] = ProtoField.uint32("kelm.request_id", "request_id", base.DEC),
    ["param1"] = ProtoField.uint16("kelm.param1", "param1", base.DEC),
    ["param2"] = ProtoField.uint16("kelm.param2", "param2", base.DEC),
    ["zero"] = ProtoField.bytes("kelm.zero", "zero"),
    ["num_entries"] = ProtoField.uint16("kelm.num_entries", "num_entries", base.DEC),
    ["entry"] = ProtoField.bytes("kelm.entry", "entry"),
    ["swid"] = ProtoField.uint16("kelm.swid", "swid", base.DEC),
    ["flags"] = ProtoField.uint8("kelm.flags", "flags", base.HEX),
    ["flags_bit0"] = ProtoField.bool("kelm.flags.bit0", "flags bit 0 (0x01)", 8, nil, 0x01),
    ["num_swids"] = ProtoField.uint32("kelm.num_swids", "num_swids", base.DEC),
    ["reserved8"] = ProtoField.bytes("kelm.reserved8", "reserved8"),
    ["state"] = ProtoField.uint32("kelm.state", "state", base.DEC),
    ["reserved16"] = ProtoField.bytes("kelm.reserved16", "reserved16"),
    ["client_type"] = ProtoField.uint32("kelm.client_type", "client_type", base.DEC),
    ["operation"] = ProtoField.uint32("kelm.operation", "operation", base.DEC),
    ["key"] = ProtoField.uint32("kelm.key", "key", base.DEC),
    ["num_peers"] = ProtoField.uint16("kelm.num_peers", "num_peers", base.DEC),
    ["rank"] = ProtoField.uint16("kelm.rank", "rank", base.DEC),
    ["reserved20"] = ProtoField.bytes("kelm.reserved20", "reserved20"),
    ["bytes"] = ProtoField.bytes("kelm.bytes", "bytes"),
    ["value32"] = ProtoField.uint32("kelm.value32", "value32", base.DEC),
    ["value16"] = ProtoField.uint16("kelm.value16", "value16", base.DEC),
    -- What a parser hands back of a field wider than its output.
    ["ftag_handed_back"] = ProtoField.uint16("kelm.ftag.handed_back",
        "ftag as the parser hands it back (its low 16 bits)", base.DEC),
}

-- The layouts that go over the wire.
local layouts = {
    kelm_ftag_msg = {
        name = "kelm_ftag_msg",
        length = 11,
        fields = {
            { hf["context"], 0, 4, "uint" },
            { hf["ftag"], 4, 4, "uint" },
            { hf["status"], 8, 2, "uint" },
            { hf["reserved"], 10, 1, "bytes" },
        },
    },
    kelm_swid_list_msg = {
        name = "kelm_swid_list_msg",
        header = 17,
        entry = 6,
        count_at = 15, count_width = 2,
        count_name = "num_entries",
        request = "zero_entry",
        fields = {
            { hf["system_id"], 0, 6, "system_id", label = "system_id" },
            { hf["request_id"], 6, 4, "uint" },
            { hf["param1"], 10, 2, "uint" },
            { hf["param2"], 12, 2, "uint" },
            { hf["zero"], 14, 1, "bytes" },
            { hf["num_entries"], 15, 2, "uint" },
        },
        entry_fields = {
            { hf["entry"], 0, 6, "bytes" },
        },
    },
    kelm_local_swid_msg = {
        name = "kelm_local_swid_msg",
        length = 8,
        fields = {
            { hf["system_id"], 0, 6, "system_id", label = "system_id" },
            { hf["swid"], 6, 2, "uint" },
            { hf["flags"], 11, 1, "flag", bit = hf["flags_bit0"], reply = true },
        },
    },
    kelm_get_swid_msg = {
        name = "kelm_get_swid_msg",
        header = 8,
        entry = 2,
        count_at = 6, count_width = 2,
        count_name = "num_swids",
        request = "header",
        fields = {
            { hf["system_id"], 0, 6, "system_id", label = "system_id" },
            { hf["num_swids"], 6, 2, "uint" },
        },
        entry_fields = {
            { hf["swid"], 0, 2, "uint" },
        },
    },
    kelm_swid_db_msg = {
        name = "kelm_swid_db_msg",
        header = 4,
        entry = 24,
        count_at = 0, count_width = 4,
        count_name = "num_swids",
        request = "header",
        fields = {
            { hf["num_swids"], 0, 4, "uint" },
        },
        entry_fields = {
            { hf["system_id"], 0, 6, "system_id", label = "system_id" },
            { hf["swid"], 6, 2, "uint" },
            { hf["reserved8"], 8, 4, "bytes" },
            { hf["state"], 12, 4, "uint" },
            { hf["reserved16"], 16, 8, "bytes" },
        },
    },
    kelm_client_remote_msg = {
        name = "kelm_client_remote_msg",
        header = 10,
        entry = 32,
        count_at = 0, count_width = 2,
        count_name = "num_swids",
        fields = {
            { hf["num_swids"], 0, 2, "uint" },
            { hf["client_type"], 2, 4, "uint" },
            { hf["operation"], 6, 4, "uint" },
        },
        entry_fields = {
            { hf["system_id"], 0, 6, "system_id", label = "system_id" },
            { hf["key"], 6, 4, "uint" },
            { hf["num_peers"], 10, 2, "uint" },
            { hf["rank"], 12, 2, "uint" },
            { hf["swid"], 14, 2, "uint" },
            { hf["reserved16"], 16, 3, "bytes" },
            { hf["flags"], 19, 1, "uint" },
            { hf["reserved20"], 20, 12, "bytes" },
        },
    },
    kelm_feature_cap = {
        name = "kelm_feature_cap",
        length = 8,
        fields = {
            { hf["bytes"], 0, 8, "bytes" },
        },
    },
    kelm_es_remote_swid_msg = {
        name = "kelm_es_remote_swid_msg",
        header = 8,
        entry = 6,
        count_at = 6, count_width = 2,
        count_name = "num_entries",
        fields = {
            { hf["value32"], 0, 4, "uint" },
            { hf["value16"], 4, 2, "uint" },
            { hf["num_entries"], 6, 2, "uint" },
        },
        entry_fields = {
            { hf["entry"], 0, 6, "bytes" },
        },
    },
}

-- By function number: a request's layout, or a parser's with what it reads.
local functions = {
    [1] = { layout = "kelm_ftag_msg", request = true },
    [2] = { layout = "kelm_ftag_msg", request = true },
    [3] = { layout = "kelm_swid_list_msg", request = true },
    [4] = { layout = "kelm_swid_list_msg", request = true },
    [5] = { layout = "kelm_local_swid_msg", request = true },
    [6] = { layout = "kelm_local_swid_msg", request = true },
    [7] = { layout = "kelm_local_swid_msg", request = true },
    [8] = { layout = "kelm_get_swid_msg", request = true, caller_bytes = true },
    [9] = { layout = "kelm_swid_db_msg", request = true },
    [10] = { layout = "kelm_client_remote_msg", request = true },
    [11] = { layout = "kelm_client_remote_msg", request = true },
    [12] = { layout = "kelm_client_remote_msg", request = true },
    [13] = { layout = "kelm_client_remote_msg", request = true },
    [14] = { layout = "kelm_client_remote_msg", request = true },
    [15] = { layout = "kelm_ftag_msg", reads = 10,
             name = "ulk_kelm_parse_allocate_ftag_response",
             narrow = { [4] = { hf["ftag_handed_back"], 2 } } },
    [16] = { layout = "kelm_ftag_msg", reads = 10,
             name = "ulk_kelm_parse_delete_ftag_response" },
    [17] = { layout = "kelm_swid_list_msg", reads = 17,
             name = "ulk_kelm_parse_allocate_swid_response" },
    [18] = { layout = "kelm_swid_list_msg", reads = 17,
             name = "ulk_kelm_parse_delete_swid_response" },
    [19] = { layout = "kelm_local_swid_msg", reads = 8,
             name = "ulk_kelm_parse_get_my_local_swid_msg" },
    [20] = { layout = "kelm_local_swid_msg", reads = 8,
             name = "ulk_kelm_parse_get_my_local_swid_only_msg" },
    [21] = { layout = "kelm_local_swid_msg", reads = 12,
             name = "ulk_kelm_parse_isis_get_my_local_swid_msg" },
    [22] = { layout = "kelm_local_swid_msg", reads = 8,
             name = "ulk_kelm_parse_swid_notification" },
    [23] = { layout = "kelm_get_swid_msg", reads = 8,
             name = "ulk_kelm_parse_get_swid_msg" },
    [24] = { layout = "kelm_swid_db_msg", reads = 4,
             name = "ulk_kelm_parse_swid_system_id_notification" },
    [25] = { layout = "kelm_swid_db_msg", reads = 4,
             name = "ulk_kelm_parse_resp_swid_info" },
    [26] = { layout = "kelm_swid_db_msg", reads = 4,
             name = "ulk_kelm_parse_get_swid_database_req" },
    [27] = { layout = "kelm_client_remote_msg", reads = 2,
             name = "ulk_kelm_parse_resp_client_remote_info" },
    [28] = { layout = "kelm_client_remote_msg", reads = 2,
             name = "ulk_kelm_parse_client_remote_swid_notification" },
    [29] = { layout = "kelm_feature_cap", reads = 8,
             name = "ulk_kelm_parse_feature_cap_notification" },
    [30] = { layout = "kelm_es_remote_swid_msg", reads = 8,
             name = "ulk_kelm_parse_es_remote_swid_notification" },
}

-- A sent request, by its opcode.
local requests = {
    [0x15403] = { layout = "kelm_ftag_msg", request = true },
    [0x15404] = { layout = "kelm_ftag_msg", request = true },
    [0x15405] = { layout = "kelm_swid_list_msg", request = true },
    [0x15406] = { layout = "kelm_swid_list_msg", request = true },
    [0x15407] = { layout = "kelm_local_swid_msg", request = true },
    [0x1540A] = { layout = "kelm_local_swid_msg", request = true },
    [0x1540C] = { layout = "kelm_get_swid_msg", request = true, caller_bytes = true },
    [0x1540E] = { layout = "kelm_swid_db_msg", request = true },
    [0x15412] = { layout = "kelm_client_remote_msg", request = true },
    [0x15410] = { layout = "kelm_client_remote_msg", request = true },
    [0x15411] = { layout = "kelm_client_remote_msg", request = true },
}

-- A received reply, by the opcode of the request it answers.
local replies = {
    [0x15403] = { layout = "kelm_ftag_msg", reads = 10,
                  name = "ulk_kelm_parse_allocate_ftag_response",
                  narrow = { [4] = { hf["ftag_handed_back"], 2 } } },
    [0x15404] = { layout = "kelm_ftag_msg", reads = 10,
                  name = "ulk_kelm_parse_delete_ftag_response" },
    [0x15405] = { layout = "kelm_swid_list_msg", reads = 17,
                  name = "ulk_kelm_parse_allocate_swid_response" },
    [0x15406] = { layout = "kelm_swid_list_msg", reads = 17,
                  name = "ulk_kelm_parse_delete_swid_response" },
    [0x15407] = { layout = "kelm_local_swid_msg", reads = 8,
                  name = "ulk_kelm_parse_get_my_local_swid_msg" },
    [0x1540A] = { layout = "kelm_local_swid_msg", reads = 8,
                  name = "ulk_kelm_parse_get_my_local_swid_only_msg" },
    [0x1540C] = { layout = "kelm_get_swid_msg", reads = 8,
                  name = "ulk_kelm_parse_get_swid_msg" },
    [0x1540E] = { layout = "kelm_swid_db_msg", reads = 4,
                  name = "ulk_kelm_parse_get_swid_database_req" },
    [0x15412] = { layout = "kelm_client_remote_msg", reads = 2,
                  name = "ulk_kelm_parse_resp_client_remote_info" },
    [0x15410] = { layout = "kelm_client_remote_msg", reads = 2,
                  name = "ulk_kelm_parse_resp_client_remote_info" },
    [0x15411] = { layout = "kelm_client_remote_msg", reads = 2,
                  name = "ulk_kelm_parse_resp_client_remote_info" },
}

-- A received notification of the server stand-in, by its opcode.
local notifications = {
    [0x15480] = { layout = "kelm_local_swid_msg", reads = 8,
                  name = "ulk_kelm_parse_swid_notification" },
    [0x15481] = { layout = "kelm_swid_db_msg", reads = 4,
                  name = "ulk_kelm_parse_swid_system_id_notification" },
    [0x15482] = { layout = "kelm_client_remote_msg", reads = 2,
                  name = "ulk_kelm_parse_client_remote_swid_notification" },
    [0x15483] = { layout = "kelm_feature_cap", reads = 8,
                  name = "ulk_kelm_parse_feature_cap_notification" },
    [0x15484] = { layout = "kelm_es_remote_swid_msg", reads = 8,
                  name = "ulk_kelm_parse_es_remote_swid_notification" },
}

local malformed = ProtoExpert.new("kelm.malformed", "malformed", expert.group.MALFORMED,
                                  expert.severity.ERROR)
local cut = ProtoExpert.new("kelm.cut", "cut", expert.group.UNDECODED, expert.severity.WARN)
kelm.experts = { malformed, cut }

local fields = {}
for _, f in pairs(hf) do fields[#fields + 1] = f end
kelm.fields = fields

-- "001b.54c2.0102", as kelm_system_id_to_string writes it (without its
-- closing blank).
local function system_id_text(range)
    local b = range:bytes()
    return string.format("%02x%02x.%02x%02x.%02x%02x", b:get_index(0), b:get_index(1),
                         b:get_index(2), b:get_index(3), b:get_index(4), b:get_index(5))
end

-- The field rows of one block (the header, or one entry) at base, each
-- added when its bytes are there; reply-only fields only in a received
-- message.  narrow (a parser's, for the header): by a field's offset, the
-- field and width of what the parser hands back of it, its last bytes.
local function add_fields(tree, buf, base, rows, len, received, narrow)
    for _, row in ipairs(rows) do
        local field, off, width, shape = row[1], row[2], row[3], row[4]
        if (received or not row.reply) and base + off + width <= len then
            local range = buf(base + off, width)
            local item = tree:add(field, range)
            if shape == "system_id" then
                item:set_text(string.format("%s: %s", row.label, system_id_text(range)))
            elseif shape == "flag" then
                item:add(row.bit, range)
            end
            local n = narrow and narrow[off]
            if n ~= nil then
                item:add(n[1], buf(base + off + width - n[2], n[2])):set_generated()
            end
        end
    end
end

local function count_of(lay, buf, len)
    if lay.count_at == nil or lay.count_at + lay.count_width > len then return 0 end
    return buf(lay.count_at, lay.count_width):uint()
end

local function bad(tree, text)
    tree:add_proto_expert_info(malformed, "malformed: " .. text)
end

-- Dissects the payload buf by lay: len bytes of it captured, of a message
-- of total bytes (more than len only in a cut packet), which the
-- judgement takes.  how: { request = true } for a request, or
-- { reads = N } for a parser.
local function dissect_layout(buf, len, total, tree, lay, how, received)
    local n = count_of(lay, buf, len)
    local need, entries, ends
    if lay.length ~= nil then
        entries = 0
        need = how.request and lay.length or how.reads
        ends = math.max(lay.length, need)
        if received then
            for _, row in ipairs(lay.fields) do
                if row.reply then ends = math.max(ends, row[2] + row[3]) end
            end
        end
    elseif how.request and lay.request == "header" then
        entries = 0
        need = lay.header
        ends = need
    else
        entries = n
        need = lay.header + n * lay.entry
        if how.request and lay.request == "zero_entry" then need = need + lay.entry end
        if not how.request and n == 0 then need = how.reads end
        ends = math.max(need, lay.header)
    end
    add_fields(tree, buf, 0, lay.fields, len, received, how.narrow)
    local shown = 0
    if entries > 0 then
        local fit = math.floor(math.max(len - lay.header, 0) / lay.entry)
        shown = math.min(entries, fit)
        for i = 0, shown - 1 do
            local base = lay.header + i * lay.entry
            local sub = tree:add(buf(base, lay.entry), string.format("entry %d", i))
            sub:add(hf.entry_index, i):set_generated()
            add_fields(sub, buf, base, lay.entry_fields, len, received)
        end
    end
    local trailer = lay.header ~= nil and lay.header + shown * lay.entry or nil
    if how.request and lay.request == "zero_entry" and shown == entries and
       trailer + lay.entry <= len then
        tree:add(hf.zero_entry, buf(trailer, lay.entry))
    end
    if how.request then
        if total ~= need then
            bad(tree, string.format("the request is %d bytes, its layout and counts give %d",
                                    total, need))
        end
    elseif total < (how.reads or 0) then
        bad(tree, string.format("the parser reads %d bytes, the payload has %d", how.reads, total))
    elseif total < need then
        bad(tree, string.format("%s %d needs %d + %d x %d = %d bytes, the payload has %d",
                                lay.count_name, n, lay.header, n, lay.entry, need, total))
    end
    if len > ends and not (how.request and total ~= need) then
        tree:add(hf.rest, buf(ends, len - ends))
    end
end

-- The layout of a packet (docs/capture.md, "How a reader picks the layout").
local function pick(direction, opcode, fn)
    if fn ~= 0 then
        local f = functions[fn]
        if f == nil or f.layout == nil then return nil end
        return f
    end
    if direction == 0 then return requests[opcode] end
    if direction == 1 then return replies[opcode] or notifications[opcode] end
    return nil
end

local SENT, RECEIVED = 0, 1

function kelm.dissector(buf, pinfo, root)
    local caplen = buf:len()
    pinfo.cols.protocol = "KELM"
    local tree = root:add(kelm, buf())
    local hdr = tree:add(buf(0, math.min(caplen, HEADER_LEN)), "capture header")
    if caplen < HEADER_LEN then
        bad(tree, string.format("the capture header is %d bytes, not %d", caplen, HEADER_LEN))
        return
    end
    hdr:add(hf.version, buf(0, 1))
    hdr:add(hf.direction, buf(1, 1))
    hdr:add(hf.header_len, buf(2, 2))
    hdr:add(hf.opcode, buf(4, 4))
    hdr:add(hf.src, buf(8, 8))
    hdr:add(hf.dst, buf(16, 8))
    hdr:add(hf.payload_len, buf(24, 4))
    local flags = buf(34, 1):uint()
    local result = hdr:add(hf.result, buf(28, 4))
    local code = result_names[buf(28, 4):int()]
    if code ~= nil then result:append_text(" (" .. code .. ")") end
    if flags % 2 == 0 then result:append_text(" (not valid: flags bit 0 is clear)") end
    hdr:add(hf["function"], buf(32, 2))
    local fl = hdr:add(hf.capture_flags, buf(34, 1))
    fl:add(hf.capture_result_valid, buf(34, 1))
    fl:add(hf.capture_len_from_service, buf(34, 1))
    hdr:add(hf.capture_reserved, buf(35, 1))

    pinfo.cols.src = string.lower(buf(8, 8):bytes():tohex())
    pinfo.cols.dst = string.lower(buf(16, 8):bytes():tohex())
    local direction = buf(1, 1):uint()
    local header_len = buf(2, 2):uint()
    local opcode = buf(4, 4):uint()
    local payload_len = buf(24, 4):uint()
    local fn = buf(32, 2):uint()
    local info = direction == SENT and "sent" or (direction == RECEIVED and "received" or "?")
    info = info .. " " .. (opcode_names[opcode] or string.format("0x%x", opcode))
    if fn ~= 0 then
        info = info .. " " .. (function_names[fn] or string.format("function %d", fn))
    end
    if header_len < HEADER_LEN or header_len > caplen then
        bad(tree, string.format("header_len %d: the header is %d bytes, the packet %d",
                                header_len, HEADER_LEN, caplen))
        pinfo.cols.info = info
        return
    end
    local avail = caplen - header_len
    local len = math.min(payload_len, avail)
    local payload = tree:add(len > 0 and buf(header_len, len) or buf(0, 0), "payload")
    payload:set_text(string.format("payload, %d bytes", payload_len))
    local total = len
    if payload_len > avail and buf:reported_len() - header_len >= payload_len then
        -- A packet the writer cut (its captured length below its own).
        payload:add_proto_expert_info(cut, string.format(
            "the capture holds %d of the payload's %d bytes", avail, payload_len))
        total = payload_len
    elseif payload_len > avail then
        bad(payload, string.format("payload_len %d, the packet holds %d", payload_len, avail))
    end
    local pbuf = len > 0 and buf(header_len, len):tvb() or nil
    local how = pick(direction, opcode, fn)
    if how == nil then
        if len > 0 then payload:add(hf.payload, pbuf()) end
        pinfo.cols.info = info
        return
    end
    local lay = layouts[how.layout]
    local fields = payload
    if how.caller_bytes then
        -- The caller's bytes: the layout is only how the caller and the
        -- server agree to read them.
        if len > 0 then payload:add(hf.request_bytes, pbuf()) end
        local part = lay.request == "header" and "'s header" or ""
        fields = payload:add(len > 0 and pbuf() or buf(0, 0), "read as " .. lay.name .. part ..
                             ": a convention of the caller and the server, not the message's " ..
                             "definition")
        fields:add(hf.convention, lay.name):set_generated()
    else
        payload:add(hf.layout, lay.name):set_generated()
    end
    if how.name ~= nil then
        payload:add(hf.parser, how.name):set_generated()
        if fn == 0 then info = info .. ", read by " .. how.name end
    end
    pinfo.cols.info = info
    tree:append_text(", " .. info)
    -- (An empty payload has no buffer: every range below is taken only
    -- where its bytes are there.)
    dissect_layout(pbuf, len, total, fields, lay, how, direction == RECEIVED)
end

DissectorTable.get("wtap_encap"):add((wtap_encaps or wtap).USER0, kelm)
