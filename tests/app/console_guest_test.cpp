// The console's command line on a real kernel sequencer: scheduling modes,
// ports by address, number, name and beginning of a name, several ports,
// ALSA_OUTPUT_PORTS, --start, --once at a stop command and at the end of
// the song, and the mistakes each refused with one line; the queued mode
// when no mode is stored or chosen; external sync
// driven by a second client's start, clock, stop and continue; and signals
// at random moments of start-up, each ending the program in order.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "tests/app/player_process.h"
#include "tests/app/settings_session.h"
#include "tests/app/song_text.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/seq_sender.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using app_test::player_process;

const std::string player = RAVLO_PLAYER;

// The keys of the note-ons in `events`, in order.
std::vector<int> keys_played(const std::vector<ravlo_test::seq_event>& events) {
    std::vector<int> keys;
    for (const auto& e : events)
        if (e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0) keys.push_back(e.note);
    return keys;
}

// Seconds from the first note-on in `events` to the last.
double note_on_span(const std::vector<ravlo_test::seq_event>& events) {
    double first = -1, last = -1;
    for (const auto& e : events)
        if (e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0) {
            if (first < 0) first = e.time;
            last = e.time;
        }
    return first < 0 ? 0 : last - first;
}

// How the notes of a run came: unchecked, at the song's pace (the first
// and the last of all four note-ons are four 100 ms lines apart; a player
// that starts late catches up at most the stall bound of 100 ms quickly, on
// a slow or busy guest too, so 250 ms is the bound), or in one untimed burst
// (a few milliseconds on an idle machine). The burst's bound stays well
// below the timed one, so that a run timed by mistake still fails it, yet
// leaves room for a sanitizer build on an emulated guest whose processor a
// busy host takes away for some tens of milliseconds in mid-burst.
enum class pace { any, in_time, burst };

// Describes what is wrong when `events` did not come at `expected` pace, else "".
std::string pace_problem(const std::vector<ravlo_test::seq_event>& events, pace expected) {
    const double span = note_on_span(events);
    const std::string ms = std::to_string(static_cast<int>(span * 1000)) + " ms";
    if (expected == pace::in_time && span < 0.250) return "the notes came in " + ms + ", not in time";
    if (expected == pace::burst && span >= 0.150) return "the untimed notes took " + ms;
    return "";
}

// Two positions of four 100 ms lines. Instrument 1 names no port; instrument
// 2 names `second`. With `stop_after_line_1` a stop command ends the first block early.
app_test::song_text two_positions(const std::string& second, bool stop_after_line_1 = false) {
    app_test::song_text s;
    s.tempo = 250;  // 10 ms ticks
    s.ticksperline = 10;
    s.tracks = 2;
    s.block_lengths = {4, 4};
    s.playseqs = {{0, 1}};
    s.instruments = {{{""}, 0, 0, 0}, {{second}, 1, 0, 0}};
    // A note cell holds the key plus one (0 is no note).
    s.notes = {{0, 0, 0, 61, 1}, {0, 1, 1, 71, 2}, {0, 2, 0, 63, 1}, {1, 0, 0, 81, 1}};
    if (stop_after_line_1) s.commands = {{0, 1, 0, 15, 0}};
    return s;
}

// One command line of a run of ravlo-player that ends by itself, and what it
// leaves: its status, a piece of its one line on standard error (none:
// nothing there), the keys each receiver got and the pace of those at alpha.
struct command_case {
    std::vector<std::string> args;
    const char* environment;  // ALSA_OUTPUT_PORTS, or null
    int status;
    const char* err;  // a piece of the one line on standard error, or null for none
    std::vector<int> at_alpha, at_beta, at_through;
    pace alpha_pace = pace::any;
};

// Three receivers (alpha, beta, and through on Midi Through), a settings
// session, and the song of two positions in two forms: played through, and
// stopped by a command after its line 1. The tables of command lines are
// split among the tests, each a run of the program per row, so that each
// test stays within its time on a slowed guest.
class ConsoleCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(alpha.ok() && beta.ok() && through.ok()) << alpha.error();
        ASSERT_TRUE(through.subscribe_to(14, 0));
        ASSERT_TRUE(session.ok()) << session.log();
        song = dir.file("song.xml");
        stops = dir.file("stops.xml");
        ravlo_test::write_file(song, two_positions(beta.address()).xml());
        ravlo_test::write_file(stops, two_positions(beta.address(), true).xml());
    }
    // Runs each case to its end and checks what it left.
    void run(const std::vector<command_case>& cases) {
        for (const auto& c : cases) {
            const std::string what = ::testing::PrintToString(c.args) +
                                     (c.environment ? std::string(" ALSA_OUTPUT_PORTS=") + c.environment : "");
            for (auto* rx : {&alpha, &beta, &through}) rx->clear();
            std::vector<std::string> args = c.args;
            std::string program = player;
            if (c.environment) {
                args.insert(args.begin(), {std::string("ALSA_OUTPUT_PORTS=") + c.environment, player});
                program = "/usr/bin/env";
            }
            player_process p(session, program, args);
            const auto r = p.finish(30000);
            EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
            if (c.err) {
                EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\n" << r.err;
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << "\n" << r.err;
            } else {
                EXPECT_EQ(r.err, "") << what;
                EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n') << what;
            }
            const auto got_alpha = alpha.settle(150ms), got_beta = beta.settle(50ms),
                       got_through = through.settle(50ms);
            EXPECT_EQ(keys_played(got_alpha), c.at_alpha) << what;
            EXPECT_EQ(keys_played(got_beta), c.at_beta) << what;
            EXPECT_EQ(keys_played(got_through), c.at_through) << what;
            EXPECT_EQ(pace_problem(got_alpha, c.alpha_pace), "") << what;
            for (const auto* got : {&got_alpha, &got_beta, &got_through})
                EXPECT_EQ(ravlo_test::notes_left_sounding(*got), "") << what;
        }
    }
    ravlo_test::seq_receiver alpha{{.name = "console-test alpha", .queue = false}};
    ravlo_test::seq_receiver beta{{.name = "console-test beta", .queue = false}};
    ravlo_test::seq_receiver through{{.name = "console-test through", .queue = false}};
    app_test::settings_session session;
    ravlo_test::temp_dir dir;
    std::string song, stops;
    const std::string a = "console-test alpha", b = "console-test beta";
    const std::vector<int> all{60, 70, 62, 80};
};

// Ports: every way of naming one, and several. No mode is set: the queued
// mode. Spaces around the entries of a list are not part of them, in -p and
// ALSA_OUTPUT_PORTS alike.
TEST_F(ConsoleCommandLine, PortsByAddressNumberNameAndList) {
    run({
        {{"--once", "--port", a, song}, nullptr, 0, nullptr, all, {}, {}, pace::in_time},
        {{"--once", "-p", "console-test al", song}, nullptr, 0, nullptr, all, {}, {}},
        {{"--once", "-p", alpha.address(), song}, nullptr, 0, nullptr, all, {}, {}},
        {{"--once", "-p", std::to_string(alpha.client()), song}, nullptr, 0, nullptr, all, {}, {}},
        {{"--once", "-p", "Midi Through", song}, nullptr, 0, nullptr, {}, {}, all},
        {{"--once", "-p", "Midi Th", song}, nullptr, 0, nullptr, {}, {}, all},
        {{"--once", "-p", a + "," + b, song}, nullptr, 0, nullptr, {60, 62, 80}, {70}, {}},
        {{"--once", "-p", "Midi Through," + a, song}, nullptr, 0, nullptr, {}, {}, all},
        {{"--once", song}, "console-test beta", 0, nullptr, {}, all, {}},
        {{"--once", song}, "console-test alpha,console-test beta", 0, nullptr, {60, 62, 80}, {70}, {}},
        {{"--once", "-p", a, song}, "console-test beta", 0, nullptr, all, {}, {}},
        {{"--once", "-p", a + ", " + b, song}, nullptr, 0, nullptr, {60, 62, 80}, {70}, {}},
        {{"--once", "-p", " " + alpha.address() + " ,\t" + b + " ", song}, nullptr, 0, nullptr, {60, 62, 80}, {70},
         {}},
        {{"--once", "-p", "Midi Through , console-test al", song}, nullptr, 0, nullptr, {}, {}, all},
        {{"--once", song}, " console-test beta , console-test alpha ", 0, nullptr, {}, all, {}},
        {{"--once", "-p", a + ", ", song}, nullptr, 1, "invalid port list", {}, {}, {}},
    });
}

// Modes, the start place, and where --once ends the program.
TEST_F(ConsoleCommandLine, ModesStartPlaceAndWhereOnceEnds) {
    run({
        {{"--once", "-m", "none", "-p", a, song}, nullptr, 0, nullptr, all, {}, {}, pace::burst},
        {{"--once", "-m", "0", "-p", a, song}, nullptr, 0, nullptr, all, {}, {}, pace::burst},
        {{"--once", "-m", "rtc", "-p", a, song}, nullptr, 0, nullptr, all, {}, {}, pace::in_time},
        {{"--once", "-m", "2", "-p", a, song}, nullptr, 0, nullptr, all, {}, {}, pace::in_time},
        {{"--once", "--mode", "sleep", "-p", a, song}, nullptr, 0, nullptr, all, {}, {}, pace::in_time},
        {{"--once", "--mode", "queue", "-p", a, song}, nullptr, 0, nullptr, all, {}, {}, pace::in_time},
        {{"--once", "-m", "queue", "-p", a, stops}, nullptr, 0, nullptr, {60, 70}, {}, {}},
        {{"--once", "--start", "1:2", "-p", a, song}, nullptr, 0, nullptr, {80}, {}, {}},
        {{"--once", "-p", a, stops}, nullptr, 0, nullptr, {60, 70}, {}, {}},
        {{"--once", "-m", "none", "-p", a, stops}, nullptr, 0, nullptr, {60, 70}, {}, {}},
    });
}

TEST_F(ConsoleCommandLine, PortsNotThereYetAndMistakes) {
    run({
        // A port that is not there yet: one line, the song plays on the ports that are.
        {{"--once", "-p", "no such synth," + a, song}, nullptr, 0, "no output port fits 'no such synth' yet", all, {},
         {}},
        {{"--once", "-p", "99:0, " + a, song}, nullptr, 0, "no output port fits '99:0' yet", all, {}, {}},
        // Played once with no port at all there at the start, the song could only be silence: refused,
        // unless the player is told to wait for its ports.
        {{"--once", "-p", "no such synth", song}, nullptr, 1,
         "no output port fits 'no such synth' at the start; with --once the song would be played to nowhere", {},
         {}, {}},
        {{"--once", "-p", "no such synth, 99:0", song}, nullptr, 1, "no output port fits 'no such synth', '99:0' at",
         {}, {}, {}},
        {{"--once", song}, "no such synth", 1, "no output port fits 'no such synth' at the start", {}, {}, {}},
        {{"--once", song}, nullptr, 1, "no output port to play on (name one with --port)", {}, {}, {}},
        // --end and --loop end the program as --once does, and are refused alike.
        {{"--end", "1", "-p", "no such synth", song}, nullptr, 1, "no output port fits 'no such synth' at the start",
         {}, {}, {}},
        {{"--loop", "2", song}, nullptr, 1, "no output port to play on (name one with --port)", {}, {}, {}},
        {{"--once", "--wait-for-ports", "-p", "no such synth", song}, nullptr, 0,
         "no output port fits 'no such synth' yet; it is connected when it appears", {}, {}, {}},
        // Mistakes: one line, nothing played.
        {{"--once", "-p", "console-test", song}, nullptr, 1, "'console-test' fits more than one port:", {}, {}, {}},
        {{"--once", "-p", a + ",999:0", song}, nullptr, 1, "'999:0' is no sequencer address", {}, {}, {}},
        {{"--once", "-p", "14:x", song}, nullptr, 1, "'14:x' is no sequencer address", {}, {}, {}},
        {{"--once", "-m", "sync", "-p", a, song}, nullptr, 1, "external sync needs an input connection", {}, {}, {}},
        {{"--once", "--sync-port", "no such clock", "-p", a, song}, nullptr, 1,
         "cannot follow port no such clock: no input port or client is named", {}, {}, {}},
        {{"--once", "--start", "2", "-p", a, song}, nullptr, 1, "cannot start at 2:1: the song has 1 section", {}, {},
         {}},
        {{"--once", "-m", "fast", "-p", a, song}, nullptr, 1, "invalid mode 'fast'", {}, {}, {}},
    });
}

TEST_F(ConsoleCommandLine, StoredModesAndAHandWrittenConnectionList) {
    // The stored mode: an explicit 0 stays untimed; one that is no mode is one
    // line, and the song plays in the sleeping mode.
    const struct {
        int stored;
        const char* err;
        pace alpha_pace;
    } stored[] = {
        {0, nullptr, pace::burst},
        {99, "the setting /apps/ravlo/scheduling_mode is 99, which is none of", pace::in_time},
        {1, nullptr, pace::in_time},
        {4, nullptr, pace::in_time},
    };
    for (const auto& c : stored) {
        const std::string what = "stored mode " + std::to_string(c.stored);
        ASSERT_TRUE(session.set({.ints = {{"/apps/ravlo/scheduling_mode", c.stored}}, .strings = {}}));
        alpha.clear();
        player_process p(session, player, {"--once", "-p", a, song});
        const auto r = p.finish(30000);
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        if (c.err) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << what << "\n" << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << "\n" << r.err;
        } else {
            EXPECT_EQ(r.err, "") << what;
        }
        const auto got = alpha.settle(150ms);
        EXPECT_EQ(keys_played(got), all) << what;
        EXPECT_EQ(ravlo_test::notes_left_sounding(got), "") << what;
        EXPECT_EQ(pace_problem(got, c.alpha_pace), "") << what;
        // Played once, the program ends on the status of the last line played, not the wrap to the start.
        const auto lines = app_test::status_lines(r.out);
        ASSERT_FALSE(lines.empty()) << what;
        EXPECT_NE(lines.back().find("Section 01/01 - Position 02/02 - Block 02/02 - Line 03/04"), std::string::npos)
            << what << ": " << lines.back();
    }

    // A connection list of the settings written by hand, with spaces around
    // its entries: they are connected all the same, and the blank last entry
    // connects nothing.
    ASSERT_TRUE(session.set({.ints = {}, .strings = {{"/apps/ravlo/midi_interfaces/out", " " + beta.address() + " , "}}}));
    alpha.clear();
    beta.clear();
    player_process p(session, player, {"--once", song});
    const auto r = p.finish(30000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(keys_played(beta.settle(150ms)), std::vector<int>{70});
    EXPECT_EQ(keys_played(alpha.settle(50ms)), std::vector<int>{});
}

// The client that owns the sequencer queue named "Ravlo", or -1 when there is none.
int ravlo_queue_owner() {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return -1;
    int owner = -1;
    const int queue = snd_seq_query_named_queue(seq, "Ravlo");
    snd_seq_queue_info_t* info;
    snd_seq_queue_info_alloca(&info);
    if (queue >= 0 && snd_seq_get_queue_info(seq, queue, info) >= 0) owner = snd_seq_queue_info_get_owner(info);
    snd_seq_close(seq);
    return owner;
}

TEST(ConsoleGuest, WithoutAStoredOrChosenModeThePlayerTimesItsNotesOnAQueue) {
    ravlo_test::seq_receiver rx({.name = "console-test queue", .queue = false});
    ASSERT_TRUE(rx.ok());
    app_test::settings_session session;  // no scheduling mode stored
    ASSERT_TRUE(session.ok()) << session.log();
    ravlo_test::temp_dir dir;
    app_test::song_text s;  // a note on every 100 ms line, looping
    s.tempo = 250;
    s.ticksperline = 10;
    s.block_lengths = {4};
    s.instruments = {{{""}, 0, 0, 0}};
    for (int line = 0; line < 4; line++) s.notes.push_back({0, line, 0, 51 + line, 1});
    ravlo_test::write_file(dir.file("loop.xml"), s.xml());

    const struct {
        std::vector<std::string> mode_args;
        bool queued;
    } cases[] = {{{}, true}, {{"-m", "queue"}, true}, {{"-m", "sleep"}, false}};
    for (const auto& c : cases) {
        const std::string what = c.mode_args.empty() ? "no mode" : c.mode_args[1];
        rx.clear();
        std::vector<std::string> args = c.mode_args;
        args.insert(args.end(), {"-p", rx.address(), dir.file("loop.xml")});
        player_process p(session, player, args);
        ASSERT_TRUE(rx.wait_until([](const auto& got) { return keys_played(got).size() >= 8; }, 30s)) << what;
        int sender = -1;
        for (const auto& e : rx.events())
            if (e.type == SND_SEQ_EVENT_NOTEON) sender = e.source_client;
        const int owner = ravlo_queue_owner();
        p.signal(SIGINT);
        const auto r = p.finish(30000);
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        if (c.queued)
            EXPECT_EQ(owner, sender) << what << ": the player's own queue times the notes";
        else
            EXPECT_EQ(owner, -1) << what << ": no queue in the sleeping mode";
        const auto got = rx.settle(100ms);
        EXPECT_EQ(pace_problem(got, pace::in_time), "") << what;
        EXPECT_EQ(ravlo_test::notes_left_sounding(got), "") << what;
    }
}

// A second client that plays the external sequencer: start, clocks, stop, continue.
TEST(ConsoleGuest, ExternalSyncFollowsStartClockStopAndContinue) {
    ravlo_test::seq_receiver rx({.name = "console-test synth", .queue = false});
    ravlo_test::seq_sender clock("console-test clock");
    ASSERT_TRUE(rx.ok() && clock.ok());
    app_test::settings_session session;
    ASSERT_TRUE(session.ok()) << session.log();
    ravlo_test::temp_dir dir;
    // Lines of 6 ticks (one clock each); notes on lines 0, 1, 3, 4 and 6.
    app_test::song_text s;
    s.ticksperline = 6;
    s.tracks = 1;
    s.block_lengths = {8};
    s.instruments = {{{""}, 0, 0, 0}};
    for (int line : {0, 1, 3, 4, 6}) s.notes.push_back({0, line, 0, 61 + line, 1});  // key 60 + line
    s.autosend_messages = {"F07D33F7"};  // the player is open
    ravlo_test::write_file(dir.file("sync.xml"), s.xml());
    player_process p(session, player, {"--sync-port", clock.address(), "-p", rx.address(), dir.file("sync.xml")});
    ASSERT_TRUE(rx.wait_until(
        [](const auto& got) {
            return std::any_of(got.begin(), got.end(), [](const auto& e) { return e.type == SND_SEQ_EVENT_SYSEX; });
        },
        30s))
        << p.finish(1000).err;

    auto send = [&](int type) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        ev.type = static_cast<snd_seq_event_type_t>(type);
        ASSERT_GE(clock.send(ev), 0);
    };
    // Sends `clocks` clocks one at a time; after each, the note-ons received
    // so far must be exactly those due by then (`due`: keys by clock count).
    std::vector<std::string> failures;
    auto play = [&](const char* part, int clocks, std::map<int, int> due) {
        std::vector<int> expected = keys_played(rx.events());
        for (int k = 1; k <= clocks; k++) {
            send(SND_SEQ_EVENT_CLOCK);
            if (due.contains(k)) expected.push_back(due[k]);
            rx.wait_until([&](const auto& got) { return keys_played(got).size() >= expected.size(); }, 3s);
            std::this_thread::sleep_for(15ms);  // nothing more may come before the next clock
            const auto got = keys_played(rx.events());
            if (got != expected)
                failures.push_back(std::string(part) + ", after clock " + std::to_string(k) + ": " +
                                   ::testing::PrintToString(got) + ", expected " + ::testing::PrintToString(expected));
        }
    };
    play("before start", 5, {});
    send(SND_SEQ_EVENT_START);
    play("after start", 24, {{1, 60}, {7, 61}, {19, 63}});
    send(SND_SEQ_EVENT_STOP);
    EXPECT_TRUE(rx.wait_until([](const auto& got) { return ravlo_test::notes_left_sounding(got).empty(); }, 3s))
        << "stop ends the sounding note:" << ravlo_test::notes_left_sounding(rx.events());
    play("while stopped", 3, {});
    send(SND_SEQ_EVENT_CONTINUE);
    play("after continue", 13, {{1, 64}, {13, 66}});
    send(SND_SEQ_EVENT_START);  // from the top again
    play("after a new start", 1, {{1, 60}});
    for (const auto& f : failures) ADD_FAILURE() << f;
    p.signal(SIGINT);
    const auto r = p.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ravlo_test::notes_left_sounding(rx.settle(150ms)), "");
}

TEST(ConsoleGuest, SignalsAtRandomMomentsOfStartUpEndTheProgram) {
    ravlo_test::seq_receiver rx({.name = "console-test listener", .queue = false});
    ASSERT_TRUE(rx.ok());
    app_test::settings_session session;
    ASSERT_TRUE(session.ok()) << session.log();
    ASSERT_TRUE(session.set({.ints = {{"/apps/ravlo/scheduling_mode", 2}},
                             .strings = {{"/apps/ravlo/midi_interfaces/out", rx.address() + ","}}}));
    ravlo_test::temp_dir dir;
    // Notes on every line, looping for ever: what is not ended would be heard.
    app_test::song_text s;
    s.tempo = 250;
    s.ticksperline = 2;
    s.block_lengths = {4};
    s.instruments = {{{rx.address()}, 0, 0, 0}};
    for (int line = 0; line < 4; line++) s.notes.push_back({0, line, line % 4, 51 + line, 1});
    ravlo_test::write_file(dir.file("loop.xml"), s.xml());

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment_ms(0, 500);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    int orderly = 0, before_main = 0, runs = 0;
    for (int run = 0; run < 36; run++) {
        // Every other run starts with the signals blocked, as a careful launcher
        // does: then even a signal before main waits for the handlers.
        const bool blocked = run % 2 == 0;
        const int signal = signals[(run / 2) % 3];
        const int wait_ms = moment_ms(random);
        const std::string what = std::string(strsignal(signal)) + " after " + std::to_string(wait_ms) + " ms" +
                                 (blocked ? " (started blocked)" : "") + ", seed " + std::to_string(seed);
        rx.clear();
        player_process p(session, player, {dir.file("loop.xml")}, false, blocked);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        p.signal(signal);
        const auto r = p.finish(20000);
        runs++;
        const auto got = rx.settle(150ms);
        ASSERT_NE(r.status, 999) << what << ": the program did not end";
        EXPECT_EQ(ravlo_test::notes_left_sounding(got), "") << what;
        if (r.status == 0) {
            orderly++;
            EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n') << what << ": no final newline";
        } else {
            // Killed before its handlers were there: only possible unblocked, before anything was set up.
            before_main++;
            EXPECT_FALSE(blocked) << what << ": status " << r.status << " " << r.err;
            EXPECT_EQ(r.status, 128 + signal) << what << " " << r.err;
            EXPECT_EQ(r.out, "") << what;
            EXPECT_TRUE(got.empty()) << what << ": it had begun to play";
        }
    }
    std::printf("%d runs: %d ended in order, %d killed before main (seed %u)\n", runs, orderly, before_main, seed);
}

}  // namespace
