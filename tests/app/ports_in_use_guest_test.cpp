// What belongs to no instrument goes only to the ports in use: ravlo-player
// on the real kernel sequencer, with MIDI clock on, an autosend message and
// a stored message sent by a command on a line without an instrument. The
// port it connects (Midi Through, from the settings or --port) gets all of
// them; another client's port that can be written to, but that neither the
// settings, the command line nor an instrument names, gets nothing at all.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/app/midi_events.h"
#include "tests/app/player_process.h"
#include "tests/app/song_text.h"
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

}  // namespace
