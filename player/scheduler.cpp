// How the player thread waits for its ticks: the five scheduling modes.
//
//   0  none: no wait; ticks follow as fast as the work allows (rendering).
//   1  real-time clock: blocks on reads of /dev/rtc (periodic interrupts at
//      2048, 1024 or 512 Hz) until less than one period is left, then spins
//      on the clock to the tick time. Falls back to 2 without a device.
//   2  sleeping: sleeps to the absolute tick time; past the ticks that can
//      send nothing (no note ends, no slide, no clock) it sleeps on to the
//      next tick that may, and plays those it passed when it wakes: one
//      wake-up for them, while an owner's change or a stop still wakes it.
//   3  external sync: one tick for each sync counted by player_external_sync.
//   4  queued: sleeps to half a tick before a line's first tick, works
//      the line's ticks (those due within 150 ms) and schedules each tick's
//      events on the MIDI layer's queue at its tick time, so the kernel's
//      timer delivers them. Falls back to 2 without a sequencer.
//
// In modes 1 and 2 the first tick of a start is due the first tick's lead
// after the thread begins: its work, cold the first time, is done at once
// and its events wait, unwritten, for the tick's time.
//
// Tick times are absolute on the monotonic clock: each is the previous one
// plus one tick length, so work never accumulates as drift, a thread a
// little late plays its due ticks without waiting until it has caught up,
// and a change of the system's wall clock neither stalls nor rushes playing.
// A thread held up for longer than the stall bound (the process stopped and
// continued, a machine that froze) does not catch up with a burst of every
// tick it missed: it takes up the song where it stands at the present time,
// and the playing time leaves the stall out.
#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "midi/midi.h"
#include "model/song.h"
#include "player/internal.h"
#include "player/player.h"
#include "util/null_arg.h"
#include "util/steady_sleep.h"

namespace ravlo {

namespace player_detail {

namespace {

using clock = player::clock;

// Waits on the real-time clock device to within one of its periods, then spins.
void wait_rtc(int fd, int frequency, clock::time_point next) {
    const auto period = std::chrono::microseconds(1000000 / frequency);
    auto now = clock::now();
    while (next - now > period) {
        unsigned char data[4];
        if (read(fd, data, sizeof data) < 0 && errno != EINTR) {
            steady_sleep_until(next - period);  // a device that fails its reads: sleep instead
        }
        now = clock::now();
    }
    while (clock::now() < next) {
    }
}

// Opens /dev/rtc at the highest periodic rate it accepts; false when none.
bool rtc_open(player* p) {
    p->rtc = open("/dev/rtc", O_RDONLY | O_CLOEXEC);
    if (p->rtc == -1) return false;
    p->rtc_running = 0;
    for (p->rtc_frequency = 2048; p->rtc_frequency > 511; p->rtc_frequency /= 2) {
        if (ioctl(p->rtc, RTC_UIE_OFF, 0) != -1 &&
            ioctl(p->rtc, RTC_IRQP_SET, static_cast<unsigned long>(p->rtc_frequency)) != -1)
            return true;
    }
    rtc_close(p);
    return false;
}

// A tick due more than the stall bound before `now` is played now, and the
// schedule goes on from there; the playing time leaves the stall out.
// Ticks the sleeping mode passed while it slept to a later one (`woke_for`)
// count as late only by how late it woke for that one.
void take_up_after_stall(player* p, schedule& s, clock::time_point now) {
    const auto due = std::max(s.next, s.woke_for);
    if (now - due <= stall_bound) return;
    const auto stall = now - due;
    p->start_time += stall;
    s.next += stall;
    s.woke_for += stall;
}

// Sleeps without the player lock until `t`, unless that has passed.
void sleep_unlocked(player* p, clock::time_point t) {
    p->mutex.unlock();
    if (t > clock::now()) steady_sleep_until(t);
    p->mutex.lock();
}

// Switches the real-time clock device's periodic interrupts on, when there
// is a device and they are off.
void rtc_start(player* p) {
    if (p->rtc == -1 || p->rtc_running != 0) return;
    ioctl(p->rtc, RTC_PIE_ON, 0);
    p->rtc_running = 1;
}

// Waits without the lock on the real-time clock device (switching its
// periodic interrupts on first) until `next`.
void rtc_wait_unlocked(player* p, clock::time_point next) {
    rtc_start(p);
    const int fd = p->rtc;
    const int frequency = p->rtc_frequency;
    p->rtc_reading = fd;
    p->mutex.unlock();
    wait_rtc(fd, frequency, next);
    p->mutex.lock();
    p->rtc_reading = -1;
    if (p->rtc != fd) close(fd);  // let go of while it was read
}

// Sleeps without the lock past the quiet ticks from the one due now (at
// `s.next`) on, to the next tick that may send anything (`s.woke_for`).
// Another thread that has the lock meanwhile (an owner's change, a stop)
// wakes it: then it sleeps on to `s.next` alone, so that the change acts
// from that tick as in a wake-up for every tick. False when told to end.
bool sleep_past_quiet(player* p, schedule& s) {
    if (s.woke_for <= clock::now()) return true;
    p->mutex.watch_releases(&p->wake_word);
    sleep_on_word(p, s.woke_for, [p] { return p->kill != 0 || p->mutex.released_by_other(); });
    const bool changed = p->mutex.released_by_other();
    p->mutex.watch_releases(nullptr);
    if (p->kill != 0) return false;
    if (changed) {
        s.woke_for = s.next;
        sleep_unlocked(p, s.next);
    }
    return true;
}

}  // namespace

int quiet_ticks(player* p, line_plan& plan) {
    const int per_line = ticks_per_line(p);
    if (p->tick == 0 || p->tick >= static_cast<unsigned>(per_line)) return 0;
    if (p->song->sendsync != 0 || !p->chase_pending.empty() || p->range_restart) return 0;
    // A rendering's later ticks stand on the line its first tick planned,
    // as play_tick's do: nothing moves the player or edits the song between.
    if (p->render_target == nullptr || !plan.valid) {
        const block* b = current_block(p);
        plan.refresh(p, b, playable_tracks(p, b));
    }
    if (plan.acts_after_first()) return 0;
    int quiet = per_line - static_cast<int>(p->tick);
    // A note whose hold is h after this tick's countdown ends on the h+1-th tick from here.
    if (p->holds_counting)
        for (const auto& ts : p->trackstatus)
            for (const note_status& n : ts.notes)
                if (n.hold <= 127) quiet = std::min(quiet, static_cast<int>(n.hold));
    return quiet;
}

void sleep_unless_ended(player* p, clock::time_point t) {
    // The ticks worked since the last sleep leave together, before it.
    if (p->midi != nullptr) midi_queue_direct(p->midi);
    // A wait for a time that has passed would still sleep until the timer's
    // next interrupt: one more wake-up for nothing.
    sleep_on_word(p, t, [p] { return p->kill != 0; });
}

void wait_for_queue(player* p) {
    if (p->midi == nullptr) return;
    // The queue's timer delivers an event at its first period after its
    // time, later when the machine is busy: sleep to the latest time
    // scheduled, then until the kernel holds nothing more of ours. A queue
    // that has not emptied well after that is not waited for any longer.
    const auto horizon = midi_queue_horizon(p->midi);
    const auto give_up = horizon + std::chrono::milliseconds(50);
    if (horizon == clock::time_point{} || clock::now() >= give_up) return;
    p->mutex.unlock();
    if (horizon > clock::now()) steady_sleep_until(horizon);
    while (midi_queue_waiting(p->midi) && clock::now() < give_up)
        steady_sleep_until(clock::now() + std::chrono::microseconds(250));
    p->mutex.lock();
}

void rtc_close(player* p) {
    if (p->rtc != -1) close(p->rtc);
    p->rtc = -1;
    p->rtc_running = 0;
}

void rtc_stop(player* p) {
    if (p->rtc != -1 && p->rtc_running != 0) ioctl(p->rtc, RTC_PIE_OFF, 0);
    p->rtc_running = 0;
}

bool wait_for_tick(player* p, schedule& s) {
    const int mode = p->scheduling;
    // The queued mode's ticks worked in one wake-up leave in one write,
    // before the thread waits again (or after a change of mode).
    const bool holds = mode == PLAYER_SCHEDULING_QUEUED && p->midi != nullptr;
    if (!holds && p->midi != nullptr) midi_queue_direct(p->midi);
    const bool first = s.first;
    s.first = false;
    s.ahead = false;
    if (mode == PLAYER_SCHEDULING_RTC || mode == PLAYER_SCHEDULING_SLEEP || mode == PLAYER_SCHEDULING_QUEUED) {
        if (s.previous == PLAYER_SCHEDULING_EXTERNAL) s.next = clock::now();
        s.previous = mode;
        // The last tick of a pass lasts as it played, whatever tempo the next pass begins at.
        const long tick_us = p->range_tick_us > 0 ? p->range_tick_us : tick_length_us(p);
        p->range_tick_us = 0;
        const auto tick = std::chrono::microseconds(tick_us);
        if (mode == PLAYER_SCHEDULING_QUEUED && first) {
            // Playing starts with the look-ahead in hand: the first tick is
            // due the first tick's lead after the thread's start (however
            // late the thread began), and the time base follows it, one
            // tick before it as in the other modes.
            const auto lead = std::max<std::chrono::microseconds>(lookahead(p), first_tick_lead);
            const auto due = std::max(s.next, clock::now()) + lead;
            p->start_time += due - (s.next + tick);
            s.next = due;
        } else if (first) {
            // The same lead for the sleeping and real-time clock modes, and
            // never sooner than one tick after the start: the first tick's
            // work is done at once and its events wait for its time
            // (write_held_tick). The time base follows the tick.
            const auto due = std::max(s.next + tick, clock::now() + first_tick_lead);
            p->start_time += due - (s.next + tick);
            s.next = due;
            s.held = true;
            // The device's interrupts begin at once, so that they are
            // coming steadily when the thread waits on them for the tick.
            if (mode == PLAYER_SCHEDULING_RTC) rtc_start(p);
            return true;
        } else {
            s.next += tick;
        }
        const auto now = clock::now();
        take_up_after_stall(p, s, now);
        if (mode == PLAYER_SCHEDULING_QUEUED) {
            // A line's later ticks are worked at once after its first, while
            // they are due within the work-ahead bound (one reading of the
            // clock serves such a tick).
            // A stop ends the sleep: what the line has queued is removed at once.
            // The first tick is worked at once, with all of its lead in hand.
            if (!first && (p->tick == 0 || s.next - now > max_work_ahead)) {
                sleep_unless_ended(p, s.next - lookahead(p));
                if (p->kill != 0) return false;
                take_up_after_stall(p, s, clock::now());
            }
            midi_queue_schedule_at(p->midi, s.next);
            s.ahead = true;
            return true;
        }
        if (mode == PLAYER_SCHEDULING_SLEEP && s.quiet > 0) {
            s.woke_for = s.next + s.quiet * tick;
            if (!sleep_past_quiet(p, s)) return false;
        } else if (mode == PLAYER_SCHEDULING_SLEEP || p->rtc == -1) {
            sleep_unlocked(p, s.next);
        } else {
            rtc_wait_unlocked(p, s.next);
        }
        take_up_after_stall(p, s, clock::now());
        wait_for_queue(p);
        return true;
    }
    s.previous = mode;
    if (mode != PLAYER_SCHEDULING_EXTERNAL) {
        wait_for_queue(p);
        return true;
    }
    std::unique_lock<player_mutex> lock(p->mutex, std::adopt_lock);
    p->cond.wait(lock, [p] {
        return p->external_syncs > 0 || p->kill != 0 || p->scheduling != PLAYER_SCHEDULING_EXTERNAL;
    });
    lock.release();
    if (p->external_syncs > 0) {
        p->external_syncs--;
        wait_for_queue(p);
        return true;
    }
    if (p->kill != 0) return false;
    // The mode changed while no sync had come: wait for the tick the new mode's way.
    return wait_for_tick(p, s);
}

bool write_held_tick(player* p, schedule& s) {
    s.held = false;
    // An owner that sends meanwhile (its own notes, a mute's note-offs)
    // writes at once, and the held events go ahead of its own.
    if (p->midi != nullptr) midi_hold_gathered(p->midi);
    // The mode waits as it does for every tick; a stop or a pause wakes the
    // sleeping mode at once, the device's wait ends by the tick's time.
    if (p->scheduling == PLAYER_SCHEDULING_RTC && p->rtc != -1)
        rtc_wait_unlocked(p, s.next);
    else
        sleep_on_word(p, s.next, [p] { return p->kill != 0; });
    if (p->kill == 0) wait_for_queue(p);
    if (p->kill != 0) {
        // Told to end before the tick sounded: it is not heard, late or at
        // all; the notes it began are silenced as the thread ends.
        if (p->midi != nullptr) midi_drop_held(p->midi);
        return false;
    }
    if (p->midi != nullptr) midi_send_gathered(p->midi);
    return true;
}

}  // namespace player_detail

using namespace player_detail;

void player_set_scheduler(player* player, int mode) {
    RAVLO_CHECK_NULL(player, "player");
    {
        std::lock_guard g(player->mutex);
        player->scheduling = mode;
        // Closing is enough: the device switches its interrupts off when the
        // last user lets go. The descriptor the thread is reading is only let
        // go of, for the thread to close when its read returns.
        if (player->rtc == player->rtc_reading) player->rtc = -1;
        rtc_close(player);
        if (mode == PLAYER_SCHEDULING_RTC) {
            if (player->rtc_reading != -1) {
                // Still open and set up; the device cannot be opened twice.
                player->rtc = player->rtc_reading;
            } else if (!rtc_open(player)) {
                player->scheduling = PLAYER_SCHEDULING_SLEEP;
            }
        }
        // The queue stays open once made: events may still wait on it.
        if (mode == PLAYER_SCHEDULING_QUEUED && !midi_queue_open(player->midi))
            player->scheduling = PLAYER_SCHEDULING_SLEEP;
    }
    // A thread waiting for a sync picks up the new mode at once.
    player->cond.notify_all();
}

void player_reset_time(player* player, int full) {
    RAVLO_CHECK_NULL(player, "player");
    RAVLO_REQUIRE_LOCK(player);
    player->start_time = player::clock::now();
    if (full != 0) player->played_time = std::chrono::microseconds(0);
}

void player_external_sync(player* player, int ticks) {
    RAVLO_CHECK_NULL(player, "player");
    {
        std::lock_guard g(player->mutex);
        // Paused, the syncs that come are not played later in a burst.
        if (player->mode != PLAYER_MODE_IDLE && !player->paused) player->external_syncs += ticks;
    }
    player->cond.notify_all();
}

}  // namespace ravlo
