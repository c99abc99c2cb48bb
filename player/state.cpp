// The player record and its position: opening a player, the position
// setters with their clamping, the per-track and per-interface state that
// follows the song's tracks and the MIDI layer's interfaces, solo, locking,
// and the position arithmetic the thread advances with.
//
// A position is section -> playseq (the section list's entry) -> position
// within that playseq -> block (the playseq's entry) -> line. Setters clamp
// into the song; the refresh derives playseq and block from section and
// position.
#include <algorithm>

#include "midi/midi.h"
#include "model/song.h"
#include "player/internal.h"
#include "player/player.h"
#include "util/null_arg.h"

namespace ravlo {

using namespace player_detail;

const playseq* player_detail::current_playseq(const player* p) {
    if (p->playseq < 0 || p->playseq >= p->song->numplayseqs()) return nullptr;
    return p->song->playseqs[static_cast<std::size_t>(p->playseq)].get();
}

namespace {

// `v` brought into 0..n-1 (0 when the list is empty).
int clamp_index(int v, int n) {
    if (v >= n) v = n - 1;
    if (v < 0) v = 0;
    return v;
}

// A fresh track status: no note sounding, no channel played on any output interface.
struct trackstatus new_trackstatus(unsigned interfaces) {
    struct trackstatus ts;
    ts.channels.assign(interfaces, 255);
    return ts;
}

}  // namespace

player* player_open(song* song, editor* editor, midi* midi) {
    auto* p = new player();
    p->song = song;
    p->editor = editor;
    p->midi = midi;
    player_trackstatus_create(p, 0);
    p->channelstate.assign(numoutputs(p), channelstate_block{});
    player_check_solo(p);
    for (const auto& m : song->messages) {
        if (!m || m->autosend == 0) continue;
        for (unsigned i = 0; i < numoutputs(p); i++)
            if (in_use(p, i)) midi_write_raw(output(p, i), m->data.data(), m->length());
    }
    return p;
}

void player_set_section(player* player, int section) {
    RAVLO_CHECK_NULL(player, "player");
    std::lock_guard g(player->mutex);
    player->section = clamp_index(section, player->song->numsections());
}

void player_set_playseq(player* player, int playseq) {
    RAVLO_CHECK_NULL(player, "player");
    std::lock_guard g(player->mutex);
    player->playseq = clamp_index(playseq, player->song->numplayseqs());
}

void player_set_position(player* player, int position) {
    RAVLO_CHECK_NULL(player, "player");
    std::lock_guard g(player->mutex);
    const struct playseq* ps = current_playseq(player);
    player->position = clamp_index(position, ps ? ps->length() : 0);
}

void player_set_block(player* player, int block) {
    RAVLO_CHECK_NULL(player, "player");
    std::lock_guard g(player->mutex);
    player->block = clamp_index(block, player->song->numblocks());
}

void player_set_line(player* player, int line) {
    RAVLO_CHECK_NULL(player, "player");
    std::lock_guard g(player->mutex);
    int length = 0;
    if (player->block >= 0 && player->block < player->song->numblocks())
        length = player->song->blocks[static_cast<std::size_t>(player->block)]->length;
    if (length <= 0) {
        player->line = 0;
        return;
    }
    line %= length;
    if (line < 0) line += length;
    player->line = line;
}

void player_set_tick(player* player, int tick) {
    RAVLO_CHECK_NULL(player, "player");
    std::lock_guard g(player->mutex);
    player->tick = static_cast<unsigned int>(tick);
}

void player_set_solo(player* player, int solo) {
    RAVLO_CHECK_NULL(player, "player");
    RAVLO_REQUIRE_LOCK(player);
    player->solo = solo;
}

void player_check_solo(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    RAVLO_REQUIRE_LOCK(player);
    int solo = 0;
    for (const auto& t : player->song->tracks) solo |= t->solo;
    player->solo = solo;
}

void player_trackstatus_create(player* player, int previous) {
    RAVLO_CHECK_NULL(player, "player");
    RAVLO_REQUIRE_LOCK(player);
    const auto tracks = static_cast<std::size_t>(player->song->maxtracks());
    // Records below both the previous and the new count are kept; the rest start afresh.
    std::size_t keep = std::min({static_cast<std::size_t>(std::max(previous, 0)),
                                 player->trackstatus.size(), tracks});
    // A track status that goes (the track was deleted) ends its notes first, so none is left hanging.
    for (std::size_t t = keep; t < player->trackstatus.size(); t++) end_track_notes(player, player->trackstatus[t]);
    player->trackstatus.resize(keep);
    while (player->trackstatus.size() < tracks)
        player->trackstatus.push_back(new_trackstatus(numoutputs(player)));
}

void player_midi_changed(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    RAVLO_REQUIRE_LOCK(player);
    const unsigned n = numoutputs(player);
    for (auto& ts : player->trackstatus) {
        ts.channels.resize(n, 255);
        // Notes on interfaces the list no longer has, or whose port has gone,
        // are forgotten: nothing reaches them, and a client that later takes
        // a gone port's address must not get their note-offs.
        const int track = track_of(player, ts);
        std::erase_if(ts.notes, [player, n, track](const note_status& s) {
            if (s.interface < n) {
                const midi_interface* to = output(player, s.interface);
                if (to == nullptr || !midi_interface_gone(to)) return false;
            }
            forget_note(player, s, track);
            return true;
        });
    }
    player->channelstate.resize(n, channelstate_block{});
}

void player_lock(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    player->mutex.lock();
}

void player_unlock(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    player->mutex.unlock();
}

void player_refresh_playseq_and_block(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    RAVLO_REQUIRE_LOCK(player);
    song* s = player->song;
    if (player->section < 0 || player->section >= s->numsections()) player->section = 0;
    player->playseq = s->sections[static_cast<std::size_t>(player->section)];
    const struct playseq* ps = current_playseq(player);
    if (ps == nullptr) {
        // A section naming no playseq (an editing slip): play the first one.
        player->playseq = 0;
        ps = current_playseq(player);
    }
    if (player->position < 0 || player->position >= ps->length()) player->position = 0;
    player->block = ps->length() > 0 ? ps->blocknumbers[static_cast<std::size_t>(player->position)] : 0;
}

int player_next_section(player* player) {
    RAVLO_CHECK_NULL(player, "player", 0);
    RAVLO_REQUIRE_LOCK(player);
    player->section++;
    if (player->section >= player->song->numsections()) {
        player->section = 0;
        return 1;
    }
    return 0;
}

int player_next_playseq(player* player) {
    RAVLO_CHECK_NULL(player, "player", 0);
    RAVLO_REQUIRE_LOCK(player);
    player->position++;
    const struct playseq* ps = current_playseq(player);
    if (ps == nullptr || player->position >= ps->length()) {
        player->position = 0;
        return player_next_section(player);
    }
    return 0;
}

}  // namespace ravlo
