#!/bin/bash
# What libravlo.so shows the dynamic linker: its SONAME, the libraries it
# needs, the symbols it exports and the ones it leaves to others.
#
#   library_symbols_test.sh LIBRAVLO_SO PUBLIC_HEADER_DIR
#
# - every editor_* hook is defined by the library itself, none is undefined;
# - every undefined symbol carries the version of a library it names as
#   needed (it was linked with --no-undefined, and nothing is left for the
#   program to supply);
# - the SONAME is libravlo.so.MAJOR;
# - it needs libxml2 and the C/C++ runtimes, never libasound (it opens that
#   when it first talks to the sequencer), GConf, GDK, GLib or libfluidsynth,
#   and exports none of its own stand-ins for libasound's functions;
# - the exported symbols against the public headers, both ways: every
#   exported symbol is a name of namespace ravlo (or a ravlo_ function of the
#   C API) that a public header declares, none of an internal header or a
#   *_detail namespace, and no instantiation of a standard library template;
#   every function a public header declares (not inline) is exported.
set -euo pipefail
lib=$1
headers=$2
fail=0
check() {  # check DESCRIPTION COMMAND...: runs the command, reports a failure
    local what=$1; shift
    if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}

undefined=$(nm -D --undefined-only "$lib")
# "TYPE NAME" of every defined symbol but the version nodes, demangled.
defined=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $2, $3}' | c++filt)
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')

check "an editor hook is left undefined: $(grep editor_ <<<"$undefined" | tr '\n' ' ')" \
    bash -c '! grep -q editor_ <<<"$1"' _ "$undefined"
for hook in report_section report_playseq report_position report_block report_line report_time \
            report_tempo report_stopped tick_begin tick_end sync_enabled sync_start sync_stop sync_clock \
            song_position; do
    check "editor_$hook is not exported" grep -Eq "^T ravlo::editor_$hook\(ravlo::editor\*" <<<"$defined"
done
unversioned=$(awk '$1 == "U" && $2 !~ /@/ {print $2}' <<<"$undefined")
check "undefined symbols without a library version: $unversioned" test -z "$unversioned"

check "SONAME is '$soname', not libravlo.so.MAJOR" grep -Eq '^libravlo\.so\.[0-9]+$' <<<"$soname"
check "does not need libxml2.so" grep -q "^libxml2.so" <<<"$needed"
for unwanted in asound gconf gdk gtk glib gobject gthread fluidsynth; do
    check "needs $unwanted: $needed" bash -c '! grep -qi "$1" <<<"$2"' _ "$unwanted" "$needed"
done

for public in "T ravlo::song_load(char const*)" \
              "T ravlo::player_render_song(ravlo::song*, ravlo::midi_interface*)" \
              "T ravlo::midi_open(ravlo::editor*" "T ravlo::song_print(ravlo::song*, char const*)" \
              "T ravlo::file_write(char const*"; do
    check "does not export $public" grep -Fq "$public" <<<"$defined"
done

# The headers as declarations: without comments, so that a name a comment
# mentions counts for nothing.
declared=$(sed -e 's#//.*##' "$headers"/*.h)
words=$(grep -oE '[A-Za-z_][A-Za-z0-9_]*' <<<"$declared" | sort -u)
check "exports nothing at all" test -n "$defined"
while read -r type name; do
    [ -n "$name" ] || continue
    case $name in
        ravlo_*) qualified=${name%%(*} ;;                                    # the C API
        ravlo::*) qualified=$(sed -e 's/(.*//' -e 's/\[abi:[^]]*\]//g' <<<"$name") ;;
        "typeinfo for ravlo::"* | "typeinfo name for ravlo::"* | "vtable for ravlo::"*)
            qualified=${name#* for } ;;
        *) echo "FAIL: exports $type $name, outside namespace ravlo"; fail=1; continue ;;
    esac
    IFS=: read -ra parts <<<"${qualified//::/:}"
    for part in "${parts[@]}"; do
        part=${part#\~}
        [ "$part" = ravlo ] && continue
        if [[ $part == *_detail ]]; then
            echo "FAIL: exports $name, of the engine's internal namespace $part"; fail=1
        elif ! grep -qxF -- "$part" <<<"$words"; then
            echo "FAIL: exports $name, but no public header declares $part"; fail=1
        fi
    done
done <<<"$defined"

# Every function the headers declare at namespace scope ("TYPE NAME(" at the
# start of a line; members are indented, inline and constexpr functions are
# compiled into the program) is exported, as ravlo::NAME or as a C function.
functions=$(grep -E '^[A-Za-z_][A-Za-z0-9_:<>,* &]*[ *&]\**[A-Za-z_][A-Za-z0-9_]*\(' <<<"$declared" |
            grep -vE '^(inline|constexpr|template|using|typedef|static|struct|class|namespace|return|RAVLO_)' |
            sed -E 's/^[^(]*[ *&]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/' | sort -u)
check "the headers declare no function" test -n "$functions"
for f in $functions; do
    check "$f is declared in a public header but not exported" \
        grep -Eq "^[TW] (ravlo::)?(.*::)?$f(\[abi:[^]]*\])?(\(|$)" <<<"$defined"
done

exit $fail
