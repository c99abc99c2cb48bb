// Rendering: the whole song played once, untimed, into one interface.
//
// A temporary player without editor plays the song from its start in
// scheduling mode 0, tick after tick without waiting, until the section list
// wraps (or a stop command). Every interface number the song's instruments
// use leads to the one interface, whose current tick is the tick count: so
// a buffer interface collects the song as the event data of a Standard MIDI
// File track, with the autosend messages and the song's tempo up front and
// the note-offs of the notes still sounding at the song's end (the tick after
// its last one, so the last line keeps its full length). A song whose
// jumps lead back on every pass never wraps: a bound on the ticks lets the
// caller give up on it. Rendered one interface per song track, each
// track's notes and commands land in its own interface. The tempo and ticks
// per line commands set the song's own fields as they play; a rendering
// puts them back, so the song is left as it was found.
#include <algorithm>

#include "midi/midi.h"
#include "model/song.h"
#include "player/internal.h"
#include "player/player.h"

namespace ravlo {

using namespace player_detail;

namespace {

// Plays the song once into the player's render target(s); see player.h.
bool render(song* song, midi_interface* interface, const std::vector<midi_interface*>& tracks, unsigned int max_ticks) {
    const int tempo_before = song->tempo, ticksperline_before = song->ticksperline;
    auto p = std::make_unique<player>();
    p->render_tick_limit = max_ticks;
    p->song = song;
    p->render_target = interface;
    p->render_track_targets = tracks;
    unsigned highest = 0;
    for (const auto& in : song->instruments) {
        if (!in) continue;
        for (const auto& out : in->outputs) highest = std::max<unsigned>(highest, out->midiinterface);
    }
    p->render_outputs = highest + 1;
    p->scheduling = PLAYER_SCHEDULING_NONE;
    p->mode = PLAYER_MODE_SONG;
    player_refresh_playseq_and_block(p.get());
    player_trackstatus_create(p.get(), 0);
    // Soloed tracks alone play in a rendering too, as muted ones stay silent.
    player_check_solo(p.get());
    p->channelstate.assign(p->render_outputs, channelstate_block{});
    for (const auto& m : song->messages)
        if (m && m->autosend != 0) midi_write_raw(interface, m->data.data(), m->length());
    midi_tempo(interface, static_cast<unsigned>(played_tempo(p.get())));
    player_thread(p.get());
    // The notes still sounding end where the song ends, after its last tick.
    midi_set_tick(interface, static_cast<int>(p->tickcount));
    for (midi_interface* t : tracks)
        if (t != nullptr) midi_set_tick(t, static_cast<int>(p->tickcount));
    player_stop_notes(p.get());
    song->tempo = tempo_before;
    song->ticksperline = ticksperline_before;
    return max_ticks == 0 || p->tickcount <= max_ticks;
}

}  // namespace

void player_render_song(song* song, midi_interface* interface) { player_render_song_within(song, interface, 0); }

bool player_render_song_within(song* song, midi_interface* interface, unsigned int max_ticks) {
    return render(song, interface, {}, max_ticks);
}

bool player_render_tracks_within(song* song, midi_interface* conductor, const std::vector<midi_interface*>& tracks,
                                 unsigned int max_ticks) {
    return render(song, conductor, tracks, max_ticks);
}

}  // namespace ravlo
