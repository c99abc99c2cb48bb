// The console front end's own pieces: the status values and hooks, the
// status line, the command line, and binding instrument outputs to the MIDI
// layer's interfaces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/editor.h"
#include "app/options.h"
#include "app/playback.h"
#include "app/status.h"
#include "midi/midi.h"
#include "model/song.h"
#include "tests/support/test_files.h"
#include "util/editor_hooks.h"

namespace {

// Puts every status value to `v` and lowers the refresh flag.
void reset_status(int v = 0) {
    for (auto* value : {&status_values.section, &status_values.playseq, &status_values.position,
                        &status_values.block, &status_values.line, &status_values.time})
        value->store(v);
    status_values.refresh.store(0);
}

TEST(ConsoleEditorValues, NullEditorIsReportedAndChangesNothing) {
    reset_status();
    const std::string err =
        ravlo_test::capture_stderr([] { editor_set_values(nullptr, 1, 2, 3, 4, 5, 6, 1); });
    EXPECT_EQ(err, "editor_set_values() called with null editor\n");
    EXPECT_EQ(status_values.section.load(), 0);
    EXPECT_EQ(status_values.refresh.load(), 0);
}

TEST(ConsoleEditorValues, EachChangedValueIsRecordedAndRaisesRefresh) {
    console_editor e{};
    // One value at a time differs from the recorded 7s.
    for (int which = 0; which < 6; which++) {
        reset_status(7);
        int v[6] = {7, 7, 7, 7, 7, 7};
        v[which] = 9;
        editor_set_values(&e, v[0], v[1], v[2], v[3], v[4], v[5], 0);
        EXPECT_EQ(status_values.refresh.load(), 1) << "value " << which;
        const int recorded[6] = {status_values.section, status_values.playseq, status_values.position,
                                 status_values.block, status_values.line, status_values.time};
        for (int i = 0; i < 6; i++) EXPECT_EQ(recorded[i], v[i]) << "value " << i;
    }
}

TEST(ConsoleEditorValues, SameValuesRaiseRefreshOnlyWhenAsked) {
    console_editor e{};
    reset_status(3);
    editor_set_values(&e, 3, 3, 3, 3, 3, 3, 0);
    EXPECT_EQ(status_values.refresh.load(), 0);
    editor_set_values(&e, 3, 3, 3, 3, 3, 3, 1);
    EXPECT_EQ(status_values.refresh.load(), 1);
}

TEST(ConsoleEditorHooks, ReportsRecordAndRefreshOnlyOnChange) {
    console_editor e{};
    using hook = void (*)(editor*, int);
    const struct {
        hook report;
        std::atomic<std::int32_t>* value;
    } cases[] = {
        {editor_report_section, &status_values.section}, {editor_report_playseq, &status_values.playseq},
        {editor_report_position, &status_values.position}, {editor_report_block, &status_values.block},
        {editor_report_line, &status_values.line}, {editor_report_time, &status_values.time},
    };
    for (const auto& c : cases) {
        reset_status();
        c.report(&e, 0);  // what player_start reports: no change, no refresh
        EXPECT_EQ(status_values.refresh.load(), 0);
        c.report(&e, 12);
        EXPECT_EQ(c.value->load(), 12);
        EXPECT_EQ(status_values.refresh.load(), 1);
    }
    // The other hooks change nothing; the console never follows external sync.
    reset_status();
    editor_report_tempo(&e);
    editor_report_stopped(&e);
    editor_tick_begin(&e);
    editor_tick_end(&e);
    editor_sync_start(&e, 1, 0);
    editor_sync_stop(&e);
    editor_sync_clock(&e, 1);
    EXPECT_EQ(editor_sync_enabled(&e), 0);
    EXPECT_EQ(status_values.refresh.load(), 0);
}

// 3 sections, first playseq 4 positions, 5 blocks of which the first has 64 lines.
song_ptr status_song() {
    song_ptr s(new song{});
    s->sections = {0, 1, 0};
    for (int p = 0; p < 2; p++) {
        s->playseqs.push_back(std::make_unique<playseq>());
        s->playseqs.back()->blocknumbers = p == 0 ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{4};
    }
    for (int length : {64, 32, 16, 8, 4}) {
        s->blocks.push_back(std::make_unique<block>());
        s->blocks.back()->length = length;
    }
    return s;
}

TEST(ConsoleStatusLine, ShowsTheRecordedValuesWithTheSongsCounts) {
    const song_ptr s = status_song();
    const struct {
        int section, playseq, position, block, line, time;
        const char* shown;
    } cases[] = {
        {0, 0, 0, 0, 1, 0, "00:00: Section 01/03 - Position 01/04 - Block 01/05 - Line 01/64"},
        {2, 0, 3, 3, 7, 125, "02:05: Section 03/03 - Position 04/04 - Block 04/05 - Line 07/08"},
        {1, 1, 0, 4, 3, 59, "00:59: Section 02/03 - Position 01/01 - Block 05/05 - Line 03/04"},
        {0, 0, 0, 0, 63, 6000, "100:00: Section 01/03 - Position 01/04 - Block 01/05 - Line 63/64"},
        // A number the song has no playseq or block for shows a length of 00.
        {0, 9, 0, 9, 0, 0, "00:00: Section 01/03 - Position 01/00 - Block 10/05 - Line 00/00"},
    };
    for (const auto& c : cases) {
        console_status status;
        status.section = c.section;
        status.playseq = c.playseq;
        status.position = c.position;
        status.block = c.block;
        status.line = c.line;
        status.time = c.time;
        EXPECT_EQ(status_line(*s, status), std::string("\x1b[80D") + c.shown);
    }
}

TEST(ConsoleStatusLoop, PrintsOnlyWhenRefreshIsUpAndEndsWithTheRunningFlag) {
    const song_ptr s = status_song();
    reset_status();
    std::atomic<int> keep_going{1};
    status_values.line = 1;
    status_values.refresh = 1;
    const std::string out = ravlo_test::capture_stdout([&] {
        std::thread stopper([&] {
            // Let the loop look many times; only one print is due.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            keep_going = 0;
        });
        status_loop(*s, keep_going);
        stopper.join();
    });
    EXPECT_EQ(out, "\x1b[80D00:00: Section 01/03 - Position 01/04 - Block 01/05 - Line 01/64");
    EXPECT_EQ(status_values.refresh.load(), 0);
}

TEST(ConsoleOptions, CommandLines) {
    using action = console_options::action;
    const struct {
        std::vector<std::string> args;
        action what;
        const char* song;
        const char* port;
    } cases[] = {
        {{"p"}, action::play, nullptr, nullptr},
        {{"p", "song.xml"}, action::play, "song.xml", nullptr},
        {{"p", "song.xml", "--help", "x"}, action::play, "song.xml", nullptr},  // after the song: ignored
        {{"p", "--help", "song.xml"}, action::help, nullptr, nullptr},
        {{"p", "-h"}, action::help, nullptr, nullptr},
        {{"p", "--version"}, action::version, nullptr, nullptr},
        {{"p", "-V"}, action::version, nullptr, nullptr},
        {{"p", "--list-ports"}, action::list_ports, nullptr, nullptr},
        {{"p", "--port", "14:0", "s.xml"}, action::play, "s.xml", "14:0"},
        {{"p", "--port=128:1", "s.xml"}, action::play, "s.xml", "128:1"},
        {{"p", "-p", "20", "s.xml"}, action::play, "s.xml", "20"},
        {{"p", "--port", "synth", "s.xml"}, action::usage_error, nullptr, nullptr},
        {{"p", "--port"}, action::usage_error, nullptr, nullptr},
        {{"p", "--loud", "s.xml"}, action::usage_error, nullptr, nullptr},
        {{"p", "--", "-odd.xml"}, action::play, "-odd.xml", nullptr},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        std::vector<std::string> storage = c.args;
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        console_options o;
        const std::string err = ravlo_test::capture_stderr(
            [&] { o = options_parse(static_cast<int>(storage.size()), argv.data()); });
        const std::string line = ::testing::PrintToString(c.args);
        EXPECT_EQ(o.what, c.what) << line;
        if (c.what == action::usage_error) {
            EXPECT_NE(err.find("Try 'p --help' for more information.\n"), std::string::npos) << line << err;
            continue;
        }
        EXPECT_EQ(err, "") << line;
        if (c.what != action::play) continue;
        EXPECT_EQ(o.song_file ? std::string(o.song_file) : "(none)", c.song ? c.song : "(none)") << line;
        EXPECT_EQ(o.port.value_or("(none)"), c.port ? c.port : "(none)") << line;
    }
}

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

TEST(ConsoleBinding, OutputsGetTheNumberOfTheirConnectedInterfaceOrZero) {
    midi m;
    m.outputs.emplace_back(midi_interface_new(MIDI_INTERFACE_NONE, "No output"));
    m.outputs.push_back(port_at(14, 0, true));    // 1
    m.outputs.push_back(port_at(20, 0, false));   // 2: listed but not connected
    m.outputs.push_back(port_at(128, 1, true));   // 3
    song s;
    s.instruments.push_back(instrument_on({"128:1", "14:0"}));
    s.instruments.push_back(nullptr);  // an empty slot is skipped
    s.instruments.push_back(instrument_on({std::nullopt, "20:0", "Midi Through", "14"}));

    playback_bind_outputs(&s, &m);
    auto bound = [&](int slot) {
        std::vector<int> numbers;
        for (auto& o : s.instruments[slot]->outputs) numbers.push_back(o->midiinterface);
        return numbers;
    };
    EXPECT_EQ(bound(0), (std::vector<int>{3, 1}));
    EXPECT_EQ(bound(2), (std::vector<int>{0, 0, 0, 1}));
    EXPECT_EQ(s.instruments[1], nullptr);

    // --port: what resolved to no interface goes to the chosen one; the rest stays.
    playback_route_unbound(&s, 3);
    EXPECT_EQ(bound(0), (std::vector<int>{3, 1}));
    EXPECT_EQ(bound(2), (std::vector<int>{3, 3, 3, 1}));
}

}  // namespace
