#!/bin/bash
# Every call that player.h and midi.h declare says who may call it: its
# comment (the comment right above it, shared by the declarations that follow
# it without a blank line) or the "// ----" heading of its part names one of
# "takes the lock itself", "caller holds the lock", "any thread" or "one
# input thread". Prints each call that says none, and fails then.
#
#   lock_notes_test.sh HEADER...
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: lock_notes_test.sh HEADER..." >&2; exit 2; }
status=0
for header in "$@"; do
    awk -v file="$header" '
    function says(text) { return tolower(text) ~ /takes the lock itself|caller holds the lock|any thread|one input thread/ }
    function text_of(line) { sub(/^\/\/ */, "", line); return line }
    /^\/\/ ----/ { section = text_of($0); in_heading = 1; next }
    /^\/\// {
        if (in_heading) { section = section " " text_of($0); next }
        if (!in_comment) group = ""
        group = group " " text_of($0); in_comment = 1; next
    }
    { in_heading = 0; in_comment = 0 }
    /^[[:space:]]*$/ { group = ""; next }
    /^(using|struct|class|enum|typedef|template|constexpr|namespace|#|RAVLO_|[}{])/ { next }
    /^[A-Za-z_][A-Za-z0-9_:<>, *&]*[ *&][a-z_][a-z0-9_]*\(/ {
        name = $0; sub(/\(.*/, "", name); sub(/.*[ *&]/, "", name)
        if (!says(group) && !says(section)) { print file ": " name " says not who may call it"; bad = 1 }
        calls++
    }
    END {
        if (calls == 0) { print file ": no call found"; exit 1 }
        exit bad
    }' "$header" || status=1
done
exit $status
