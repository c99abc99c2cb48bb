// Large songs built in memory, densely filled, of blocks of 32 tracks by
// 256 lines: what the benchmarks measure loading, saving and rendering on,
// and what the tests of songs larger than memory save and load.
#pragma once

#include "model/song_file.h"

using namespace ravlo;

namespace ravlo_samples {

// 128 blocks with two command pages: every other line of every track holds a
// note, every fourth line a command on page 0 and every eighth one a tempo
// command on page 1 as well; eight instruments.
song_ptr two_page_song();

// `blocks` blocks with one command page: half of the note cells and a
// quarter of the command cells filled; four named instruments on channels 0
// to 3. The commands are controllers, pressure and velocities, so the song
// plays straight through once. 128 blocks make a file of about 46 MB.
song_ptr playable_song(int blocks);

}  // namespace ravlo_samples
