// Ports that come and go under the MIDI layer, on the kernel sequencer: a
// client of the test's own whose port 0 is created, deleted and created
// again while the program's handle is open. The announcement arrives at the
// program's port; `midi_interfaces_update` connects the remembered port when
// it appears, marks it unavailable when it goes, keeps its interface number
// throughout, and output to that number reaches the port whenever it exists.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

#include "midi/midi.h"
#include "tests/midi/sequencer_sender.h"
#include "tests/support/recording_editor.h"
#include "tests/support/seq_plug.h"

using namespace ravlo;

namespace {

using namespace std::chrono_literals;

// Polls the program's input until an announcement has come (at most 5 s), then updates.
std::vector<midi_port_change> update_when_announced(midi* m) {
    for (int k = 0; k < 1000 && m->ports_changed == 0; k++) {
        midi_input_poll(m);
        if (m->ports_changed == 0) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(m->ports_changed, 1) << "no announcement";
    m->ports_changed = 0;
    return midi_interfaces_update(m);
}

TEST(seq_hotplug, ARememberedPortIsConnectedWhenItAppearsAndUnavailableWhenItGoes) {
    ravlo_test::seq_plug p;
    ASSERT_TRUE(p.ok());
    const std::string entry = p.address() + ",";
    recording_editor ed;
    midi_ptr m(midi_open(&ed, std::nullopt, std::nullopt, std::nullopt, entry));
    ASSERT_TRUE(m);
    const std::string name = p.address();
    EXPECT_EQ(m->unavailable_out, entry);
    EXPECT_EQ(midi_interface_get_by_name(m.get(), name.c_str(), MIDI_DIRECTION_OUTPUT), 0);
    const unsigned before = m->numoutputs();

    // Three rounds: appears, goes, appears again.
    int number = 0;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        const bool appears = round != 1;
        ASSERT_TRUE(appears ? p.plug_in() : p.pull_out());
        const auto changes = update_when_announced(m.get());
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].direction, MIDI_DIRECTION_OUTPUT);
        EXPECT_EQ(changes[0].client, p.client());
        EXPECT_EQ(changes[0].port, 0);
        EXPECT_EQ(changes[0].name, "socket");
        EXPECT_EQ(changes[0].connected, appears);
        EXPECT_EQ(m->numoutputs(), before + 1) << "one entry for the port, kept while it is gone";
        if (round == 0) number = midi_interface_get_by_name(m.get(), name.c_str(), MIDI_DIRECTION_OUTPUT);
        ASSERT_EQ(number, static_cast<int>(before)) << "appended after the ports there were";
        midi_interface* interface = m->outputs[static_cast<std::size_t>(number)].get();
        EXPECT_EQ(midi_interface_gone(interface), !appears);
        EXPECT_EQ(midi_interface_get_by_name(m.get(), name.c_str(), MIDI_DIRECTION_OUTPUT), appears ? number : 0);
        EXPECT_EQ(m->subscribed_out, appears ? entry : std::optional<std::string>(""));
        EXPECT_EQ(m->unavailable_out, appears ? std::optional<std::string>() : entry);

        midi_note_on(interface, 0, static_cast<std::uint8_t>(60 + round), 100);
        if (appears) {
            EXPECT_EQ(p.notes(300ms), std::vector<int>{60 + round}) << "the note reaches the port";
        } else {
            midi_interface* direct = midi_interface_get_by_client_and_port(m.get(), p.client(), 0, MIDI_DIRECTION_OUTPUT);
            EXPECT_EQ(direct, nullptr) << "a gone entry is no port";
        }
    }
    // Nothing changes when nothing has: an update then reports nothing.
    EXPECT_TRUE(midi_interfaces_update(m.get()).empty());
}

TEST(seq_hotplug, APortNobodyWantsIsListedButNotConnected) {
    ravlo_test::seq_plug p;
    ASSERT_TRUE(p.ok());
    recording_editor ed;
    midi_ptr m(midi_open(&ed, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(m);
    const unsigned before = m->numoutputs();
    ASSERT_TRUE(p.plug_in());
    EXPECT_TRUE(update_when_announced(m.get()).empty());
    ASSERT_EQ(m->numoutputs(), before + 1);
    EXPECT_NE(midi_interface_get_by_client_and_port(m.get(), p.client(), 0, MIDI_DIRECTION_OUTPUT), nullptr);
    EXPECT_EQ(m->subscribed_out, std::nullopt);
    ASSERT_TRUE(p.pull_out());
    EXPECT_TRUE(update_when_announced(m.get()).empty()) << "no connection was lost";
    EXPECT_TRUE(midi_interface_gone(m->outputs[before].get()));
}

}  // namespace
