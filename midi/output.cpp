// MIDI output: the player's requests as MIDI bytes on one interface.
//
// Every write first moves the interface's delta-time on (the ticks since the
// previous write, in unsigned 32-bit arithmetic) whatever the interface's
// type, then delivers the bytes: as direct sequencer events to a port, as
// Standard MIDI File track events to a buffer, or nowhere for the
// placeholder. Data bytes are masked to 7 bits, and the channel to its 4
// bits: a channel above 15 (a hand-edited song can hold one) would otherwise
// turn the status byte into another kind of message, a note-on into a
// controller change.
#include <vector>

#include "midi/internal.h"
#include "util/null_arg.h"

namespace ravlo {

void midi_write(midi_interface* interface, const std::uint8_t* data, std::size_t length) {
    if (interface->midi != nullptr) midi_require_lock(interface->midi, __func__);
    const std::uint32_t previous = interface->previous_tick;
    interface->previous_tick = interface->tick;
    const std::uint32_t delta = interface->tick - previous;
    if (interface->type == MIDI_INTERFACE_SEQUENCER)
        midi_sequencer_send(interface, data, length);
    else if (interface->type == MIDI_INTERFACE_BUFFER && interface->buffer)
        midi_buffer_append(interface->buffer.get(), delta, data, length);
}

void midi_set_tick(midi_interface* interface, int tick) {
    RAVLO_CHECK_NULL(interface, "midi");
    interface->tick = static_cast<std::uint32_t>(tick);
}

namespace {
// Writes a message of 1 to 3 bytes as midi_write does: a buffer takes the
// common event (a short delta-time, room at hand) in place, without a call.
inline void write_short(midi_interface* interface, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                        std::size_t length) {
    if (interface->type == MIDI_INTERFACE_BUFFER && interface->buffer && interface->midi == nullptr &&
        midi_buffer_append_short(interface->buffer.get(), interface->tick - interface->previous_tick, b0, b1, b2,
                                 length)) {
        interface->previous_tick = interface->tick;
        return;
    }
    const std::uint8_t bytes[3] = {b0, b1, b2};
    midi_write(interface, bytes, length);
}

// A three-byte channel message with both data bytes masked.
void channel_message(midi_interface* interface, std::uint8_t status, std::uint8_t channel,
                     std::uint8_t first, std::uint8_t second) {
    write_short(interface, static_cast<std::uint8_t>(status | (channel & 0x0F)), static_cast<std::uint8_t>(first & 0x7F),
                static_cast<std::uint8_t>(second & 0x7F), 3);
}
}  // namespace

void midi_note_off(midi_interface* interface, std::uint8_t channel, std::uint8_t note,
                   std::uint8_t velocity) {
    RAVLO_CHECK_NULL(interface, "midi");
    channel_message(interface, 0x80, channel, note, velocity);
}

void midi_note_on(midi_interface* interface, std::uint8_t channel, std::uint8_t note,
                  std::uint8_t velocity) {
    RAVLO_CHECK_NULL(interface, "midi");
    channel_message(interface, 0x90, channel, note, velocity);
}

void midi_aftertouch(midi_interface* interface, std::uint8_t channel, std::uint8_t note,
                     std::uint8_t pressure) {
    RAVLO_CHECK_NULL(interface, "midi");
    channel_message(interface, 0xA0, channel, note, pressure);
}

void midi_controller(midi_interface* interface, std::uint8_t channel, std::uint8_t controller,
                     std::uint8_t value) {
    RAVLO_CHECK_NULL(interface, "midi");
    channel_message(interface, 0xB0, channel, controller, value);
}

void midi_program_change(midi_interface* interface, std::uint8_t channel, std::uint8_t program) {
    RAVLO_CHECK_NULL(interface, "midi");
    write_short(interface, static_cast<std::uint8_t>(0xC0 | (channel & 0x0F)), static_cast<std::uint8_t>(program & 0x7F),
                0, 2);
}

void midi_channel_pressure(midi_interface* interface, std::uint8_t channel,
                           std::uint8_t pressure) {
    RAVLO_CHECK_NULL(interface, "midi");
    write_short(interface, static_cast<std::uint8_t>(0xD0 | (channel & 0x0F)), static_cast<std::uint8_t>(pressure & 0x7F),
                0, 2);
}

void midi_pitch_wheel(midi_interface* interface, std::uint8_t channel, std::uint16_t value) {
    RAVLO_CHECK_NULL(interface, "midi");
    channel_message(interface, 0xE0, channel, static_cast<std::uint8_t>(value >> 7),
                    static_cast<std::uint8_t>(value));
}

void midi_clock(midi_interface* interface) {
    RAVLO_CHECK_NULL(interface, "midi");
    write_short(interface, 0xF8, 0, 0, 1);
}

namespace {
// A one-byte system real-time message.
void real_time(midi_interface* interface, std::uint8_t status) { write_short(interface, status, 0, 0, 1); }
}  // namespace

void midi_start(midi_interface* interface) {
    RAVLO_CHECK_NULL(interface, "midi");
    real_time(interface, 0xFA);
}

void midi_continue(midi_interface* interface) {
    RAVLO_CHECK_NULL(interface, "midi");
    real_time(interface, 0xFB);
}

void midi_stop(midi_interface* interface) {
    RAVLO_CHECK_NULL(interface, "midi");
    real_time(interface, 0xFC);
}

void midi_song_position(midi_interface* interface, int beats) {
    RAVLO_CHECK_NULL(interface, "midi");
    const int value = beats < 0 ? 0 : beats > 0x3FFF ? 0x3FFF : beats;
    write_short(interface, 0xF2, static_cast<std::uint8_t>(value & 0x7F), static_cast<std::uint8_t>(value >> 7), 3);
}

void midi_write_raw(midi_interface* interface, const std::uint8_t* data, std::size_t length) {
    RAVLO_CHECK_NULL(interface, "midi");
    if (length == 0 || data == nullptr) return;
    if (interface->type != MIDI_INTERFACE_BUFFER || data[0] != 0xF0) {
        midi_write(interface, data, length);
        return;
    }
    // System exclusive in file form: 0xF0, the count of the bytes after it, those bytes.
    std::uint8_t quantity[4];
    const int quantity_length =
        midi_variable_length(static_cast<std::uint32_t>(length - 1), quantity);
    std::vector<std::uint8_t> event;
    event.reserve(1 + quantity_length + length - 1);
    event.push_back(0xF0);
    event.insert(event.end(), quantity, quantity + quantity_length);
    event.insert(event.end(), data + 1, data + length);
    midi_write(interface, event.data(), event.size());
}

void midi_tempo(midi_interface* interface, unsigned int tempo) {
    RAVLO_CHECK_NULL(interface, "midi");
    if (interface->type != MIDI_INTERFACE_BUFFER) return;
    // The event holds 24 bits: tempos below 4 (and 0) get the longest quarter note it can say.
    std::uint32_t microseconds = tempo == 0 ? 0xFFFFFFu : 60000000u / tempo;
    if (microseconds > 0xFFFFFFu) microseconds = 0xFFFFFFu;
    const std::uint8_t bytes[6] = {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(microseconds >> 16),
                                   static_cast<std::uint8_t>(microseconds >> 8),
                                   static_cast<std::uint8_t>(microseconds)};
    midi_write(interface, bytes, 6);
}

}  // namespace ravlo
