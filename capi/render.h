// The rendering shared by the rendering calls of the C interface.
#pragma once

#include <cstdint>
#include <vector>

#include "capi/ravlo_c.h"

namespace ravlo::capi {

// Ticks per quarter note of a rendering: the player's 24 ticks to a beat.
inline constexpr int render_division = 24;

// The track event data of one pass through a song and the tick after its last line.
struct rendering {
    std::vector<std::uint8_t> events;
    std::uint32_t end_tick = 0;
};

// Renders the song once through; RAVLO_ERROR_REFUSED for a song without end.
int render_track(ravlo_song* s, rendering& out);
// The format 0 Standard MIDI File of `events`, through the engine's file
// writer (as ravlo-render writes it); RAVLO_ERROR_REFUSED when it cannot be.
int format0(const std::vector<std::uint8_t>& events, std::vector<std::uint8_t>& file);
// Writes `bytes` to `path` ("-" standard output), replacing a regular file only when all is written.
int write_file(const char* path, const std::vector<std::uint8_t>& bytes);

}  // namespace ravlo::capi
