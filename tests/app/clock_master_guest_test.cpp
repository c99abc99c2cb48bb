// ravlo-player as a MIDI clock master and as a follower located by a Song
// Position Pointer, on a real kernel sequencer with a receiving client that
// records every event: the Start, position, Continue and Stop it sends for a
// song with sendsync (from the beginning, from --start 2:3, and at an
// interrupt), and in external sync the line an incoming position moves it to.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/player_process.h"
#include "tests/app/settings_session.h"
#include "tests/app/song_text.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/seq_sender.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using app_test::player_process;
using ravlo_test::seq_event;

const std::string player = RAVLO_PLAYER;

// The clocks and transport events the player sent, as text ("start clock*5 stop").
std::string sequence(const std::vector<seq_event>& events) {
    std::string out;
    int clocks = 0;
    auto flush = [&] {
        if (clocks > 0) out += " clock*" + std::to_string(clocks);
        clocks = 0;
    };
    for (const auto& e : events) {
        if (e.type == SND_SEQ_EVENT_CLOCK) {
            clocks++;
            continue;
        }
        const char* name = e.type == SND_SEQ_EVENT_START      ? "start"
                           : e.type == SND_SEQ_EVENT_CONTINUE ? "continue"
                           : e.type == SND_SEQ_EVENT_STOP     ? "stop"
                           : e.type == SND_SEQ_EVENT_SONGPOS  ? "songpos"
                                                              : nullptr;
        if (name == nullptr) continue;
        flush();
        out += std::string(" ") + name;
        if (e.type == SND_SEQ_EVENT_SONGPOS) out += " " + std::to_string(e.value);
    }
    flush();
    return out.empty() ? out : out.substr(1);
}

std::vector<int> keys_played(const std::vector<seq_event>& events) {
    std::vector<int> keys;
    for (const auto& e : events)
        if (e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0) keys.push_back(e.note);
    return keys;
}

// Sections 1 and 2 play playseqs [block 0, block 1] and [block 1, block 0,
// block 1]; block 0 has 4 lines, block 1 6, of 3 ticks of 10 ms. Section 2
// position 3 comes after 20 lines, 60 ticks: 10 MIDI beats.
app_test::song_text master_song(const std::string& port) {
    app_test::song_text s;
    s.tempo = 250;
    s.ticksperline = 3;
    s.sendsync = 1;
    s.tracks = 1;
    s.block_lengths = {4, 6};
    s.sections = {0, 1};
    s.playseqs = {{0, 1}, {1, 0, 1}};
    s.instruments = {{{port}, 0, 0, 0}};
    s.notes = {{0, 0, 0, 61, 1}, {1, 0, 0, 71, 1}};
    return s;
}

TEST(ClockMasterGuest, SendsStartOrThePositionThenContinueAndStopBeforeItEnds) {
    struct run_case {
        const char* what;
        std::vector<std::string> args;
        std::string want;
    };
    // The whole song: 4 + 6 + 6 + 4 + 6 lines.
    const run_case cases[] = {
        {"from the beginning", {"--once"}, "start clock*78 stop"},
        {"from section 2 position 3", {"--once", "--start", "2:3"}, "songpos 10 continue clock*18 stop"},
        {"from section 2", {"--once", "--start", "2"}, "songpos 5 continue clock*48 stop"},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.what);
        ravlo_test::seq_receiver rx({.name = "clock-test follower", .queue = true});
        ASSERT_TRUE(rx.ok());
        ravlo_test::temp_dir dir;
        ravlo_test::write_file(dir.file("master.xml"), master_song(rx.address()).xml());
        std::vector<std::string> args = c.args;
        for (const std::string& a : {std::string("-m"), std::string("queue"), std::string("-p"), rx.address(),
                                     dir.file("master.xml")})
            args.push_back(a);
        const auto r = app_test::run_program(player, args);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto got = rx.settle(150ms);
        EXPECT_EQ(sequence(got), c.want);
        EXPECT_EQ(ravlo_test::notes_left_sounding(got), "");
    }
}

TEST(ClockMasterGuest, AnInterruptSendsStopBeforeTheProgramEnds) {
    ravlo_test::seq_receiver rx({.name = "clock-test follower", .queue = false});
    ASSERT_TRUE(rx.ok());
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("master.xml"), master_song(rx.address()).xml());
    player_process p(player, {"-m", "sleep", "-p", rx.address(), dir.file("master.xml")});
    ASSERT_TRUE(rx.wait_until(
        [](const auto& got) {
            return std::count_if(got.begin(), got.end(), [](const seq_event& e) { return e.type == SND_SEQ_EVENT_CLOCK; }) >= 10;
        },
        30s))
        << p.finish(1000).err;
    p.signal(SIGINT);
    const auto r = p.finish(30000);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto got = rx.settle(150ms);
    const auto clocks = std::count_if(got.begin(), got.end(), [](const seq_event& e) { return e.type == SND_SEQ_EVENT_CLOCK; });
    EXPECT_EQ(sequence(got), "start clock*" + std::to_string(clocks) + " stop");
    EXPECT_EQ(ravlo_test::notes_left_sounding(got), "");
}

// External sync: a second client plays the sequencer that locates the player.
TEST(ClockMasterGuest, ExternalSyncGoesToTheLineAnIncomingSongPositionNames) {
    ravlo_test::seq_receiver rx({.name = "clock-test synth", .queue = false});
    ravlo_test::seq_sender daw("clock-test daw");
    ASSERT_TRUE(rx.ok() && daw.ok());
    app_test::settings_session session;
    ASSERT_TRUE(session.ok()) << session.log();
    ravlo_test::temp_dir dir;
    // Lines of 6 ticks, one MIDI beat each: block 0 of 4 lines (keys 60..63)
    // then block 1 of 8 (keys 80..87).
    app_test::song_text s;
    s.ticksperline = 6;
    s.tracks = 1;
    s.block_lengths = {4, 8};
    s.playseqs = {{0, 1}};
    s.instruments = {{{""}, 0, 0, 0}};
    for (int l = 0; l < 4; l++) s.notes.push_back({0, l, 0, 61 + l, 1});
    for (int l = 0; l < 8; l++) s.notes.push_back({1, l, 0, 81 + l, 1});
    s.autosend_messages = {"F07D33F7"};  // the player is open
    ravlo_test::write_file(dir.file("follow.xml"), s.xml());
    player_process p(session, player, {"--sync-port", daw.address(), "-p", rx.address(), dir.file("follow.xml")});
    ASSERT_TRUE(rx.wait_until(
        [](const auto& got) {
            return std::any_of(got.begin(), got.end(), [](const auto& e) { return e.type == SND_SEQ_EVENT_SYSEX; });
        },
        30s))
        << p.finish(1000).err;

    auto send = [&](int type, int value = 0) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        ev.type = static_cast<snd_seq_event_type_t>(type);
        ev.data.control.value = value;
        ASSERT_GE(daw.send(ev), 0);
    };
    // Sends `clocks` clocks and waits for the keys that `want` adds to what came so far.
    auto play = [&](int clocks, std::vector<int> want, const char* what) {
        std::vector<int> expected = keys_played(rx.events());
        expected.insert(expected.end(), want.begin(), want.end());
        for (int k = 0; k < clocks; k++) send(SND_SEQ_EVENT_CLOCK);
        rx.wait_until([&](const auto& got) { return keys_played(got).size() >= expected.size(); }, 5s);
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(keys_played(rx.events()), expected) << what;
    };
    send(SND_SEQ_EVENT_SONGPOS, 6);  // 36 clocks: line 2 of block 1
    send(SND_SEQ_EVENT_CONTINUE);
    play(7, {82, 83}, "located while waiting for its first start");
    send(SND_SEQ_EVENT_STOP);
    send(SND_SEQ_EVENT_SONGPOS, 1);  // line 1 of block 0
    send(SND_SEQ_EVENT_CONTINUE);
    play(1, {61}, "located while stopped");
    send(SND_SEQ_EVENT_STOP);
    send(SND_SEQ_EVENT_SONGPOS, 500);  // past the song's end: the place stays
    send(SND_SEQ_EVENT_CONTINUE);
    play(6, {61}, "a position the song never reaches: the stopped line again");
    p.signal(SIGINT);
    const auto r = p.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ravlo_test::notes_left_sounding(rx.settle(150ms)), "");
}

}  // namespace
