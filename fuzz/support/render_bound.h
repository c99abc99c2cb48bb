// Which songs a fuzzed rendering may play.
//
// Rendering plays a song until its section list wraps to the start. A song
// whose jump commands lead back to an earlier position never wraps, and a
// song with millions of ticks to a line takes as long as it says; neither
// is a fault of the player, so the render target leaves them out. For the
// rest, the work of a rendering is at most: for every section, every
// position of its playing sequence, every line of the block there, every
// tick of the line (at the largest ticks-per-line the song can reach), every
// track and command page of the block.
#pragma once

#include <cstdint>

#include "model/song.h"

using namespace ravlo;

namespace ravlo_fuzz {

// Cell visits that one fuzzed rendering may take.
inline constexpr std::uint64_t render_work_limit = 4'000'000;

// True when the song's rendering surely ends and its work stays below `limit`.
bool render_is_bounded(const song& s, std::uint64_t limit);

// True when the song can only render complete track events: every stored
// message is empty or system exclusive, and every output channel is 0 to 15.
bool renders_clean_events(const song& s);

}  // namespace ravlo_fuzz
