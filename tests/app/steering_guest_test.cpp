// ravlo-player's run-time overrides on a real kernel sequencer, heard by a
// receiving client of the test's own that stamps every event with its
// arrival time. One table of command lines - each override alone and
// together, an end place, a loop count, a start with an end, and mistakes -
// is played against a small song of four tracks: the notes received are
// those the song holds from the start to the end place, as many times as
// asked, transposed (the drum channel only when asked), without the muted
// tracks or with the soloed ones alone, each at its line's time at the
// tempo asked for; the program ends by itself; a mistake is one line naming
// it and status 1 with nothing played. With --follow, the overrides hold
// for each saved song in turn, fitted to its tracks.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/player_process.h"
#include "tests/app/settings_session.h"
#include "tests/app/song_text.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/test_files.h"
#include "tests/support/timing_runs.h"

namespace {

using namespace std::chrono_literals;
using app_test::player_process;
using ravlo_test::seq_event;

const std::string player = RAVLO_PLAYER;

// The song: two sections of two positions, one block of four lines each
// (blocks 0 to 3 in playing order), at tempo 250 with three 10 ms ticks to
// a line. Track 1 plays the melody on channel 1 on every line, track 2 the
// drums on channel 10 on lines 0 and 2, track 3 a bass on channel 3 on
// lines 0, 1 and 3, track 4 nothing. A note's key tells its block and line:
// base + 4 * block + line (the file's note byte is the key + 1). Track 1
// sets tempo 125 on block 2's first line.
constexpr int lines_per_block = 4;
constexpr int ticks_per_line = 3;
constexpr int song_tempo = 250;
constexpr int slowed_tempo = 125;
constexpr int tempo_block = 2;
constexpr int drum_channel = 9;
struct voice {
    int channel, base;
    std::vector<int> lines;
};
const std::vector<voice> voices = {{0, 40, {0, 1, 2, 3}}, {drum_channel, 60, {0, 2}}, {2, 80, {0, 1, 3}}};

std::string steering_song(const std::string& port) {
    app_test::song_text s;
    s.tempo = song_tempo;
    s.ticksperline = ticks_per_line;
    s.tracks = 4;
    s.block_lengths = {lines_per_block, lines_per_block, lines_per_block, lines_per_block};
    s.sections = {0, 1};
    s.playseqs = {{0, 1}, {2, 3}};
    for (const auto& v : voices) s.instruments.push_back({{port}, v.channel, 0, 0});
    for (int b = 0; b < 4; b++)
        for (int t = 0; t < static_cast<int>(voices.size()); t++)
            for (int l : voices[t].lines) s.notes.push_back({b, l, t, voices[t].base + 4 * b + l + 1, t + 1});
    s.commands = {{tempo_block, 0, 0, 15, slowed_tempo}};
    return s.xml();
}

// A place in the song's playing order: index 2 * section + position, which is also its block.
struct place {
    int section, position;
    int index() const { return 2 * section + position; }
};

// A note the run should play: its channel and key, when (in seconds from the
// start), and in which pass through the range.
struct heard_note {
    int channel, key;
    double at;
    int pass;
};

// One command line of the table and what it should play.
struct row {
    const char* name;
    std::vector<std::string> args;   // before "-p PORT SONG"
    int transpose = 0;
    bool drums_too = false;
    std::set<int> muted = {}, soloed = {};  // tracks from 0
    int percent = 100;
    int start_tempo = 0;     // 0: the song's
    place start = {0, 0};
    int end_index = 3;       // the last place that plays (inclusive)
    int passes = 1;
};

bool audible(const row& r, int track) {
    if (r.muted.count(track)) return false;
    return r.soloed.empty() || r.soloed.count(track) > 0;
}

// The notes `r` should play, in order, worked out from the song as written above.
std::vector<heard_note> expected_notes(const row& r) {
    std::vector<heard_note> notes;
    double at = 0;
    for (int pass = 0; pass < r.passes; pass++) {
        // Each pass plays as the first: from the tempo playing started with,
        // which past the tempo command is the command's (it outranks a start tempo).
        double tempo = r.start.index() > tempo_block ? slowed_tempo : r.start_tempo > 0 ? r.start_tempo : song_tempo;
        for (int b = r.start.index(); b <= r.end_index; b++)
            for (int l = 0; l < lines_per_block; l++) {
                for (int t = 0; t < static_cast<int>(voices.size()); t++) {
                    const auto& v = voices[t];
                    if (!audible(r, t) || std::count(v.lines.begin(), v.lines.end(), l) == 0) continue;
                    const bool moved = v.channel != drum_channel || r.drums_too;
                    notes.push_back({v.channel, v.base + 4 * b + l + (moved ? r.transpose : 0), at, pass});
                }
                // The tempo command acts from the tick after its line's first:
                // that whole line and the ones after it are slower. It acts on
                // a track that the run mutes too, which keeps the song's timing.
                if (b == tempo_block && l == 0) tempo = slowed_tempo;
                at += ticks_per_line * 2.5 / (tempo * r.percent / 100.0);
            }
    }
    return notes;
}

// The note-ons among `events`.
std::vector<seq_event> note_ons(const std::vector<seq_event>& events) {
    std::vector<seq_event> ons;
    for (const auto& e : events)
        if (e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0) ons.push_back(e);
    return ons;
}

std::string describe(const std::vector<heard_note>& notes) {
    std::string text;
    for (const auto& n : notes) text += " " + std::to_string(n.channel + 1) + "/" + std::to_string(n.key);
    return text;
}
std::string describe(const std::vector<seq_event>& ons) {
    std::string text;
    for (const auto& e : ons) text += " " + std::to_string(e.channel + 1) + "/" + std::to_string(e.note);
    return text;
}

// How far a note may lie from its line's time: less than the shortest tick
// here (10 ms), which a lost or added tick would move it by, and far less
// than a wrong tempo would (a line is 7.5 ms longer at 80% than at 100%, and
// the difference grows line by line). The notes of the first 150 ms are left
// out: a program just started on an emulated guest (and slower still under
// the sanitizers) may take its first lines late, as the song then catches up
// within the player's stall bound of 100 ms.
// Under the sanitizers the player works each line several times slower, and
// on an emulated guest a line now and then comes late by more than a tick:
// there the bound is looser, still far less than a wrong tempo moves a note
// by the song's end.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double tolerance_ms = 25.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr double tolerance_ms = 25.0;
#else
constexpr double tolerance_ms = 8.0;
#endif
#else
constexpr double tolerance_ms = 8.0;
#endif
constexpr double settling_s = 0.150;

class PlayerSteering : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rx.ok()) << rx.error();
        ASSERT_TRUE(session.ok()) << session.log();
        song = dir.file("song.xml");
        ravlo_test::write_file(song, steering_song(rx.address()));
    }
    // Runs the player with `args`, then "-p" to the receiver and the song; waits for its end.
    // A run that never ends is caught by any bound; this one leaves room for a
    // sanitizer build's start-up on an emulated guest that a busy host slows further.
    app_test::run_result play(const std::vector<std::string>& args) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-p", rx.address(), song});
        player_process p(session, player, all);
        return p.finish(60000);
    }
    ravlo_test::seq_receiver rx{{.name = "steering-test", .queue = true}};
    app_test::settings_session session;
    ravlo_test::temp_dir dir;
    std::string song;
};

TEST_F(PlayerSteering, EachCommandLinePlaysTheNotesItAsksFor) {
    const std::vector<row> rows = {
        {.name = "the song as written", .args = {"--once"}},
        {.name = "transposed, the drums kept", .args = {"--once", "--transpose", "5"}, .transpose = 5},
        {.name = "transposed down, the drums too",
         .args = {"--once", "--transpose", "-3", "--transpose-drums"},
         .transpose = -3,
         .drums_too = true},
        {.name = "a range muted", .args = {"--once", "--mute", "2-3"}, .muted = {1, 2}},
        {.name = "the drums alone", .args = {"--once", "--solo", "2"}, .soloed = {1}},
        {.name = "at half the tempo", .args = {"--once", "--tempo", "50%"}, .percent = 50},
        {.name = "starting at 125 BPM", .args = {"--once", "--tempo", "125"}, .start_tempo = 125},
        {.name = "to the end of section 1", .args = {"--end", "1"}, .end_index = 1},
        {.name = "to section 2 position 1", .args = {"--end", "2:1"}, .end_index = 2},
        {.name = "from 1:2 to 2:1", .args = {"--start", "1:2", "--end", "2:1"}, .start = {0, 1}, .end_index = 2},
        {.name = "section 1 twice", .args = {"--loop", "2", "--end", "1"}, .end_index = 1, .passes = 2},
        {.name = "from 2:2 to the song's end twice",
         .args = {"--start", "2:2", "--loop", "2"},
         .start = {1, 1},
         .passes = 2},
        {.name = "every override at once",
         .args = {"--tempo", "80%", "--transpose", "7", "--solo", "1,3", "--mute", "3", "--end", "2:1", "--loop",
                  "2"},
         .transpose = 7,
         .muted = {2},
         .soloed = {0, 2},
         .percent = 80,
         .end_index = 2,
         .passes = 2},
        {.name = "the drums alone from 1:2 to 2:1 twice",
         .args = {"--solo", "2", "--start", "1:2", "--end", "2:1", "--loop", "2"},
         .soloed = {1},
         .start = {0, 1},
         .end_index = 2,
         .passes = 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto want = expected_notes(r);
        ASSERT_GE(want.size(), 4u);
        ravlo_test::in_timing_runs(3, [&] {
            rx.clear();
            const auto run = play(r.args);
            EXPECT_EQ(run.status, 0) << "the program ends by itself\n" << run.err;
            EXPECT_EQ(run.err, "");
            const auto got = rx.settle(200ms, 5s);
            EXPECT_EQ(ravlo_test::notes_left_sounding(got), "");
            const auto ons = note_ons(got);
            ASSERT_EQ(describe(ons), describe(want));
            // Times: each note's offset from its place on the expected grid;
            // once settled they lie within the tolerance of the
            // run's median, through every pass: the step from one pass to the
            // next, where the tempo goes back to the one playing started
            // with, keeps the last line of a pass at its own tempo.
            std::vector<double> offsets;
            std::vector<std::size_t> notes;
            for (std::size_t i = 0; i < ons.size(); i++) {
                ASSERT_TRUE(ons[i].kernel_time);
                if (want[i].at - want[0].at < settling_s) continue;
                offsets.push_back((ons[i].time - ons[0].time) - (want[i].at - want[0].at));
                notes.push_back(i);
            }
            ASSERT_GE(offsets.size(), 3u);
            auto sorted = offsets;
            std::sort(sorted.begin(), sorted.end());
            const double median = sorted[sorted.size() / 2];
            for (std::size_t i = 0; i < offsets.size(); i++)
                EXPECT_LE(std::fabs(offsets[i] - median) * 1000, tolerance_ms)
                    << "note " << notes[i] << " (pass " << want[notes[i]].pass + 1 << "), ms off its line's time";
        });
    }
}

TEST_F(PlayerSteering, AMistakeIsOneLineNamingItAndNothingPlays) {
    struct mistake {
        std::vector<std::string> args;
        std::string named;  // the option the line must name
    };
    const std::vector<mistake> mistakes = {
        {{"--tempo", "0%"}, "tempo"},
        {{"--tempo", "fast"}, "tempo"},
        {{"--transpose", "128"}, "transpose"},
        {{"--mute", "1,,2"}, "mute"},
        {{"--solo", "3-1"}, "solo"},
        {{"--loop", "0"}, "loop"},
        {{"--end", "0"}, "end"},
        // Values that only the song can refuse: a track it lacks, an end before the start, a section it lacks.
        {{"--mute", "2,5"}, "mute"},
        {{"--solo", "4-7"}, "solo"},
        {{"--start", "2", "--end", "1:2"}, "end"},
        {{"--end", "3"}, "end"},
        {{"--end", "2:3"}, "end"},
    };
    for (const auto& m : mistakes) {
        std::string line;
        for (const auto& a : m.args) line += " " + a;
        SCOPED_TRACE(line);
        rx.clear();
        auto args = m.args;
        args.push_back("--once");
        const auto run = play(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(m.named), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << "no status line";
        EXPECT_TRUE(note_ons(rx.settle(100ms)).empty()) << "nothing is played";
    }
}

// A block of four 30 ms lines on `tracks` tracks, played `positions` times
// in each of `sections` sections: track t plays key base + 20 * t + line on
// channel t + 1.
std::string tracks_song(const std::string& port, int tracks, int base, int sections = 1, int positions = 1) {
    app_test::song_text s;
    s.tempo = song_tempo;
    s.ticksperline = ticks_per_line;
    s.tracks = tracks;
    s.block_lengths = {lines_per_block};
    s.sections.assign(static_cast<std::size_t>(sections), 0);
    s.playseqs = {std::vector<int>(static_cast<std::size_t>(positions), 0)};
    for (int t = 0; t < tracks; t++) {
        s.instruments.push_back({{port}, t, 0, 0});
        for (int l = 0; l < lines_per_block; l++) s.notes.push_back({0, l, t, base + 20 * t + l + 1, t + 1});
    }
    return s.xml();
}

// Waits for a note-on of a key in [low, high] (for ten seconds at most);
// the keys of the note-ons from the first of them on, once there are `count`.
std::vector<int> wait_for_keys(ravlo_test::seq_receiver& rx, int low, int high, std::size_t count = 8) {
    std::vector<int> keys;
    rx.wait_until(
        [&](const std::vector<seq_event>& got) {
            keys.clear();
            for (const auto& e : note_ons(got))
                if (!keys.empty() || (e.note >= low && e.note <= high)) keys.push_back(e.note);
            return keys.size() >= count;
        },
        10s);
    return keys;
}

// Saves as editors do: a new file renamed over the old.
void save_by_rename(const std::string& path, const std::string& text) {
    ravlo_test::write_file(path + ".new", text);
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

TEST_F(PlayerSteering, AFollowedSongKeepsTheOverridesFittedToEachSave) {
    const std::string followed = dir.file("followed.xml");
    ravlo_test::write_file(followed, tracks_song(rx.address(), 2, 20));
    player_process p(session, player, {"--follow", "--solo", "2", "--transpose", "12", "-p", rx.address(), followed});
    const auto all_within = [](const std::vector<int>& keys, int low, int high) {
        return keys.size() >= 8 &&
               std::all_of(keys.begin(), keys.end(), [&](int k) { return k >= low && k <= high; });
    };

    // Track 2 alone, an octave up: keys 40..43 + 12.
    auto keys = wait_for_keys(rx, 52, 55);
    EXPECT_TRUE(all_within(keys, 52, 55)) << ::testing::PrintToString(keys);
    // A save of one track: the solo of track 2 counts for nothing, track 1 plays (60..63 + 12).
    rx.clear();
    save_by_rename(followed, tracks_song(rx.address(), 1, 60));
    keys = wait_for_keys(rx, 72, 75);
    EXPECT_TRUE(all_within(keys, 72, 75)) << ::testing::PrintToString(keys);
    // Two tracks again: track 2 alone once more (44..47 + 12), never track 1 (36..39 + 12).
    rx.clear();
    save_by_rename(followed, tracks_song(rx.address(), 2, 24));
    keys = wait_for_keys(rx, 56, 59);
    EXPECT_TRUE(all_within(keys, 56, 59)) << ::testing::PrintToString(keys);

    p.signal(SIGINT);
    const auto run = p.finish(20000);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "no reload was refused";
    EXPECT_EQ(ravlo_test::notes_left_sounding(rx.settle(200ms)), "");
}

// An end past the saved song's sections moves to its end: the program ends there.
TEST_F(PlayerSteering, AFollowedSongThatLacksTheEndEndsAtItsOwn) {
    const std::string followed = dir.file("ending.xml");
    // Two sections of 50 positions, 12 s in all, and the end at the second's end.
    ravlo_test::write_file(followed, tracks_song(rx.address(), 1, 20, 2, 50));
    player_process p(session, player, {"--follow", "--end", "2", "-p", rx.address(), followed});
    ASSERT_GE(wait_for_keys(rx, 20, 23).size(), 8u);
    // One section of one position: playing ends after its four lines.
    rx.clear();
    save_by_rename(followed, tracks_song(rx.address(), 1, 60));
    EXPECT_GE(wait_for_keys(rx, 60, 63, 1).size(), 1u);
    const auto run = p.finish(8000);
    EXPECT_EQ(run.status, 0) << "the program ends at the saved song's end\n" << run.err;
    EXPECT_EQ(run.err, "");
    const auto keys = note_ons(rx.settle(200ms));
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back().note, 63) << "the last line of the saved song is the last played";
}

}  // namespace
