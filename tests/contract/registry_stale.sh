#!/usr/bin/env bash
# The registry check itself: in a copy of the files it reads, each edit
# below must be refused, the line that the registry gives shown: a change
# of messages/kelm.toml alone (an opcode, a function's documentation) and a
# hand edit of a generated region (a declaration of the header, a page's
# SYNOPSIS, kelmapi.hpp's rule of a sent request).
#
#   registry_stale.sh PYTHON ROOT
set -euo pipefail
python=$1 root=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# FILE|SED EXPRESSION|a line of the refusal (grep -E), one case a line
cases='messages/kelm.toml|s/^value = 0x15403$/value = 0x15499/|^\+#define KELM_OPC_ALLOCATE_FTAG *0x15499u$
messages/kelm.toml|s/^what = "Sends nothing\."$/what = "Sends nothing at all."/|^\+ \*  Sends nothing at all\.$
include/kelmapi.h|s/^KELM_API int32_t ulk_kelm_get_swid_database(kelm_endpoint ep, uint32_t send_opt);$/KELM_API int32_t ulk_kelm_get_swid_database(kelm_endpoint ep, uint32_t opt);/|^\+KELM_API int32_t ulk_kelm_get_swid_database\(kelm_endpoint ep, uint32_t send_opt\);$
docs/man/kelmapi_swid_db.3|s/^\.B int32_t ulk_kelm_get_swid_database(kelm_endpoint ep, uint32_t send_opt);$/.B int32_t ulk_kelm_get_swid_database(kelm_endpoint ep);/|^\+\.B int32_t ulk_kelm_get_swid_database\(kelm_endpoint ep, uint32_t send_opt\);$
include/kelmapi.hpp|s/^    return {r, r >= 0 \&\& r != 1 \&\& r != KELM_ERR_INVALID};$/    return {r, r >= 0 \&\& r != 1};/|^\+    return \{r, r >= 0 && r != 1 && r != KELM_ERR_INVALID\};$'

copy() {
    rm -rf "$tmp/tree"
    "$python" "$root/messages/gen.py" --list --root "$root" | while read -r file; do
        mkdir -p "$tmp/tree/$(dirname "$file")"
        cp "$root/$file" "$tmp/tree/$file"
    done
}

copy
"$python" "$tmp/tree/messages/gen.py" --check --root "$tmp/tree" >/dev/null
while IFS='|' read -r file edit shown; do
    copy
    cp "$tmp/tree/$file" "$tmp/before"
    sed -i "$edit" "$tmp/tree/$file"
    if cmp -s "$tmp/before" "$tmp/tree/$file"; then
        echo "registry_stale: the edit $edit of $file changed nothing" >&2
        exit 1
    fi
    if out=$("$python" "$tmp/tree/messages/gen.py" --check --root "$tmp/tree" 2>&1); then
        echo "registry_stale: $file edited ($edit) was not refused" >&2
        exit 1
    fi
    grep -qE -- "$shown" <<<"$out" || {
        echo "registry_stale: the refusal of $file edited does not show $shown:" >&2
        echo "$out" >&2
        exit 1
    }
done <<<"$cases"
echo "a registry change without its regenerated files, and a hand edit of a generated region, are refused"
