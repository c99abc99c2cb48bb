// Sample songs for the editing tests: a full textual dump that shows every
// field of a song (so two songs compare equal exactly when their dumps do),
// a deep copy, and seeded random songs with filled grids.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/song.h"

using namespace ravlo;

namespace edit_test {

// Every field of the song, one record per line.
std::string dump(const song& s);
// Every field of the block.
std::string dump(const block& b);
// A deep copy of the song.
song_ptr clone(const song& s);
// A deep copy of the block.
std::unique_ptr<block> clone(const block& b);
// A block with every note and command cell filled from the generator
// (about a quarter of the cells left empty).
std::unique_ptr<block> random_block(std::mt19937& rng, int tracks, int length, int pages);
// A song of several random blocks, playseqs, sections, instruments and messages.
song_ptr random_song(std::uint32_t seed);
// A song whose blocks have the given track counts and one playseq [0, 1, ...].
song_ptr song_with_blocks(const std::vector<int>& tracks);
// The track counts of a song's blocks.
std::vector<int> block_widths(const song& s);

}  // namespace edit_test
