// Binding a song's instrument outputs to interface numbers (all of them,
// the unbound ones, moving from one number to another), and the MIDI
// handle of buffer interfaces with the call that takes a buffer's bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "midi/midi.h"
#include "model/block_edit.h"
#include "model/song.h"
#include "player/player.h"
#include "tests/support/test_files.h"

using namespace ravlo;

namespace {

using bytes = std::vector<std::uint8_t>;

// A sequencer interface at client:port, connected or not.
std::unique_ptr<midi_interface> port_at(int client, int port, bool connected) {
    std::unique_ptr<midi_interface> i(midi_interface_new(MIDI_INTERFACE_SEQUENCER, "port"));
    i->address->client = client;
    i->address->port = port;
    i->address->subscribed = connected ? 1 : 0;
    return i;
}

// An instrument whose outputs name the given interfaces (nullopt: no name).
std::unique_ptr<instrument> instrument_on(std::vector<text> names) {
    auto i = std::make_unique<instrument>();
    for (auto& n : names) {
        i->outputs.push_back(std::make_unique<instrument_output>());
        i->outputs.back()->midiinterfacename = n;
        i->outputs.back()->midiinterface = 99;  // whatever a previous binding left
    }
    return i;
}

// The interface numbers of one slot's outputs.
std::vector<int> bound(const song& s, int slot) {
    std::vector<int> numbers;
    for (auto& o : s.instruments[static_cast<std::size_t>(slot)]->outputs) numbers.push_back(o->midiinterface);
    return numbers;
}

struct binding_rig {
    binding_rig() {
        m.outputs.emplace_back(midi_interface_new(MIDI_INTERFACE_NONE, "No output"));
        m.outputs.push_back(port_at(14, 0, true));   // 1
        m.outputs.push_back(port_at(20, 0, false));  // 2: listed but not connected
        m.outputs.push_back(port_at(128, 1, true));  // 3
        s.instruments.push_back(instrument_on({"128:1", "14:0"}));
        s.instruments.push_back(nullptr);  // an empty slot is skipped
        s.instruments.push_back(instrument_on({std::nullopt, "20:0", "Midi Through", "14"}));
    }
    midi m;
    song s;
};

TEST(OutputBinding, OutputsGetTheNumberOfTheirConnectedInterfaceOrZero) {
    binding_rig r;
    EXPECT_EQ(song_bind_outputs(&r.s, &r.m), 3);
    EXPECT_EQ(bound(r.s, 0), (std::vector<int>{3, 1}));
    EXPECT_EQ(bound(r.s, 2), (std::vector<int>{0, 0, 0, 1}));
    EXPECT_EQ(r.s.instruments[1], nullptr);

    // The outputs that play nowhere go to one chosen interface; the rest stays.
    EXPECT_EQ(song_move_outputs(&r.s, 0, 3), 3);
    EXPECT_EQ(bound(r.s, 0), (std::vector<int>{3, 1}));
    EXPECT_EQ(bound(r.s, 2), (std::vector<int>{3, 3, 3, 1}));
}

TEST(OutputBinding, UnboundOutputsBindWhenTheirPortComesAndTheOthersStay) {
    binding_rig r;
    song_bind_outputs(&r.s, &r.m);
    r.s.instruments[0]->outputs[0]->midiinterface = 2;  // moved elsewhere by the owner
    // Port 20:0 gets connected: only the output that played nowhere and names it binds.
    r.m.outputs[2]->address->subscribed = 1;
    EXPECT_EQ(song_bind_unbound_outputs(&r.s, &r.m), 1);
    EXPECT_EQ(bound(r.s, 0), (std::vector<int>{2, 1}));
    EXPECT_EQ(bound(r.s, 2), (std::vector<int>{0, 2, 0, 1}));
    EXPECT_EQ(song_bind_unbound_outputs(&r.s, &r.m), 0);
}

TEST(OutputBinding, MovingTakesExactlyTheOutputsOfOneNumber) {
    struct move_case {
        int from, to, moved;
        std::vector<int> slot0, slot2;
    };
    const move_case cases[] = {
        {1, 7, 2, {3, 7}, {0, 0, 0, 7}},
        {3, 3, 1, {3, 1}, {0, 0, 0, 1}},
        {5, 1, 0, {3, 1}, {0, 0, 0, 1}},
        {1, 65535, 2, {3, 65535}, {0, 0, 0, 65535}},
        {1, 65536, 0, {3, 1}, {0, 0, 0, 1}},  // no 16-bit number: nothing moves
        {-1, 2, 0, {3, 1}, {0, 0, 0, 1}},
        {1, -1, 0, {3, 1}, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        binding_rig r;
        song_bind_outputs(&r.s, &r.m);
        EXPECT_EQ(song_move_outputs(&r.s, c.from, c.to), c.moved);
        EXPECT_EQ(bound(r.s, 0), c.slot0);
        EXPECT_EQ(bound(r.s, 2), c.slot2);
    }
}

TEST(OutputBinding, NullArgumentsAreSaidAndChangeNothing) {
    binding_rig r;
    const struct {
        const char* message;
        std::function<int()> call;
    } cases[] = {
        {"song_bind_outputs() called with null song\n", [&] { return song_bind_outputs(nullptr, &r.m); }},
        {"song_bind_outputs() called with null midi\n", [&] { return song_bind_outputs(&r.s, nullptr); }},
        {"song_bind_unbound_outputs() called with null song\n", [&] { return song_bind_unbound_outputs(nullptr, &r.m); }},
        {"song_bind_unbound_outputs() called with null midi\n", [&] { return song_bind_unbound_outputs(&r.s, nullptr); }},
        {"song_move_outputs() called with null song\n", [&] { return song_move_outputs(nullptr, 0, 1); }},
    };
    for (const auto& c : cases) {
        int result = -1;
        EXPECT_EQ(ravlo_test::capture_stderr([&] { result = c.call(); }), c.message);
        EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(bound(r.s, 0), (std::vector<int>{99, 99}));
}

TEST(BufferHandle, HasThePlaceholderThenTheBuffersAndClosesLikeAnyHandle) {
    for (int count : {0, 1, 3}) {
        midi_ptr m(midi_open_buffers(count));
        ASSERT_TRUE(m);
        ASSERT_EQ(m->numoutputs(), static_cast<unsigned>(count + 1));
        EXPECT_EQ(m->outputs[0]->type, MIDI_INTERFACE_NONE);
        for (int i = 1; i <= count; i++) {
            EXPECT_EQ(m->outputs[static_cast<std::size_t>(i)]->type, MIDI_INTERFACE_BUFFER);
            EXPECT_EQ(m->outputs[static_cast<std::size_t>(i)]->name, "Buffer " + std::to_string(i));
        }
        EXPECT_EQ(m->numinputs(), 0u);
        EXPECT_EQ(midi_input_poll(m.get()), 0);
        EXPECT_EQ(midi_interfaces_update(m.get()).size(), 0u);
    }
    for (int count : {-1, 65536}) {
        midi* m = nullptr;
        const std::string err = ravlo_test::capture_stderr([&] { m = midi_open_buffers(count); });
        EXPECT_EQ(m, nullptr);
        EXPECT_NE(err.find("midi_open_buffers() called with " + std::to_string(count) + " buffers"), std::string::npos)
            << err;
    }
}

TEST(BufferHandle, TakingEmptiesTheBufferAndThePiecesJoinIntoOneTrack) {
    midi_ptr m(midi_open_buffers(1));
    midi_interface* b = m->outputs[1].get();
    midi_note_on(b, 0, 60, 100);
    EXPECT_EQ(midi_take_buffer(b), (bytes{0x00, 0x90, 0x3C, 0x64}));
    EXPECT_EQ(midi_get_buffer_length(b), 0u);
    EXPECT_EQ(midi_take_buffer(b), bytes{});
    midi_set_tick(b, 480);
    midi_note_off(b, 0, 60, 127);
    // The delta counts from the last event taken: 480 ticks.
    EXPECT_EQ(midi_take_buffer(b), (bytes{0x83, 0x60, 0x80, 0x3C, 0x7F}));

    midi_interface* none = m->outputs[0].get();
    std::optional<bytes> taken = bytes{1};
    EXPECT_EQ(ravlo_test::capture_stderr([&] { taken = midi_take_buffer(none); }),
              "midi_take_buffer() called but MIDI interface not a buffer\n");
    EXPECT_FALSE(taken);
    EXPECT_EQ(ravlo_test::capture_stderr([&] { taken = midi_take_buffer(nullptr); }),
              "midi_take_buffer() called with null midi\n");
}

TEST(BufferHandle, APlayerPlaysASongIntoIt) {
    // An owner's "play into memory": a buffer handle, outputs moved onto
    // buffer 2, a player untimed; the events come out with their ticks.
    midi_ptr m(midi_open_buffers(2));
    song_ptr s(song_new());
    s->ticksperline = 2;
    block* b = s->blocks[0].get();
    block_set_length(b, 2);
    s->instruments.push_back(std::unique_ptr<instrument>(instrument_new()));
    b->note_cell(0, 0)[0] = 61;  // key 60
    b->note_cell(0, 0)[1] = 1;
    b->note_cell(1, 0)[0] = 63;
    b->note_cell(1, 0)[1] = 1;
    EXPECT_EQ(song_bind_outputs(s.get(), m.get()), 0);  // no name resolves to a buffer
    EXPECT_EQ(song_move_outputs(s.get(), 0, 2), 1);
    player_ptr p(player_open(s.get(), nullptr, m.get()));
    player_set_scheduler(p.get(), PLAYER_SCHEDULING_NONE);
    player_start(p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    for (int i = 0; i < 2000 && player_where(p.get()).playing; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(player_where(p.get()).playing);
    player_lock(p.get());
    const auto taken = midi_take_buffer(m->outputs[2].get());
    player_unlock(p.get());
    player_stop(p.get());
    // The thread ends its last note as it ends, at the last tick it played;
    // the stop finds nothing more to end.
    EXPECT_EQ(taken, (bytes{0x00, 0x90, 60, 127, 0x02, 0x80, 60, 127, 0x00, 0x90, 62, 127, 0x01, 0x80, 62, 127}));
    EXPECT_EQ(midi_take_buffer(m->outputs[2].get()), bytes{});
    EXPECT_EQ(midi_get_buffer_length(m->outputs[1].get()), 0u);
}

}  // namespace
