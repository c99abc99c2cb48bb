// Sending MIDI bytes to a sequencer port.
//
// The bytes go through the handle's encoder, which completes one sequencer
// event per MIDI message, and each event leaves at once: direct dispatch,
// from our port to the interface's address (not to our subscribers), no
// queue and no time stamp. Every call flushes its own events, so a note
// leaves the moment the player decides it; the player thread gathers a
// tick's events (midi_gather) and writes them together at the tick's end,
// or, for a tick worked ahead of its time, holds them until that time.
//
// System exclusive data longer than the encoder's buffer leaves as several
// system exclusive events in order. The kernel copies every event into the
// receiver's input pool, which holds a few kilobytes, and drops what does not
// fit, so a long dump goes out in pieces with a short pause between them for
// the receiver to take each piece in.
//
// A destination that has vanished is no reason to stop: events the kernel
// refuses are discarded so that they do not block the events after them.
//
// While the player schedules ahead (queue.cpp), the events go on our queue
// with the tick's time instead, all of a tick's in one write when the tick's
// work ends; a long dump still leaves directly, in its pieces, once its time
// has come.
#include <alsa/asoundlib.h>

#include <cstring>
#include <ctime>

#include "midi/internal.h"
#include "util/null_arg.h"
#include "util/steady_sleep.h"

namespace ravlo {

namespace {
// Pause after each piece of a long system exclusive message.
constexpr long sysex_pause_ns = 5'000'000;

void flush(snd_seq_t* seq) {
    if (snd_seq_drain_output(seq) < 0) snd_seq_drop_output(seq);
}
}  // namespace

void midi_sequencer_send(midi_interface* interface, const std::uint8_t* data, std::size_t length) {
    midi* m = interface->midi;
    if (m == nullptr || m->seq == nullptr || m->encoder == nullptr || !interface->address) return;
    snd_seq_event_t event;
    std::memset(&event, 0, sizeof event);
    event.queue = SND_SEQ_QUEUE_DIRECT;
    event.source.port = static_cast<unsigned char>(m->port);
    event.dest.client = static_cast<unsigned char>(interface->address->client);
    event.dest.port = static_cast<unsigned char>(interface->address->port);

    bool ahead = m->schedule.ahead;
    std::size_t position = 0;
    while (position < length) {
        const long used = snd_midi_event_encode(m->encoder, data + position,
                                                static_cast<long>(length - position), &event);
        if (used <= 0) break;
        position += static_cast<std::size_t>(used);
        if (event.type == SND_SEQ_EVENT_NONE) continue;  // the bytes ended inside a message
        const bool piece = event.type == SND_SEQ_EVENT_SYSEX && position < length && data[position - 1] != 0xF7;
        if (piece && ahead) {
            // The pieces of a long dump need their pauses, which a queue
            // would not keep: wait for the dump's time and send it directly.
            midi_queue_flush(m);
            steady_sleep_until(m->schedule.at);
            ahead = false;
        }
        if (ahead) midi_queue_stamp(m, &event);
        // Ahead of time a full output buffer waits for the queue to take some (midi_queue_flush).
        if (snd_seq_event_output(m->seq, &event) < 0 &&
            !(ahead && midi_queue_flush(m) && snd_seq_event_output(m->seq, &event) >= 0))
            snd_seq_drop_output(m->seq);
        if (!ahead) midi_queue_repeat_off(m, &event);
        if (piece) {
            // A piece of a long dump: let it reach the receiver before the next one.
            flush(m->seq);
            const timespec pause{0, sysex_pause_ns};
            nanosleep(&pause, nullptr);
        }
        // The encoder leaves the event's type and data behind; start the next one clean.
        event.type = SND_SEQ_EVENT_NONE;
        event.flags = 0;
        event.queue = SND_SEQ_QUEUE_DIRECT;
        std::memset(&event.time, 0, sizeof event.time);
        std::memset(&event.data, 0, sizeof event.data);
    }
    // Ahead of time, or gathered, the tick's events leave together when it
    // ends (midi_queue_direct, midi_send_gathered).
    if (!m->schedule.ahead && !m->schedule.gather) flush(m->seq);
}

void midi_gather(midi* midi) {
    RAVLO_CHECK_NULL(midi, "midi");
    midi->schedule.gather = true;
}

void midi_send_gathered(midi* midi) {
    RAVLO_CHECK_NULL(midi, "midi");
    midi->schedule.gather = false;
    if (midi->seq != nullptr) flush(midi->seq);
}

void midi_hold_gathered(midi* midi) {
    RAVLO_CHECK_NULL(midi, "midi");
    midi->schedule.gather = false;
}

void midi_drop_held(midi* midi) {
    RAVLO_CHECK_NULL(midi, "midi");
    midi->schedule.gather = false;
    if (midi->seq != nullptr) snd_seq_drop_output(midi->seq);
}

}  // namespace ravlo
