// Comparing two songs record by record: every field that a song file
// stores, every list entry and every grid byte, with empty slots compared
// as empty. Interface numbers, which files do not store, are never
// compared. For an editor's "modified?" (the song now against a copy kept
// at the last save) and for checking that a saved file reads back.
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
//
// Both calls only read the songs. Any thread, no lock, as long as no other
// thread changes either song meanwhile (a song a player plays: hold that
// player's lock).
#pragma once

#include <string>

#include "model/song.h"
#include "util/api.h"

RAVLO_API_BEGIN

namespace ravlo {

enum class song_match { same, reloaded };

// Empty when `b` matches `a`; otherwise where and how they first differ, as
// one line of text such as "block 0 length: 64 came back as 32". A null
// song: the null-argument message and the text "no song to compare".
std::string song_difference(const song* a, const song* b, song_match match = song_match::same);
// True when `b` matches `a`; false for a null song (after the null-argument message).
bool song_equal(const song* a, const song* b, song_match match = song_match::same);

}  // namespace ravlo

RAVLO_API_END
