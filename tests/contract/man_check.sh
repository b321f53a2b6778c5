#!/usr/bin/env bash
# Checks that the manual pages (docs/man/) say what the header and kelmctl
# do, run by CTest.
#
#   man_check.sh api MAN_DIR HEADER EXPORTS
#       the section-3 pages and include/kelmapi.h agree: every KELM_API
#       declaration of HEADER is in one page's SYNOPSIS (a .B line), word
#       for word, and no page declares another; every static inline
#       function of HEADER is a page's .BI line, and no page shows another;
#       each page's NAME lists exactly the functions of its SYNOPSIS (each
#       gets a page of its own that points to it, docs/man/CMakeLists.txt); libkelmapi.3 has a FUNCTIONS entry for every
#       function in EXPORTS (abi/exports.txt)
#   man_check.sh kelmctl PAGE KELMCTL [EMULATOR...]
#       kelmctl.1 and `kelmctl --help` (and each command's --help) agree:
#       the same commands, options, requests and messages, each request's,
#       message's and command's FIELD=TYPE words the same
#   man_check.sh render GROFF PAGE...
#       each page renders with groff -man -ww without a warning
set -euo pipefail

fail() {
    echo "man_check: $*" >&2
    exit 1
}

# The names of a page's NAME section.
names() {
    # (over one line or several, up to the "\-")
    awk '/^\.SH NAME/ {on = 1; next}
         on { done = sub(/ \\- .*/, ""); gsub(/,/, ""); print; if (done) exit }' "$1" | tr ' ' '\n' |
        grep -v '^$'
}

# A declaration in one line: blanks collapsed, none inside parentheses'
# edges or before commas.
normal() { tr -s ' \t' '  ' | sed -e 's/^ //' -e 's/ $//' -e 's/( /(/g' -e 's/ )/)/g' -e 's/ ,/,/g'; }

# The SYNOPSIS lines of a page made by MACRO (.B or .BI), their quoted
# pieces joined, one declaration a line.
synopsis() {
    local page=$1 macro=$2
    awk -v m="$macro" '/^\.SH / {on = ($2 == "SYNOPSIS")}
        on && $1 == m && $2 != "#include" {sub(/^\.[A-Z]+ /, ""); gsub(/"/, ""); printf "%s ", $0}' "$page" |
        sed 's/;/;\n/g' | sed 's/;$//' | normal | grep -v '^$' || true
}

# The header's KELM_API declarations and static inline functions' names.
header_flat() { sed 's|//.*||' "$1" | tr '\n' ' ' | sed 's|/\*\([^*]\|\*[^/]\)*\*/| |g'; }
header_api() {
    header_flat "$1" | sed 's/[;{}]/&\n/g' | sed -n 's/.*KELM_API \([^#;]*\);$/\1/p' |
        sed 's/ KELM_PRINTF([^)]*)//' | normal
}
header_inline() {
    header_flat "$1" | grep -oE 'static inline [^(]*[^A-Za-z0-9_(]([a-z_][a-z0-9_]*)\(' |
        grep -oE '[a-z_][a-z0-9_]*\($' | tr -d '(' | sort -u
}
fn_name() { grep -oE '[a-z_][a-z0-9_]*\(' | head -1 | tr -d '('; }

case "${1:-}" in
api)
    dir=$2 header=$3 exports=$4
    bad=0
    pages=$(ls "$dir"/*.3)
    declared=$(header_api "$header" | sort)
    [ -n "$declared" ] || fail "no KELM_API declaration found in $header"
    shown=""
    shown_inline=""
    for page in $pages; do
        [ "$(basename "$page")" = libkelmapi.3 ] && continue
        api=$(synopsis "$page" .B)
        inline=$(synopsis "$page" .BI | while read -r line; do fn_name <<<"$line"; done)
        shown+=$api$'\n'
        shown_inline+=$inline$'\n'
        want=$( (while read -r line; do [ -n "$line" ] && fn_name <<<"$line"; done <<<"$api"
            printf '%s\n' "$inline") | grep -v '^$' | sort)
        if [ "$(names "$page" | sort)" != "$want" ]; then
            echo "$(basename "$page"): NAME lists other functions than its SYNOPSIS:" >&2
            diff <(echo "$want") <(names "$page" | sort) | sed 's/^/  /' >&2 || true
            bad=1
        fi
    done
    shown=$(grep -v '^$' <<<"$shown" | sort)
    if [ "$shown" != "$declared" ]; then
        echo "the pages' SYNOPSIS and the KELM_API declarations of $header differ (< header, > pages):" >&2
        diff <(echo "$declared") <(echo "$shown") | grep '^[<>]' | sed 's/^/  /' >&2 || true
        bad=1
    fi
    shown_inline=$(grep -v '^$' <<<"$shown_inline" | sort)
    if [ "$shown_inline" != "$(header_inline "$header")" ]; then
        echo "the pages' inline functions and those of $header differ (< header, > pages):" >&2
        diff <(header_inline "$header") <(echo "$shown_inline") | grep '^[<>]' | sed 's/^/  /' >&2 || true
        bad=1
    fi
    listed=$(awk '/^\.SH / {on = ($2 == "FUNCTIONS")} on && prev == ".TP" && $1 == ".B" {print $2} {prev = $0}' \
        "$dir/libkelmapi.3" | sort)
    if [ "$listed" != "$(grep -v '^$' "$exports" | sort)" ]; then
        echo "libkelmapi.3's FUNCTIONS and $exports differ (< exports, > page):" >&2
        diff <(grep -v '^$' "$exports" | sort) <(echo "$listed") | grep '^[<>]' | sed 's/^/  /' >&2 || true
        bad=1
    fi
    [ "$bad" -eq 0 ] || fail "the manual pages do not say what $header declares"
    echo "the pages show every declaration of $header as it stands, and libkelmapi.3 every exported function"
    ;;
kelmctl)
    page=$2 kelmctl=$3
    shift 3
    run=("$@" "$kelmctl")
    # "SECTION NAME FIELDS..." lines from the help texts: commands, options,
    # requests, messages, and the status command's fields.
    help_items() {
        awk '
            /^$/ {sec = ""; next}
            /^Options:/ {sec = "OPTIONS"; next}
            /^Subcommands:/ {sec = "COMMANDS"; next}
            /^Requests/ {sec = "REQUESTS"; next}
            /^Messages/ {sec = "MESSAGES"; next}
            /^Reserved/ {sec = "STATUS"; next}
            # (An option with a value: "  -o,--output TEXT   ...".)
            sec != "" && /^  [^ ]+( [A-Z]+)?   */ {
                if (sec == "OPTIONS") {
                    n = split($1, opts, ",")
                    for (i = 1; i <= n; i++) print "OPTIONS", opts[i]
                    next
                }
                name = (sec == "STATUS") ? "status" : $1
                last = (sec == "STATUS") ? "COMMANDS" : sec
                line[last " " name] = last " " name
                if (sec != "COMMANDS") for (i = 2; i <= NF; i++) if ($i ~ /=/) line[last " " name] = line[last " " name] " " $i
                next
            }
            sec != "" && sec != "OPTIONS" && sec != "COMMANDS" && /^      / {
                for (i = 1; i <= NF; i++) if ($i ~ /=/) line[last " " name] = line[last " " name] " " $i
            }
            END {for (k in line) print line[k]}'
    }
    main_help=$("${run[@]}" --help) || fail "kelmctl --help failed"
    from_help=$(help_items <<<"$main_help")
    commands=$(awk '$1 == "COMMANDS" {print $2}' <<<"$from_help")
    [ -n "$commands" ] || fail "kelmctl --help lists no commands"
    for command in $commands; do
        from_help+=$'\n'$("${run[@]}" "$command" --help | help_items | grep '^OPTIONS') ||
            fail "kelmctl $command --help failed"
    done
    # The same from the page: each .TP item's first word in its section,
    # every option word for OPTIONS, and the FIELD=TYPE words of its text.
    from_page=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/"//g' "$page" | awk '
        /^\.SH / {sec = $2; item = ""; next}
        /^\.(TP|PP|SS)/ {tag = ($1 == ".TP"); item = ""; next}
        tag {
            tag = 0
            sub(/^\.[A-Z]+ /, "")
            gsub(/,/, " ")
            if (sec == "OPTIONS") {
                for (i = 1; i <= NF; i++) if ($i ~ /^-/) print "OPTIONS", $i
                next
            }
            if (sec == "COMMANDS" || sec == "REQUESTS" || sec == "MESSAGES") {
                item = sec " " $1
                line[item] = item
            }
            next
        }
        item != "" {for (i = 1; i <= NF; i++) if ($i ~ /^[a-z_0-9]+=[A-Za-z0-9]+$/) line[item] = line[item] " " $i}
        END {for (k in line) print line[k]}')
    # Fields in their order; lines sorted, options once each.
    from_help=$(grep -v '^$' <<<"$from_help" | sort -u)
    from_page=$(sort -u <<<"$from_page")
    if [ "$from_help" != "$from_page" ]; then
        echo "kelmctl --help and $page differ (< help, > page):" >&2
        diff <(echo "$from_help") <(echo "$from_page") | grep '^[<>]' | sed 's/^/  /' >&2 || true
        fail "$(basename "$page") does not say what kelmctl --help says"
    fi
    echo "$(basename "$page") and kelmctl --help name the same commands, options, requests, messages and fields"
    ;;
render)
    groff=$2
    shift 2
    bad=0
    for page in "$@"; do
        out=$("$groff" -man -ww -z "$page" 2>&1) || { echo "$page: groff failed" >&2; bad=1; }
        if [ -n "$out" ]; then
            echo "$(basename "$page"):" >&2
            sed 's/^/  /' <<<"$out" >&2
            bad=1
        fi
    done
    [ "$bad" -eq 0 ] || fail "groff warns about the pages"
    echo "the pages render without a warning"
    ;;
*)
    echo "usage: man_check.sh api|kelmctl|render ARGS..." >&2
    exit 2
    ;;
esac
