// The player thread: tick after tick, wait, play, advance and report.
//
// One pass of the thread plays one tick. It waits for the tick by the
// scheduling mode (scheduler.cpp), tells every output interface the tick
// number (which gives rendered events their times), sends MIDI clock when
// the song asks for it (with Start, Stop and the song's position to the
// followers, clock_master.cpp), does the tick's work (line.cpp), and counts
// the tick within the line. After the line's last tick it advances the line: to the
// next line, or as the line-end command of the line says (jump to a line of
// the next position, to a position, or stop), and reports the new position
// and the playing time to the editor.
//
// The thread holds the player lock for all of a tick's work and releases it
// only while it waits. It ends when told to (`kill`), at a stop command, or,
// untimed (or asked to play `once`), when the song has wrapped to its start,
// and where the run's settings end it: once playing has left their end place
// or played their range as many times as they loop it (settings.cpp), which
// sends it back to the range's start meanwhile. On its way out a playing
// thread silences the notes it left sounding.
//
// In the sleeping and real-time clock modes the first tick after a start
// is worked as soon as the thread begins and written at its time.
//
// In the queued mode the thread works half a tick before the tick sounds
// and its events wait on the queue for their time. It reports a new line
// when the line's last tick sounds, as the sleeping mode does, so the status
// shows what is heard. Told to end, it removes the events still waiting
// before it silences the notes; at a stop command it lets the last line
// sound out first.
#include <pthread.h>

#include <algorithm>

#include "midi/midi.h"
#include "model/song.h"
#include "player/internal.h"
#include "player/player.h"
#include "player/priority.h"
#include "util/editor_hooks.h"
#include "util/null_arg.h"
#include "util/steady_sleep.h"

namespace ravlo {

using namespace player_detail;

namespace player_detail {

long long playing_ms(const player* p, player::clock::time_point now) {
    const auto ms = [](player::clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    const long long played = std::chrono::duration_cast<std::chrono::milliseconds>(p->played_time).count();
    // Before the first tick of a start, due a lead after it, none has played yet.
    return played + std::max(0LL, static_cast<long long>(ms(now) - ms(p->start_time)));
}

int playing_seconds(const player* p, player::clock::time_point now) {
    return static_cast<int>(playing_ms(p, now) / 1000);
}

void report_position(player* p) {
    editor_report_section(p->editor, p->section);
    editor_report_playseq(p->editor, p->playseq);
    editor_report_position(p->editor, p->position);
    editor_report_block(p->editor, p->block);
    editor_report_line(p->editor, p->line);
}

}  // namespace player_detail

namespace {

using clock = player::clock;

// Moves to the next line after the last tick of a line; true when the song wrapped.
bool advance_line(player* p, const tick_result& r) {
    const bool song_mode = p->mode == PLAYER_MODE_SONG;
    bool wrapped = false;
    switch (r.line_end_command) {
    case COMMAND_NEXT_POSITION:
        p->line = r.line_end_value;
        if (song_mode) {
            wrapped = player_next_playseq(p) != 0;
            player_refresh_playseq_and_block(p);
        }
        break;
    case COMMAND_POSITION: {
        p->line = 0;
        p->position = r.line_end_value;
        const playseq* ps = current_playseq(p);
        if (p->position >= (ps ? ps->length() : 0)) {
            p->position = 0;
            wrapped = player_next_section(p) != 0;
        }
        player_refresh_playseq_and_block(p);
        break;
    }
    case COMMAND_TEMPO:  // tempo 0: stop
        p->kill = 1;
        [[fallthrough]];
    default: {
        const int length = current_block(p)->length;
        p->line++;
        if (p->line >= length) {
            p->line = 0;
            if (song_mode) {
                wrapped = player_next_playseq(p) != 0;
                player_refresh_playseq_and_block(p);
            }
        }
        break;
    }
    }
    // A jump past the end of the block played next starts that block from its top.
    current_block(p);
    return wrapped;
}

// Rendering, the ticks from the next one on that can send nothing are
// passed by at once, within the tick bound, all but the line's last: that
// one advances the line as every last tick does. A walk's owner (an
// editor) sees every tick, so a walk passes none by.
void pass_quiet_ticks_within_line(player* p, line_plan& plan) {
    if (p->tick == 0 || p->editor != nullptr) return;
    int quiet = std::min(quiet_ticks(p, plan), ticks_per_line(p) - static_cast<int>(p->tick) - 1);
    if (p->render_tick_limit != 0)
        quiet = static_cast<int>(std::min<long long>(quiet, static_cast<long long>(p->render_tick_limit) - p->tickcount));
    if (quiet > 0) pass_quiet_ticks(p, plan, quiet);
}

bool timed(int scheduling) {
    return scheduling == PLAYER_SCHEDULING_RTC || scheduling == PLAYER_SCHEDULING_SLEEP ||
           scheduling == PLAYER_SCHEDULING_EXTERNAL || scheduling == PLAYER_SCHEDULING_QUEUED;
}

}  // namespace

void player_thread(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    schedule sched;
    line_plan plan;
    bool realtime = false;
    player->mutex.lock();
    player->tick = 0;
    player->tickcount = 0;
    player->clock_rolling = false;
    sched.next = player->start_time;
    sched.previous = player->scheduling;
    // The live thread waits for its ticks at a real-time policy; rendering runs on its caller's.
    const bool live = player->render_target == nullptr;
    if (live) pthread_setname_np(pthread_self(), "player");  // as ps and /proc name it
    bool song_ended = false;  // by a stop command or, untimed, by the wrap
    for (;;) {
        if (live && timed(player->scheduling) != realtime) {
            realtime = timed(player->scheduling);
            set_timing_priority(realtime);
        }
        tick_result r;
        // Asked right before the wait, under the same hold of the lock: what an owner changed is seen.
        sched.quiet = live && player->scheduling == PLAYER_SCHEDULING_SLEEP ? quiet_ticks(player, plan) : 0;
        if (!wait_for_tick(player, sched)) break;
        // Sent directly, the tick's events leave together at its end: one write.
        const bool gathering = live && !sched.ahead && player->midi != nullptr;
        if (gathering) midi_gather(player->midi);
        if (player->replacement != nullptr && player->tick == 0) swap_in_replacement(player);
        const unsigned n = numoutputs(player);
        for (unsigned i = 0; i < n; i++) midi_set_tick(output(player, i), static_cast<int>(player->tickcount));
        if (player->editor) editor_tick_begin(player->editor);
        clock_tick(player);
        // A pass that begins again ends what the last one left sounding.
        if (player->range_restart) {
            player->range_restart = false;
            player_stop_notes(player);
        }
        // The state a jump chased goes out before the notes at its place.
        if (!player->chase_pending.empty()) chase_send(player);
        play_tick(player, plan, r);
        // What the owner sends between ticks (the editor's own notes) leaves
        // at once; the tick's own events leave with the last tick worked
        // before the thread sleeps (wait_for_tick), in one write.
        if (sched.ahead) midi_queue_hold(player->midi);
        if (sched.held) {
            // The first tick, worked ahead of its time, is written at it. Told
            // to end meanwhile, the thread ends where it stands: the tick
            // was not heard, so a continue plays it.
            if (!write_held_tick(player, sched)) {
                if (player->editor) editor_tick_end(player->editor);
                break;
            }
        } else if (gathering) {
            midi_send_gathered(player->midi);
        }
        player->tickcount++;
        player->tick = (player->tick + 1) % static_cast<unsigned>(ticks_per_line(player));
        bool wrapped = false;
        bool range_ended = false;  // the settings' end, or their last loop, was reached
        if (player->tick != 0) {
            if (player->editor) editor_tick_end(player->editor);
        } else {
            const bool was_in_end = in_end_place(player);
            wrapped = advance_line(player, r);
            switch (range_after_line(player, was_in_end, wrapped, r)) {
            case range_step::again: wrapped = false; break;
            case range_step::ended: range_ended = true; break;
            case range_step::none: break;
            }
            // Ahead of time, the new line is reported when the line's last tick sounds.
            const bool told_to_end = player->kill != 0 && r.line_end_command != COMMAND_TEMPO;
            if (sched.ahead && !told_to_end) {
                // The song's tempo is read under the lock: an owner may change it meanwhile.
                const auto report_at = sched.next + report_delay(player);
                sleep_unless_ended(player, report_at);
            }
            // Played once, the song is not reported back at its start where it
            // ends: the owner's last report stays the last line played.
            const bool ending_wrap = (player->once != 0 && wrapped) || range_ended;
            const auto now = player->scheduling != PLAYER_SCHEDULING_NONE ? clock::now() : clock::time_point{};
            if (player->editor && ending_wrap) {
                editor_tick_end(player->editor);
            } else if (player->editor) {
                report_position(player);
                if (player->scheduling != PLAYER_SCHEDULING_NONE)
                    editor_report_time(player->editor, playing_seconds(player, now));
                if (r.tempo_changed) editor_report_tempo(player->editor);
                editor_tick_end(player->editor);
            }
        }
        // Untimed, or asked to play once, the song ends where it wraps to its start.
        const bool ends_at_wrap =
            ((player->scheduling == PLAYER_SCHEDULING_NONE || player->once != 0) && wrapped) || range_ended;
        song_ended = r.line_end_command == COMMAND_TEMPO || ends_at_wrap;
        if (wrapped && !song_ended) clock_locate(player);  // followers go back to the beginning too
        if (player->kill != 0 || ends_at_wrap) break;
        if (player->render_tick_limit != 0 && player->tickcount > player->render_tick_limit) break;
        // A rendering has its player to itself: no owner waits for the lock.
        if (!live) {
            pass_quiet_ticks_within_line(player, plan);
            continue;
        }
        // Untimed, the thread never waits: let an owner that waits for the lock have it.
        const bool untimed = !timed(player->scheduling);
        player->mutex.unlock();
        if (untimed) std::this_thread::yield();
        player->mutex.lock();
    }
    if (live && player->midi != nullptr) {
        midi_queue_direct(player->midi);  // the ticks worked last, still held
        // At the song's end what waits on the queue is its last line: let it
        // sound. Told to end, remove it; its note-offs leave at once.
        // The followers stop where the next tick would have sounded.
        if (song_ended && sched.ahead)
            clock_stop(player, sched.next + std::chrono::microseconds(tick_length_us(player)));
        if (song_ended) wait_for_queue(player);
        midi_queue_cancel(player->midi);
    }
    clock_stop(player);
    if (player->scheduling != PLAYER_SCHEDULING_NONE) {
        const auto played = std::max(clock::now() - player->start_time, clock::duration::zero());
        player->played_time += std::chrono::duration_cast<std::chrono::microseconds>(played);
        if (player->scheduling == PLAYER_SCHEDULING_RTC) rtc_stop(player);
    }
    // The notes still sounding end with the thread, untimed at the song's end
    // too; a rendering ends them itself, at the tick after the song's last.
    if (live) player_stop_notes(player);
    player->running = 0;
    player->mutex.unlock();
    player->cond.notify_all();  // a replacement waiting for this thread swaps itself
    if (player->editor) editor_report_stopped(player->editor);
    if (realtime) set_timing_priority(false);
}

namespace {

// One transport call on its way: counted from before it waits for its turn
// until it no longer touches the player, so that close can wait for it.
class transport_call {
public:
    explicit transport_call(player* p) : p_(p) { p_->transport_calls.fetch_add(1); }
    ~transport_call() { p_->transport_calls.fetch_sub(1); }
    transport_call(const transport_call&) = delete;
    transport_call& operator=(const transport_call&) = delete;

private:
    player* p_;
};

// Ends the thread (or, without one, the notes left sounding) and goes idle,
// or, pausing, keeps the mode and the place for a continue; holds `transport`.
void stop(player* p, bool pausing = false) {
    std::unique_lock g(p->mutex);
    if (!pausing) p->mode = PLAYER_MODE_IDLE;
    p->paused = false;
    if (!p->threaded.load()) {
        player_stop_notes(p);
        return;
    }
    p->kill = 1;
    g.unlock();
    // Wakes a thread that sleeps to a tick, and one that waits for an external sync.
    wake_sleepers(p->wake_word);
    player_external_sync(p, 0);
    p->thread.join();
    if (p->midi != nullptr) {
        const player_mutex* ours = &p->mutex;
        p->midi->player_lock.compare_exchange_strong(ours, nullptr);
    }
    g.lock();
    p->threaded.store(false);
    p->kill = 0;
    p->running = 0;
    if (pausing) {
        p->paused = true;
        p->external_syncs = 0;
    }
}

// Starts the thread at a place; holds `transport`. `line` < 0: the line the
// start mode gives (0, or where it stands with `cont`).
void start(player* p, int mode, int section, int position, int block, int cont, int line) {
    stop(p);
    {
        std::lock_guard g(p->mutex);
        p->mode = mode;
        p->tick = 0;
        p->tickcount = 0;
        if (mode == PLAYER_MODE_SONG && line >= 0) {
            move_to(p, section, position, line);
        } else if (mode == PLAYER_MODE_SONG) {
            p->section = section;
            p->position = position;
            player_refresh_playseq_and_block(p);
            if (cont == 0) p->line = 0;
        } else if (mode == PLAYER_MODE_BLOCK) {
            p->block = block;
            if (cont == 0) p->line = 0;
        }
        current_block(p);  // a block or line outside the song comes back into it
        chase(p);
        clock_prepare(p);
        player_reset_time(p, cont == 0 ? 1 : 0);
        note_base_tempo(p);
        // A continue goes on within the played range; any other start begins it anew.
        if (cont == 0 || !p->range_set) settings_start(p);
        if (p->editor) {
            report_position(p);
            if (p->scheduling != PLAYER_SCHEDULING_NONE)
                editor_report_time(p->editor, playing_seconds(p, p->start_time));
        }
        p->running = 1;
    }
    p->threaded.store(true);
    if (p->midi != nullptr) p->midi->player_lock.store(&p->mutex);
    p->thread = std::thread(player_thread, p);
}

}  // namespace

void player_start(player* player, int mode, int section, int position, int block, int cont) {
    RAVLO_CHECK_NULL(player, "player");
    transport_call call(player);
    std::lock_guard t(player->transport);
    if (!player->closing) start(player, mode, section, position, block, cont, -1);
}

void player_play_from(player* player, int section, int position, int line) {
    RAVLO_CHECK_NULL(player, "player");
    transport_call call(player);
    std::lock_guard t(player->transport);
    if (!player->closing) start(player, PLAYER_MODE_SONG, section, position, 0, 0, line);
}

void player_stop(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    transport_call call(player);
    std::lock_guard t(player->transport);
    if (!player->closing) stop(player);
}

void player_pause(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    transport_call call(player);
    std::lock_guard t(player->transport);
    if (player->closing) return;
    bool playing = false;
    {
        std::lock_guard g(player->mutex);
        playing = player->running != 0 && player->mode != PLAYER_MODE_IDLE;
    }
    if (playing) stop(player, true);
}

void player_continue(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    transport_call call(player);
    std::lock_guard t(player->transport);
    if (player->closing) return;
    int mode = PLAYER_MODE_IDLE, section = 0, position = 0, block = 0;
    {
        std::lock_guard g(player->mutex);
        if (!player->paused) return;
        mode = player->mode;
        section = player->section;
        position = player->position;
        block = player->block;
    }
    start(player, mode, section, position, block, 1, -1);
}

void player_close(player* player) {
    RAVLO_CHECK_NULL(player, "player");
    {
        transport_call call(player);
        std::lock_guard t(player->transport);
        if (player->closing) return;  // another thread closes it
        player->closing = true;
        stop(player);
    }
    // The calls that came meanwhile see `closing` and leave; wait until they have.
    while (player->transport_calls.load() != 0) std::this_thread::yield();
    rtc_close(player);
    delete player;
}

}  // namespace ravlo
