// Playback start-up and shut-down: the wiring between the loaded song, the
// MIDI layer and the player.
//
// Start-up reads the connection lists from the settings, opens the MIDI
// layer with them, binds every instrument output to the output interface its
// "client:port" name resolves to (0, "No output", when it names none),
// opens the player, sets its scheduling mode from the settings and starts it
// in song mode at the beginning. Shut-down closes the player first, which
// stops its thread and, in the timed modes, ends the sounding notes, and
// only then the MIDI layer.
#pragma once

#include <optional>
#include <string>

struct console_editor;
struct song;
struct midi;

// Starts playing the record's song. `port` ("client:port") is connected for
// this run and takes the outputs that resolve to no interface. 0 when the
// player runs; otherwise the exit status, after a message on standard error.
int playback_start(console_editor* editor, const char* program, const std::optional<std::string>& port);

// Closes the player, then the MIDI layer; either may be absent.
void playback_stop(console_editor* editor);

// Sets every instrument output's interface number from its interface name.
void playback_bind_outputs(song* song, midi* midi);

// Moves every instrument output bound to interface 0 to interface `number`.
void playback_route_unbound(song* song, int number);
