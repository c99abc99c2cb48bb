// Helpers shared by the player's own files (not part of its public face).
//
// Interface numbers index the MIDI layer's output list while playing live;
// while rendering every number reaches the one render target. A number past
// the end of the current list (a stale instrument output after the list
// shrank) reaches no interface, like the "No output" placeholder.
#pragma once

#include <cstdint>

#include "player/player.h"

struct block;
struct playseq;

namespace ravlo::player_detail {

// How many output interface numbers the player sends to.
unsigned numoutputs(const player* p);
// The interface numbered `i`, or null when there is none.
midi_interface* output(const player* p, unsigned i);
// True when interface `i` is one the player plays on: connected, or bound to an instrument output.
bool in_use(const player* p, unsigned i);

// Ticks per line as played: a song's 0 (or negative) counts as 1.
int ticks_per_line(const song* s);
// Tempo as played: a song's 0 (or negative) counts as 1 beat per minute.
int tempo(const song* s);
// Tick length in whole microseconds at the song's current tempo.
long tick_length_us(const song* s);

// True when track `t` plays: not muted, and soloed while any track is.
bool audible(const player* p, int t);
// Note-offs for the track's sounding notes on every interface; their keys become 255.
void end_track_notes(player* p, struct trackstatus& ts);
// Tracks of `b` that the player can play: the block's, bounded by the song's track records.
int playable_tracks(const player* p, const block* b);
// The playseq the player's `playseq` names, or null when it names none.
const playseq* current_playseq(const player* p);
// The block being played, after bringing a block number or line that the
// owner's edits left out of range back into the song.
block* current_block(player* p);

// Line-end commands noted on a line's last tick.
enum : int { LINE_END_NONE = 0 };

// What the work of one tick reports back to the thread.
struct tick_result {
    bool tempo_changed = false;
    int line_end_command = LINE_END_NONE;  // 2, 3, 14 or 15
    int line_end_value = 0;
};

// The three passes of one tick: note-offs, commands and notes, hold countdown.
void play_tick(player* p, tick_result& result);

// One track's values that live for one tick.
struct track_tick {
    std::uint8_t velocity = 127;
    int delay = 0;   // >= 0: start on that tick; -v: every v ticks
    int hold = -1;   // -1: none given on the line
    bool note_present = false;
};

// Interprets command `c` with value `v` for the output pair (interface i, channel ch; 255 none).
void interpret_command(player* p, struct trackstatus& ts, track_tick& tt, tick_result& result,
                       std::uint8_t c, std::uint8_t v, unsigned i, std::uint8_t ch);

// The thread's own schedule: when the next tick is due, and the scheduling
// mode seen at the previous tick.
struct schedule {
    player::clock::time_point next{};
    int previous = PLAYER_SCHEDULING_SLEEP;
};

// Waits, with the player lock held on entry and on return, until the next
// tick is due by the current scheduling mode. False when the thread was told
// to end while it waited for an external sync that never came.
bool wait_for_tick(player* p, schedule& s);
// Closes the real-time clock device if one is open.
void rtc_close(player* p);
// Switches the real-time clock device's periodic interrupts off if they run.
void rtc_stop(player* p);

}  // namespace ravlo::player_detail
