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
    const int last = ticks_per_line(p->song) - 1;
    if (tick >= static_cast<unsigned>(last)) {
        send(target);
        recorded = static_cast<std::uint8_t>(target);
        return;
    }
    const int old = recorded;
    send(old + static_cast<int>(tick) * ((target - old) / last));
}

bool last_tick(const player* p) {
    return p->tick == static_cast<unsigned>(ticks_per_line(p->song) - 1);
}

// Command 12 on a line without a note: aftertouch on, or the end of, the
// note that the track sounds on interface i.
void aftertouch_or_release(player* p, struct trackstatus& ts, std::uint8_t v, unsigned i) {
    if (i >= ts.notes.size()) return;
    note_status& s = ts.notes[i];
    if (s.channel == no_channel || s.note == 255) return;
    midi_interface* o = output(p, i);
    channel_state* cs = state_of(p, i, s.channel);
    if (v >= 128) {
        if (cs == nullptr) return;
        continuous(p, cs->aftertouch, v, [&](int value) {
            if (o) midi_aftertouch(o, s.channel, s.note, static_cast<std::uint8_t>(value));
        });
        return;
    }
    if (p->tick != 0) return;
    if (v == 0) {
        if (o) midi_note_off(o, s.channel, s.note, 127);
        s.note = 255;
        return;
    }
    if (o) midi_aftertouch(o, s.channel, s.note, v);
    if (cs) cs->aftertouch = v;
}

}  // namespace

void interpret_command(player* p, struct trackstatus& ts, track_tick& tt, tick_result& result,
                       std::uint8_t c, std::uint8_t v, unsigned i, std::uint8_t ch) {
    song* s = p->song;
    midi_interface* o = output(p, i);
    switch (c) {
    case 1:
        if (channel_state* cs = state_of(p, i, ch))
            continuous(p, cs->pitch_wheel, v, [&](int value) {
                if (o) midi_pitch_wheel(o, ch, static_cast<std::uint16_t>(value));
            });
        return;
    case 2:
    case 3:
        if (last_tick(p)) {
            result.line_end_command = c;
            result.line_end_value = v;
        }
        return;
    case 7:
        if (ch != no_channel && p->tick == 0 && o) midi_program_change(o, ch, v & 0x7F);
        return;
    case 8:
        // Without an instrument the pairs are every interface: only those in use get it.
        if (p->tick == 0 && v < s->nummessages() && s->messages[v] && o && in_use(p, i))
            midi_write_raw(o, s->messages[v]->data.data(), s->messages[v]->length());
        return;
    case 9:
        tt.hold = v;
        return;
    case 10:
        tt.delay = -v;
        return;
    case 11:
        tt.delay = v;
        return;
    case 12:
        if (tt.note_present) {
            tt.velocity = v;
            if (channel_state* cs = state_of(p, i, ch)) cs->aftertouch = v;
        } else {
            aftertouch_or_release(p, ts, v, i);
        }
        return;
    case 13:
        if (channel_state* cs = state_of(p, i, ch))
            continuous(p, cs->channel_pressure, v, [&](int value) {
                if (o) midi_channel_pressure(o, ch, static_cast<std::uint8_t>(value));
            });
        return;
    case 14:
        if (v != 0) {
            song_set_tpl(s, v);
            result.tempo_changed = true;
        } else if (last_tick(p)) {
            result.line_end_command = 14;
            result.line_end_value = 0;
        }
        return;
    case 15:
        if (v != 0) {
            song_set_tempo(s, v);
            if (o) midi_tempo(o, v);
            result.tempo_changed = true;
        } else if (last_tick(p)) {
            result.line_end_command = 15;
            result.line_end_value = 0;
        }
        return;
    default:
        if (c >= 128)
            if (channel_state* cs = state_of(p, i, ch))
                continuous(p, cs->controller[c - 128u], v, [&](int value) {
                    if (o) midi_controller(o, ch, static_cast<std::uint8_t>(c - 128), static_cast<std::uint8_t>(value));
                });
        return;
    }
}

}  // namespace ravlo::player_detail
