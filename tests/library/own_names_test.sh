#!/bin/bash
# A program with its own `struct track` and `struct song` (own_names.cpp),
# built as C++17 against an installed prefix alone, through pkg-config, and
# run there; built as C++14 it stops at the headers' own message.
#
#   own_names_test.sh PREFIX SONG
#
# The song must be examples/example-song.xml: the program's own records of
# it are compared with the four tracks that file holds.
set -euo pipefail
prefix=$(cd "$1" && pwd)
song=$2
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ravlo-own-names.XXXXXX")
trap 'rm -rf "$work"' EXIT
pc=$(dirname "$(find "$prefix" -name ravlo.pc -print -quit)")
[ -n "$pc" ] || fail "no ravlo.pc under $prefix"
libdir=$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir ravlo)

cp "$here/own_names.cpp" "$work/"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$work/own_names" "$work/own_names.cpp" \
    $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs ravlo) >"$work/build.log" 2>&1 \
    || { cat "$work/build.log"; fail "own_names.cpp does not build as C++17 against the installed headers"; }

# shellcheck disable=SC2046
if c++ -std=c++14 -fsyntax-only "$work/own_names.cpp" $(PKG_CONFIG_PATH=$pc pkg-config --cflags ravlo) \
        >"$work/cxx14.log" 2>&1; then
    fail "the installed headers compile as C++14, yet they say they need C++17"
fi
grep -q 'the Ravlo headers need C++17 or later' "$work/cxx14.log" \
    || { cat "$work/cxx14.log"; fail "a C++14 build does not stop with the headers' message"; }

status=0
LD_LIBRARY_PATH=$libdir "$work/own_names" "$song" "$work/edited.xml" >"$work/out" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$work/out"; fail "own_names exited with $status"; }
cat >"$work/expected" <<'END'
Ravlo example: 4 tracks
  Melody
  Bass
  Kick & snare
  Hi-hat
own names: all checks passed
END
diff -u "$work/expected" "$work/out" || fail "own_names printed something else"
echo "own names: built as C++17 against $prefix and ran"
