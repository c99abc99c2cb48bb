// Run-time settings: what one run of a player or a render changes in the
// way a song plays, without touching the song.
//
// The tempo percent scales every tempo the song sets (its own and those of
// its tempo commands) and so the tick length and the MIDI clock that follow
// it; a start tempo plays in place of the song's own until a tempo command
// sets another. The transpose moves every key the player sends, except on
// channel 10 (index 9), the General MIDI drums, unless the drums are asked
// for too; a key moved out of 0..127 is not played. Mutes and solos by track
// come beside the song's own flags: a track muted either way is silent, and
// while the settings solo any track, those alone play (the song's solo flags
// then do not count). The end and the loops are the thread's (thread.cpp).
#include <algorithm>

#include "midi/midi.h"
#include "model/song.h"
#include "player/internal.h"
#include "player/player.h"
#include "util/editor_hooks.h"
#include "util/null_arg.h"

namespace ravlo {

namespace player_detail {

int played_tempo(const player* p, int tempo) {
    const long long t = std::max(tempo, 1);
    const int percent = p->settings.tempo_percent;
    if (percent == 100) return static_cast<int>(t);
    // Rounded to the nearest whole beat per minute.
    const long long scaled = (t * percent + 50) / 100;
    return static_cast<int>(std::clamp(scaled, 1LL, static_cast<long long>(INT32_MAX)));
}

int played_tempo(const player* p) {
    return played_tempo(p, p->tempo_override > 0 ? p->tempo_override : tempo(p->song));
}

int ticks_per_line(const player* p) {
    return p->ticksperline_override > 0 ? p->ticksperline_override : ticks_per_line(p->song);
}

long tick_length_us(const player* p) { return 2500000L / played_tempo(p); }

std::chrono::microseconds lookahead(const player* p) {
    return std::min(std::chrono::microseconds(tick_length_us(p) / 2), max_lookahead);
}

std::chrono::microseconds report_delay(const player* p) {
    return std::chrono::microseconds(tick_length_us(p)) - lookahead(p);
}

int played_key(const player* p, std::uint8_t channel, int key) {
    const player_settings& s = p->settings;
    if (s.transpose == 0 || ((channel & 0x0F) == 9 && !s.transpose_drums)) return key;
    const int moved = key + s.transpose;
    return moved < 0 || moved > 127 ? -1 : moved;
}

bool settings_audible(const player* p, int t) {
    const auto i = static_cast<std::size_t>(t);
    const player_settings& s = p->settings;
    if (i < s.mute.size() && s.mute[i]) return false;
    return !p->settings_solo || (i < s.solo.size() && s.solo[i]);
}

bool in_end_place(const player* p) {
    const player_settings& s = p->settings;
    if (s.end_section < 0 || p->section != s.end_section) return false;
    return s.end_position < 0 || p->position == s.end_position;
}

range_step range_after_line(player* p, bool was_in_end, bool wrapped, tick_result& result) {
    const player_settings& s = p->settings;
    if (p->mode != PLAYER_MODE_SONG || (s.end_section < 0 && s.loops == 0)) return range_step::none;
    // A pass ends where playing leaves the end place (or, without one, where
    // the song goes back to its start). A jump within the end place plays on.
    const bool pass_over = s.end_section >= 0 ? was_in_end && (wrapped || !in_end_place(p)) : wrapped;
    if (!pass_over) return range_step::none;
    p->range_passes++;
    if (s.loops == 0 || p->range_passes >= s.loops) return range_step::ended;
    // Each pass plays as the first did: from the range's start, at the tempo
    // and ticks per line playing started with.
    const int tempo_before = played_tempo(p), tpl_before = ticks_per_line(p);
    p->range_tick_us = tick_length_us(p);
    p->song->tempo = p->range_tempo;
    p->song->ticksperline = p->range_ticksperline;
    p->tempo_override = s.start_tempo;
    p->ticksperline_override = 0;  // the chase takes up the range start's again
    move_to(p, p->range_section, p->range_position, p->range_line);
    // As after a jump: the notes left sounding end on the next tick, before
    // the channel state the song has at the range's start, and followers of
    // the clock are told the new place.
    p->range_restart = true;
    chase(p);
    clock_locate(p);
    if (played_tempo(p) != tempo_before || ticks_per_line(p) != tpl_before) {
        result.tempo_changed = true;
        // A rendering's tempo map says so where the pass begins.
        if (p->render_target != nullptr && played_tempo(p) != tempo_before) {
            midi_set_tick(p->render_target, static_cast<int>(p->tickcount));
            midi_tempo(p->render_target, static_cast<unsigned>(played_tempo(p)));
        }
    }
    return range_step::again;
}

void settings_start(player* p) {
    // A tempo command before a start place outranks the start tempo, as one after it would.
    p->tempo_override = p->walked_tempo > 0 ? p->walked_tempo : p->settings.start_tempo;
    p->range_section = p->section;
    p->range_position = p->position;
    p->range_line = p->line;
    p->range_tempo = p->song->tempo;
    p->range_ticksperline = p->song->ticksperline;
    p->range_passes = 0;
    p->range_tick_us = 0;
    p->range_set = true;
}

}  // namespace player_detail

using namespace player_detail;

bool player_settings_valid(const player_settings& s, std::string* why) {
    const auto fail = [why](const std::string& line) {
        if (why != nullptr) *why = line;
        return false;
    };
    if (s.tempo_percent < 1 || s.tempo_percent > 1000)
        return fail("tempo percent " + std::to_string(s.tempo_percent) + " is out of range (1 to 1000)");
    if (s.start_tempo < 0 || s.start_tempo > 65535)
        return fail("start tempo " + std::to_string(s.start_tempo) + " is out of range (1 to 65535, or 0: the song's)");
    if (s.transpose < -127 || s.transpose > 127)
        return fail("transpose " + std::to_string(s.transpose) + " is out of range (-127 to 127)");
    if (s.end_section < -1)
        return fail("end section " + std::to_string(s.end_section) + " is out of range (0 up, or -1: the song's end)");
    if (s.end_position < -1)
        return fail("end position " + std::to_string(s.end_position) + " is out of range (0 up, or -1: the whole section)");
    if (s.end_position >= 0 && s.end_section < 0) return fail("end position given without an end section");
    if (s.loops < 0) return fail("loops " + std::to_string(s.loops) + " is out of range (0 up)");
    return true;
}

void player_set_settings(player* player, const player_settings& s) {
    RAVLO_CHECK_NULL(player, "player");
    if (!player_settings_valid(s)) return;
    std::lock_guard g(player->mutex);
    const int tempo_before = played_tempo(player);
    const bool start_tempo_changed = s.start_tempo != player->settings.start_tempo;
    player->settings = s;
    player->settings_solo = std::find(s.solo.begin(), s.solo.end(), true) != s.solo.end();
    // A start tempo given while playing plays from now, until a tempo command sets another.
    if (start_tempo_changed) player->tempo_override = s.start_tempo;
    player_stop_muted(player);
    if (player->editor != nullptr && played_tempo(player) != tempo_before) editor_report_tempo(player->editor);
}

player_settings player_get_settings(player* player) {
    RAVLO_CHECK_NULL(player, "player", player_settings{});
    std::lock_guard g(player->mutex);
    return player->settings;
}

int player_played_tempo(player* player) {
    RAVLO_CHECK_NULL(player, "player", 0);
    std::lock_guard g(player->mutex);
    return played_tempo(player);
}

}  // namespace ravlo
