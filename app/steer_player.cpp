// Steering commands on the console's player.
#include "app/steer_player.h"

#include <cstdio>

#include "app/editor.h"
#include "app/playback.h"
#include "app/signals.h"
#include "app/sync.h"
#include "app/wakeup.h"
#include "model/song.h"
#include "player/player.h"

using namespace ravlo;

namespace {

// Positions in the playing sequence of `section`, 0 when there is none.
int positions_of(const song& s, int section) {
    // A section holds the number of a playseq, so both that number and the pointer behind it are
    // checked. A broken link counts as no positions, just like a section outside the song.
    if (section < 0 || section >= s.numsections()) return 0;
    const int number = s.sections[section];
    if (number < 0 || number >= s.numplayseqs() || !s.playseqs[number]) return 0;
    return s.playseqs[number]->length();
}

}  // namespace

// Works on a copy of the place: forward steps wrap to section 0, backward steps stop at the song's
// first position. steer_apply passes in the player's present place and jumps to the result.
start_place steer_step(const song& s, int section, int position, steer_command::kind what) {
    using kind = steer_command::kind;
    const int sections = s.numsections();
    start_place to{section, position};
    switch (what) {
        case kind::next_position:
            // With 4 positions, 2 becomes 3 and stays in the section; 3 becomes 4, which is past
            // the end, so control falls into the next case with position 0. An empty section has 0
            // positions and is left at once.
            if (++to.position < positions_of(s, to.section)) break;
            to.position = 0;
            [[fallthrough]];
        case kind::next_section:
            // In a song of 3 sections, 1 goes to 2 and 2 wraps to 0.
            to.section = to.section + 1 < sections ? to.section + 1 : 0;
            if (what == kind::next_section) to.position = 0;
            break;
        case kind::previous_position:
            if (--to.position >= 0) break;
            // The first section has nothing before it, so the step stays at its first position
            // instead of wrapping to the song's end.
            if (to.section == 0) {
                to.position = 0;
                break;
            }
            to.section--;
            // Enters the earlier section at its last position, 3 when it has 4. An empty one gives
            // 0, since the subtraction would give -1.
            to.position = positions_of(s, to.section) > 0 ? positions_of(s, to.section) - 1 : 0;
            break;
        case kind::previous_section:
            // Goes to the start of the section before, even from the middle of the present one. In
            // section 0 it goes back to that section's start.
            to.section = to.section > 0 ? to.section - 1 : 0;
            to.position = 0;
            break;
        default: break;
    }
    return to;
}

namespace {

// The tempo percent that `command` asks for, from the settings in force
// and the tempo that plays now (`played`, beats per minute).
int wanted_percent(const steer_command& command, const player_settings& now, int played) {
    using how = steer_command::tempo_kind;
    // The result is not limited here: a step can bring it below 1 or above 1000, and steer_apply
    // then refuses it.
    switch (command.tempo_is) {
        case how::percent: return command.tempo;
        case how::step: return now.tempo_percent + command.tempo;
        case how::bpm: break;
    }
    // So many beats a minute now: the percent scaled so that the tempo played becomes it.
    if (played <= 0) return 0;
    // Adding half of `played` rounds to the nearest percent. At 110% with 132 beats a minute
    // playing, a wish for 90 gives (9900 + 66) / 132 = 75, and 75% of the unscaled 120 is 90.
    return static_cast<int>((static_cast<long long>(now.tempo_percent) * command.tempo + played / 2) / played);
}

// Toggles entry `track` of `set`, sized to the song's tracks.
void toggle(std::vector<bool>& set, int track, int tracks) {
    // Only ever grows the set, so flags past this song's tracks keep their values. The index below
    // is unchecked: the caller must make sure that `track` is from 0 to `tracks` - 1.
    if (static_cast<int>(set.size()) < tracks) set.resize(static_cast<std::size_t>(tracks), false);
    set[static_cast<std::size_t>(track)] = !set[static_cast<std::size_t>(track)];
}

// "1,3" for the set entries of `set`, from 1.
std::string listed(const std::vector<bool>& set) {
    std::string text;
    for (std::size_t i = 0; i < set.size(); i++)
        if (set[i]) text += (text.empty() ? "" : ",") + std::to_string(i + 1);
    return text;
}

}  // namespace

// Refused commands return early, so they neither change the player nor raise the refresh flag at
// the end.
void steer_apply(console_editor* editor, const steer_command& command, const char* program) {
    using kind = steer_command::kind;
    // Tested before the player is looked at, so quitting works without one. `running` is cleared
    // before the wake-up, so that a loop it wakes finds the 0.
    if (command.what == kind::quit) {  // as Ctrl-C
        running.store(0);
        wakeup_raise();
        return;
    }
    player* p = editor != nullptr ? editor->player : nullptr;
    if (p == nullptr || editor->song == nullptr) return;
    const song& s = *editor->song;
    switch (command.what) {
        case kind::pause: sync_pause_player(editor, true); break;
        case kind::resume: sync_pause_player(editor, false); break;
        case kind::toggle_pause: sync_pause_player(editor, !player_where(p).paused); break;
        case kind::home: player_jump(p, 0, 0, 0); break;
        case kind::jump: {
            const start_place to{command.section, command.position};
            // An empty text means that the place can be played. Places count from 0 inside and
            // from 1 in the message.
            if (const std::string problem = playback_start_problem(s, to); !problem.empty()) {
                std::fprintf(stderr, "%s: cannot jump to %d:%d: %s\n", program, to.section + 1, to.position + 1,
                             problem.c_str());
                return;
            }
            player_jump(p, to.section, to.position, 0);
            break;
        }
        case kind::previous_position:
        case kind::next_position:
        case kind::previous_section:
        case kind::next_section: {
            const player_place at = player_where(p);
            const start_place to = steer_step(s, at.section, at.position, command.what);
            player_jump(p, to.section, to.position, 0);
            break;
        }
        case kind::tempo: {
            // Changes one field of the settings in force and hands the whole record back, so mutes
            // and solos survive a tempo change.
            player_settings settings = player_get_settings(p);
            const int percent = wanted_percent(command, settings, player_played_tempo(p));
            // Out of range is refused, not clamped: at 998% a step of 5 asks for 1003%, and the
            // tempo stays at 998%.
            if (percent < 1 || percent > 1000) {
                std::fprintf(stderr, "%s: tempo %d%% is out of range (1%% to 1000%%)\n", program, percent);
                return;
            }
            settings.tempo_percent = percent;
            player_set_settings(p, settings);
            break;
        }
        case kind::mute:
        case kind::solo: {
            // This has to come before toggle, which indexes the flags without a check of its own.
            if (command.track < 0 || command.track >= s.maxtracks()) {
                std::fprintf(stderr, "%s: cannot %s track %d: the song has %d track%s\n", program,
                             command.what == kind::mute ? "mute" : "solo", command.track + 1, s.maxtracks(),
                             s.maxtracks() == 1 ? "" : "s");
                return;
            }
            player_settings settings = player_get_settings(p);
            toggle(command.what == kind::mute ? settings.mute : settings.solo, command.track, s.maxtracks());
            player_set_settings(p, settings);
            break;
        }
        // Dealt with at the top; listed so that the switch names every kind.
        case kind::quit: break;
    }
    // The status line shows the change at once.
    status_values.refresh.store(1, std::memory_order_release);
}

std::string steer_status(player* player) {
    if (player == nullptr) return {};
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " - ") + part; };
    if (player_where(player).paused) add("Paused");
    const player_settings settings = player_get_settings(player);
    if (const std::string muted = listed(settings.mute); !muted.empty()) add("Mute " + muted);
    if (const std::string soloed = listed(settings.solo); !soloed.empty()) add("Solo " + soloed);
    // The starting tempo and the percent are separate settings, so both can show: "Tempo 120 BPM -
    // Tempo 110%".
    if (settings.start_tempo > 0) add("Tempo " + std::to_string(settings.start_tempo) + " BPM");
    if (settings.tempo_percent != 100) add("Tempo " + std::to_string(settings.tempo_percent) + "%");
    return text;
}
