#!/usr/bin/env bash
# The registry check itself: in a copy of the files it reads, an offset
# moved in messages/kelm.toml alone must be refused, the stale define named.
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
sed -i 's/{ name = "state", offset = 12,/{ name = "state", offset = 8,/' "$tmp/messages/kelm.toml"
sed -i 's/^  { name = "reserved8", offset = 8, width = 4,/  { name = "reserved8", offset = 12, width = 4,/' \
    "$tmp/messages/kelm.toml"
if out=$("$python" "$tmp/messages/gen.py" --check --root "$tmp" 2>&1); then
    echo "registry_stale: a moved field was not refused" >&2
    exit 1
fi
grep -q '^+#define KELM_SWID_DB_ENTRY_STATE_OFF *8$' <<<"$out" || {
    echo "registry_stale: the refusal does not show the moved define:" >&2
    echo "$out" >&2
    exit 1
}
echo "a registry change without its regenerated files is refused"
