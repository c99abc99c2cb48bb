#!/bin/bash
# The programs that never talk to a sequencer do not load libasound: the
# engine opens it the first time it calls it, and ravlo-render, ravlo-list
# and ravlo-convert never do.
#
#   loaded_libraries_test.sh TOOLS_DIR PLAYER SONG
#
# Each run is watched by the dynamic loader itself (LD_DEBUG=files lists
# every object it maps, at start-up and by dlopen later), so a library the
# engine opened halfway through a render shows as well as one linked in.
# Each run must succeed and list libravlo and libxml2; none may list
# libasound. ldd of ravlo-render lists no libasound either. The console
# player, which calls libasound itself, must show it under the same check.
set -euo pipefail
tools=$1
player=$2
song=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/ravlo-loaded.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0

# loaded NAME COMMAND...: runs the command under the loader's watch and
# prints the names of the objects it mapped, one a line.
loaded() {
    local name=$1; shift
    if ! LD_DEBUG=files LD_DEBUG_OUTPUT="$work/$name" "$@" >"$work/$name.out" 2>"$work/$name.err"; then
        echo "FAIL: $name exited with an error: $(head -c 500 "$work/$name.err")" >&2
        return 1
    fi
    sed -n 's/.*file=\([^ ]*\) \[[0-9]*\];.*/\1/p' "$work/$name".[0-9]* | sort -u
}

# without_libasound NAME COMMAND...: the run succeeds, maps the engine and
# libxml2, and no libasound.
without_libasound() {
    local name=$1 objects wanted; shift
    objects=$(loaded "$name" "$@") || { fail=1; return; }
    for wanted in libravlo.so.0 libxml2.so.2; do
        grep -qx "$wanted" <<<"$objects" || { echo "FAIL: $name: the loader lists no $wanted: $objects"; fail=1; }
    done
    if grep -q libasound <<<"$objects"; then
        echo "FAIL: $name loads libasound: $(grep libasound <<<"$objects")"; fail=1
    fi
}
without_libasound render-help "$tools/ravlo-render" --help
without_libasound render-mid "$tools/ravlo-render" "$song" "$work/song.mid"
without_libasound render-stdout "$tools/ravlo-render" "$song" -
without_libasound list "$tools/ravlo-list" "$song"
without_libasound convert "$tools/ravlo-convert" "$song" "$work/song.xml"
[ -s "$work/song.mid" ] || { echo "FAIL: ravlo-render wrote no MIDI file"; fail=1; }

if ldd "$tools/ravlo-render" | grep libasound; then echo "FAIL: ldd of ravlo-render lists libasound"; fail=1; fi

objects=$(loaded player "$player" --help) || fail=1
grep -qx libasound.so.2 <<<"$objects" || { echo "FAIL: the player's libasound.so.2 is not seen: $objects"; fail=1; }

exit $fail
