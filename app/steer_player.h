// Steering commands applied to the console's player, and what the status
// line shows of them.
//
// Each command acts at once through the engine's calls: pause and continue,
// a jump (the previous or next position or section, the beginning, a place
// from the control pipe), the tempo, mute and solo as run-time settings
// that are never written into the song, and quit, which ends the program as
// Ctrl-C does. A place that is not in the song, a track the song does not
// have or a tempo out of range is one line on standard error and changes
// nothing. Next position and next section wrap to the song's start after
// its end, as playing does; previous position and section stop at the
// beginning.
#pragma once

#include <string>

#include "app/options.h"
#include "app/steering.h"

struct console_editor;
namespace ravlo {
struct player;
struct song;
}  // namespace ravlo

// Where the previous or next position or section (`what`) is from section
// `section`, position `position` of `song`. Any thread.
start_place steer_step(const ravlo::song& song, int section, int position, steer_command::kind what);

// Applies `command` to the editor's player (none: nothing happens). Main thread.
void steer_apply(console_editor* editor, const steer_command& command, const char* program);

// What the status line adds for the steering in force, empty when nothing is
// paused, muted, soloed or changed in tempo: "Paused", "Mute 1,3", "Solo 2",
// "Tempo 110%" (or "Tempo 120 BPM" for a starting tempo), joined by " - ".
// Any thread but the player's; takes the player's lock through the engine.
std::string steer_status(ravlo::player* player);
