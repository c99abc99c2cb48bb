// MIDI input: what arrives at our port, handed out as MIDI bytes.
//
// Each sequencer event taken from the (non-blocking) input is decoded once
// into a buffer of its own size; its bytes stay pending on the handle until
// they are handed out, by whichever input operation comes next, so at most
// one event's bytes are pending at a time. Transport events (start,
// continue, stop, clock, song position) go to the editor's sync hooks when the editor
// follows incoming sync, and the system's port announcements mark the
// interface lists as out of date; neither yields bytes.
//
// `midi_input_poll` takes everything waiting, for an owner that records
// nothing (the console player): only transport and announcements matter.
// `midi_read_raw` gives whole channel messages for recording notes;
// `midi_read_system_exclusive` collects a dump into a message, leaving out
// the real-time and quarter-frame bytes that may be mixed into it.
#include <alsa/asoundlib.h>

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "midi/internal.h"
#include "util/null_arg.h"

namespace ravlo {

namespace {
// Acts on a transport or announcement event; false for every other event.
bool handle_system_event(midi* m, const snd_seq_event_t* event) {
    switch (event->type) {
    case SND_SEQ_EVENT_START:
        if (editor_sync_enabled(m->editor) == 1) editor_sync_start(m->editor, 1, 0);
        return true;
    case SND_SEQ_EVENT_CONTINUE:
        if (editor_sync_enabled(m->editor) == 1) editor_sync_start(m->editor, 1, 1);
        return true;
    case SND_SEQ_EVENT_STOP:
        if (editor_sync_enabled(m->editor) == 1) editor_sync_stop(m->editor);
        return true;
    case SND_SEQ_EVENT_CLOCK:
        if (editor_sync_enabled(m->editor) == 1) editor_sync_clock(m->editor, 1);
        return true;
    case SND_SEQ_EVENT_SONGPOS:
        if (editor_sync_enabled(m->editor) == 1) editor_song_position(m->editor, event->data.control.value);
        return true;
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_CHANGE:
        m->ports_changed = 1;
        return true;
    default:
        return false;
    }
}

// Releases the pending bytes.
void drop_pending(midi* m) {
    m->decoded.clear();
    m->decoded.shrink_to_fit();
    m->decoded_length = 0;
    m->decoded_position = 0;
}

// Takes the next event and makes its bytes pending; false when it yields none.
bool take_event(midi* m) {
    if (m->seq == nullptr || m->decoder == nullptr) return false;
    snd_seq_event_t* event = nullptr;
    if (snd_seq_event_input(m->seq, &event) < 0 || event == nullptr) return false;
    if (handle_system_event(m, event)) return false;
    const ssize_t size = snd_seq_event_length(event);
    if (size <= 0) return false;
    m->decoded.assign(static_cast<std::size_t>(size), 0);
    const long length = snd_midi_event_decode(m->decoder, m->decoded.data(), size, event);
    if (length <= 0) {
        drop_pending(m);
        return false;
    }
    m->decoded_length = static_cast<int>(length);
    m->decoded_position = 0;
    return true;
}

// A byte that may come in the middle of a dump and is not part of it.
bool filtered(std::uint8_t byte) {
    return byte == 0xF1 || byte == 0xF8 || byte == 0xF9 || byte == 0xFE;
}
}  // namespace

int midi_input_poll(midi* midi) {
    RAVLO_CHECK_NULL(midi, "midi", 0);
    drop_pending(midi);
    if (midi->seq == nullptr) return 0;
    int taken = 0;
    snd_seq_event_t* event = nullptr;
    while (snd_seq_event_input(midi->seq, &event) >= 0 && event != nullptr) {
        handle_system_event(midi, event);
        taken++;
    }
    return taken;
}

int midi_input_descriptor(midi* midi) {
    RAVLO_CHECK_NULL(midi, "midi", -1);
    if (midi->seq == nullptr) return -1;
    pollfd descriptor{};
    if (snd_seq_poll_descriptors(midi->seq, &descriptor, 1, POLLIN) != 1) return -1;
    return descriptor.fd;
}

int midi_read(midi* midi, std::uint8_t* destination, int count) {
    RAVLO_CHECK_NULL(midi, "midi", 0);
    if (destination == nullptr || count <= 0) return 0;
    if (midi->decoded.empty() && !take_event(midi)) return 0;
    const int n = std::min(count, midi->decoded_length - midi->decoded_position);
    std::memcpy(destination, midi->decoded.data() + midi->decoded_position, n);
    midi->decoded_position += n;
    if (midi->decoded_position >= midi->decoded_length) drop_pending(midi);
    return n;
}

std::optional<std::array<std::uint8_t, 3>> midi_read_raw(midi* midi) {
    RAVLO_CHECK_NULL(midi, "midi", std::nullopt);
    std::uint8_t status = 0;
    do {
        if (midi_read(midi, &status, 1) != 1) return std::nullopt;
    } while ((status & 0x80) == 0);  // data bytes without a status are skipped
    switch (status & 0xF0) {
    case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xE0: break;
    default: return std::nullopt;
    }
    std::array<std::uint8_t, 3> bytes{status, 0, 0};
    int got = 0;
    const timespec wait{0, 40000};
    do {
        got += midi_read(midi, bytes.data() + 1 + got, 2 - got);
        nanosleep(&wait, nullptr);
    } while (got < 2);
    return bytes;
}

int midi_read_system_exclusive(midi* midi, message* message, unsigned start, int autostop) {
    RAVLO_CHECK_NULL(midi, "midi", 0);
    RAVLO_CHECK_NULL(message, "message", 0);
    std::size_t position = start;
    std::uint8_t byte = 0;
    if (autostop == 1) {
        for (;;) {
            if (midi_read(midi, &byte, 1) != 1) return static_cast<int>(position - start);
            // Enlarge in steps of 65536 until the byte has a place, whatever the start.
            while (position >= message->data.size()) message->data.resize(message->data.size() + 65536);
            if (!filtered(byte)) message->data[position++] = byte;
            if (byte == 0xF7) return -static_cast<int>(position - start);
        }
    }
    while (position < message->data.size()) {
        if (midi_read(midi, &byte, 1) != 1) return static_cast<int>(position - start);
        if (!filtered(byte)) message->data[position++] = byte;
    }
    return -static_cast<int>(position - start);
}

}  // namespace ravlo
