// The options that steer one run of a song, shared by ravlo-player and
// ravlo-render: tempo, transpose, mutes and solos, an end and a loop count.
//
//   --tempo PERCENT%|BPM   scale every tempo the song sets, or start at BPM
//   --transpose N          semitones on every key (-127..127)
//   --transpose-drums      channel 10 too (the General MIDI drums keep their keys otherwise)
//   --mute LIST, --solo LIST   tracks counted from 1, ranges allowed: 1,3-5
//   --end SECTION[:POSITION]   the last section (or position) that plays, from 1
//   --loop N               play the range N times, then end
//
// They fill a ravlo::player_settings, which the player and the render take
// for the run; nothing of it reaches the song file. A bad value is one line
// on standard error naming the option, and the parse fails (status 1).
// What only the song can tell (a track or section past its end, an end
// before the start) is checked once it is loaded: steering_fits_song.
#pragma once

#include <vector>

#include "cli/options.h"
#include "player/player.h"

namespace ravlo {
struct song;
}  // namespace ravlo

namespace cli {

// The steering options, each filling its part of `into` (which must outlive
// the parse). Messages start with `program` (null: the name the program was
// started by). Main thread, before the run.
std::vector<cli::option> steering_options(ravlo::player_settings& into, const char* program = nullptr);

// True when `settings` fit `song` played from section `start_section`,
// position `start_position` (from 0): every track it mutes or solos exists,
// the end names a section and position the song has and does not lie before
// the start. Otherwise false after one line "PROGRAM: ..." on standard
// error naming the option. Main thread.
bool steering_fits_song(const ravlo::player_settings& settings, const ravlo::song& song, const char* program,
                        int start_section = 0, int start_position = 0);

// A track list ("1,3-5", tracks from 1 to 256) as flags by track index from
// 0, set in `into` (which grows as needed); false when malformed.
bool steering_track_list(const char* text, std::vector<bool>& into);

}  // namespace cli
