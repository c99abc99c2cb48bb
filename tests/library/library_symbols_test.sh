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
# - it needs libasound, libxml2 and the C/C++ runtimes, never GConf, GDK or GLib;
# - it exports the public operations, and every function it exports is
#   declared in a public header: nothing of the internal headers leaks.
set -euo pipefail
lib=$1
headers=$2
fail=0
check() {  # check DESCRIPTION COMMAND...: runs the command, reports a failure
    local what=$1; shift
    if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}

undefined=$(nm -D --undefined-only "$lib")
defined=$(nm -D --defined-only "$lib" | c++filt)
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')

check "an editor hook is left undefined: $(grep editor_ <<<"$undefined" | tr '\n' ' ')" \
    bash -c '! grep -q editor_ <<<"$1"' _ "$undefined"
for hook in report_section report_playseq report_position report_block report_line report_time \
            report_tempo report_stopped tick_begin tick_end sync_enabled sync_start sync_stop sync_clock; do
    check "editor_$hook is not exported" grep -Eq " T ravlo::editor_$hook\(ravlo::editor\*" <<<"$defined"
done
unversioned=$(awk '$1 == "U" && $2 !~ /@/ {print $2}' <<<"$undefined")
check "undefined symbols without a library version: $unversioned" test -z "$unversioned"

check "SONAME is '$soname', not libravlo.so.MAJOR.MINOR" grep -Eq '^libravlo\.so\.[0-9]+(\.[0-9]+)?$' <<<"$soname"
for want in libasound.so libxml2.so; do
    check "does not need $want" grep -q "^$want" <<<"$needed"
done
for unwanted in gconf gdk gtk glib gobject gthread; do
    check "needs $unwanted: $needed" bash -c '! grep -qi "$1" <<<"$2"' _ "$unwanted" "$needed"
done

for public in "T ravlo::song_load(char const*)" \
              "T ravlo::player_render_song(ravlo::song*, ravlo::midi_interface*)" \
              "T ravlo::midi_open(ravlo::editor*" "T ravlo::song_print(ravlo::song*, char const*)"; do
    check "does not export $public" grep -Fq "$public" <<<"$defined"
done
functions=$(awk '$2 == "T" {sub(/^[^ ]+ T /, ""); sub(/\(.*/, ""); sub(/\[abi:[^]]*\]/, ""); print}' <<<"$defined" | sort -u)
check "exports no function at all" test -n "$functions"
for f in $functions; do  # a name in a namespace is looked for as the header writes it
    check "exports $f, which no public header declares" grep -rqw -- "${f##*::}" "$headers"
done

exit $fail
