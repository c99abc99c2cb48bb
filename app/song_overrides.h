// The run's overrides (--tempo, --transpose, --mute, --solo, --end, --loop)
// as they hold for the song playing now.
//
// The command line's overrides are checked against the song the program
// starts with (one line and status 1 when they do not fit). A song reloaded
// by --follow may have fewer tracks, sections or positions than the one
// they were checked against; the reload is not refused for that. The
// overrides stay as given, and each song gets them fitted to its shape: a
// mute or solo of a track it lacks counts for nothing (and counts again
// when a later save brings the track back), and an end it lacks moves to
// its last section, or that section's last position. What keys or control
// lines changed while playing (app/steer_player.h) carries over as well.
#pragma once

#include "player/player.h"

namespace ravlo {
struct song;
}  // namespace ravlo

// What the user asks for now: the overrides in force (`current`, keys and
// control lines included), past the end of its mute and solo flags those of
// `wanted` (tracks an earlier song lacked), and the end of `wanted`. Any thread.
ravlo::player_settings overrides_wanted(const ravlo::player_settings& current, const ravlo::player_settings& wanted);

// The overrides `asked` fitted to `song`. Main thread; reads only the song's counts.
ravlo::player_settings overrides_for_song(const ravlo::player_settings& asked, const ravlo::song& song);

// True when two sets of overrides are the same in every field.
bool overrides_same(const ravlo::player_settings& a, const ravlo::player_settings& b);
