// Output timed by the kernel: our own sequencer queue.
//
// An event sent directly leaves when the program sends it, so it carries
// whatever delay the sending thread had in waking up. An event put on a
// queue with a time stamp leaves when the queue's timer reaches that time,
// however late the sender was, as long as it was sent ahead. The queue runs
// on the high-resolution timer where the kernel has it (the kernel falls back
// to its system timer otherwise) at 1000 Hz, and its real time is tied
// to the steady clock once, when it starts, so that callers schedule in steady
// clock times.
//
// Events waiting on the queue are out of the sender's hands. Two rules keep
// notes from hanging because of that:
// - a cancel removes what still waits, lets what the timer is delivering
//   arrive, and sends at once the note-offs that it removed (they end notes
//   that have begun);
// - a note-off sent directly while events still wait is sent once more, on
//   the queue after them: a note-on that waits there cannot outlast it.
#include <alsa/asoundlib.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "midi/internal.h"
#include "util/null_arg.h"

namespace ravlo {

namespace {

using clock = std::chrono::steady_clock;

// The queue timer's frequency: its period bounds how late an event leaves.
// The sequencer's own default rate: a tick time of a whole number of
// milliseconds (tempo 125, 100, 250...) falls on the timer's periods, and
// faster rates, measured beside it, only added interrupts and timing noise.
constexpr unsigned int timer_frequency = 1000;
// Output pool for events waiting on the queue (the kernel's upper bound).
constexpr std::size_t output_pool = 2000;
// Remembered note-offs this long before the time the queue's timer has
// reached have surely left.
constexpr auto off_memory = std::chrono::milliseconds(200);
// How long before the time the queue's timer has reached an event may still
// wait for the timer's next period.
constexpr auto timer_slack = std::chrono::milliseconds(5);

// The queue's real time for a steady clock time; times before its start are 0.
snd_seq_real_time_t queue_time(const midi_schedule& s, clock::time_point t) {
    snd_seq_real_time_t rt{0, 0};
    if (t <= s.zero) return rt;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - s.zero).count();
    rt.tv_sec = static_cast<unsigned int>(ns / 1000000000);
    rt.tv_nsec = static_cast<unsigned int>(ns % 1000000000);
    return rt;
}

// Asks for the high-resolution timer at our frequency.
void choose_timer(snd_seq_t* seq, int queue) {
    snd_seq_queue_timer_t* timer;
    snd_seq_queue_timer_alloca(&timer);
    if (snd_seq_get_queue_timer(seq, queue, timer) < 0) return;
    snd_timer_id_t* id;
    snd_timer_id_alloca(&id);
    snd_timer_id_set_class(id, SND_TIMER_CLASS_GLOBAL);
    snd_timer_id_set_sclass(id, SND_TIMER_SCLASS_NONE);
    snd_timer_id_set_card(id, -1);
    snd_timer_id_set_device(id, SND_TIMER_GLOBAL_HRTIMER);
    snd_timer_id_set_subdevice(id, 0);
    snd_seq_queue_timer_set_type(timer, SND_SEQ_TIMER_ALSA);
    snd_seq_queue_timer_set_id(timer, id);
    snd_seq_queue_timer_set_resolution(timer, timer_frequency);
    snd_seq_set_queue_timer(seq, queue, timer);  // a kernel without it keeps its system timer
}

// Where on the steady clock the running queue's real time was 0, read where
// the status call took least time.
clock::time_point find_zero(snd_seq_t* seq, int queue) {
    snd_seq_queue_status_t* status;
    snd_seq_queue_status_alloca(&status);
    clock::time_point best = clock::now();
    auto shortest = clock::duration::max();
    for (int i = 0; i < 5; i++) {
        const auto before = clock::now();
        if (snd_seq_get_queue_status(seq, queue, status) < 0) continue;
        const auto after = clock::now();
        if (after - before >= shortest) continue;
        shortest = after - before;
        const snd_seq_real_time_t* rt = snd_seq_queue_status_get_real_time(status);
        const auto elapsed = std::chrono::seconds(rt->tv_sec) + std::chrono::nanoseconds(rt->tv_nsec);
        best = before + (after - before) / 2 - std::chrono::duration_cast<clock::duration>(elapsed);
    }
    return best;
}

// A note-off that leaves at once from our port to an address.
void send_off_now(midi* m, const midi_scheduled_off& off) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_direct(&ev);
    ev.source.port = static_cast<unsigned char>(m->port);
    ev.dest.client = static_cast<unsigned char>(off.client);
    ev.dest.port = static_cast<unsigned char>(off.port);
    snd_seq_ev_set_noteoff(&ev, off.channel, off.note, off.velocity);
    if (snd_seq_event_output(m->seq, &ev) < 0) snd_seq_drop_output(m->seq);
}

// How many events wait on the queue (ours alone can use it).
int waiting_events(snd_seq_t* seq, int queue) {
    snd_seq_queue_status_t* status;
    snd_seq_queue_status_alloca(&status);
    if (snd_seq_get_queue_status(seq, queue, status) < 0) return 1;  // unknown: as if some waited
    return snd_seq_queue_status_get_events(status);
}

// The steady clock time the queue's timer has reached: what is due before
// it has left. A busy machine's timer runs behind the steady clock, so only
// this, not the present, tells what still waits. The far past when unknown.
clock::time_point queue_reached(const midi_schedule& s, snd_seq_t* seq) {
    snd_seq_queue_status_t* status;
    snd_seq_queue_status_alloca(&status);
    if (snd_seq_get_queue_status(seq, s.queue, status) < 0) return clock::time_point{};
    const snd_seq_real_time_t* rt = snd_seq_queue_status_get_real_time(status);
    return s.zero + std::chrono::duration_cast<clock::duration>(std::chrono::seconds(rt->tv_sec) +
                                                                std::chrono::nanoseconds(rt->tv_nsec));
}

// Waits (a little at most) until no event of ours is on its way through the
// kernel: the timer may have taken one off the queue just before a removal
// and still be delivering it. Each holds a cell of our output pool until it
// has reached its receiver, so what is sent directly after this follows it.
void wait_for_delivery(snd_seq_t* seq) {
    snd_seq_client_pool_t* pool;
    snd_seq_client_pool_alloca(&pool);
    const auto give_up = clock::now() + std::chrono::milliseconds(20);
    while (snd_seq_get_client_pool(seq, pool) >= 0 &&
           snd_seq_client_pool_get_output_free(pool) < snd_seq_client_pool_get_output_pool(pool) &&
           clock::now() < give_up) {
        const timespec pause{0, 100'000};
        nanosleep(&pause, nullptr);
    }
}

// Forgets the note-offs that have surely left: well before the time the
// queue's timer has reached.
void forget_old_offs(midi_schedule& s, snd_seq_t* seq) {
    const auto reached = queue_reached(s, seq);
    std::erase_if(s.offs, [&](const midi_scheduled_off& o) { return o.time + off_memory < reached; });
}

}  // namespace

bool midi_queue_open(midi* midi) {
    if (midi == nullptr || midi->seq == nullptr || midi->port < 0) return false;
    midi_schedule& s = midi->schedule;
    if (s.queue >= 0) return true;
    const int queue = snd_seq_alloc_named_queue(midi->seq, "Ravlo");
    if (queue < 0) return false;
    choose_timer(midi->seq, queue);
    snd_seq_set_client_pool_output(midi->seq, output_pool);
    // The kernel wakes whoever polls our client each time one of its
    // waiting events has left and the pool has this much room: the main
    // thread, polling for input, would wake for every event the queue
    // delivers. With the whole pool as the room it wakes once the queue has
    // emptied, at most once a line. (Our writes do not block: they retry.)
    snd_seq_set_client_pool_output_room(midi->seq, output_pool);
    if (snd_seq_start_queue(midi->seq, queue, nullptr) < 0 || snd_seq_drain_output(midi->seq) < 0) {
        snd_seq_drop_output(midi->seq);
        snd_seq_free_queue(midi->seq, queue);
        return false;
    }
    s.queue = queue;
    s.zero = find_zero(midi->seq, queue);
    s.horizon = clock::time_point{};
    return true;
}

void midi_queue_schedule_at(midi* midi, clock::time_point time) {
    RAVLO_CHECK_NULL(midi, "midi");
    if (midi->schedule.queue < 0) return;
    midi->schedule.ahead = true;
    midi->schedule.at = time;
}

void midi_queue_direct(midi* midi) {
    RAVLO_CHECK_NULL(midi, "midi");
    // What was put on the queue meanwhile, or held before, leaves in one
    // write (none when the buffer is empty).
    if (midi->schedule.queue >= 0 && midi->seq != nullptr) midi_queue_flush(midi);
    midi->schedule.ahead = false;
}

void midi_queue_hold(midi* midi) {
    RAVLO_CHECK_NULL(midi, "midi");
    midi->schedule.ahead = false;
}

clock::time_point midi_queue_horizon(const midi* midi) {
    if (midi == nullptr) return clock::time_point{};
    return midi->schedule.horizon;
}

bool midi_queue_waiting(const midi* midi) {
    if (midi == nullptr || midi->seq == nullptr || midi->schedule.queue < 0) return false;
    return waiting_events(midi->seq, midi->schedule.queue) > 0;
}

void midi_queue_cancel(midi* midi) {
    RAVLO_CHECK_NULL(midi, "midi");
    midi_schedule& s = midi->schedule;
    s.ahead = false;
    if (s.queue < 0 || midi->seq == nullptr) return;
    if (waiting_events(midi->seq, s.queue) == 0) {
        // Nothing waits, but the timer may have just taken the last event
        // off the queue: a note-off sent directly now could reach the
        // receiver before that note-on and leave it sounding.
        wait_for_delivery(midi->seq);
    } else {
        // Read before the removal: what is due after this may be removed.
        const auto reached = queue_reached(s, midi->seq);
        snd_seq_remove_events_t* remove;
        snd_seq_remove_events_alloca(&remove);
        snd_seq_remove_events_set_condition(remove, SND_SEQ_REMOVE_OUTPUT);
        snd_seq_remove_events_set_queue(remove, s.queue);
        snd_seq_remove_events(midi->seq, remove);
        wait_for_delivery(midi->seq);
        // Every note-off the timer had not reached may have been removed,
        // however long ago it was due; its note-on may have sounded. One
        // due just before may still have waited for the timer's period, and
        // one sent twice does no harm.
        for (const auto& off : s.offs)
            if (off.time + timer_slack >= reached) send_off_now(midi, off);
        if (snd_seq_drain_output(midi->seq) < 0) snd_seq_drop_output(midi->seq);
    }
    s.offs.clear();
    s.horizon = clock::time_point{};
}

void midi_queue_forget_destination(midi* m, int client, int port) {
    midi_schedule& s = m->schedule;
    std::erase_if(s.offs, [&](const midi_scheduled_off& off) { return off.client == client && off.port == port; });
    if (s.queue < 0 || m->seq == nullptr) return;
    snd_seq_remove_events_t* remove;
    snd_seq_remove_events_alloca(&remove);
    snd_seq_remove_events_set_condition(remove, SND_SEQ_REMOVE_OUTPUT | SND_SEQ_REMOVE_DEST);
    snd_seq_remove_events_set_queue(remove, s.queue);
    snd_seq_addr_t dest{};
    dest.client = static_cast<unsigned char>(client);
    dest.port = static_cast<unsigned char>(port);
    snd_seq_remove_events_set_dest(remove, &dest);
    snd_seq_remove_events(m->seq, remove);
}

void midi_queue_stamp(midi* m, snd_seq_event_t* event) {
    midi_schedule& s = m->schedule;
    const snd_seq_real_time_t rt = queue_time(s, s.at);
    snd_seq_ev_schedule_real(event, s.queue, 0, &rt);
    s.horizon = std::max(s.horizon, s.at);
    if (event->type == SND_SEQ_EVENT_NOTEOFF) {
        if (s.offs.size() >= 256) forget_old_offs(s, m->seq);
        s.offs.push_back({event->dest.client, event->dest.port, event->data.note.channel, event->data.note.note,
                          event->data.note.velocity, s.at});
    }
}

bool midi_queue_repeat_off(midi* m, const snd_seq_event_t* event) {
    midi_schedule& s = m->schedule;
    if (s.queue < 0 || s.ahead || event->type != SND_SEQ_EVENT_NOTEOFF) return false;
    if (s.horizon + timer_slack <= clock::now()) return false;
    snd_seq_event_t copy = *event;
    const auto at = s.at;
    s.at = s.horizon;
    midi_queue_stamp(m, &copy);
    s.at = at;
    return snd_seq_event_output(m->seq, &copy) >= 0;
}

bool midi_queue_flush(midi* m) {
    // Waiting events hold the output pool: when it is full, wait for the
    // timer to deliver some instead of dropping what the player sends.
    for (int attempt = 0; attempt < 50; attempt++) {
        const int err = snd_seq_drain_output(m->seq);
        if (err >= 0) return true;
        if (err != -EAGAIN) break;
        const timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
    snd_seq_drop_output(m->seq);
    return false;
}

}  // namespace ravlo
