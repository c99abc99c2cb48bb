#!/bin/bash
# A program built against an installed engine and nothing else.
#
#   consumer_test.sh BUILD_DIR EXAMPLE_DIR SONG
#
# Installs the build into a fresh temporary prefix, copies the example
# program (examples/song-info) out of the repository, and builds it twice
# against that prefix alone: once through pkg-config (its Makefile) and once
# through find_package(Ravlo) (its CMakeLists.txt). Neither build may name
# the repository or the build folder. Both programs must find libravlo in
# the prefix, print the same listing as the installed ravlo-list, and render
# the same track data that the installed ravlo-render puts in its file.
# The installed programs themselves link the installed libravlo.so.0 and
# find it without help; the installed headers name no file that is not
# installed; and a program with records of its own named like the engine's
# builds on them as C++17 (own_names_test.sh).
set -euo pipefail
build=$(cd "$1" && pwd)
example=$(cd "$2" && pwd)
song=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
repo=$(cd "$example/../.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/ravlo-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
libdir=$(dirname "$(find "$prefix" -name 'libravlo.so' -print -quit)")
[ -n "$libdir" ] || fail "no libravlo.so under the prefix"

# The installed headers: every include of the engine in the <ravlo/...>
# form, and none of the internal headers.
for h in internal.h null_arg.h priority.h song_reader_util.h; do
    [ ! -e "$prefix/include/ravlo/$h" ] || fail "internal header $h is installed"
done
if grep -n '#include "' "$prefix"/include/ravlo/*.h; then fail "installed headers include by repository path"; fi
# Comments point at <ravlo/NAME.h> or the docs, never at a source file.
if grep -nE '\b(model|midi|player|util|app|tools|cli)/[A-Za-z0-9_]+\.(h|cpp)\b|[A-Za-z0-9_]\.cpp\b' \
        "$prefix"/include/ravlo/*.h; then
    fail "installed headers name files that are not installed"
fi

# The installed programs run on the installed library: ldd finds
# libravlo.so.0 in the prefix through the programs' own run path.
for program in "$prefix"/bin/*; do
    resolved=$(env -u LD_LIBRARY_PATH ldd "$program" | awk '/libravlo/ {print $1, $3}')
    resolved="${resolved%% *} $(realpath -ms "${resolved#* }")"
    [ "$resolved" = "libravlo.so.0 $(realpath -s "$libdir")/libravlo.so.0" ] \
        || fail "$(basename "$program"): libravlo resolves as '$resolved', not libravlo.so.0 in $libdir"
done
"$prefix/bin/ravlo-list" --version >/dev/null || fail "the installed ravlo-list does not run"

bash "$(dirname "$0")/own_names_test.sh" "$prefix" "$song" || fail "own names"

# Builds that see only the prefix.
cp -r "$example" "$work/pc"
cp -r "$example" "$work/cm"
PKG_CONFIG_PATH=$libdir/pkgconfig make -C "$work/pc" CXXFLAGS="-O2 -Wall -Wextra -Werror" \
    >"$work/pc.log" 2>&1 || { cat "$work/pc.log"; fail "pkg-config build"; }
cmake -S "$work/cm" -B "$work/cm/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
    >"$work/cm.log" 2>&1 || { cat "$work/cm.log"; fail "find_package configure"; }
cmake --build "$work/cm/build" >>"$work/cm.log" 2>&1 || { cat "$work/cm.log"; fail "find_package build"; }
for used in "$work/pc.log" "$work/cm/build/compile_commands.json" "$work/cm/build/CMakeCache.txt"; do
    if grep -n -e "$repo" -e "$build" "$used"; then fail "$used names the repository or the build folder"; fi
done

# What the installed programs make of the song.
"$prefix/bin/ravlo-list" "$song" >"$work/listing.expected"
"$prefix/bin/ravlo-render" "$song" "$work/song.mid"
# The track data: after the 14-byte header and the 8-byte track header,
# without the 4-byte end of track.
tail -c +23 "$work/song.mid" | head -c -4 >"$work/track.expected"
[ -s "$work/track.expected" ] || fail "ravlo-render wrote no events"

for variant in pc cm; do
    program=$work/$variant/song-info
    [ -x "$program" ] || program=$work/$variant/build/song-info
    resolved=$(LD_LIBRARY_PATH=$libdir ldd "$program" | awk '/libravlo/ {print $3}')
    [ "$(dirname "$resolved")" = "$libdir" ] || fail "$variant: libravlo resolves to '$resolved', not into the prefix"
    LD_LIBRARY_PATH=$libdir "$program" "$song" "$work/$variant.track" >"$work/$variant.out" \
        || fail "$variant: song-info exited with $?"
    length=$(stat -c %s "$work/track.expected")
    [ "$(tail -n 1 "$work/$variant.out")" = "Rendered: $length bytes of track data" ] \
        || fail "$variant: last line '$(tail -n 1 "$work/$variant.out")', expected $length bytes"
    head -n -1 "$work/$variant.out" | diff -u "$work/listing.expected" - || fail "$variant: listing differs from ravlo-list"
    cmp "$work/track.expected" "$work/$variant.track" || fail "$variant: rendering differs from ravlo-render"
    echo "$variant: built against $prefix, listing and $length bytes of rendering as the installed programs"
done

# The run path is relative to the program: a moved prefix keeps working.
mv "$prefix" "$work/moved"
env -u LD_LIBRARY_PATH "$work/moved/bin/ravlo-list" "$song" | cmp - "$work/listing.expected" \
    || fail "ravlo-list of a moved prefix does not run as before"
echo "moved prefix: the installed programs still find their libravlo"
