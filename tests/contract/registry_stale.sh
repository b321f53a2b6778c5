#!/usr/bin/env bash
# The registry check itself: in a copy of the files it reads, an opcode
# changed in messages/kelm.toml alone must be refused, the stale define
# named.
#
#   registry_stale.sh PYTHON ROOT
set -euo pipefail
python=$1 root=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$python" "$root/messages/gen.py" --list --root "$root" | while read -r file; do
    mkdir -p "$tmp/$(dirname "$file")"
    cp "$root/$file" "$tmp/$file"
done
"$python" "$tmp/messages/gen.py" --check --root "$tmp" >/dev/null
sed -i 's/^value = 0x15403$/value = 0x15499/' "$tmp/messages/kelm.toml"
if out=$("$python" "$tmp/messages/gen.py" --check --root "$tmp" 2>&1); then
    echo "registry_stale: a changed opcode was not refused" >&2
    exit 1
fi
grep -q '^+#define KELM_OPC_ALLOCATE_FTAG *0x15499u$' <<<"$out" || {
    echo "registry_stale: the refusal does not show the changed define:" >&2
    echo "$out" >&2
    exit 1
}
echo "a registry change without its regenerated files is refused"
