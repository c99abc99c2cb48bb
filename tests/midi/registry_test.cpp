// Lookups in the interface registry, on lists built by hand: names resolve
// only in the "client:port" form and only to connected ports, entry 0 is
// never a match, and numbers turn back into names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "midi/internal.h"
#include "midi/midi.h"
#include "tests/support/test_files.h"

using namespace ravlo;

namespace {

// The list takes ownership of the new interface, and its position in the list is the number that
// lookups return. The interface also keeps a plain pointer to the handle, so the handle must
// outlive it.
void add_port(std::vector<std::unique_ptr<midi_interface>>& list, midi* m, int client, int port,
              const char* name, bool subscribed) {
    midi_interface* i = midi_interface_new(MIDI_INTERFACE_SEQUENCER, name);
    i->midi = m;
    i->address->client = client;
    i->address->port = port;
    i->address->subscribed = subscribed;
    list.emplace_back(i);
}

// Output 0 is the "No output" placeholder, so real outputs are numbered 1 to 4. The inputs have no
// placeholder: "Keyboard" is input 0 and "Pads" is input 1. Only output 20:1 is listed without
// being connected.
struct registry : ::testing::Test {
    midi m;
    void SetUp() override {
        m.outputs.emplace_back(midi_interface_new(MIDI_INTERFACE_NONE, "No output"));
        add_port(m.outputs, &m, 14, 0, "Midi Through Port-0", true);
        add_port(m.outputs, &m, 20, 0, "Synth", true);
        add_port(m.outputs, &m, 20, 1, "Synth 2", false);
        add_port(m.outputs, &m, 120, 0, "Other", true);
        add_port(m.inputs, &m, 20, 0, "Keyboard", true);
        add_port(m.inputs, &m, 21, 0, "Pads", true);
    }
};

TEST_F(registry, NamesResolveOnlyInAddressFormToConnectedPorts) {
    struct name_case {
        const char* name;
        int direction;
        int expected;
    };
    // A missing port reads as 0, so "20" finds 20:0, and text after the numbers is ignored, as in
    // "20:0 Synth". Output 20:1 exists but is not connected, so it gives 0. Input "20:0" gives 0
    // although it is connected, because it sits at position 0, which is the same answer as no
    // match.
    const name_case cases[] = {
        {"20:0", 0, 2},        {"20", 0, 2},     {" 20:0", 0, 2},   {"+20:00", 0, 2},
        {"14:0", 0, 1},        {"120:0", 0, 4},  {"20:1", 0, 0},    {"Synth", 0, 0},
        {"20:0 Synth", 0, 2},  {"x20:0", 0, 0},  {"", 0, 0},        {"99:0", 0, 0},
        {"20:0", 1, 0},        {"21:0", 1, 1},   {"No output", 0, 0},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup gets a writable copy, so the comparison afterwards shows whether it changed
        // the name it was given. The buffer must stay larger than the longest name in the table.
        char copy[32];
        std::strcpy(copy, c.name);
        EXPECT_EQ(midi_interface_get_by_name(&m, copy, c.direction), c.expected);
        EXPECT_STREQ(copy, c.name);
    }
    EXPECT_EQ(midi_interface_get_by_name(&m, nullptr, 0), 0);
}

// This lookup ignores the connected flag and returns a pointer, so unlike the lookup by name it
// can find input 0 and the unconnected output 20:1. The "No output" entry does not answer to 0:0,
// and 21:0 is found only among the inputs.
TEST_F(registry, FindsListedPortsConnectedOrNot) {
    EXPECT_EQ(midi_interface_get_by_client_and_port(&m, 20, 1, 0), m.outputs[3].get());
    EXPECT_EQ(midi_interface_get_by_client_and_port(&m, 20, 0, 1), m.inputs[0].get());
    EXPECT_EQ(midi_interface_get_by_client_and_port(&m, 0, 0, 0), nullptr);
    EXPECT_EQ(midi_interface_get_by_client_and_port(&m, 21, 0, 0), nullptr);
}

// Number 0 has no name for outputs, where it is the placeholder, but is a real port for inputs.
// Being connected does not matter: output 3 is named too. With five outputs and two inputs, 5 and
// 2 are the first numbers past the end.
TEST_F(registry, NumbersGiveAddressNames) {
    EXPECT_EQ(midi_interface_name_get_by_number(&m, 0, 0), std::nullopt);
    EXPECT_EQ(midi_interface_name_get_by_number(&m, 2, 0), "20:0");
    EXPECT_EQ(midi_interface_name_get_by_number(&m, 3, 0), "20:1");
    EXPECT_EQ(midi_interface_name_get_by_number(&m, 0, 1), "20:0");
    EXPECT_EQ(midi_interface_name_get_by_number(&m, 5, 0), std::nullopt);
    EXPECT_EQ(midi_interface_name_get_by_number(&m, -1, 0), std::nullopt);
    EXPECT_EQ(midi_interface_name_get_by_number(&m, 2, 1), std::nullopt);
}

// Output 20:1 is listed but not connected, and 99:0 is not listed at all. Both give 0 and leave
// the remembered text alone, even though 20:1 stands in the unavailable list.
TEST_F(registry, UnsubscribeOfAnUnconnectedPortChangesNothing) {
    m.subscribed_out = "20:0,";
    m.unavailable_out = "20:1,";
    EXPECT_EQ(midi_unsubscribe(&m, 20, 1, 0), 0);
    EXPECT_EQ(midi_unsubscribe(&m, 99, 0, 0), 0);
    EXPECT_EQ(m.subscribed_out, "20:0,");
    EXPECT_EQ(m.unavailable_out, "20:1,");
    EXPECT_EQ(m.subscribed_in, std::nullopt);
    EXPECT_EQ(m.unavailable_in, std::nullopt);
}

// The expected message is built from the name in the table, so that name must match the called
// function exactly. Calls that return something also check the neutral value given for a null
// handle: 0, null or no value.
TEST(RegistryOperations, NullHandleIsReported) {
    struct null_case {
        const char* name;
        std::function<void()> call;
    };
    const null_case cases[] = {
        {"midi_close", [] { midi_close(nullptr); }},
        {"midi_interfaces_refresh", [] { midi_interfaces_refresh(nullptr); }},
        {"midi_interfaces_get", [] { midi_interfaces_get(nullptr, 0); }},
        {"midi_interface_get_by_client_and_port",
         [] { EXPECT_EQ(midi_interface_get_by_client_and_port(nullptr, 1, 2, 0), nullptr); }},
        {"midi_interface_get_by_name", [] { EXPECT_EQ(midi_interface_get_by_name(nullptr, "1:0", 0), 0); }},
        {"midi_interface_name_get_by_number",
         [] { EXPECT_EQ(midi_interface_name_get_by_number(nullptr, 1, 0), std::nullopt); }},
        {"midi_subscribe", [] { EXPECT_EQ(midi_subscribe(nullptr, 1, 0, 0), 0); }},
        {"midi_unsubscribe", [] { EXPECT_EQ(midi_unsubscribe(nullptr, 1, 0, 0), 0); }},
        {"midi_subscribe_all", [] { midi_subscribe_all(nullptr); }},
        {"midi_read",
         [] {
             std::uint8_t byte = 0;
             EXPECT_EQ(midi_read(nullptr, &byte, 1), 0);
         }},
        {"midi_read_raw", [] { EXPECT_EQ(midi_read_raw(nullptr), std::nullopt); }},
        {"midi_read_system_exclusive",
         [] {
             message msg;
             EXPECT_EQ(midi_read_system_exclusive(nullptr, &msg, 0, 1), 0);
         }},
    };
    for (const null_case& c : cases)
        EXPECT_EQ(ravlo_test::capture_stderr(c.call), std::string(c.name) + "() called with null midi\n");
    // With a valid handle, a null message is reported in its own words. midi_unsubscribe_all is
    // the exception to the table above: it accepts a null handle without printing anything.
    midi m;
    EXPECT_EQ(ravlo_test::capture_stderr([&] { midi_read_system_exclusive(&m, nullptr, 0, 1); }),
              "midi_read_system_exclusive() called with null message\n");
    EXPECT_EQ(ravlo_test::capture_stderr([] { midi_unsubscribe_all(nullptr); }), "");
}

}  // namespace
