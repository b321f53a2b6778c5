#!/usr/bin/env bash
# The capture shim exports ulk_send and functions of the library's (that
# each request and parse function is there, the capture of the exchange
# shows), and references no function of the platform's or of the library's
# by name: no relocation names one, so that no call of the shim's own can
# come back into it; and reads the environment with secure_getenv only.
#
#   shim_symbols.sh READELF SHIM EXPORTS
set -euo pipefail
readelf=$1 shim=$2 exports=$3
defined=$("$readelf" --dyn-syms -W "$shim" | awk '$7 != "UND" && $5 == "GLOBAL" {print $8}' | sort)
grep -qx ulk_send <<<"$defined" || { echo "shim_symbols: ulk_send is not defined" >&2; exit 1; }
for name in $defined; do
    [[ $name == ulk_send ]] || grep -qx "$name" "$exports" ||
        { echo "shim_symbols: exports $name, which the library does not" >&2; exit 1; }
done
if named=$("$readelf" -rW "$shim" | grep -E ' (ulk_|kelm_|libkelm_)[a-z_]*'); then
    echo "shim_symbols: relocations name kelm or messaging functions:" >&2
    echo "$named" >&2
    exit 1
fi
# KELM_CAPTURE is read with secure_getenv, which a set-user-ID program
# answers with nothing.
if "$readelf" --dyn-syms -W "$shim" | awk '$7 == "UND" {print $8}' | grep -Ex 'getenv(@.*)?' >/dev/null; then
    echo "shim_symbols: reads the environment with getenv, not secure_getenv" >&2
    exit 1
fi
echo "the shim exports $(wc -w <<<"$defined") functions of kelm's and names none"
