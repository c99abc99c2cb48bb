// The work of one tick: the three passes over the current line.
//
// Pass 1 ends the notes that a note of this tick will replace, on every
// audible track, before any note starts: so a new note on one track is never
// cut by another track's note-off for the same key and channel.
// Pass 2 goes track by track: it interprets the track's command cells, page
// by page and, within a cell, for each (interface, channel) pair that the
// cell acts on, then starts the track's note when its delay allows.
// A track that only the run's settings silence plays its commands that
// shape the song (tempo, ticks per line, jumps, stop) and nothing that sounds.
// Pass 3 counts down the hold of every sounding note of every track, audible
// or not, and ends the notes whose hold ran out.
//
// A command cell acts on the outputs of the instrument named on the line,
// or, without an instrument, on every interface the track last played on,
// with the channel it last played there (255: never played, no channel).
// Every note the track started sounds until it is replaced, its hold runs
// out, a command ends it or playing stops; each output's note has its own
// status, so an instrument of several outputs leaves none of them hanging.
#include <algorithm>

#include "midi/midi.h"
#include "model/song.h"
#include "player/internal.h"
#include "player/player.h"

namespace ravlo::player_detail {

block* current_block(player* p) {
    song* s = p->song;
    if (p->block < 0 || p->block >= s->numblocks()) p->block = std::clamp(p->block, 0, s->numblocks() - 1);
    block* b = s->blocks[static_cast<std::size_t>(p->block)].get();
    if (p->line < 0 || p->line >= b->length) p->line = 0;
    return b;
}

int playable_tracks(const player* p, const block* b) {
    // Tracks beyond the song's track records (a file whose track list is
    // shorter than its widest block) have no volume, mute or status: silent.
    return std::min({b->tracks, p->song->maxtracks(), static_cast<int>(p->trackstatus.size())});
}

namespace {

// The instrument in slot `slot`, or null when the slot is missing or empty.
const instrument* instrument_at(const song* s, unsigned slot) {
    if (slot >= static_cast<unsigned>(s->numinstruments())) return nullptr;
    return s->instruments[slot].get();
}

// The running command rule: a command byte names the track's command, a bare value reuses it.
std::uint8_t running_command(struct trackstatus& ts, std::uint8_t c) {
    if (c != COMMAND_NONE) ts.command = c;
    return ts.command;
}

// The distance between one cell and the same cell on the next command page.
std::size_t page_stride(const block* b) {
    return 2 * static_cast<std::size_t>(b->tracks) * static_cast<std::size_t>(b->length);
}

// Calls `fn(pair)` for each pair of a command cell's output list.
template <typename Fn>
void for_each_pair(const player* p, const struct trackstatus& ts, std::uint8_t k, Fn&& fn) {
    if (k != 0) {
        const instrument* in = instrument_at(p->song, k - 1u);
        if (in == nullptr) return;
        for (auto out = in->outputs.begin(); out != in->outputs.end(); ++out) {
            const unsigned i = (*out)->midiinterface;
            const bool first = std::none_of(in->outputs.begin(), out, [i](const auto& o) { return o->midiinterface == i; });
            fn(output_pair{i, (*out)->midichannel, first});
        }
        return;
    }
    for (unsigned j = 0; j < ts.channels.size(); j++) fn(output_pair{j, ts.channels[j], true});
}

// Pass 1 for one track: its notes end when its new note starts on this tick.
void end_replaced_notes(player* p, const block* b, int t) {
    if (b->note_cell(p->line, t)[0] == 0) return;
    struct trackstatus& ts = p->trackstatus[static_cast<std::size_t>(t)];
    int delay = 0;
    const std::size_t stride = page_stride(b);
    const std::uint8_t* cell = b->commandpages > 0 ? b->command_cell(p->line, t, 0) : nullptr;
    for (int page = 0; page < b->commandpages; page++, cell += stride) {
        if (cell[0] == 0 && cell[1] == 0) continue;
        delay = note_delay(running_command(ts, cell[0]), cell[1], delay);
    }
    if (starts_now(delay, p->tick)) end_track_notes(p, ts);
}

// The hold a bare instrument adds to a note: that of the instrument's output
// on the note's interface and channel, else of its first on that interface.
int added_hold(const instrument& in, const note_status& n) {
    const instrument_output* on_interface = nullptr;
    for (const auto& out : in.outputs) {
        if (out->midiinterface != n.interface) continue;
        if (out->midichannel == n.channel) return out->hold;
        if (on_interface == nullptr) on_interface = out.get();
    }
    return on_interface != nullptr ? on_interface->hold : 0;
}

// Whether command `c` shapes the song rather than sounds: tempo, ticks per line, jumps, stop.
bool shapes_song(std::uint8_t c) {
    return c == COMMAND_NEXT_POSITION || c == COMMAND_POSITION || c == COMMAND_TICKS_PER_LINE || c == COMMAND_TEMPO;
}

// Pass 2 for one track: its commands, then its note and the hold of that
// note; a track that does not sound (`sounding` false) plays only the
// commands that shape the song.
void play_track(player* p, const block* b, int t, tick_result& result, bool sounding = true) {
    // Rendered one interface per track, what the track sends goes to its own.
    struct rendering_track {
        player* p;
        rendering_track(player* p, int t) : p(p) {
            if (p->render_target != nullptr) p->render_track = t;
        }
        ~rendering_track() {
            if (p->render_target != nullptr) p->render_track = -1;
        }
    } rendering(p, t);
    struct trackstatus& ts = p->trackstatus[static_cast<std::size_t>(t)];
    const std::uint8_t* cell = b->note_cell(p->line, t);
    const std::uint8_t n = cell[0];
    const std::uint8_t k = cell[1];
    track_tick tt;
    tt.note_present = n != 0;

    const std::size_t stride = page_stride(b);
    const std::uint8_t* cmd = b->commandpages > 0 ? b->command_cell(p->line, t, 0) : nullptr;
    for (int page = 0; page < b->commandpages; page++, cmd += stride) {
        if (cmd[0] == 0 && cmd[1] == 0) continue;
        for_each_pair(p, ts, k, [&](const output_pair& pair) {
            const std::uint8_t c = running_command(ts, cmd[0]);
            if (sounding || shapes_song(c)) interpret_command(p, ts, tt, result, c, cmd[1], pair);
        });
    }
    if (!sounding) return;

    if (n != 0 && starts_now(tt.delay, p->tick)) {
        unsigned slot = k != 0 ? k - 1u : ts.instrument;
        if (k != 0 || slot != 255) {
            // The track's notes now are those this note started, one per output.
            player_play_note(p, slot, static_cast<std::uint8_t>(n - 1), tt.velocity, static_cast<unsigned>(t));
            const instrument* in = instrument_at(p->song, slot);
            if (in != nullptr && !in->outputs.empty()) {
                const int hold = tt.hold >= 0 ? tt.hold : in->outputs.front()->hold;
                for (note_status& st : ts.notes) st.hold = hold == 0 ? 255 : static_cast<std::uint8_t>(hold);
                if (hold != 0 && hold <= 127 && !ts.notes.empty()) p->holds_counting = true;
            }
        }
    }

    // A bare instrument number on tick 0 lengthens the notes still counting.
    if (p->tick == 0 && n == 0 && k != 0) {
        if (const instrument* in = instrument_at(p->song, k - 1u)) {
            for (note_status& st : ts.notes)
                if (st.hold <= 127) st.hold = static_cast<std::uint8_t>(st.hold + added_hold(*in, st));
        }
    }
}

// Pass 3: the hold countdown of every track, when any note counts down.
void count_down_holds(player* p) {
    if (!p->holds_counting) return;
    bool counting = false;
    for (auto& ts : p->trackstatus) {
        for (std::size_t j = 0; j < ts.notes.size();) {
            note_status& st = ts.notes[j];
            if (st.hold <= 127 && st.hold-- == 0) {
                end_note(p, ts, j);
                continue;
            }
            counting = counting || st.hold <= 127;
            j++;
        }
    }
    p->holds_counting = counting;
}

// Whether a command cell of the track has any (interface, channel) pair to act on.
bool has_pairs(const player* p, const struct trackstatus& ts, std::uint8_t k) {
    if (k == 0) return !ts.channels.empty();
    const instrument* in = instrument_at(p->song, k - 1u);
    return in != nullptr && !in->outputs.empty();
}

// A later tick's work on the tracks whose cells only name their last
// command again: the first tick made it the running one unless the track
// was silent then, or its cells had no pair to act on.
void rename_commands(player* p, const line_plan& plan, const block* b) {
    for (const auto& a : plan.renamed) {
        struct trackstatus& ts = p->trackstatus[static_cast<std::size_t>(a.track)];
        if (ts.command == a.last_command || track_playing(p, a.track) == 0) continue;
        if (a.note || has_pairs(p, ts, b->note_cell(p->line, a.track)[1])) ts.command = a.last_command;
    }
}

}  // namespace

void play_tick(player* p, line_plan& plan, tick_result& result) {
    // A rendering's (or a walk's) later ticks stand on the line its first
    // tick planned: nothing else moves the player or edits the song between.
    const bool planned = p->render_target != nullptr && p->tick != 0 && plan.valid;
    const block* b = planned ? plan.block : current_block(p);
    if (!planned) {
        const int tracks = playable_tracks(p, b);
        plan.refresh(p, b, tracks);
        plan.audible.resize(static_cast<std::size_t>(std::max(tracks, 0)));
    }
    // The tick's work on `list`: whether each track sounds (a rendering's
    // later ticks keep what its first found: no one mutes or solos a track
    // there), then the notes its new notes replace, then its cells.
    auto play_tracks = [&](const auto& list) {
        if (!planned)
            for (const auto& a : list)
                plan.audible[static_cast<std::size_t>(a.track)] = static_cast<std::uint8_t>(track_playing(p, a.track));
        for (const auto& a : list)
            if (a.note && plan.audible[static_cast<std::size_t>(a.track)] == 1) end_replaced_notes(p, b, a.track);
        for (const auto& a : list) {
            const std::uint8_t playing = plan.audible[static_cast<std::size_t>(a.track)];
            if (playing != 0) play_track(p, b, a.track, result, playing == 1);
        }
    };
    if (p->tick == 0) {
        // The first tick: every track whose cells hold anything (on the
        // others there is nothing to end, send or start).
        play_tracks(plan.active);
    } else {
        // Later ticks: the tracks that may act then do the whole work; on
        // the others the cells only name the track's last command again.
        if (!plan.later.empty()) play_tracks(plan.later);
        rename_commands(p, plan, b);
    }
    count_down_holds(p);
}

void pass_quiet_ticks(player* p, const line_plan& plan, int ticks) {
    rename_commands(p, plan, plan.block);
    if (p->holds_counting) {
        bool counting = false;
        for (auto& ts : p->trackstatus)
            for (note_status& st : ts.notes)
                if (st.hold <= 127) {
                    st.hold = static_cast<std::uint8_t>(st.hold - ticks);
                    counting = true;
                }
        p->holds_counting = counting;
    }
    p->tick += static_cast<unsigned>(ticks);
    p->tickcount += static_cast<unsigned>(ticks);
}

}  // namespace ravlo::player_detail
