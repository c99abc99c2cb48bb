// Output to sequencer ports: every operation arrives at a receiving client
// as the right event with the right bytes, sent straight to its address or
// through Midi Through; a long dump arrives whole; a vanished port stops
// nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "midi/midi.h"
#include "tests/midi/sequencer_sender.h"
#include "tests/support/recording_editor.h"
#include "tests/support/seq_receiver.h"

using namespace ravlo;

namespace {

using namespace std::chrono_literals;

using ravlo_test::seq_event;

// The fields of the expected event run from type and channel through note, velocity, controller
// number and value to system exclusive bytes. A field that does not apply to the event is written
// as -1.
struct output_case {
    const char* what;
    std::function<void(midi_interface*)> send;
    seq_event expected;  // the fields of the message; its source is checked apart
};

const std::uint8_t short_sysex[] = {0xF0, 0x43, 0x10, 0xF7};
const std::uint8_t two_messages[] = {0x91, 0x30, 0x40, 0xB1, 0x07, 0x64};

// Values are cut to seven bits: velocity 200 arrives as 200 - 128 = 72, and program 0x85 as 5.
// ALSA counts the pitch wheel from its centre, so 64 arrives as 0, which is data bytes 0x00 0x40.
// The argument 8192 arrives as 64 - 8192 = -8128, which is data bytes 0x40 0x00: the low seven
// bits of the argument travel as the high part of the wheel.
const output_case output_cases[] = {
    {"note on", [](midi_interface* i) { midi_note_on(i, 0, 60, 100); },
     {SND_SEQ_EVENT_NOTEON, 0, 60, 100}},
    {"velocity masked", [](midi_interface* i) { midi_note_on(i, 5, 60, 200); },
     {SND_SEQ_EVENT_NOTEON, 5, 60, 72}},
    {"note off", [](midi_interface* i) { midi_note_off(i, 2, 61, 64); },
     {SND_SEQ_EVENT_NOTEOFF, 2, 61, 64}},
    {"aftertouch", [](midi_interface* i) { midi_aftertouch(i, 3, 62, 33); },
     {SND_SEQ_EVENT_KEYPRESS, 3, 62, 33}},
    {"controller", [](midi_interface* i) { midi_controller(i, 3, 7, 99); },
     {SND_SEQ_EVENT_CONTROLLER, 3, -1, -1, 7, 99}},
    {"program change", [](midi_interface* i) { midi_program_change(i, 9, 0x85); },
     {SND_SEQ_EVENT_PGMCHANGE, 9, -1, -1, -1, 5}},
    {"channel pressure", [](midi_interface* i) { midi_channel_pressure(i, 15, 80); },
     {SND_SEQ_EVENT_CHANPRESS, 15, -1, -1, -1, 80}},
    {"pitch wheel centre", [](midi_interface* i) { midi_pitch_wheel(i, 0, 64); },
     {SND_SEQ_EVENT_PITCHBEND, 0, -1, -1, -1, 0}},
    {"pitch wheel 2^13", [](midi_interface* i) { midi_pitch_wheel(i, 1, 8192); },
     {SND_SEQ_EVENT_PITCHBEND, 1, -1, -1, -1, 0x40 - 8192}},
    {"clock", [](midi_interface* i) { midi_clock(i); }, {SND_SEQ_EVENT_CLOCK}},
    {"raw system exclusive, whole",
     [](midi_interface* i) { midi_write_raw(i, short_sysex, sizeof short_sysex); },
     {SND_SEQ_EVENT_SYSEX, -1, -1, -1, -1, -1, {0xF0, 0x43, 0x10, 0xF7}}},
};

// The receiver can be reached in two ways: at its own address, and through Midi Through at 14:0,
// to which it subscribes. The handle is declared last so that it closes before the receiver and
// the editor are destroyed.
struct seq_output : ::testing::Test {
    recording_editor ed;
    ravlo_test::seq_receiver rx;
    midi_ptr m;

    void SetUp() override {
        ASSERT_TRUE(rx.ok()) << rx.error();
        ASSERT_TRUE(rx.subscribe_to(14, 0));
        m.reset(midi_open(&ed, std::nullopt, rx.address() + ",14:0,", std::nullopt, std::nullopt));
        ASSERT_TRUE(m);
        // Events caused by opening and connecting may still be arriving. They are given time to
        // come in and are then dropped, because the tests count events exactly.
        rx.settle(100ms);
        rx.clear();
    }
    midi_interface* to_receiver() {
        const int n = midi_interface_get_by_name(m.get(), rx.address().c_str(), 0);
        // Number 0 means that the name was not found, and output 0 is not a real port, so it must
        // not be used as the receiver.
        return n > 0 ? m->outputs[n].get() : nullptr;
    }
    midi_interface* to_through() { return m->outputs[midi_interface_get_by_name(m.get(), "14:0", 0)].get(); }
};

// The source tells the two routes apart: a direct event carries the program's own client and port,
// while one passed on by Midi Through carries 14:0.
void expect_event(const seq_event& got, const seq_event& e, int source_client, int source_port) {
    ravlo_test::expect_same_message(got, e);
    EXPECT_EQ(got.source_client, source_client);
    EXPECT_EQ(got.source_port, source_port);
}

TEST_F(seq_output, EveryOperationArrivesDirectlyAndThroughMidiThrough) {
    ASSERT_NE(to_receiver(), nullptr);
    // to_through does not check its lookup, so this makes sure that 14:0 resolves to a real output
    // before the loop relies on it.
    ASSERT_EQ(midi_interface_get_by_name(m.get(), "14:0", 0), 1);
    for (const bool through : {false, true}) {
        for (const output_case& c : output_cases) {
            SCOPED_TRACE(std::string(c.what) + (through ? " through 14:0" : " direct"));
            rx.clear();
            c.send(through ? to_through() : to_receiver());
            const auto got = rx.wait_for(1, 3s);
            ASSERT_EQ(got.size(), 1u);
            if (through)
                expect_event(got[0], c.expected, 14, 0);
            else
                expect_event(got[0], c.expected, m->client, m->port);
        }
    }
    // Nothing else came: the direct sends did not go to our subscribers (14:0) as well.
    EXPECT_EQ(rx.settle(200ms).size(), 1u);
}

TEST_F(seq_output, SeveralMessagesInOneWriteLeaveInOrderAndTempoSendsNothing) {
    midi_interface* i = to_receiver();
    ASSERT_NE(i, nullptr);
    midi_write_raw(i, two_messages, sizeof two_messages);
    midi_tempo(i, 120);
    // An array cannot have zero elements, so it holds one status byte and the length 0 is passed
    // instead. If that byte were taken anyway, it could disturb the messages that follow.
    const std::uint8_t nothing[] = {0x90};
    midi_write_raw(i, nothing, 0);
    const auto got = rx.settle(300ms);
    ASSERT_EQ(got.size(), 2u);
    expect_event(got[0], {SND_SEQ_EVENT_NOTEON, 1, 0x30, 0x40}, m->client, m->port);
    expect_event(got[1], {SND_SEQ_EVENT_CONTROLLER, 1, -1, -1, 7, 100}, m->client, m->port);
}

TEST_F(seq_output, ADumpLargerThan64KiBArrivesWhole) {
    std::vector<std::uint8_t> dump(70001);
    // Every value is below 128, so no byte inside the dump can be taken for a status byte. The
    // step of 7 goes through all 128 values before repeating, so bytes that are swapped or shifted
    // show up in the comparison.
    for (std::size_t k = 0; k < dump.size(); k++) dump[k] = static_cast<std::uint8_t>((k * 7) % 128);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    for (const bool through : {false, true}) {
        SCOPED_TRACE(through ? "through 14:0" : "direct");
        rx.clear();
        midi_write_raw(through ? to_through() : to_receiver(), dump.data(), dump.size());
        // The dump may arrive as several events, so the wait adds up their bytes instead of
        // counting events. The pieces are joined into messages only afterwards, and must give
        // exactly one.
        ASSERT_TRUE(rx.wait_until(
            [](const std::vector<seq_event>& e) {
                std::size_t bytes = 0;
                for (const auto& x : e) bytes += x.sysex.size();
                return bytes >= 70001;
            },
            20s));
        const auto messages = rx.sysex_messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], dump);
        // And the next message after it is whole too.
        rx.clear();
        midi_note_on(through ? to_through() : to_receiver(), 0, 1, 2);
        EXPECT_EQ(rx.wait_for(1, 3s).size(), 1u);
    }
}

// The port is listed by the refresh, connected, and then destroyed while the program still holds
// its output entry. Sending to that entry must neither hang nor block later output to a port that
// still exists.
TEST_F(seq_output, APortThatVanishesStopsNothing) {
    auto gone = std::make_unique<ravlo_test::seq_receiver>(ravlo_test::seq_receiver::options{"short-lived", false});
    ASSERT_TRUE(gone->ok());
    midi_interfaces_refresh(m.get());
    ASSERT_EQ(midi_subscribe(m.get(), gone->client(), gone->port(), 0), 1);
    midi_interface* vanishing =
        m->outputs[midi_interface_get_by_name(m.get(), gone->address().c_str(), 0)].get();
    // A failed lookup gives 0, which would select the placeholder output and make the rest of the
    // test meaningless.
    ASSERT_NE(vanishing, m->outputs[0].get());
    // Destroying the receiver removes its port, but the handle's list is not refreshed afterwards,
    // so the pointer to the entry stays valid for the sends below.
    gone.reset();
    rx.clear();
    std::vector<std::uint8_t> dump(9000, 0x11);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    // Many notes and a long dump go to the dead address first, so that output left waiting or
    // stuck there would hold up the single note to the live receiver. That note must also be the
    // only event the receiver gets.
    for (int k = 0; k < 200; k++) midi_note_on(vanishing, 0, 60, 100);
    midi_write_raw(vanishing, dump.data(), dump.size());
    midi_note_on(to_receiver(), 0, 61, 101);
    const auto got = rx.wait_for(1, 3s);
    ASSERT_EQ(got.size(), 1u);
    expect_event(got[0], {SND_SEQ_EVENT_NOTEON, 0, 61, 101}, m->client, m->port);
}

}  // namespace
