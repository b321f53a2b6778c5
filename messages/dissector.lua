--! The template of tools/wireshark/kelm.lua: messages/dissector.py writes
--! that file from this one, its tables from messages/kelm.toml in place of
--! the line "-- @tables", and leaves out these lines of "--!".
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

-- @tables: messages/dissector.py puts the registry's tables here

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
