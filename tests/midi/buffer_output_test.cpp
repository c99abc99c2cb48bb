// Output into buffer interfaces: the Standard MIDI File bytes of every
// operation, delta-times, growth of the allocation, and the placeholder.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "midi/midi.h"
#include "tests/support/test_files.h"

using namespace ravlo;

namespace {
using bytes = std::vector<std::uint8_t>;


// Gives each case an interface of its own, so ticks and bytes from one never reach the next.
midi_interface_ptr new_buffer() { return midi_interface_ptr(midi_interface_new(MIDI_INTERFACE_BUFFER, "track")); }

// value() throws when midi_get_buffer() returns nothing, so an interface of the wrong type stops
// the test instead of passing for an empty buffer. Reading does not empty the buffer.
bytes contents(midi_interface* i) { return midi_get_buffer(i).value(); }

// `write` runs on a new buffer at tick 0. `expected` includes the delta-time in front of each
// event, which is why most rows begin with 0x00.
struct output_case {
    const char* what;
    std::function<void(midi_interface*)> write;
    bytes expected;
};

// In the file form a length follows 0xF0 and counts the bytes after it, the closing 0xF7 included:
// here 3.
const std::uint8_t short_sysex[] = {0xF0, 0x43, 0x10, 0xF7};
// Does not begin with 0xF0, so it is stored without a length byte.
const std::uint8_t plain_raw[] = {0x90, 0x40, 0x7F};

// Numbers behind some rows: velocity 200 & 0x7F is 72, channel 0x21 & 0x0F is 1, and song position
// 300 is 2 * 128 + 44, written 0x2C 0x02. Tempo 120 is 60000000 / 120 = 500000 microseconds a
// beat, 0x07A120. Tempo 1 would need 60000000, more than 24 bits hold, so the largest value is
// written.
const output_case output_cases[] = {
    {"note on", [](midi_interface* i) { midi_note_on(i, 0, 60, 100); }, {0x00, 0x90, 0x3C, 0x64}},
    {"note off", [](midi_interface* i) { midi_note_off(i, 2, 60, 0); }, {0x00, 0x82, 0x3C, 0x00}},
    {"velocity masked to 7 bits", [](midi_interface* i) { midi_note_on(i, 0, 60, 200); },
     {0x00, 0x90, 0x3C, 72}},
    {"note masked to 7 bits", [](midi_interface* i) { midi_note_on(i, 1, 0xBC, 1); },
     {0x00, 0x91, 0x3C, 0x01}},
    {"channel above 15 keeps the note-on a note-on",
     [](midi_interface* i) { midi_note_on(i, 0x21, 60, 100); }, {0x00, 0x91, 0x3C, 0x64}},
    {"channel above 15 keeps the program change one",
     [](midi_interface* i) { midi_program_change(i, 0x1F, 3); }, {0x00, 0xCF, 0x03}},
    {"aftertouch", [](midi_interface* i) { midi_aftertouch(i, 4, 61, 0x85); },
     {0x00, 0xA4, 0x3D, 0x05}},
    {"controller on channel 3", [](midi_interface* i) { midi_controller(i, 3, 7, 127); },
     {0x00, 0xB3, 0x07, 0x7F}},
    {"program change", [](midi_interface* i) { midi_program_change(i, 9, 0x85); },
     {0x00, 0xC9, 0x05}},
    {"channel pressure", [](midi_interface* i) { midi_channel_pressure(i, 15, 0x40); },
     {0x00, 0xDF, 0x40}},
    {"pitch wheel centre", [](midi_interface* i) { midi_pitch_wheel(i, 0, 64); },
     {0x00, 0xE0, 0x00, 0x40}},
    {"pitch wheel 2^13", [](midi_interface* i) { midi_pitch_wheel(i, 1, 8192); },
     {0x00, 0xE1, 0x40, 0x00}},
    {"clock", [](midi_interface* i) { midi_clock(i); }, {0x00, 0xF8}},
    {"start, continue and stop", [](midi_interface* i) { midi_start(i); midi_continue(i); midi_stop(i); },
     {0x00, 0xFA, 0x00, 0xFB, 0x00, 0xFC}},
    {"song position 300 beats, least significant 7 bits first",
     [](midi_interface* i) { midi_song_position(i, 300); }, {0x00, 0xF2, 0x2C, 0x02}},
    {"song position past 14 bits says the last, below 0 the first",
     [](midi_interface* i) { midi_song_position(i, 20000); midi_song_position(i, -3); },
     {0x00, 0xF2, 0x7F, 0x7F, 0x00, 0xF2, 0x00, 0x00}},
    {"tempo 120", [](midi_interface* i) { midi_tempo(i, 120); },
     {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}},
    {"tempo 1 keeps to 24 bits", [](midi_interface* i) { midi_tempo(i, 1); },
     {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}},
    {"system exclusive in file form",
     [](midi_interface* i) { midi_write_raw(i, short_sysex, sizeof short_sysex); },
     {0x00, 0xF0, 0x03, 0x43, 0x10, 0xF7}},
    {"other raw bytes unchanged",
     [](midi_interface* i) { midi_write_raw(i, plain_raw, sizeof plain_raw); },
     {0x00, 0x90, 0x40, 0x7F}},
    {"raw of length 0 writes nothing", [](midi_interface* i) { midi_write_raw(i, plain_raw, 0); },
     {}},
    {"deltas 0 and 480",
     [](midi_interface* i) {
         midi_note_on(i, 0, 60, 100);
         // Ticks are absolute; the delta is the distance from the last event written. 480 is 3 *
         // 128 + 96, so it takes two bytes, 0x83 0x60.
         midi_set_tick(i, 480);
         midi_note_off(i, 0, 60, 0);
     },
     {0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x00}},
    {"largest delta",
     [](midi_interface* i) {
         // 28 bits fill four groups of 7, the longest delta-time the file form allows; the last
         // byte has its top bit clear.
         midi_set_tick(i, (1 << 28) - 1);
         midi_clock(i);
     },
     {0xFF, 0xFF, 0xFF, 0x7F, 0xF8}},
    {"first event carries the current tick",
     [](midi_interface* i) {
         // The first clock takes the whole 96 ticks (0x60) and moves the previous tick up to 96,
         // so the second has delta 0.
         midi_set_tick(i, 96);
         midi_clock(i);
         midi_clock(i);
     },
     {0x60, 0xF8, 0x00, 0xF8}},
};

TEST(BufferOutput, WritesStandardMidiFileBytes) {
    for (const output_case& c : output_cases) {
        SCOPED_TRACE(c.what);
        midi_interface_ptr buffer = new_buffer();
        c.write(buffer.get());
        EXPECT_EQ(contents(buffer.get()), c.expected);
        EXPECT_EQ(midi_get_buffer_length(buffer.get()), c.expected.size());
    }
}

// A delta is the current tick less previous_tick. Were previous_tick to move on a write that
// stores nothing, those ticks would be lost and every later event would sound early. Here the
// clock gets 10 (0x0A) and the tempo 30 - 10 = 20 (0x14).
TEST(BufferOutput, TicksMoveOnOnlyWithAWrite) {
    midi_interface_ptr buffer = new_buffer();
    midi_set_tick(buffer.get(), 10);
    midi_write_raw(buffer.get(), plain_raw, 0);
    EXPECT_EQ(buffer->previous_tick, 0u);
    midi_clock(buffer.get());
    EXPECT_EQ(buffer->previous_tick, 10u);
    midi_set_tick(buffer.get(), 30);
    midi_tempo(buffer.get(), 60);  // 1000000 us = 0x0F4240
    EXPECT_EQ(buffer->previous_tick, 30u);
    EXPECT_EQ(contents(buffer.get()), (bytes{0x0A, 0xF8, 0x14, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}));
}

// The placeholder owns neither a buffer nor an address, so an output operation must look at the
// type before it touches either.
TEST(BufferOutput, PlaceholderOnlyMovesItsPreviousTick) {
    midi_interface_ptr none(midi_interface_new(MIDI_INTERFACE_NONE, "No output"));
    midi_set_tick(none.get(), 7);
    midi_note_on(none.get(), 0, 60, 100);
    EXPECT_EQ(none->previous_tick, 7u);
    midi_set_tick(none.get(), 9);
    midi_tempo(none.get(), 120);
    EXPECT_EQ(none->previous_tick, 7u);  // tempo goes to buffers only
    EXPECT_FALSE(none->buffer);
    EXPECT_FALSE(none->address);
}

TEST(BufferOutput, GrowsInStepsOf4096AndEnoughForALargeEvent) {
    midi_interface_ptr buffer = new_buffer();
    // Nothing is allocated until the first write.
    EXPECT_EQ(buffer->buffer->allocated, 0u);
    midi_clock(buffer.get());
    EXPECT_EQ(buffer->buffer->allocated, 4096u);
    // 2048 clocks of 2 bytes fill exactly 4096 bytes, the next one needs a second step.
    for (int k = 1; k < 2048; k++) midi_clock(buffer.get());
    EXPECT_EQ(buffer->buffer->used, 4096u);
    EXPECT_EQ(buffer->buffer->allocated, 4096u);
    midi_clock(buffer.get());
    EXPECT_EQ(buffer->buffer->allocated, 8192u);

    // A 70000-byte dump fits in one append, bytes intact.
    std::vector<std::uint8_t> dump(70000);
    // Keeps the bytes between the two ends below 0x80, as system exclusive data must be; the ends
    // are set afterwards.
    for (std::size_t k = 0; k < dump.size(); k++) dump[k] = static_cast<std::uint8_t>(k % 128);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    const std::size_t before = buffer->buffer->used;
    midi_write_raw(buffer.get(), dump.data(), dump.size());
    ASSERT_GE(buffer->buffer->allocated, buffer->buffer->used);
    const bytes all = contents(buffer.get());
    // One byte of delta, one for 0xF0, three of length, then the 69999 bytes that follow 0xF0 in
    // the dump.
    ASSERT_EQ(all.size(), before + 1 + 1 + 3 + dump.size() - 1);
    // delta 0, 0xF0, 69999 = 0x1116F as 0x84 0xA2 0x6F, then the bytes after 0xF0
    EXPECT_EQ(bytes(all.begin() + before, all.begin() + before + 5),
              (bytes{0x00, 0xF0, 0x84, 0xA2, 0x6F}));
    // Starts at the dump's second byte, since its 0xF0 stands before the length in the buffer.
    EXPECT_TRUE(std::equal(dump.begin() + 1, dump.end(), all.begin() + before + 5));
}

// Writes the same 40000 events (every 7th a 300-byte dump, so pieces end
// mid-event) to `i`: about 150 KB of track data.
void write_many(midi_interface* i) {
    // Each dump takes 303 bytes in the buffer: delta 1, 0xF0, length 2 (299 is 0x82 0x2B) and 299
    // more. A note takes 4.
    std::vector<std::uint8_t> dump(300, 0x11);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    for (int k = 0; k < 40000; k++) {
        // Three events share a tick, so the deltas are 0 or 1 and take one byte each.
        midi_set_tick(i, k / 3);
        if (k % 7 == 0) midi_write_raw(i, dump.data(), dump.size());
        else midi_note_on(i, static_cast<std::uint8_t>(k % 16), static_cast<std::uint8_t>(k), 100);
    }
}

// The held buffer is the reference: streaming may change when bytes leave, but not the bytes or
// their order.
TEST(BufferOutput, AStreamedBufferHandsItsBytesOverInPiecesAndHoldsLittle) {
    midi_interface_ptr whole = new_buffer();
    write_many(whole.get());
    const bytes expected = contents(whole.get());
    ASSERT_GT(expected.size(), 3u * 65536);

    midi_interface_ptr streamed = new_buffer();
    bytes got;
    std::vector<std::size_t> pieces;
    // The sink copies its piece, because the interface does not keep the memory of all pieces.
    // Returning true accepts the piece.
    ASSERT_TRUE(midi_buffer_stream(streamed.get(), [&](const std::uint8_t* b, std::size_t n) {
        got.insert(got.end(), b, b + n);
        pieces.push_back(n);
        return true;
    }));
    write_many(streamed.get());
    EXPECT_LT(midi_get_buffer_length(streamed.get()), 65536u) << "holds only what is not handed over";
    // The write that passes 64 KiB may need one more growth step of 4096 before the piece is
    // handed over.
    EXPECT_LE(streamed->buffer->allocated, 65536u + 4096u);
    // Hands over the remainder, too short to have gone by itself; without the flush the track
    // would lack its end.
    ASSERT_TRUE(midi_buffer_flush(streamed.get()));
    EXPECT_EQ(midi_get_buffer_length(streamed.get()), 0u);
    EXPECT_EQ(got, expected);
    ASSERT_GE(pieces.size(), 3u);
    // Leaves out the last piece, which comes from the flush and may be shorter.
    for (std::size_t k = 0; k + 1 < pieces.size(); k++) EXPECT_GE(pieces[k], 65536u);
    EXPECT_EQ(streamed->buffer->handed_over, expected.size());
    EXPECT_TRUE(midi_buffer_flush(streamed.get())) << "a second flush has nothing to hand over";
    EXPECT_EQ(got.size(), expected.size());

    // A sink that refuses a piece gets no later one, and the flush says so.
    midi_interface_ptr refused = new_buffer();
    int calls = 0;
    // Refuses the first call and would accept a second, so a count of 1 shows that a refusal is
    // final and not tried again.
    midi_buffer_stream(refused.get(), [&](const std::uint8_t*, std::size_t) { return ++calls > 1; });
    write_many(refused.get());
    EXPECT_FALSE(midi_buffer_flush(refused.get()));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(refused->buffer->handed_over, expected.size()) << "the bytes were dropped, not kept";

    // Only buffers stream; a buffer that does not stream has nothing to flush.
    midi_interface_ptr port(midi_interface_new(MIDI_INTERFACE_SEQUENCER, "port"));
    // Starts as true so that the false below can only come from the call.
    bool ok = true;
    EXPECT_EQ(ravlo_test::capture_stderr([&] { ok = midi_buffer_stream(port.get(), {}); }),
              "midi_buffer_stream() called but MIDI interface not a buffer\n");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(midi_buffer_flush(whole.get()));
    EXPECT_EQ(contents(whole.get()), expected);
}

// The short events of every length with delta-times about the one-byte
// limit, past 64 KiB: a held buffer and a streamed one both give the bytes
// an encoder of the file form gives.
TEST(BufferOutput, ShortEventsOfEveryLengthAndDeltaPastAPiece) {
    // The values lie on both sides of each step in length: 127 takes one byte, 128 and 16383 two,
    // 16384 three. One round adds 33028 ticks, so the 7500 rounds end at 247710000, which fits an
    // int.
    const std::uint32_t deltas[] = {0, 1, 127, 128, 16383, 16384, 0, 5};
    bytes expected;
    // Encodes a delta independently of the engine: collects groups of 7 bits from the lowest up,
    // then writes them highest first with the top bit on all but the last. 128 gives the groups 0
    // and 1, written 0x81 0x00.
    const auto expect = [&](std::uint32_t delta, bytes event) {
        std::uint8_t groups[4];
        int n = 0;
        // Runs at least once, so that delta 0 still gives its one byte.
        do groups[n++] = delta & 0x7F; while ((delta >>= 7) != 0);
        while (n-- > 0) expected.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
        expected.insert(expected.end(), event.begin(), event.end());
    };
    // `keep` is true for one run only; a second would append the same events to `expected` again.
    const auto write = [&](midi_interface* i, bool keep) {
        std::uint32_t tick = 0;
        for (int k = 0; k < 60000; k++) {
            const std::uint32_t delta = deltas[k % 8];
            midi_set_tick(i, static_cast<int>(tick += delta));
            const auto c = static_cast<std::uint8_t>(k % 16), v = static_cast<std::uint8_t>(k % 128);
            bytes event;
            // Three event lengths against eight deltas: as 3 and 8 share no factor, each length
            // meets each delta within 24 events.
            if (k % 3 == 0) {
                midi_note_on(i, c, v, 100);
                event = {static_cast<std::uint8_t>(0x90 | c), v, 100};
            } else if (k % 3 == 1) {
                midi_program_change(i, c, v);
                event = {static_cast<std::uint8_t>(0xC0 | c), v};
            } else {
                midi_clock(i);
                event = {0xF8};
            }
            if (keep) expect(delta, event);
        }
    };
    midi_interface_ptr held = new_buffer();
    write(held.get(), true);
    // Makes sure the data runs past two pieces: 120000 bytes of events and 90000 of deltas.
    ASSERT_GT(expected.size(), 2u * 65536);
    EXPECT_EQ(contents(held.get()), expected);

    midi_interface_ptr streamed = new_buffer();
    bytes got;
    ASSERT_TRUE(midi_buffer_stream(streamed.get(), [&](const std::uint8_t* b, std::size_t n) {
        got.insert(got.end(), b, b + n);
        return true;
    }));
    write(streamed.get(), false);
    EXPECT_LT(midi_get_buffer_length(streamed.get()), 65536u);
    ASSERT_TRUE(midi_buffer_flush(streamed.get()));
    EXPECT_EQ(got, expected);
}

// A refused interface gives no value, while a buffer without events gives an empty vector, so
// callers can tell the two apart.
TEST(BufferOperations, RefuseOtherInterfacesAndNull) {
    midi_interface_ptr port(midi_interface_new(MIDI_INTERFACE_SEQUENCER, "port"));
    std::optional<bytes> got;
    unsigned length = 1;
    EXPECT_EQ(ravlo_test::capture_stderr([&] { got = midi_get_buffer(port.get()); }),
              "midi_get_buffer() called but MIDI interface not a buffer\n");
    EXPECT_FALSE(got);
    EXPECT_EQ(ravlo_test::capture_stderr([&] { length = midi_get_buffer_length(port.get()); }),
              "midi_get_buffer_length() called but MIDI interface not a buffer\n");
    EXPECT_EQ(length, 0u);
    midi_interface_ptr fresh = new_buffer();
    EXPECT_EQ(midi_get_buffer_length(fresh.get()), 0u);
    EXPECT_EQ(midi_get_buffer(fresh.get()), bytes{});
}

// `name` must be the function's name exactly, as the expected message is built from it.
TEST(OutputOperations, NullInterfaceIsReported) {
    struct null_case {
        const char* name;
        std::function<void()> call;
    };
    const null_case cases[] = {
        {"midi_set_tick", [] { midi_set_tick(nullptr, 1); }},
        {"midi_note_off", [] { midi_note_off(nullptr, 0, 1, 2); }},
        {"midi_note_on", [] { midi_note_on(nullptr, 0, 1, 2); }},
        {"midi_aftertouch", [] { midi_aftertouch(nullptr, 0, 1, 2); }},
        {"midi_controller", [] { midi_controller(nullptr, 0, 1, 2); }},
        {"midi_program_change", [] { midi_program_change(nullptr, 0, 1); }},
        {"midi_channel_pressure", [] { midi_channel_pressure(nullptr, 0, 1); }},
        {"midi_pitch_wheel", [] { midi_pitch_wheel(nullptr, 0, 64); }},
        {"midi_write_raw", [] { midi_write_raw(nullptr, plain_raw, 3); }},
        {"midi_clock", [] { midi_clock(nullptr); }},
        {"midi_start", [] { midi_start(nullptr); }},
        {"midi_continue", [] { midi_continue(nullptr); }},
        {"midi_stop", [] { midi_stop(nullptr); }},
        {"midi_song_position", [] { midi_song_position(nullptr, 1); }},
        {"midi_tempo", [] { midi_tempo(nullptr, 120); }},
        {"midi_get_buffer", [] { midi_get_buffer(nullptr); }},
        {"midi_get_buffer_length", [] { midi_get_buffer_length(nullptr); }},
        {"midi_interface_free", [] { midi_interface_free(nullptr); }},
    };
    // Comparing the whole output also shows that the message is said once and nothing else is
    // printed.
    for (const null_case& c : cases)
        EXPECT_EQ(ravlo_test::capture_stderr(c.call), std::string(c.name) + "() called with null midi\n");
}
}  // namespace
