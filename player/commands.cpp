// The command set: what one command cell does for one (interface, channel)
// pair on one tick.
//
// Continuous commands (pitch wheel, aftertouch, channel pressure, the 128
// controllers) take a value of 0..127 as "set on tick 0" and a value of
// 128..255 as "slide to value - 128 over the line": every tick before the
// last sends old + tick x ((target - old) / (ticks per line - 1)), from the
// value last recorded for that interface and channel, and the last tick
// sends and records the target. So a slide starts where the previous one
// ended; an untouched channel starts from 0.
//
// Commands 2, 3 and 14 or 15 with value 0 act at the end of the line: they
// are noted on its last tick and the thread carries them out when it
// advances the line.
#include "midi/midi.h"
#include "model/song.h"
#include "player/internal.h"
#include "player/player.h"

namespace ravlo::player_detail {

namespace {

constexpr std::uint8_t no_channel = 255;

// The recorded values of interface i, channel ch; null without a channel or
// interface. A channel above 15 (only a damaged song holds one) goes out in
// its low 4 bits, so its values are those of the channel it reaches.
channel_state* state_of(player* p, unsigned i, std::uint8_t ch) {
    if (ch == no_channel || i >= p->channelstate.size()) return nullptr;
    return &p->channelstate[i].channels[ch & 0x0F];
}

// Sends a set or a slide of a continuous value and keeps `recorded` up to date.
template <typename Send>
void continuous(const player* p, std::uint8_t& recorded, std::uint8_t v, Send&& send) {
    const unsigned tick = p->tick;
    if (v < 128) {
        if (tick != 0) return;
        send(v);
        recorded = v;
        return;
    }
    const int target = v - 128;
    const int last = ticks_per_line(p) - 1;
    if (tick >= static_cast<unsigned>(last)) {
        send(target);
        recorded = static_cast<std::uint8_t>(target);
        return;
    }
    const int old = recorded;
    send(old + static_cast<int>(tick) * ((target - old) / last));
}

bool last_tick(const player* p) {
    return p->tick == static_cast<unsigned>(ticks_per_line(p) - 1);
}

// Command 12 on a line without a note: aftertouch on, or the end of, the
// notes that the track sounds on interface i, each on its own channel and
// key. A list that names the interface again (an instrument of several
// outputs there) acts on them once.
void aftertouch_or_release(player* p, struct trackstatus& ts, std::uint8_t v, const output_pair& pair) {
    if (!pair.first) return;
    const unsigned i = pair.interface;
    midi_interface* o = output(p, i);
    if (v < 128 && p->tick != 0) return;
    for (std::size_t k = 0; k < ts.notes.size();) {
        const note_status s = ts.notes[k];
        if (s.interface != i || s.channel == no_channel) {
            k++;
            continue;
        }
        channel_state* cs = state_of(p, i, s.channel);
        if (v >= 128) {
            if (cs != nullptr)
                continuous(p, cs->aftertouch, v, [&](int value) {
                    if (o) midi_aftertouch(o, s.channel, s.note, static_cast<std::uint8_t>(value));
                });
        } else if (v == 0) {
            end_note(p, ts, k);
            continue;
        } else {
            if (o) midi_aftertouch(o, s.channel, s.note, v);
            if (cs) cs->aftertouch = v;
        }
        k++;
    }
}

// Whether command `c` may send anything itself (hold, delay, retrigger,
// velocity and the line-end commands only note a value).
bool sends(std::uint8_t c) {
    return c != COMMAND_HOLD && c != COMMAND_RETRIGGER && c != COMMAND_DELAY && c != COMMAND_VELOCITY &&
           c != COMMAND_NEXT_POSITION && c != COMMAND_POSITION && c != COMMAND_TICKS_PER_LINE;
}

}  // namespace

int note_delay(std::uint8_t c, std::uint8_t v, int delay) {
    if (c == COMMAND_RETRIGGER) return -v;
    if (c == COMMAND_DELAY) return v;
    return delay;
}

bool starts_now(int delay, unsigned tick) {
    if (delay < 0) return tick % static_cast<unsigned>(-delay) == 0;
    return tick == static_cast<unsigned>(delay);
}

void interpret_command(player* p, struct trackstatus& ts, track_tick& tt, tick_result& result,
                       std::uint8_t c, std::uint8_t v, const output_pair& pair) {
    song* s = p->song;
    const unsigned i = pair.interface;
    const std::uint8_t ch = pair.channel;
    // The interface, looked up only by the commands that send.
    midi_interface* o = nullptr;
    if (sends(c)) o = output(p, i);
    switch (c) {
    case COMMAND_PITCH_WHEEL:
        if (channel_state* cs = state_of(p, i, ch))
            continuous(p, cs->pitch_wheel, v, [&](int value) {
                if (o) midi_pitch_wheel(o, ch, static_cast<std::uint16_t>(value));
                chase_note(p, i, ch, CHASE_PITCH_WHEEL, static_cast<std::uint8_t>(value));
            });
        return;
    case COMMAND_NEXT_POSITION:
    case COMMAND_POSITION:
        if (last_tick(p)) {
            result.line_end_command = c;
            result.line_end_value = v;
        }
        return;
    case COMMAND_PROGRAM_CHANGE:
        if (ch != no_channel && p->tick == 0 && o) {
            midi_program_change(o, ch, v & 0x7F);
            chase_note(p, i, ch, CHASE_PROGRAM, v & 0x7F);
        }
        return;
    case COMMAND_SEND_MESSAGE:
        // Without an instrument the pairs are every interface: only those in use get it.
        if (p->tick == 0 && v < s->nummessages() && s->messages[v] && o && in_use(p, i))
            midi_write_raw(o, s->messages[v]->data.data(), s->messages[v]->length());
        return;
    case COMMAND_HOLD:
        tt.hold = v;
        return;
    case COMMAND_RETRIGGER:
    case COMMAND_DELAY:
        tt.delay = note_delay(c, v, tt.delay);
        return;
    case COMMAND_VELOCITY:
        if (tt.note_present) {
            tt.velocity = v;
            if (channel_state* cs = state_of(p, i, ch)) cs->aftertouch = v;
        } else {
            aftertouch_or_release(p, ts, v, pair);
        }
        return;
    case COMMAND_CHANNEL_PRESSURE:
        if (channel_state* cs = state_of(p, i, ch))
            continuous(p, cs->channel_pressure, v, [&](int value) {
                if (o) midi_channel_pressure(o, ch, static_cast<std::uint8_t>(value));
                chase_note(p, i, ch, CHASE_CHANNEL_PRESSURE, static_cast<std::uint8_t>(value));
            });
        return;
    case COMMAND_TICKS_PER_LINE:
        if (v != 0) {
            song_set_tpl(s, v);
            p->ticksperline_override = 0;  // the song's own from here on
            result.tempo_changed = true;
        } else if (last_tick(p)) {
            result.line_end_command = COMMAND_TICKS_PER_LINE;
            result.line_end_value = 0;
        }
        return;
    case COMMAND_TEMPO:
        if (v != 0) {
            song_set_tempo(s, v);
            p->tempo_override = 0;  // the song's own tempo from here on, as the run scales it
            if (o) midi_tempo(o, static_cast<unsigned>(played_tempo(p, v)));
            result.tempo_changed = true;
        } else if (last_tick(p)) {
            result.line_end_command = COMMAND_TEMPO;
            result.line_end_value = 0;
        }
        return;
    default:
        if (c >= COMMAND_CONTROLLER)
            if (channel_state* cs = state_of(p, i, ch))
                continuous(p, cs->controller[c - COMMAND_CONTROLLER], v, [&](int value) {
                    if (o) midi_controller(o, ch, static_cast<std::uint8_t>(c - COMMAND_CONTROLLER), static_cast<std::uint8_t>(value));
                    chase_note(p, i, ch, c - COMMAND_CONTROLLER, static_cast<std::uint8_t>(value));
                });
        return;
    }
}

}  // namespace ravlo::player_detail
