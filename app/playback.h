// Playback start-up and shut-down: the wiring between the loaded song, the
// MIDI layer and the player.
//
// Start-up opens the MIDI layer with the connection lists from the
// settings, connects the ports that --port names (the first of them there
// takes the instrument outputs that name no connected port; an entry whose
// port is not there yet waits for it, app/wanted_ports.h) and the port that
// --sync-port names, binds every instrument output to the output interface
// its "client:port" name resolves to (0, "No output", when it names none),
// opens the player, sets its scheduling mode (--mode, else the setting,
// else the player's own default), hands it the run's overrides
// (player_set_settings) and starts it in song mode at the start place.
// With --once (or --end, --loop) (and not --wait-for-ports) a run in which no
// instrument output has a port to play on at the start is refused with one
// line naming the --port entries that fit no port: it could only play
// silence and end as a success. Shut-down closes the player first, which stops its thread and, in
// the timed modes, ends the sounding notes, and only then the MIDI layer.
#pragma once

#include <string>
#include <vector>

#include "app/options.h"
#include "app/settings.h"

struct console_editor;
namespace ravlo {
struct song;
struct midi;
}  // namespace ravlo
using namespace ravlo;
struct wanted_ports;

// Starts playing the record's song (at a start place that playback_start_problem
// accepted), keeping the --port entries in `wanted`. 0 when the player
// runs; otherwise the exit status, after one line on standard error.
int playback_start(console_editor* editor, const char* program, const console_settings& settings,
                   const console_options& options, wanted_ports& wanted);

// Closes the player, then the MIDI layer; either may be absent.
void playback_stop(console_editor* editor);

// True when some instrument output of `song` is bound to an interface other than 0.
bool playback_outputs_bound(const song& song);

// The refusal of a --once run with nowhere to play, naming the --port
// entries that fit no port (`waiting`), without the program's name.
std::string playback_nowhere_line(const std::vector<std::string>& waiting);

// The scheduling mode to play in: `chosen` (--mode), else the setting, else
// the queued mode, which keeps time best and falls back to sleeping where
// the sequencer has no queue for us. A setting that is no mode is one line
// on standard error and the sleeping mode.
int playback_scheduling_mode(const char* program, std::optional<int> chosen, const console_settings& settings);

// Why `start` is not a place of `song`, or empty when it is one.
std::string playback_start_problem(const song& song, start_place start);
