// ravlo-player on a real kernel sequencer, as a process with its settings
// in its own GConf store: what it plays arrives at a receiving client of the
// test's own through Midi Through (14:0) and is compared with what
// ravlo-render writes for the same song; interrupted at random moments (by a
// signal, or by the reader of its status line going away) it leaves no note
// sounding; untimed it plays the song once; and a real synthesiser makes
// sound of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <thread>

#include "tests/app/midi_events.h"
#include "tests/app/player_process.h"
#include "tests/app/song_text.h"
#include "tests/support/fluidsynth.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/seq_sender.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using app_test::player_process;

const std::string player = RAVLO_PLAYER;
const std::string render = RAVLO_RENDER;

// Settings that send to Midi Through, in scheduling mode `mode` (-1: no mode key).
app_test::settings through_14(int mode) {
    app_test::settings s;
    s.strings = {{"/apps/ravlo/midi_interfaces/out", "14:0,"}};
    if (mode >= 0) s.ints = {{"/apps/ravlo/scheduling_mode", mode}};
    return s;
}

// Two blocks on two tracks and two channels with a program change, a
// controller, a stored SysEx sent by command and at start, ending with a stop command.
app_test::song_text performance_song() {
    app_test::song_text s;
    s.tempo = 125;  // 120 ms lines: the status loop sees every one of them
    s.ticksperline = 6;
    s.tracks = 2;
    s.block_lengths = {8, 8};
    s.playseqs = {{0, 1}};
    s.instruments = {{{"14:0"}, 0, 0, 0}, {{"14:0"}, 1, 0, 0}};
    s.notes = {{0, 0, 0, 61, 1}, {0, 2, 1, 65, 2}, {0, 4, 0, 63, 1}, {1, 0, 0, 61, 1}, {1, 3, 1, 68, 2}};
    s.commands = {{0, 0, 0, 7, 5},     // program 5 on channel 0
                  {0, 2, 1, 135, 100}, // controller 7 = 100 on channel 1
                  {0, 4, 0, 8, 0},     // message 0
                  {1, 7, 0, 15, 0}};   // stop at the end of the last line
    s.autosend_messages = {"F0431000F7"};
    return s;
}

// The messages ravlo-render writes for the song file `path`.
std::vector<std::string> rendered(const ravlo_test::temp_dir& dir, const std::string& path) {
    const std::string mid = dir.file("rendered.mid");
    const auto r = app_test::run_program(render, {path, mid});
    EXPECT_EQ(r.status, 0) << r.err;
    return app_test::smf_messages(ravlo_test::read_file(mid));
}

// The status line's values, when `line` has its exact form. Off a terminal
// (the test reads a file or a pipe) each status is a plain line of its own.
struct shown {
    int minutes, seconds, section, sections, position, positions, block, blocks, line, lines;
};
bool parse_status(const std::string& text, shown& v) {
    if (std::sscanf(text.c_str(), "%d:%d: Section %d/%d - Position %d/%d - Block %d/%d - Line %d/%d",
                    &v.minutes, &v.seconds, &v.section, &v.sections, &v.position, &v.positions, &v.block,
                    &v.blocks, &v.line, &v.lines) != 10)
        return false;
    char again[200];
    std::snprintf(again, sizeof again,
                  "%.2d:%.2d: Section %.2d/%.2d - Position %.2d/%.2d - Block %.2d/%.2d - Line %.2d/%.2d",
                  v.minutes, v.seconds, v.section, v.sections, v.position, v.positions, v.block, v.blocks,
                  v.line, v.lines);
    return text == again;
}

class PlayerGuest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rx.ok()) << rx.error();
        ASSERT_TRUE(rx.subscribe_to(14, 0));
    }
    ravlo_test::seq_receiver rx;
    ravlo_test::temp_dir dir;
};

TEST_F(PlayerGuest, PlaysThroughMidiThroughWhatTheRenderingHolds) {
    const auto song = performance_song();
    ravlo_test::write_file(dir.file("song.xml"), song.xml());
    const auto expected = rendered(dir, dir.file("song.xml"));
    ASSERT_GT(expected.size(), 10u);

    player_process p(player, {dir.file("song.xml")}, through_14(2));
    const bool all_in = rx.wait_until(
        [&](const auto& got) { return app_test::describe_from(got, 14, 0).size() >= expected.size(); }, 60s);
    const auto got = rx.settle(300ms);
    EXPECT_TRUE(all_in);
    EXPECT_TRUE(p.running()) << "the status loop waits for the interrupt after a stop command";
    // Ctrl-C ends the program at once: the status loop is woken by the signal.
    const auto interrupted = std::chrono::steady_clock::now();
    p.signal(SIGINT);
    const auto r = p.finish();
    const auto took = std::chrono::steady_clock::now() - interrupted;
    EXPECT_LT(took, 2s) << "from Ctrl-C to the end of the program";
    std::printf("Ctrl-C to exit: %.1f ms\n", std::chrono::duration<double, std::milli>(took).count());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(app_test::describe_from(got, 14, 0), expected);

    // Status lines: the exact form as plain lines, the song's counts, one line per change.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no cursor codes off a terminal";
    const auto lines = app_test::status_lines(r.out);
    ASSERT_GE(lines.size(), 8u) << r.out;
    std::set<int> lines_seen;
    for (std::size_t i = 0; i < lines.size(); i++) {
        shown v{};
        ASSERT_TRUE(parse_status(lines[i], v)) << "[" << lines[i] << "]";
        EXPECT_EQ(v.sections, 1);
        EXPECT_EQ(v.positions, 2);
        EXPECT_EQ(v.blocks, 2);
        EXPECT_EQ(v.lines, 8);
        EXPECT_EQ(v.minutes, 0);
        lines_seen.insert(v.line);
        if (i > 0) {
            EXPECT_NE(lines[i], lines[i - 1]) << "printed without a change";
        }
    }
    shown first{};
    ASSERT_TRUE(parse_status(lines[0], first));
    EXPECT_EQ(std::make_tuple(first.section, first.position, first.block, first.line),
              std::make_tuple(1, 1, 1, 1))
        << "nothing is printed at the start itself; the first line shows line 01";
    EXPECT_EQ(lines_seen.size(), 8u);
}

// How a run of the player is ended from outside.
enum class ending { interrupt, terminate, hang_up, output_closed };

const char* ending_name(ending e) {
    switch (e) {
        case ending::interrupt: return "SIGINT";
        case ending::terminate: return "SIGTERM";
        case ending::hang_up: return "SIGHUP";
        case ending::output_closed: return "closed output pipe";
    }
    return "?";
}

// A client of the test's own that sends a marker event straight to a
// receiver. The receiver takes its events in the order the kernel delivered
// them, so once a marker sent after a program ended is in, everything the
// program sent is in too.
class marker_sender {
public:
    bool ok() const { return out_.ok(); }

    // Sends the marker to `rx`, waits until it has arrived; false when it did not.
    bool mark(ravlo_test::seq_receiver& rx) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        ev.type = SND_SEQ_EVENT_USR0;
        if (out_.send(ev, rx.client(), rx.port()) < 0) return false;
        const int me = out_.client();
        return rx.wait_until(
            [me](const std::vector<ravlo_test::seq_event>& got) {
                for (const auto& e : got)
                    if (e.type == SND_SEQ_EVENT_USR0 && e.source_client == me) return true;
                return false;
            },
            10s);
    }

private:
    ravlo_test::seq_sender out_{"marker"};
};

// What the runs of one scheduling mode found.
struct mode_report {
    int runs = 0;
    int runs_with_notes = 0;
    int runs_that_must_sound = 0;
    std::vector<std::string> failures;
};

// Runs the player in scheduling mode `mode` once per entry of `endings`, in
// one settings session, on a song that sends to a receiver of its own; each
// run is ended at a random moment of the looping song.
mode_report interrupted_runs(int mode, const std::vector<ending>& endings, unsigned seed,
                             const ravlo_test::temp_dir& dir) {
    mode_report report;
    auto fail = [&](const std::string& what) { report.failures.push_back("mode " + std::to_string(mode) + ": " + what); };
    ravlo_test::seq_receiver rx;
    marker_sender marker;
    app_test::settings_session session;
    if (!rx.ok() || !marker.ok() || !session.ok()) {
        fail("no receiver (" + rx.error() + ") or marker client, or no session: " + session.log());
        return report;
    }
    // External sync follows an input connection (here Midi Through, where no transport comes).
    if (!session.set({.ints = {{"/apps/ravlo/scheduling_mode", mode}},
                      .strings = {{"/apps/ravlo/midi_interfaces/out", rx.address() + ","},
                                  {"/apps/ravlo/midi_interfaces/in", "14:0,"}}})) {
        fail("settings not written");
        return report;
    }
    // Four tracks of notes that sound until replaced (hold 0), looping for ever:
    // a line lasts 25 ms and the block 200 ms.
    app_test::song_text s;
    s.tempo = 200;
    s.ticksperline = 2;
    s.block_lengths = {8};
    s.instruments = {{{rx.address()}, 0, 0, 0}, {{rx.address()}, 3, 0, 0}};
    for (int line = 0; line < 8; line++)
        for (int track = 0; track < 4; track++)
            if ((line + track) % 3 == 0) s.notes.push_back({0, line, track, 50 + line + 5 * track, 1 + track % 2});
    // Sent to every port when the player opens, after the signal handlers are
    // in place: the sign that this mode's player is ready to be interrupted.
    char ready_hex[16];
    std::snprintf(ready_hex, sizeof ready_hex, "F07D%02XF7", mode);
    const std::vector<std::uint8_t> ready_bytes{0xF0, 0x7D, static_cast<std::uint8_t>(mode), 0xF7};
    s.autosend_messages = {ready_hex};
    const std::string song = dir.file("loop-" + std::to_string(mode) + ".xml");
    ravlo_test::write_file(song, s.xml());

    std::mt19937 random(seed + static_cast<unsigned>(mode));
    std::uniform_int_distribution<int> moment_ms(0, 500);
    auto ready = [&](const std::vector<ravlo_test::seq_event>& got) {
        for (const auto& e : got)
            if (e.type == SND_SEQ_EVENT_SYSEX && e.sysex == ready_bytes) return true;
        return false;
    };
    for (const ending end : endings) {
        rx.clear();
        const int wait_ms = moment_ms(random);
        const std::string what = std::string(ending_name(end)) + " after " + std::to_string(wait_ms) +
                                 " ms (seed " + std::to_string(seed) + ")";
        app_test::player_process p(session, player, {song}, true);
        if (p.pid() <= 0 || !rx.wait_until(ready, 30s)) {
            fail(what + ": the player did not open: " + p.finish(1000).err);
            continue;
        }
        // The first status line is printed when the player reports its first
        // line, which in the queued mode is when that line sounds.
        const auto signal_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        std::optional<std::chrono::steady_clock::time_point> playing_since;
        for (auto now = std::chrono::steady_clock::now(); now < signal_at; now = std::chrono::steady_clock::now()) {
            if (!playing_since && !p.out().empty()) playing_since = now;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(2ms, signal_at - now));
        }
        const auto signalled = std::chrono::steady_clock::now();
        switch (end) {
            case ending::interrupt: p.signal(SIGINT); break;
            case ending::terminate: p.signal(SIGTERM); break;
            case ending::hang_up: p.signal(SIGHUP); break;
            case ending::output_closed: p.close_output(); break;
        }
        const auto r = p.finish(30000);
        if (!marker.mark(rx)) fail(what + ": the marker after the run did not arrive");
        const auto got = rx.events();
        report.runs++;
        if (r.status != 0) fail(what + ": exit status " + std::to_string(r.status) + " " + r.err);
        if (end != ending::output_closed && (r.out.empty() || r.out.back() != '\n'))
            fail(what + ": no final newline");
        if (const std::string left = ravlo_test::notes_left_sounding(got); !left.empty()) fail(what + ": left sounding:" + left);
        bool notes = false;
        for (const auto& e : got) notes |= e.type == SND_SEQ_EVENT_NOTEON;
        report.runs_with_notes += notes;
        // In mode 3 no external sequencer sends a start or a clock, so no
        // tick is ever due. In the other timed modes the first tick is due
        // 50 ms after playing starts, and a signal before it has sounded
        // ends the player without it (the queued mode removes it from the
        // queue, the others drop it unwritten). How long the
        // start takes after the ready sign is not ours to bound (hundreds of
        // milliseconds on a slow guest under a sanitizer): a run must find a
        // note played when its signal came well after the first line was
        // reported sounding.
        const bool must_sound = mode != 3 && playing_since && signalled - *playing_since >= 100ms;
        report.runs_that_must_sound += must_sound;
        if (must_sound && !notes) fail(what + ": no note was played");
    }
    return report;
}

TEST_F(PlayerGuest, InterruptedAtRandomMomentsNoNoteIsLeftSounding) {
    // Per mode: 20 Ctrl-C, 5 SIGTERM and 3 SIGHUP runs, and in the modes that
    // print a status line 4 runs whose reader of standard output goes away.
    // The four modes run side by side, each with its own session and receiver.
    // In the queued mode (4) the notes of the next tick are nearly always
    // waiting on the queue, so each signal ends the player in the middle of
    // a look-ahead window: no note-on may arrive after the note-offs.
    const unsigned seed = std::random_device{}();
    std::map<int, mode_report> reports;
    std::vector<std::thread> lanes;
    std::mutex lock;
    for (int mode : {1, 2, 3, 4}) {
        std::vector<ending> endings(20, ending::interrupt);
        endings.insert(endings.end(), 5, ending::terminate);
        endings.insert(endings.end(), 3, ending::hang_up);
        if (mode != 3) endings.insert(endings.end(), 4, ending::output_closed);
        std::shuffle(endings.begin(), endings.end(), std::mt19937(seed ^ static_cast<unsigned>(mode)));
        lanes.emplace_back([&, mode, endings] {
            mode_report r = interrupted_runs(mode, endings, seed, dir);
            std::lock_guard<std::mutex> g(lock);
            reports[mode] = std::move(r);
        });
    }
    for (auto& lane : lanes) lane.join();
    for (const auto& [mode, r] : reports) {
        EXPECT_EQ(r.runs, mode == 3 ? 28 : 32) << "mode " << mode;
        // Some of each timed mode's runs are ended well after the start, so its notes are heard ending.
        if (mode != 3) {
            EXPECT_GE(r.runs_that_must_sound, 1) << "no run of mode " << mode << " was ended while it played";
        }
        for (const auto& f : r.failures) ADD_FAILURE() << f;
        std::printf("mode %d: %d runs, %d with notes, %d that had to sound\n", mode, r.runs, r.runs_with_notes,
                    r.runs_that_must_sound);
    }
}

TEST_F(PlayerGuest, UntimedTheSongPlaysOnceEndsItsNotesThenWaitsForTheInterrupt) {
    app_test::song_text s;
    s.block_lengths = {4};
    s.instruments = {{{"14:0"}, 0, 0, 0}};
    s.notes = {{0, 0, 0, 61, 1}, {0, 2, 1, 66, 1}};  // both still sound at the end of the song
    ravlo_test::write_file(dir.file("once.xml"), s.xml());
    // Both notes still sound at the song's end: the player ends them there, as the rendering does.
    const auto expected = rendered(dir, dir.file("once.xml"));
    ASSERT_EQ(expected.size(), 4u);

    for (const int signal : {SIGINT, SIGTERM}) {
        rx.clear();
        player_process p(player, {dir.file("once.xml")}, through_14(0));
        rx.wait_for(4, 30s);
        const auto played = rx.settle(1s);
        EXPECT_EQ(app_test::describe_from(played, 14, 0), expected) << "played once, not repeated";
        EXPECT_TRUE(p.running());
        rx.clear();
        p.signal(signal);
        const auto r = p.finish();
        EXPECT_EQ(r.status, 0) << signal << r.err;
        EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n') << signal;
        EXPECT_EQ(app_test::describe_from(rx.settle(300ms), 14, 0), std::vector<std::string>{})
            << "nothing more at close in mode 0, signal " << signal;
    }
}

TEST_F(PlayerGuest, ListsPortsAndPlaysOnAPortGivenForTheRun) {
    const auto listed = app_test::run_program(player, {"--list-ports"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.rfind(" Num  Port ", 0), 0u) << listed.out;
    EXPECT_NE(listed.out.find("14:0     Midi Through"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(rx.address() + " "), std::string::npos) << listed.out;

    // Outputs that name no port go to --port; nothing was set up in the settings.
    app_test::song_text s = performance_song();
    for (auto& i : s.instruments) i.ports = {""};
    ravlo_test::write_file(dir.file("song.xml"), s.xml());
    const auto expected = rendered(dir, dir.file("song.xml"));
    ravlo_test::seq_receiver direct;
    ASSERT_TRUE(direct.ok());
    {
        player_process p(player, {"--port", direct.address(), dir.file("song.xml")},
                         {.ints = {{"/apps/ravlo/scheduling_mode", 2}}, .strings = {}});
        direct.wait_until(
            [&](const auto& got) {
                std::size_t n = 0;
                for (const auto& e : got) n += !app_test::describe(e).empty();
                return n >= expected.size();
            },
            30s);
        p.signal(SIGINT);
        EXPECT_EQ(p.finish().status, 0);
    }
    std::vector<std::string> got;
    for (const auto& e : direct.settle(200ms))
        if (e.source_client != 14 && !app_test::describe(e).empty()) got.push_back(app_test::describe(e));
    EXPECT_EQ(got, expected);

    // An address that no port can have: said so, nothing played, a failing status.
    const auto absent = app_test::run_program(player, {"--port", "999:0", dir.file("song.xml")});
    EXPECT_EQ(absent.status, 1);
    EXPECT_NE(absent.err.find(": cannot connect to port 999:0: '999:0' is no sequencer address (clients and ports "
                              "are numbered 0 to 255); nothing was played\n"),
              std::string::npos)
        << absent.err;
}

TEST_F(PlayerGuest, ExampleSongSoundsOnASynthesiser) {
    ravlo_test::fluidsynth synth({dir.file("example.wav")});
    ASSERT_TRUE(synth.ok()) << synth.error();
    player_process p(player, {"--port", synth.address(), RAVLO_SOURCE_DIR "/examples/example-song.xml"},
                     {.ints = {{"/apps/ravlo/scheduling_mode", 2}}, .strings = {}});
    // Some seconds of playing, by the player's own clock on the status line.
    const bool played = p.wait_for_output(
        [](const std::string& out) { return out.find("00:04:") != std::string::npos; }, 90000);
    p.signal(SIGINT);
    const auto r = p.finish();
    EXPECT_TRUE(played) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(synth.quit()) << synth.log();
    const auto wav = ravlo_test::read_wav(dir.file("example.wav"));
    ASSERT_TRUE(wav.ok);
    EXPECT_GT(wav.frames, 44100u);
    EXPECT_GT(wav.peak, 0.01) << "the synthesiser played the song's notes";
}

}  // namespace
