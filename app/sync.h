// Following an external sequencer in scheduling mode 3 (external sync).
//
// The console reads what arrives at its sequencer port from the input
// connections (the settings' list, or --sync-port). Transport messages drive
// the player: start plays the song from its start place (the beginning, or
// --start), continue goes on from where stop left it, stop stops playing
// and ends the sounding notes, a Song Position Pointer moves the player to
// the line at that place (player_locate_beats) for the continue that
// follows, and each clock (24 to a quarter note, one player tick each)
// lets the player play one tick. Clocks that come while
// the external sequencer is stopped move nothing. In every other mode the
// input is read and dropped, and transport messages are not followed.
//
// Everything here runs on the main thread, which reads the input.
#pragma once

#include <atomic>

#include "app/options.h"

namespace ravlo {
struct editor;
struct midi;
}  // namespace ravlo
using namespace ravlo;
struct console_editor;

// Follows transport messages from now on when `follow`; `start` is where a start message starts.
void sync_follow(bool follow, start_place start);

// Starts the player in song mode at `place` (from the beginning when it is the start).
void sync_start_player(console_editor* editor, start_place place);

// True once the player thread ended on its own (a stop command or the song's
// end), not because the console stopped it.
bool sync_player_ended();

// Called by the editor hooks.
int sync_enabled();
void sync_start(editor* editor, int cont);
void sync_stop(editor* editor);
void sync_clock(editor* editor, int ticks);
void sync_song_position(editor* editor, int beats);
void sync_player_stopped();
