// The player's time unit.
//
// A tick lasts 60 / (tempo x 24) seconds: 24 ticks to a beat, the rate of
// MIDI clock. In whole microseconds that is 2500000 / tempo, rounded down.
// A line lasts `ticksperline` ticks. A song may carry a tempo or ticks per
// line of 0 (commands never set one, but a file can): such a song plays at
// the slowest value, 1, instead of dividing by zero or never ending a line.
//
// Two bounds of the timed modes live here too: how far ahead the queued mode
// works (half a tick, at most 25 ms), and how late a thread may wake before it
// takes up the song at the present time instead of catching up (100 ms).
//
// The queued mode's events leave at their tick times, delivered by the
// kernel; the thread's own wake-ups are put between those moments, so that
// its work does not compete with a receiver taking the events just
// delivered: it works on a line half a tick before its first tick sounds,
// midway between two deliveries, the line's later ticks in the same wake-up
// (within 150 ms), and it reports a new line in that wake-up too, half a
// tick after the previous line's last tick has sounded. A wake-up per line
// instead of two per tick is what keeps its processor time low.
#include <algorithm>

#include "model/song.h"
#include "player/internal.h"

namespace ravlo::player_detail {

int ticks_per_line(const song* s) { return std::max(s->ticksperline, 1); }

int tempo(const song* s) { return std::max(s->tempo, 1); }

long tick_length_us(const song* s) { return 2500000L / tempo(s); }

std::chrono::microseconds lookahead(const song* s) {
    return std::min(std::chrono::microseconds(tick_length_us(s) / 2), max_lookahead);
}

std::chrono::microseconds report_delay(const song* s) {
    return std::chrono::microseconds(tick_length_us(s)) - lookahead(s);
}

}  // namespace ravlo::player_detail
