#!/bin/bash
# The C and Python examples against an installed engine and nothing else.
#
#   examples_test.sh BUILD_DIR EXAMPLES_DIR SONG PYTHON
#
# Installs the build into a fresh temporary prefix; builds examples/c-song-edit
# there as C through pkg-config (its Makefile) and through find_package(Ravlo)
# (its CMakeLists.txt), and runs examples/python/song_play.py with the
# installed package alone (no PYTHONPATH into the repository, no
# RAVLO_LIBRARY, no LD_LIBRARY_PATH): the package must find the installed
# library by itself. All three make the same edit; their song files must be
# the same bytes, and their renderings (and the package's WAV) the ones the
# installed ravlo-render makes of that song file.
set -euo pipefail
build=$(cd "$1" && pwd)
examples=$(cd "$2" && pwd)
song=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
python=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/ravlo-examples.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
libdir=$(dirname "$(find "$prefix" -name 'libravlo.so' -print -quit)")
package=$(dirname "$(find "$prefix" -path '*/ravlo/__init__.py' -print -quit)")
[ -f "$prefix/include/ravlo/ravlo_c.h" ] || fail "ravlo_c.h is not installed"
[ -f "$package/_location.py" ] || fail "the Python package is not installed with its library's place"

cp -r "$examples/c-song-edit" "$work/pc"
cp -r "$examples/c-song-edit" "$work/cm"
PKG_CONFIG_PATH=$libdir/pkgconfig make -C "$work/pc" CFLAGS="-O2 -std=c99 -pedantic -Wall -Wextra -Werror" \
    >"$work/pc.log" 2>&1 || { cat "$work/pc.log"; fail "pkg-config build of the C example"; }
cmake -S "$work/cm" -B "$work/cm/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" \
    >"$work/cm.log" 2>&1 || { cat "$work/cm.log"; fail "find_package configure of the C example"; }
cmake --build "$work/cm/build" >>"$work/cm.log" 2>&1 || { cat "$work/cm.log"; fail "find_package build of the C example"; }

run() {  # NAME COMMAND...: runs one example, its song file and rendering in $work/NAME.*
    local name=$1
    shift
    "$@" "$song" 3 "$work/$name.xml" "$work/$name.mid" >"$work/$name.out" 2>&1 || { cat "$work/$name.out"; fail "$name exited with an error"; }
    grep -q '^Ravlo example: 4 blocks (engine ' "$work/$name.out" || { cat "$work/$name.out"; fail "$name printed no summary"; }
}
LD_LIBRARY_PATH=$libdir run pc "$work/pc/c-song-edit"
LD_LIBRARY_PATH=$libdir run cm "$work/cm/build/c-song-edit"
(
    unset RAVLO_LIBRARY LD_LIBRARY_PATH
    export PYTHONPATH=$(dirname "$package") PYTHONDONTWRITEBYTECODE=1
    run py "$python" "$examples/python/song_play.py"
)

"$prefix/bin/ravlo-render" "$work/pc.xml" "$work/expected.mid"
for name in pc cm py; do
    cmp "$work/pc.xml" "$work/$name.xml" || fail "$name: song file differs from the C example's"
    cmp "$work/expected.mid" "$work/$name.mid" || fail "$name: rendering differs from ravlo-render's"
done
# The installed package finds the installed ravlo-render for a WAV by the library's place alone.
"$prefix/bin/ravlo-render" "$work/pc.xml" "$work/expected.wav"
(
    unset RAVLO_LIBRARY LD_LIBRARY_PATH RAVLO_RENDER
    export PYTHONPATH=$(dirname "$package") PYTHONDONTWRITEBYTECODE=1
    "$python" -c 'import ravlo, sys; ravlo.Song.load(sys.argv[1]).render_wav(sys.argv[2])' "$work/pc.xml" "$work/py.wav"
) || fail "the installed package renders no WAV"
cmp "$work/expected.wav" "$work/py.wav" || fail "the installed package's WAV differs from ravlo-render's"
# The edit is there: C-5 (49) of instrument 1 on line 0 of track 0 of block 0.
grep -q '<note line="0" track="0" instrument="1">49</note>' "$work/pc.xml" || fail "the note is not in the song file"
echo "C (pkg-config, CMake) and Python examples: the same song file and ravlo-render's renderings"
