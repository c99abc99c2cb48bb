// Starting and ending notes.
//
// A note of an instrument goes to every output of the instrument at once:
// on each output's interface the key is moved by the output's transpose and
// the velocity is scaled by the output's default velocity, the track volume
// and the master volume. Each output's note is kept in the track's list of
// sounding notes, so that the player can end every one of them again: by a
// new note on the track, by the hold countdown, by a command, or when
// playing stops. Every note-off the player sends carries velocity 127.
//
// Several notes may hold one key on one interface and channel (two tracks,
// or two outputs of one instrument, giving the same key). The key then
// sounds once: a new strike of a key already held is a note-off and a
// note-on, and the key's note-off goes out when the last note holding it
// ends. So the synthesiser never has two note-ons of one key outstanding,
// and no note cuts another that still holds its key.
#include <algorithm>
#include <cstdint>

#include "midi/midi.h"
#include "model/song.h"
#include "player/internal.h"
#include "player/player.h"
#include "util/null_arg.h"

namespace ravlo {

namespace player_detail {

// The number of the track whose status `ts` is.
int track_of(const player* p, const struct trackstatus& ts) {
    return static_cast<int>(&ts - p->trackstatus.data());
}

std::uint32_t& held_count(player* p, const note_status& n, int track) {
    // Rendering, every interface number reaches the one target (or, rendered
    // one interface per track, the track's own); playing live each number is
    // an interface of its own. Channels go out in their low 4 bits, so 17 is
    // channel 1.
    std::size_t destination = n.interface;
    if (p->render_target != nullptr) {
        const auto& per_track = p->render_track_targets;
        const bool own = track >= 0 && static_cast<std::size_t>(track) < per_track.size() &&
                         per_track[static_cast<std::size_t>(track)] != nullptr;
        destination = own ? static_cast<std::size_t>(track) + 1 : 0;
    }
    // The counts of one destination and channel, 128 keys, are made when
    // a note first sounds there: a rendering by tracks has a destination
    // per track, and most tracks play one channel.
    const std::size_t pair = destination * 16 + (n.channel & 0x0F);
    if (pair >= p->held_slots.size()) p->held_slots.resize(std::max(pair + 1, 2 * p->held_slots.size()), 0);
    std::uint32_t& slot = p->held_slots[pair];
    if (slot == 0) {
        p->held_keys.resize(p->held_keys.size() + 128, 0);
        slot = static_cast<std::uint32_t>(p->held_keys.size() / 128);
    }
    return p->held_keys[(slot - 1) * std::size_t{128} + (n.note & 0x7F)];
}

void forget_note(player* p, const note_status& n, int track) {
    std::uint32_t& count = held_count(p, n, track);
    if (count > 0) count--;
}

bool audible(const player* p, int t) {
    if (t < 0 || t >= p->song->maxtracks()) return false;
    const track& tr = *p->song->tracks[static_cast<std::size_t>(t)];
    if (tr.mute != 0 || !settings_audible(p, t)) return false;
    // The run's own solos, when it has any, stand in for the song's.
    return p->settings_solo || p->solo == 0 || tr.solo != 0;
}

int track_playing(const player* p, int t) {
    if (audible(p, t)) return 1;
    if (t < 0 || t >= p->song->maxtracks()) return 0;
    const track& tr = *p->song->tracks[static_cast<std::size_t>(t)];
    // Silent by the song's own flags, or only by the run's settings.
    const bool by_song = tr.mute == 0 && (p->settings_solo || p->solo == 0 || tr.solo != 0);
    return by_song ? 2 : 0;
}

namespace {

// Takes note `n`, no longer in track `track`'s list, out of the counts and
// sends its note-off when no other note holds its key there.
void release(player* p, const note_status& n, int track) {
    std::uint32_t& count = held_count(p, n, track);
    if (count > 0) count--;
    midi_interface* o = track_output(p, track, n.interface);
    if (o != nullptr && count == 0) midi_note_off(o, n.channel, n.note, 127);
}

}  // namespace

void end_note(player* p, struct trackstatus& ts, std::size_t index) {
    const note_status n = ts.notes[index];
    ts.notes.erase(ts.notes.begin() + static_cast<std::ptrdiff_t>(index));
    release(p, n, track_of(p, ts));
}

void end_track_notes(player* p, struct trackstatus& ts) {
    // In the order they started, as end_note on the first one after
    // another would (a release never looks at the list).
    const int track = track_of(p, ts);
    for (const note_status& n : ts.notes) release(p, n, track);
    ts.notes.clear();
}

}  // namespace player_detail

using namespace player_detail;

namespace {

// The velocity of a note after the output's default velocity, the track
// volume and the master volume scaled it, each step divided down by 127.
// Volumes are taken as any int: past 127 x 128 the product before the last
// step gives 127 (or 0) whatever the master volume, so it stops growing
// there and the arithmetic never overflows.
std::uint8_t scaled_velocity(int defaultvelocity, int velocity, int volume, int mastervolume) {
    constexpr long long saturated = 127 * 128;
    long long v = static_cast<long long>(defaultvelocity) * velocity / 127 * volume / 127;
    v = std::clamp(v, -saturated, saturated) * mastervolume / 127;
    return static_cast<std::uint8_t>(std::clamp(v, 0LL, 127LL));
}

}  // namespace

void player_play_note(player* player, unsigned int instrument, std::uint8_t note,
                      std::uint8_t velocity, unsigned int track) {
    RAVLO_CHECK_NULL(player, "player");
    RAVLO_REQUIRE_LOCK(player);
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
        if (i >= ts.channels.size()) continue;  // an interface number the current list lacks
        note_status n;
        n.interface = static_cast<std::uint16_t>(i);
        n.channel = out->midichannel;
        // The MIDI layer sends keys in 7 bits; keeping the key in that form
        // means a sum that wraps to 255 can never pass for "no note sounding".
        // The run's transpose comes on top; a key it moves out of range is not played.
        const int k = played_key(player, out->midichannel, (note + out->transpose) & 0x7F);
        if (k < 0) {
            ts.channels[i] = out->midichannel;
            continue;
        }
        n.note = static_cast<std::uint8_t>(k);
        n.velocity = scaled_velocity(out->defaultvelocity, velocity, volume, s->mastervolume);
        n.hold = out->hold == 0 ? 255 : out->hold;
        if (n.hold <= 127) player->holds_counting = true;
        ts.channels[i] = n.channel;
        std::uint32_t& held = held_count(player, n, static_cast<int>(track));
        if (midi_interface* o = track_output(player, static_cast<int>(track), i)) {
            if (held > 0) midi_note_off(o, n.channel, n.note, 127);
            midi_note_on(o, n.channel, n.note, n.velocity);
        }
        held++;
        ts.notes.push_back(n);
    }
}

void player_stop_notes(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    RAVLO_REQUIRE_LOCK(player);
    for (auto& ts : player->trackstatus) {
        while (!ts.notes.empty()) {
            // The track's pair on that interface is forgotten with the note.
            const unsigned i = ts.notes.front().interface;
            end_note(player, ts, 0);
            if (i < ts.channels.size()) ts.channels[i] = 255;
        }
    }
}

void player_stop_muted(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    RAVLO_REQUIRE_LOCK(player);
    for (std::size_t t = 0; t < player->trackstatus.size(); t++)
        if (!audible(player, static_cast<int>(t))) end_track_notes(player, player->trackstatus[t]);
}

void player_stop_all_notes(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    RAVLO_REQUIRE_LOCK(player);
    const unsigned n = numoutputs(player);
    for (std::uint8_t channel = 0; channel < 16; channel++)
        for (std::uint8_t key = 0; key < 128; key++)
            for (unsigned i = 0; i < n; i++) midi_note_off(output(player, i), channel, key, 127);
}

void player_reset_pitch(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    RAVLO_REQUIRE_LOCK(player);
    const unsigned n = numoutputs(player);
    for (std::uint8_t channel = 0; channel < 16; channel++)
        for (unsigned i = 0; i < n; i++) midi_pitch_wheel(output(player, i), channel, 64);
}

}  // namespace ravlo
