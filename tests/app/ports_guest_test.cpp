// ravlo-player and the ports of the real kernel sequencer.
//
// What belongs to no instrument goes only to the ports in use: with MIDI
// clock on, an autosend message and a stored message sent by a command on a
// line without an instrument, the port it connects (Midi Through, from the
// settings or --port) gets all of them; another client's port that can be
// written to, but that neither the settings, the command line nor an
// instrument names, gets nothing at all.
//
// Ports that come and go while it plays: a remembered port that is not
// there at the start is connected when it appears and its instrument plays
// there; when it goes, one line on standard error says so and playing goes
// on; when it comes back, the notes reach it again. A synthesiser started
// after the player (a new client at the remembered address) is picked up
// without a restart, and when it quits, playing goes on without it. A
// synthesiser --port names before it runs is waited for by that name, and
// found again when it comes back under another address. And a client that
// starts after a synthesiser quit, and so gets its freed number, is a
// stranger: it is never connected and gets no note, neither before the
// synthesiser is back under a new number nor after.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/midi_events.h"
#include "tests/app/player_process.h"
#include "tests/app/song_text.h"
#include "tests/support/seq_plug.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;

const std::string player = RAVLO_PLAYER;

// One block of 4 lines at 6 ticks: a note on line 0, message 0 sent on line 1
// by a track without instrument, a stop at the end of line 3; clock on.
app_test::song_text clocked_song(const std::string& port) {
    app_test::song_text s;
    s.tempo = 250;
    s.ticksperline = 6;
    s.sendsync = 1;
    s.tracks = 2;
    s.block_lengths = {4};
    s.instruments = {{{port}, 0, 0, 0}};
    s.notes = {{0, 0, 0, 61, 1}};
    s.commands = {{0, 1, 1, 8, 0}, {0, 3, 0, 15, 0}};
    s.autosend_messages = {"F07E7F0901F7"};
    return s;
}

int count_of(const std::vector<ravlo_test::seq_event>& events, int type) {
    int n = 0;
    for (const auto& e : events) n += e.type == type;
    return n;
}

struct in_use_case {
    const char* name;
    bool by_option;  // the port comes from --port, not from the settings
};

TEST(PortsInUse, ClockAndStoredMessagesReachOnlyThePortsInUse) {
    for (const in_use_case c : {in_use_case{"settings", false}, in_use_case{"--port", true}}) {
        SCOPED_TRACE(c.name);
        ravlo_test::seq_receiver through;
        ravlo_test::seq_receiver idle({.name = "ravlo-test idle port", .queue = false});
        ASSERT_TRUE(through.ok()) << through.error();
        ASSERT_TRUE(idle.ok()) << idle.error();
        ASSERT_TRUE(through.subscribe_to(14, 0));
        ravlo_test::temp_dir dir;
        // With --port the instrument names no port: its output plays on the port given.
        ravlo_test::write_file(dir.file("song.xml"), clocked_song(c.by_option ? "" : "14:0").xml());

        app_test::settings settings;
        settings.ints = {{"/apps/ravlo/scheduling_mode", 2}};
        std::vector<std::string> args = {dir.file("song.xml")};
        if (c.by_option)
            args.insert(args.begin(), {"--port", "14:0"});
        else
            settings.strings = {{"/apps/ravlo/midi_interfaces/out", "14:0,"}};
        app_test::player_process p(player, args, settings);

        // 24 clocks, the note, its note-off at the stop, two system exclusive messages.
        const bool all_in = through.wait_until(
            [](const auto& got) {
                return count_of(got, SND_SEQ_EVENT_CLOCK) >= 24 && count_of(got, SND_SEQ_EVENT_NOTEOFF) >= 1;
            },
            60s);
        const auto got = through.settle(300ms);
        p.signal(SIGINT);
        const auto r = p.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(all_in);
        EXPECT_EQ(count_of(got, SND_SEQ_EVENT_CLOCK), 24);
        EXPECT_EQ(count_of(got, SND_SEQ_EVENT_START), 1) << "the clock master's start, to the port in use";
        EXPECT_EQ(count_of(got, SND_SEQ_EVENT_STOP), 1) << "and its stop at the stop command";
        const std::vector<std::vector<std::uint8_t>> sysex = {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                                                               {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}};
        EXPECT_EQ(through.sysex_messages(), sysex) << "the autosend message and the one sent by command 8";
        EXPECT_EQ(count_of(got, SND_SEQ_EVENT_NOTEON), 1);

        const auto stray = idle.settle(300ms);
        std::string seen;
        for (const auto& e : stray) seen += " " + ravlo_test::to_string(e);
        EXPECT_TRUE(stray.empty()) << "a port not in use received:" << seen;
    }
}

// The lines of `text` that contain `part`.
int lines_with(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// A song of a note on every line of a block that repeats for ever, at 60 ms
// lines, for the one instrument that plays on `port`.
app_test::song_text endless_song(const std::string& port) {
    app_test::song_text s;
    s.tempo = 250;
    s.ticksperline = 6;
    s.tracks = 1;
    s.block_lengths = {8};
    s.instruments = {{{port}, 0, 3, 0}};
    for (int line = 0; line < 8; line++) s.notes.push_back({0, line, 0, 61 + line, 1});
    return s;
}

TEST(PortsHotplug, APortThatAppearsAndGoesWhilePlaying) {
    ravlo_test::seq_plug plug;
    ASSERT_TRUE(plug.ok());
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("song.xml"), endless_song(plug.address()).xml());
    app_test::settings settings;
    settings.ints = {{"/apps/ravlo/scheduling_mode", 2}};
    settings.strings = {{"/apps/ravlo/midiinterfaces/unavailable_out", plug.address() + ","}};
    app_test::player_process p(player, {dir.file("song.xml")}, settings);
    ASSERT_TRUE(p.wait_for_output([](const std::string& out) { return out.find("Line") != std::string::npos; }, 60000))
        << "the player does not play";
    EXPECT_TRUE(plug.notes(300ms).empty()) << "nothing arrives before the port is there";

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(plug.plug_in());
        // Generous: the guest shares the machine with other builds.
        EXPECT_TRUE(plug.wait_for_note(10s)) << "the notes reach the port once it appears";
        EXPECT_GE(plug.notes(600ms).size(), 3u) << "and go on reaching it";
        ASSERT_TRUE(plug.pull_out());
        EXPECT_TRUE(
            p.wait_for_err([&](const std::string& err) { return lines_with(err, " has gone; ") > round; }, 10000))
            << "the port's going is not said: " << p.err();
        const std::size_t shown = p.out().size();
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(p.running());
        EXPECT_GT(p.out().size(), shown) << "playing goes on: the status line moves";
    }
    p.signal(SIGINT);
    const auto r = p.finish();
    EXPECT_EQ(r.status, 0);
    const std::string port = "MIDI output " + plug.address() + " (socket)";
    EXPECT_EQ(lines_with(r.err, port + " connected\n"), 2) << r.err;
    EXPECT_EQ(lines_with(r.err, port + " has gone; playing goes on without it\n"), 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
}

TEST(PortsHotplug, ASynthesiserStartedAfterThePlayerIsPickedUpAndMayQuit) {
    // The kernel gives a new client the lowest free number: a client without
    // ports holds a number while the player starts, and the synthesiser
    // started later gets it.
    std::optional<ravlo_test::seq_plug> holder(std::in_place);
    ASSERT_TRUE(holder->ok());
    const int number = holder->client();
    const std::string address = std::to_string(number) + ":0";
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("song.xml"), endless_song(address).xml());
    app_test::settings settings;
    settings.ints = {{"/apps/ravlo/scheduling_mode", 2}};
    settings.strings = {{"/apps/ravlo/midiinterfaces/unavailable_out", address + ","}};
    app_test::player_process p(player, {dir.file("song.xml")}, settings);
    ASSERT_TRUE(p.wait_for_output([](const std::string& out) { return out.find("Line") != std::string::npos; }, 60000))
        << "the player does not play";
    holder.reset();

    std::optional<ravlo_test::seq_receiver> synth(std::in_place,
                                                  ravlo_test::seq_receiver::options{.name = "ravlo-test synth"});
    ASSERT_TRUE(synth->ok()) << synth->error();
    ASSERT_EQ(synth->client(), number) << "the new client did not get the remembered number";
    const bool heard = synth->wait_until(
        [](const auto& got) { return count_of(got, SND_SEQ_EVENT_NOTEON) >= 3; }, 10s);
    EXPECT_TRUE(heard) << "the synthesiser started after the player gets its notes";
    synth.reset();  // it quits

    const std::size_t shown = p.out().size();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(p.running());
    EXPECT_GT(p.out().size(), shown) << "playing goes on: the status line moves";
    p.signal(SIGINT);
    const auto r = p.finish();
    EXPECT_EQ(r.status, 0);
    const std::string port = "MIDI output " + address + " (ravlo-test synth)";
    EXPECT_EQ(lines_with(r.err, port + " connected\n"), 1) << r.err;
    EXPECT_EQ(lines_with(r.err, port + " has gone; playing goes on without it\n"), 1) << r.err;
}

TEST(PortsHotplug, APortNamedOnTheCommandLineIsWaitedForByItsName) {
    const std::string name = "ravlo-test late synth";
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("song.xml"), endless_song("").xml());
    app_test::player_process p(player, {"--port", "ravlo-test late", dir.file("song.xml")},
                               {.ints = {{"/apps/ravlo/scheduling_mode", 2}}, .strings = {}});
    ASSERT_TRUE(p.wait_for_output([](const std::string& out) { return out.find("Line") != std::string::npos; }, 60000))
        << "the player does not play while it waits";

    std::vector<std::string> addresses;
    std::optional<ravlo_test::seq_plug> holder;  // keeps the first synthesiser's number taken
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        std::optional<ravlo_test::seq_receiver> synth(std::in_place, ravlo_test::seq_receiver::options{.name = name});
        ASSERT_TRUE(synth->ok()) << synth->error();
        addresses.push_back(synth->address());
        const bool heard = synth->wait_until(
            [](const auto& got) { return count_of(got, SND_SEQ_EVENT_NOTEON) >= 3; }, 10s);
        EXPECT_TRUE(heard) << "the notes reach " << synth->address();
        synth.reset();  // it quits
        if (round == 0) holder.emplace();
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(p.running());
    }
    ASSERT_NE(addresses[0], addresses[1]) << "the synthesiser came back at the same address";
    p.signal(SIGINT);
    const auto r = p.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines_with(r.err, "no output port fits 'ravlo-test late' yet; it is connected when it appears\n"), 1)
        << r.err;
    for (const auto& address : addresses) {
        const std::string port = "MIDI output " + address + " (" + name + ")";
        EXPECT_EQ(lines_with(r.err, port + " connected\n"), 1) << r.err;
        EXPECT_EQ(lines_with(r.err, port + " has gone; playing goes on without it\n"), 1) << r.err;
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5) << r.err;
}

TEST(PortsHotplug, AStrangerAtAGonePortsAddressGetsNothing) {
    const std::string name = "ravlo-test named synth", stranger = "ravlo-test bystander";
    const struct {
        const char* mode;
        bool late;  // the synthesiser starts after the player, its --port entry waiting for it
    } cases[] = {{"sleep", false}, {"queue", false}, {"sleep", true}, {"queue", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.late ? ", late" : ""));
        ravlo_test::temp_dir dir;
        ravlo_test::write_file(dir.file("song.xml"), endless_song("").xml());
        using receiver = ravlo_test::seq_receiver;
        std::optional<receiver> synth;
        if (!c.late) synth.emplace(receiver::options{.name = name});
        app_test::player_process p(player, {"-m", c.mode, "--port", "ravlo-test named", dir.file("song.xml")});
        ASSERT_TRUE(p.wait_for_output([](const std::string& out) { return out.find("Line") != std::string::npos; },
                                      60000))
            << "the player does not play";
        if (c.late) synth.emplace(receiver::options{.name = name});
        ASSERT_TRUE(synth->ok()) << synth->error();
        const int number = synth->client();
        const std::string first = synth->address();
        auto three_notes = [](const auto& got) { return count_of(got, SND_SEQ_EVENT_NOTEON) >= 3; };
        ASSERT_TRUE(synth->wait_until(three_notes, 10s)) << "the notes reach " << first;
        synth.reset();  // it quits
        // The stranger comes as soon as the player has seen the port go: the
        // notes it held sounding there must not follow the address to it.
        ASSERT_TRUE(p.wait_for_err([](const std::string& err) { return lines_with(err, " has gone; ") == 1; }, 10000))
            << "the player did not see the port go: " << p.err();

        receiver bystander({.name = stranger});
        ASSERT_TRUE(bystander.ok()) << bystander.error();
        ASSERT_EQ(bystander.client(), number) << "the stranger did not get the freed number";
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(count_of(bystander.events(), SND_SEQ_EVENT_NOTEON), 0) << "the stranger gets notes";

        synth.emplace(receiver::options{.name = name});  // the synthesiser is back, under a new number
        ASSERT_TRUE(synth->ok()) << synth->error();
        ASSERT_NE(synth->client(), number);
        EXPECT_TRUE(synth->wait_until(three_notes, 10s)) << "the notes reach " << synth->address();
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(count_of(bystander.events(), SND_SEQ_EVENT_NOTEON), 0)
            << "the stranger gets notes once the synthesiser is back";
        std::string reached;
        for (const auto& e : bystander.events())
            reached += " type " + std::to_string(e.type) + " from " + std::to_string(e.source_client) + ":" +
                       std::to_string(e.source_port);
        EXPECT_EQ(reached, "") << "nothing at all reaches the stranger";

        p.signal(SIGINT);
        const auto r = p.finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_with(r.err, "MIDI output " + first + " (" + name + ") has gone; playing goes on without it\n"),
                  1)
            << r.err;
        EXPECT_EQ(lines_with(r.err, "MIDI output " + synth->address() + " (" + name + ") connected\n"), 1) << r.err;
        EXPECT_EQ(lines_with(r.err, stranger), 0) << r.err;
    }
}

}  // namespace
