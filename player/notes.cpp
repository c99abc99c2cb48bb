// Starting and ending notes.
//
// A note of an instrument goes to every output of the instrument at once:
// on each output's interface the key is moved by the output's transpose and
// the velocity is scaled by the output's default velocity, the track volume
// and the master volume. What each track sounds on each interface is kept
// in its note status, so that the player can end it again: by a new note on
// the track, by the hold countdown, by a command, or when playing stops.
// Every note-off the player sends carries velocity 127.
#include <algorithm>

#include "midi/midi.h"
#include "model/song.h"
#include "player/internal.h"
#include "player/player.h"
#include "util/null_arg.h"

namespace ravlo::player_detail {

bool audible(const player* p, int t) {
    if (t < 0 || t >= p->song->maxtracks()) return false;
    const track& tr = *p->song->tracks[static_cast<std::size_t>(t)];
    if (tr.mute != 0) return false;
    return p->solo == 0 || tr.solo != 0;
}

void end_track_notes(player* p, struct trackstatus& ts) {
    for (unsigned j = 0; j < ts.notes.size(); j++) {
        note_status& s = ts.notes[j];
        if (s.note == 255) continue;
        if (midi_interface* o = output(p, j)) midi_note_off(o, s.channel, s.note, 127);
        s.note = 255;
    }
}

}  // namespace ravlo::player_detail

using namespace ravlo::player_detail;

namespace {

// The velocity of a note after the output's default velocity, the track
// volume and the master volume scaled it, each step divided down by 127.
std::uint8_t scaled_velocity(int defaultvelocity, int velocity, int volume, int mastervolume) {
    int v = defaultvelocity * velocity / 127 * volume / 127 * mastervolume / 127;
    return static_cast<std::uint8_t>(std::clamp(v, 0, 127));
}

}  // namespace

void player_play_note(player* player, unsigned int instrument, std::uint8_t note,
                      std::uint8_t velocity, unsigned int track) {
    RAVLO_CHECK_NULL(player, "player");
    song* s = player->song;
    if (track >= player->trackstatus.size() || !audible(player, static_cast<int>(track))) return;
    struct trackstatus& ts = player->trackstatus[track];
    end_track_notes(player, ts);
    if (instrument >= static_cast<unsigned>(s->numinstruments()) || !s->instruments[instrument]) return;
    const struct instrument& in = *s->instruments[instrument];
    ts.instrument = static_cast<std::uint8_t>(instrument);
    const int volume = s->tracks[track]->volume;
    for (const auto& out : in.outputs) {
        const unsigned i = out->midiinterface;
        if (i >= ts.notes.size()) continue;  // an interface number the current list lacks
        note_status& st = ts.notes[i];
        // The MIDI layer sends keys in 7 bits; keeping the key in that form
        // means a sum that wraps to 255 can never pass for "no note sounding".
        st.note = static_cast<std::uint8_t>((note + out->transpose) & 0x7F);
        st.channel = out->midichannel;
        st.velocity = scaled_velocity(out->defaultvelocity, velocity, volume, s->mastervolume);
        st.hold = out->hold == 0 ? 255 : out->hold;
        if (midi_interface* o = output(player, i)) midi_note_on(o, st.channel, st.note, st.velocity);
    }
}

void player_stop_notes(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    for (auto& ts : player->trackstatus) {
        for (unsigned j = 0; j < ts.notes.size(); j++) {
            note_status& st = ts.notes[j];
            if (st.note == 255) continue;
            if (midi_interface* o = output(player, j)) midi_note_off(o, st.channel, st.note, 127);
            st = note_status{};
        }
    }
}

void player_stop_muted(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    for (std::size_t t = 0; t < player->trackstatus.size(); t++)
        if (!audible(player, static_cast<int>(t))) end_track_notes(player, player->trackstatus[t]);
}

void player_stop_all_notes(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    const unsigned n = numoutputs(player);
    for (std::uint8_t channel = 0; channel < 16; channel++)
        for (std::uint8_t key = 0; key < 128; key++)
            for (unsigned i = 0; i < n; i++) midi_note_off(output(player, i), channel, key, 127);
}

void player_reset_pitch(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    const unsigned n = numoutputs(player);
    for (std::uint8_t channel = 0; channel < 16; channel++)
        for (unsigned i = 0; i < n; i++) midi_pitch_wheel(output(player, i), channel, 64);
}
