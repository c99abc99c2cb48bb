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

void settings_start(player* p) {
    p->tempo_override = p->settings.start_tempo;
    p->range_section = p->section;
    p->range_position = p->position;
    p->range_line = p->line;
    p->range_passes = 0;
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
