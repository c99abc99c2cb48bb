// Comparing two songs record by record, for the tests, the fuzz targets and
// the benchmarks: every field that a song file stores, every list entry and
// every grid byte, with empty slots compared as empty. Interface numbers,
// which files do not store, are never compared.
//
// Two ways of matching:
// - `song_match::same`: every field equal.
// - `song_match::reloaded`: `b` is what saving `a` and reading the file back
//   must give, so what the file format cannot hold is allowed and nothing
//   more:
//   - a null song, block, playseq, instrument or message name comes back as
//     empty text, and an empty track name comes back null;
//   - an instrument without outputs comes back in the older single-output
//     form: one output with all values 0 and no interface name;
//   - a note cell with note 0 comes back empty, its instrument byte cleared;
//   - a number longer than 9 characters may come back cut to its first 9.
#pragma once

#include <string>

#include "model/song.h"

using namespace ravlo;

namespace ravlo_test {

enum class song_match { same, reloaded };

// Empty when `b` matches `a`; otherwise where and how they first differ.
std::string song_difference(const song& a, const song& b, song_match match = song_match::same);

}  // namespace ravlo_test
