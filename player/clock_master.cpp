// The MIDI clock master: what a song with `sendsync` tells the devices that
// follow it, besides one clock (0xF8) per tick.
//
// Where playing starts at the song's beginning the thread sends Start (0xFA)
// before the first clock; where it starts anywhere else (a start place, a
// continue) it sends the Song Position Pointer (0xF2) of the place and
// Continue (0xFB). A jump while playing, and the song coming round to its
// beginning again, send Stop (0xFC), the new Song Position Pointer and
// Continue before the next clock: followers take a new position only while
// stopped. The thread's end (a pause, a stop command, the song's end, a
// stop or close by the owner) sends Stop, before the port can close. All of
// it goes where the clocks go, to the outputs in use, on the queue in the
// queued mode in time with the clocks and notes; a rendering gets the
// clocks alone, as it always did.
//
// The Song Position Pointer counts MIDI beats of 6 clocks from the song's
// beginning: the ticks the song plays, as its structure leads (line-end
// jumps, ticks-per-line changes), before the place. The chase's untimed
// walk to the place counts them on its way (a place the song's course never
// reaches counts as the walk straight through the sections reaches it);
// with the chase off a walk of its own does. In block mode the count is
// from the block's top. A start works the count out before the playing time
// begins, so that a long walk does not make the first tick late.
//
// A locate by Song Position Pointer walks the song to find the line that
// many beats in: a player of its own plays the song from its beginning into
// the "No output" placeholder and notes each line's first tick.
#include <algorithm>
#include <functional>

#include "midi/midi.h"
#include "model/song.h"
#include "player/internal.h"
#include "player/player.h"
#include "util/editor_hooks.h"
#include "util/null_arg.h"

namespace ravlo {

using namespace player_detail;

namespace {

// The largest value a Song Position Pointer holds, in ticks (one past its last beat).
constexpr long long spp_ticks = 16384LL * 6;

// A line start the walk passes: where it is and the ticks played before it.
struct line_start {
    int section = 0, position = 0, line = 0;
    long long ticks = 0;
};

// The walking player's owner: sees the first tick of every line (and every
// tick's count), and stops the walk when `visit` says so.
struct walk_editor : editor {
    player* walker = nullptr;
    std::function<bool(long long ticks, const line_start* start)> visit;
};

const editor_hooks walk_hooks = {
    .tick_begin =
        [](editor* e) {
            auto* w = static_cast<walk_editor*>(e);
            player* p = w->walker;
            line_start here{p->section, p->position, p->line, static_cast<long long>(p->tickcount)};
            if (!w->visit(here.ticks, p->tick == 0 ? &here : nullptr)) p->kill = 1;
        },
};

// Plays the song of `owner_player` untimed from its beginning, `visit` seeing
// every tick, for at most `limit` ticks; true when `visit` stopped it. The
// tracks that play are the owner's (its mutes and solos): a silent track's
// commands do not act, its jumps included.
bool walk(const player* owner_player, unsigned limit, const std::function<bool(long long, const line_start*)>& visit) {
    song* s = owner_player->song;
    const int tempo_before = s->tempo, ticksperline_before = s->ticksperline;
    midi_interface_ptr nowhere(midi_interface_new(MIDI_INTERFACE_NONE, nullptr));
    walk_editor owner;
    owner.hooks = &walk_hooks;
    auto w = std::make_unique<player>();
    owner.walker = w.get();
    w->song = s;
    w->editor = &owner;
    w->render_target = nowhere.get();
    w->render_tick_limit = limit;
    unsigned highest = 0;
    for (const auto& in : s->instruments) {
        if (!in) continue;
        for (const auto& out : in->outputs) highest = std::max<unsigned>(highest, out->midiinterface);
    }
    w->render_outputs = highest + 1;
    w->scheduling = PLAYER_SCHEDULING_NONE;
    w->mode = PLAYER_MODE_SONG;
    player_refresh_playseq_and_block(w.get());
    player_trackstatus_create(w.get(), 0);
    w->solo = owner_player->solo;
    w->settings.mute = owner_player->settings.mute;
    w->settings.solo = owner_player->settings.solo;
    w->settings_solo = owner_player->settings_solo;
    w->channelstate.assign(w->render_outputs, channelstate_block{});
    bool stopped = false;
    owner.visit = [&](long long ticks, const line_start* start) {
        if (visit(ticks, start)) return true;
        stopped = true;
        return false;
    };
    player_thread(w.get());
    w->editor = nullptr;
    player_stop_notes(w.get());
    // The tempo and ticks-per-line commands set the song's own fields as they play.
    s->tempo = tempo_before;
    s->ticksperline = ticksperline_before;
    return stopped;
}

// The ticks before `line` of position `position` in section `section` as
// the positions before it in the section list hold them, at the song's
// ticks per line: for a place no walk arrives at.
long long structural_ticks(const player* p, int section, int position, int line) {
    const song* s = p->song;
    long long lines = 0;
    for (int sec = 0; sec <= section && sec < s->numsections(); sec++) {
        const int ps_number = s->sections[static_cast<std::size_t>(sec)];
        if (ps_number < 0 || ps_number >= s->numplayseqs() || !s->playseqs[static_cast<std::size_t>(ps_number)]) continue;
        const playseq& ps = *s->playseqs[static_cast<std::size_t>(ps_number)];
        const int positions = sec == section ? std::min(position, ps.length()) : ps.length();
        for (int pos = 0; pos < positions; pos++) {
            const int b = ps.blocknumbers[static_cast<std::size_t>(pos)];
            if (b >= 0 && b < s->numblocks() && s->blocks[static_cast<std::size_t>(b)])
                lines += s->blocks[static_cast<std::size_t>(b)]->length;
        }
    }
    return (lines + line) * ticks_per_line(s);
}

// The ticks the song plays from its beginning before where the player
// stands: the count of the chase that walked there, else a walk's own.
long long ticks_before_place(player* p) {
    if (p->mode == PLAYER_MODE_BLOCK) return static_cast<long long>(p->line) * ticks_per_line(p) + p->tick;
    long long found = walk_ticks(p);
    if (found < 0) found = structural_ticks(p, p->section, p->position, p->line);
    return found + p->tick;
}

// Calls `send` for every output interface the player plays on live.
template <typename Send>
void to_outputs(player* p, Send send) {
    if (p->render_target != nullptr) return;
    const unsigned n = numoutputs(p);
    for (unsigned i = 0; i < n; i++)
        if (in_use(p, i)) send(output(p, i));
}

// Start at the song's beginning, else the place's position and Continue.
void send_place(player* p) {
    const long long ticks = p->clock_ticks >= 0 ? p->clock_ticks : ticks_before_place(p);
    p->clock_ticks = -1;
    if (ticks == 0) {
        to_outputs(p, [](midi_interface* i) { midi_start(i); });
    } else {
        const int beats = static_cast<int>(std::min(ticks, spp_ticks - 1) / 6);
        to_outputs(p, [beats](midi_interface* i) {
            midi_song_position(i, beats);
            midi_continue(i);
        });
    }
}

}  // namespace

namespace player_detail {

void clock_prepare(player* p) {
    const bool live = p->render_target == nullptr && p->midi != nullptr;
    p->clock_ticks = live && p->song->sendsync != 0 ? ticks_before_place(p) : -1;
}

void clock_start(player* p) {
    p->clock_moved = false;
    if (p->render_target != nullptr || p->song->sendsync == 0) return;
    send_place(p);
    p->clock_rolling = true;
}

void clock_locate(player* p) {
    if (p->clock_rolling) p->clock_moved = true;
    p->clock_ticks = -1;  // a start's count is for the place it started at
}

void clock_tick(player* p) {
    if (p->song->sendsync == 0) return;
    if (p->render_target == nullptr) {
        if (!p->clock_rolling) {
            clock_start(p);
        } else if (p->clock_moved) {
            p->clock_moved = false;
            to_outputs(p, [](midi_interface* i) { midi_stop(i); });
            const long long ticks = ticks_before_place(p);
            const int beats = static_cast<int>(std::min(ticks, spp_ticks - 1) / 6);
            to_outputs(p, [beats](midi_interface* i) {
                midi_song_position(i, beats);
                midi_continue(i);
            });
        }
    }
    const unsigned n = numoutputs(p);
    for (unsigned i = 0; i < n; i++)
        if (in_use(p, i)) midi_clock(output(p, i));
}

void clock_stop(player* p, player::clock::time_point at) {
    if (!p->clock_rolling) return;
    p->clock_rolling = false;
    p->clock_moved = false;
    const bool queued = at != player::clock::time_point{} && p->scheduling == PLAYER_SCHEDULING_QUEUED &&
                        p->midi != nullptr;
    if (queued) midi_queue_schedule_at(p->midi, at);
    to_outputs(p, [](midi_interface* i) { midi_stop(i); });
    if (queued) midi_queue_direct(p->midi);
}

}  // namespace player_detail

bool player_locate_beats(player* player, int beats) {
    RAVLO_CHECK_NULL(player, "player", false);
    if (beats < 0) return false;
    std::lock_guard g(player->mutex);
    const long long target = static_cast<long long>(beats) * 6;
    line_start at;
    bool any = false;
    const bool reached = walk(player, static_cast<unsigned>(target + 2),
                              [&](long long ticks, const line_start* start) {
                                  if (ticks > target) return false;
                                  if (start != nullptr) {
                                      at = *start;
                                      any = true;
                                  }
                                  return true;
                              });
    if (!reached || !any) return false;
    jump_to(player, at.section, at.position, at.line);
    return true;
}

}  // namespace ravlo
