// The player benchmarks' large song: 16 tracks with a note on every line and
// a controller slide on every cell (an event on every tick), four
// instruments on interfaces 1-4, one 64-line block played `positions` times.
#pragma once

#include "model/song.h"

namespace ravlo_bench {

// A new dense song of `positions` positions; `sendsync` asks for MIDI clock.
ravlo::song_ptr dense_song(int positions, bool sendsync);

}  // namespace ravlo_bench
