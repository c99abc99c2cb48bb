// Moving the player and reading where it stands, each in one step under
// the lock, so that a playing thread never plays a tick between the parts
// of a jump and a reader never sees half of one.
#include "midi/midi.h"
#include "model/song.h"
#include "player/internal.h"
#include "player/player.h"
#include "util/editor_hooks.h"
#include "util/null_arg.h"

namespace ravlo {

using namespace player_detail;

void player_detail::move_to(player* p, int section, int position, int line) {
    const song* s = p->song;
    p->section = section < 0 ? 0 : section >= s->numsections() ? s->numsections() - 1 : section;
    p->position = 0;
    player_refresh_playseq_and_block(p);
    // Positions clamp into the playseq, as player_set_position clamps them.
    const playseq* ps = current_playseq(p);
    if (ps != nullptr && ps->length() > 0) {
        p->position = position < 0 ? 0 : position >= ps->length() ? ps->length() - 1 : position;
        p->block = ps->blocknumbers[static_cast<std::size_t>(p->position)];
    }
    const int length = current_block(p)->length;
    if (length > 0) {
        line %= length;
        p->line = line < 0 ? line + length : line;
    } else {
        p->line = 0;
    }
}

void player_detail::jump_to(player* p, int section, int position, int line) {
    move_to(p, section, position, line);
    p->tick = 0;
    player_stop_notes(p);
    // Paused or idle, the continue or start that follows chases.
    const int tempo_before = played_tempo(p), tpl_before = ticks_per_line(p);
    if (p->running != 0) chase(p);
    if (p->editor) {
        report_position(p);
        if (played_tempo(p) != tempo_before || ticks_per_line(p) != tpl_before) editor_report_tempo(p->editor);
    }
    clock_locate(p);
}

void player_jump(player* player, int section, int position, int line) {
    RAVLO_CHECK_NULL(player, "player");
    std::lock_guard g(player->mutex);
    jump_to(player, section, position, line);
}

player_place player_where(player* player) {
    RAVLO_CHECK_NULL(player, "player", player_place{});
    std::lock_guard g(player->mutex);
    player_place w;
    w.section = player->section;
    w.playseq = player->playseq;
    w.position = player->position;
    w.block = player->block;
    w.line = player->line;
    w.tick = player->tick;
    w.mode = player->mode;
    w.playing = player->running != 0;
    w.paused = player->paused;
    const bool counting = w.playing && player->scheduling != PLAYER_SCHEDULING_NONE;
    w.time_ms = counting ? playing_ms(player, player::clock::now())
                         : std::chrono::duration_cast<std::chrono::milliseconds>(player->played_time).count();
    w.time = static_cast<int>(w.time_ms / 1000);
    return w;
}

}  // namespace ravlo
