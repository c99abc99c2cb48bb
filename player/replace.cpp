// Replacing the song a player plays (a file reloaded while it plays).
//
// The swap happens at a line boundary, between the last tick of one line
// and the first of the next, with the player lock held: the thread makes it
// itself right after it has waited for that first tick, so the tick grid
// goes on unbroken (the tick's time was reckoned at the old song's tempo,
// the ticks after it at the new song's), and in the queued mode everything
// of the old song on the queue was timed before that tick. The place
// carries over clamped into the new song; the notes sounding go on where
// the new song would sound them alike and end elsewhere, so nothing hangs
// and nothing strikes twice.
#include <algorithm>

#include "midi/midi.h"
#include "model/song.h"
#include "player/internal.h"
#include "player/player.h"
#include "util/editor_hooks.h"
#include "util/null_arg.h"

namespace ravlo {

using namespace player_detail;

namespace {

// `v` brought into 0..n-1 (0 when there is nothing).
int clamp_into(int v, int n) { return std::clamp(v, 0, std::max(n - 1, 0)); }

// The output of `in` that a note on (interface, channel) sounds on, or -1.
int output_index(const instrument* in, const note_status& n) {
    if (in == nullptr) return -1;
    for (int i = 0; i < in->numoutputs(); i++) {
        const instrument_output* o = in->outputs[static_cast<std::size_t>(i)].get();
        if (o && o->midiinterface == n.interface && o->midichannel == n.channel) return i;
    }
    return -1;
}

const instrument* slot(const song* s, unsigned k) {
    return k < static_cast<unsigned>(s->numinstruments()) ? s->instruments[k].get() : nullptr;
}

// True when track `t` has the same note cells in both blocks on lines 0..line-1.
bool same_column(const block* a, const block* b, int t, int line) {
    if (t >= a->tracks || t >= b->tracks || line > a->length || line > b->length) return false;
    for (int l = 0; l < line; l++)
        if (!std::equal(a->note_cell(l, t), a->note_cell(l, t) + 2, b->note_cell(l, t))) return false;
    return true;
}

// True when note `n` of track `t` sounds in the new song as it did in the old.
bool note_goes_on(const song* old_song, const song* new_song, const block* ob, const block* nb, int t, int line,
                  unsigned instrument_slot, const note_status& n) {
    if (t >= new_song->maxtracks() || instrument_slot == 255) return false;
    const instrument* oi = slot(old_song, instrument_slot);
    const instrument* ni = slot(new_song, instrument_slot);
    const int i = output_index(oi, n);
    if (i < 0 || ni == nullptr || i >= ni->numoutputs()) return false;
    const instrument_output* oo = oi->outputs[static_cast<std::size_t>(i)].get();
    const instrument_output* no = ni->outputs[static_cast<std::size_t>(i)].get();
    if (no == nullptr || no->midiinterface != oo->midiinterface || no->midichannel != oo->midichannel ||
        no->transpose != oo->transpose)
        return false;
    return same_column(ob, nb, t, line);
}

// Moves to the old place in the new song, each part clamped; true when the
// place played moved (section, position and line; block and line in block mode).
bool carry_place(player* p) {
    const song* s = p->song;
    const int line = p->line;
    const int old_block = p->block;
    const int section = clamp_into(p->section, s->numsections());
    bool clamped = section != p->section;
    const int position = p->position;
    p->section = section;
    p->position = 0;
    player_refresh_playseq_and_block(p);
    const playseq* ps = current_playseq(p);
    const int length = ps ? ps->length() : 0;
    p->position = clamp_into(position, length);
    clamped = clamped || p->position != position;
    if (length > 0) p->block = ps->blocknumbers[static_cast<std::size_t>(p->position)];
    if (p->mode == PLAYER_MODE_BLOCK) {
        p->block = clamp_into(old_block, s->numblocks());
        clamped = p->block != old_block;
    }
    p->line = 0;
    p->line = clamp_into(line, current_block(p)->length);
    return clamped || p->line != line;
}

// Swaps `p->replacement` in, with the lock held at a line boundary; the old song goes to `replaced`.
void swap(player* p) {
    song* old_song = p->song;
    song* new_song = p->replacement;
    const block* ob = current_block(p);
    const int line = p->line;
    if (p->midi != nullptr && p->render_target == nullptr) song_bind_unbound_outputs(new_song, p->midi);
    // A tempo or ticks per line set while playing goes on in the new song.
    const bool tempo_set = p->base_tempo >= 0 && old_song->tempo != p->base_tempo;
    const bool tpl_set = p->base_ticksperline >= 0 && old_song->ticksperline != p->base_ticksperline;
    if (tempo_set) new_song->tempo = old_song->tempo;
    if (tpl_set) new_song->ticksperline = old_song->ticksperline;
    const bool tempo_changed = tempo(old_song) != tempo(new_song) || ticks_per_line(old_song) != ticks_per_line(new_song);

    p->song = new_song;
    p->replacement_clamped = carry_place(p);
    const block* nb = current_block(p);
    // The lines of the new block already played, as far as the old place reached.
    const int played = std::min(line, p->line);
    for (std::size_t t = 0; t < p->trackstatus.size(); t++) {
        struct trackstatus& ts = p->trackstatus[t];
        for (std::size_t i = ts.notes.size(); i-- > 0;)
            if (!note_goes_on(old_song, new_song, ob, nb, static_cast<int>(t), played, ts.instrument, ts.notes[i]))
                end_note(p, ts, i);
    }
    // Tracks the new song lacks end their notes; new ones start afresh.
    player_trackstatus_create(p, static_cast<int>(p->trackstatus.size()));
    player_check_solo(p);
    player_stop_muted(p);
    p->tick = 0;
    note_base_tempo(p);
    if (p->editor) {
        report_position(p);
        if (tempo_changed) editor_report_tempo(p->editor);
    }
    p->replacement = nullptr;
    p->replaced = old_song;
}

}  // namespace

void player_detail::note_base_tempo(player* p) {
    p->base_tempo = p->song->tempo;
    p->base_ticksperline = p->song->ticksperline;
}

void player_detail::swap_in_replacement(player* p) {
    swap(p);
    // The caller waits for the old song in `replaced`; the thread goes on.
    p->cond.notify_all();
}

song* player_replace_song(player* player, song* new_song, bool* clamped) {
    RAVLO_CHECK_NULL(player, "player", nullptr);
    RAVLO_CHECK_NULL(new_song, "song", nullptr);
    std::lock_guard one(player->replacing);
    std::unique_lock g(player->mutex);
    song* old_song = player->song;
    if (new_song == old_song) {
        if (clamped) *clamped = false;
        return old_song;
    }
    player->replacement = new_song;
    // Between lines waiting for an external sync, the thread is at the boundary already.
    const bool at_boundary = player->scheduling == PLAYER_SCHEDULING_EXTERNAL && player->tick == 0;
    if (player->running == 0 || at_boundary) {
        swap(player);
    } else {
        player->cond.wait(g, [&] { return player->replacement == nullptr || player->running == 0; });
        if (player->replacement != nullptr) swap(player);  // the thread ended first
    }
    old_song = player->replaced;
    player->replaced = nullptr;
    if (clamped) *clamped = player->replacement_clamped;
    return old_song;
}

}  // namespace ravlo
