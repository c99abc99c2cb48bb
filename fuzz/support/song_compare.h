// Comparing a song with the song that its saved file reads back as.
//
// Saving and loading again keeps a song as it was, apart from what the file
// format cannot hold:
// - a null song, block, playseq or message name comes back as empty text
//   (a null track name stays null);
// - an instrument without outputs comes back in the older single-output
//   form: one output with all values 0 and an empty name;
// - a note cell with note 0 comes back empty, its instrument byte cleared;
// - an output's interface number is not stored, only its name;
// - a number longer than 9 characters may come back cut to its first 9.
// song_difference applies exactly these allowances and nothing more.
#pragma once

#include <string>

#include "model/song.h"

namespace ravlo_fuzz {

// Empty when `reloaded` is what saving `original` and reading it back must
// give; otherwise a description of the first difference found.
std::string song_difference(const song& original, const song& reloaded);

}  // namespace ravlo_fuzz
