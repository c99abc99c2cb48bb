// Fuzz target: MIDI output into a buffer interface.
//
// The input is a program of output operations (set the tick, channel
// messages with any channel and data bytes, clock, tempo, raw bytes and
// system exclusive of any length) run on a buffer interface and on the
// "No output" placeholder side by side. Beside the sanitizers' watch, the
// buffer must hold exactly the Standard MIDI File track events that the
// operations encode to, computed here independently (as long as every
// delta-time fits the 28 bits of the file's quantity, the player's case),
// and the placeholder must keep only its delta-time bookkeeping.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/midi.h"
#include "support/byte_reader.h"
#include "support/check.h"
#include "targets/targets.h"

using namespace ravlo;

namespace {

using bytes = std::vector<uint8_t>;

// What the buffer should hold: the track events, written the file's way.
struct expected_track {
    bytes data;
    uint32_t tick = 0;
    uint32_t previous_tick = 0;

    // A variable-length quantity holds 28 bits; a longer delta keeps its low 28.
    static void quantity(bytes& out, uint32_t value) {
        value &= 0x0FFFFFFF;
        uint8_t groups[4];
        int n = 0;
        do {
            groups[n++] = value & 0x7F;
            value >>= 7;
        } while (value != 0);
        while (n-- > 0) out.push_back(static_cast<uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
    }
    void event(const bytes& event) {
        quantity(data, tick - previous_tick);
        previous_tick = tick;
        data.insert(data.end(), event.begin(), event.end());
    }
};

midi_interface* make(int type) { return midi_interface_new(type, "fuzz"); }

}  // namespace

int fuzz_buffer_output(const uint8_t* data, size_t size) {
    std::unique_ptr<midi_interface> buffer(make(MIDI_INTERFACE_BUFFER));
    std::unique_ptr<midi_interface> none(make(MIDI_INTERFACE_NONE));
    expected_track want;
    uint32_t none_previous = 0;  // the placeholder's delta bookkeeping
    bool exact = true;           // every delta so far fitted 28 bits

    ravlo_fuzz::byte_reader in(data, size);
    while (!in.empty()) {
        const uint8_t op = in.u8() % 12;
        bool wrote = true;       // the placeholder's previous tick moves on
        switch (op) {
        case 0: case 11: {
            // A delta-time must stay below 2^28 to fit the file's quantity;
            // op 11 sets any tick and leaves only the sanitizers to judge.
            uint32_t value = in.u32();
            if (op == 0) value = want.previous_tick + (value & 0x0FFFFFFF);
            else exact = false;
            const int tick = static_cast<int>(value);
            midi_set_tick(buffer.get(), tick);
            midi_set_tick(none.get(), tick);
            want.tick = static_cast<uint32_t>(tick);
            wrote = false;
            break;
        }
        case 1: case 2: case 3: case 4: {
            // Three-byte channel messages: note off, note on, key pressure, controller.
            static constexpr void (*send[])(midi_interface*, uint8_t, uint8_t, uint8_t) = {
                midi_note_off, midi_note_on, midi_aftertouch, midi_controller};
            const uint8_t channel = in.u8(), first = in.u8(), second = in.u8();
            for (midi_interface* i : {buffer.get(), none.get()}) send[op - 1](i, channel, first, second);
            // The channel keeps its low 4 bits: a higher one would turn into another status.
            const uint8_t status = static_cast<uint8_t>(((0x70 + 0x10 * op) | (channel & 0x0F)) & 0xFF);
            want.event({status, static_cast<uint8_t>(first & 0x7F), static_cast<uint8_t>(second & 0x7F)});
            break;
        }
        case 5: case 6: {
            // Two-byte channel messages: program change, channel pressure.
            const uint8_t channel = in.u8(), value = in.u8();
            auto* send = op == 5 ? midi_program_change : midi_channel_pressure;
            for (midi_interface* i : {buffer.get(), none.get()}) send(i, channel, value);
            want.event({static_cast<uint8_t>((op == 5 ? 0xC0 : 0xD0) | (channel & 0x0F)), static_cast<uint8_t>(value & 0x7F)});
            break;
        }
        case 7: {
            const uint8_t channel = in.u8();
            const uint16_t value = in.u16();
            for (midi_interface* i : {buffer.get(), none.get()}) midi_pitch_wheel(i, channel, value);
            want.event({static_cast<uint8_t>(0xE0 | (channel & 0x0F)), static_cast<uint8_t>((value >> 7) & 0x7F),
                        static_cast<uint8_t>(value & 0x7F)});
            break;
        }
        case 8:
            for (midi_interface* i : {buffer.get(), none.get()}) midi_clock(i);
            want.event({0xF8});
            break;
        case 9: {
            // A tempo event goes to buffers only; the placeholder's delta stays.
            const unsigned tempo = in.u8() < 16 ? in.u8() : in.u32();
            for (midi_interface* i : {buffer.get(), none.get()}) midi_tempo(i, tempo);
            uint32_t us = tempo < 4 ? 0xFFFFFF : 60000000u / tempo;
            want.event({0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                        static_cast<uint8_t>(us)});
            wrote = false;
            break;
        }
        case 10: {
            // Raw bytes, often system exclusive: the first byte 0xF0 half the time.
            const bool sysex = in.u8() & 1;
            size_t length = in.u16();
            size_t from_input = length > 0 && sysex ? length - 1 : length;
            const uint8_t* p = in.bytes(from_input);
            const size_t prefix = sysex && length > 0 ? 1 : 0;
            bytes raw(prefix + from_input, 0xF0);
            for (size_t k = 0; k < from_input; k++) raw[prefix + k] = p[k];
            for (midi_interface* i : {buffer.get(), none.get()}) midi_write_raw(i, raw.data(), raw.size());
            if (raw.empty()) {
                wrote = false;
            } else if (raw[0] == 0xF0) {
                bytes event{0xF0};
                expected_track::quantity(event, static_cast<uint32_t>(raw.size() - 1));
                event.insert(event.end(), raw.begin() + 1, raw.end());
                want.event(event);
            } else {
                want.event(raw);
            }
            break;
        }
        }
        if (wrote) none_previous = want.tick;
    }

    const std::optional<bytes> got = midi_get_buffer(buffer.get());
    ravlo_fuzz::check(got.has_value(), "a buffer interface gives no buffer");
    ravlo_fuzz::check(!exact || *got == want.data, [&] {
        return "buffer holds other bytes than its events encode to (" + std::to_string(got->size()) + " bytes, " +
               std::to_string(want.data.size()) + " expected)";
    });
    ravlo_fuzz::check(midi_get_buffer_length(buffer.get()) == got->size(), "buffer length disagrees");
    const midi_buffer& b = *buffer->buffer;
    ravlo_fuzz::check(b.allocated >= b.used && b.data.size() >= b.allocated, "buffer allocation smaller than its use");
    ravlo_fuzz::check(b.used == 0 || b.used > 4096 || b.allocated == 4096, "a small buffer is not one step of 4096 bytes");
    ravlo_fuzz::check(buffer->previous_tick == want.previous_tick, "buffer's previous tick is off");
    ravlo_fuzz::check(none->previous_tick == none_previous, "placeholder's previous tick is off");
    ravlo_fuzz::check(none->buffer == nullptr, "the placeholder grew a buffer");
    return 0;
}
