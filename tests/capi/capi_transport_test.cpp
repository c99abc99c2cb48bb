// The C interface's pause, continue, locate and run settings on a real
// sequencer: a pause holds the place and silences the receiver, a continue
// plays on from that line, a locate lands on the line of the beat, and the
// settings read back as set while a field out of bounds changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/ravlo_c.h"
#include "tests/capi/position_reports.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;

// The literals join at compile time, so RAVLO_SOURCE_DIR has to expand to a string literal. The
// tests below count on what this song holds: four tracks, three sections, a first playseq of two
// 32-line blocks and notes on the drum channel. An edit to the example song can therefore break
// them.
const std::string example_song = RAVLO_SOURCE_DIR "/examples/example-song.xml";

// A note-on with velocity 0 is a note-off by MIDI convention, so it is not counted. Each
// comparison adds 0 or 1 to the sum.
int note_ons(const std::vector<ravlo_test::seq_event>& events) {
    int n = 0;
    for (const auto& e : events) n += e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0;
    return n;
}

using capi_test::reports;

// The track count comes from `mute` alone, so `solo` must be at least as long. The returned struct
// points into both vectors: it is good only while they live and are not resized, and a later call
// with the same vectors overwrites the flags it leads to.
ravlo_settings settings_of(ravlo_player* p, std::vector<unsigned char>& mute, std::vector<unsigned char>& solo) {
    ravlo_settings c{};
    // The caller states the struct's size before the call; a get with another size is refused, as
    // the settings test checks with 4.
    c.size = sizeof c;
    c.tracks = static_cast<int>(mute.size());
    c.mute = mute.data();
    c.solo = solo.data();
    // ASSERT_EQ returns without a value and so cannot stand in a function that returns the
    // settings. After a failure the struct is handed back anyway.
    EXPECT_EQ(ravlo_player_get_settings(p, &c), RAVLO_OK) << ravlo_last_error();
    return c;
}

// Runs one player through continue without a pause, play, pause, a second pause, continue, and a
// stop during a pause. The receiver shows what sounds, `where` shows the place, and the callback's
// reports show which line comes first after the continue.
TEST(CApiTransport, PauseHoldsThePlaceAndContinuePlaysOnFromIt) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    ravlo_song* s = nullptr;
    ASSERT_EQ(ravlo_song_load(example_song.c_str(), &s), RAVLO_OK) << ravlo_last_error();
    ASSERT_EQ(ravlo_song_set_tempo(s, 120), RAVLO_OK);  // a line lasts 125 ms
    ravlo_player* p = nullptr;
    ASSERT_EQ(ravlo_player_open(s, rx.address().c_str(), &p), RAVLO_OK) << ravlo_last_error();
    // The player gets a bare pointer to `r` and its thread writes there, so `r` has to outlive the
    // player. The close at the end of the test comes before `r` is destroyed.
    reports r;
    ASSERT_EQ(ravlo_player_set_position_callback(p, reports::take, &r), RAVLO_OK);
    EXPECT_EQ(ravlo_player_continue(p), RAVLO_OK);  // not paused: nothing starts
    ravlo_position where{};
    ASSERT_EQ(ravlo_player_where(p, &where), RAVLO_OK);
    EXPECT_EQ(where.playing, 0);

    // The last two arguments are the position and the line. Starting at position 1 tells a pause
    // that keeps its place from one that falls back to the start of the song.
    ASSERT_EQ(ravlo_player_play_from(p, 0, 1, 4), RAVLO_OK);
    // Waiting for a real note first means that the pause has something to silence and that the 300
    // ms are counted from sound, not from the thread's start.
    ASSERT_TRUE(rx.wait_until([](const auto& e) { return note_ons(e) > 0; }, 3000ms));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(ravlo_player_pause(p), RAVLO_OK);
    ravlo_position paused{};
    ASSERT_EQ(ravlo_player_where(p, &paused), RAVLO_OK);
    EXPECT_EQ(paused.playing, 0);
    EXPECT_EQ(paused.position, 1);
    EXPECT_GE(paused.line, 5);
    EXPECT_LE(paused.line, 12);
    // A pause has to release held notes as well as stop new ones; otherwise a note sounding at
    // that moment would hang on the receiver.
    EXPECT_EQ(ravlo_test::notes_left_sounding(rx.settle(200ms)), "");
    // Emptying the log here makes the later count of note-ons cover just what arrives during the
    // pause.
    rx.clear();
    EXPECT_EQ(ravlo_player_pause(p), RAVLO_OK);  // paused already: nothing changes
    std::this_thread::sleep_for(500ms);          // four lines' time
    ASSERT_EQ(ravlo_player_where(p, &where), RAVLO_OK);
    EXPECT_EQ(std::tie(where.playing, where.position, where.line), std::tie(paused.playing, paused.position, paused.line));
    EXPECT_EQ(note_ons(rx.events()), 0) << "nothing plays while paused";

    // The old reports go before the continue, so that the front of the list is the first report
    // after it. Clearing afterwards would race with the player thread and could drop that very
    // report.
    r.clear();
    ASSERT_EQ(ravlo_player_continue(p), RAVLO_OK);
    ASSERT_TRUE(rx.wait_until([](const auto& e) { return note_ons(e) > 0; }, 3000ms));
    const auto seen = r.copy();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().playing, 1);
    EXPECT_EQ(seen.front().position, paused.position);
    EXPECT_EQ(seen.front().line, paused.line) << "the paused line plays again from its start";
    EXPECT_GE(seen.front().seconds, paused.seconds) << "the playing time goes on";
    ASSERT_EQ(ravlo_player_where(p, &where), RAVLO_OK);
    EXPECT_EQ(where.playing, 1);

    // A stop ends a pause: a continue after it does not play.
    ASSERT_EQ(ravlo_player_pause(p), RAVLO_OK);
    ASSERT_EQ(ravlo_player_stop(p), RAVLO_OK);
    // A continue returns RAVLO_OK even when there is nothing to go on with, so the status proves
    // nothing here; the `playing` field read next does.
    ASSERT_EQ(ravlo_player_continue(p), RAVLO_OK);
    ASSERT_EQ(ravlo_player_where(p, &where), RAVLO_OK);
    EXPECT_EQ(where.playing, 0);
    EXPECT_EQ(ravlo_test::notes_left_sounding(rx.settle(200ms)), "");

    EXPECT_EQ(ravlo_player_pause(nullptr), RAVLO_ERROR_ARGUMENT);
    EXPECT_EQ(ravlo_player_continue(nullptr), RAVLO_ERROR_ARGUMENT);
    // The player was opened on the song, so it is closed first and the song freed after it. The
    // other tests keep the same order.
    EXPECT_EQ(ravlo_player_close(p), RAVLO_OK);
    EXPECT_EQ(ravlo_song_free(s), RAVLO_OK);
}

// A new song plays one block of 64 lines: at 6 ticks per line a beat is a line.
TEST(CApiTransport, LocateLandsOnTheLineOfTheBeat) {
    // A beat is six ticks, so the line is beats * 6 / ticks_per_line rounded down: 9 beats at 12
    // ticks give 54 / 12 = 4. Two kinds of failure are kept apart: beat 1000 is a valid number
    // past the 64 lines and is refused, while negative or huge numbers are argument errors. Six
    // times INT_MAX or INT_MIN does not fit an int.
    struct {
        int ticks_per_line, beats;
        int status, line;  // line -1: the place unchanged
    } const cases[] = {
        {6, 0, RAVLO_OK, 0},
        {6, 40, RAVLO_OK, 40},
        {6, 63, RAVLO_OK, 63},
        {12, 9, RAVLO_OK, 4},  // tick 54 falls in line 4 (ticks 48 to 59)
        {4, 3, RAVLO_OK, 4},   // tick 18 falls in line 4 (ticks 16 to 19)
        {6, 1000, RAVLO_ERROR_REFUSED, -1},
        {6, -1, RAVLO_ERROR_ARGUMENT, -1},
        {6, INT_MAX, RAVLO_ERROR_ARGUMENT, -1},
        {6, INT_MIN, RAVLO_ERROR_ARGUMENT, -1},
    };
    // Each case gets its own song and player, so neither the place nor the ticks per line carry
    // over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE("ticks per line " + std::to_string(c.ticks_per_line) + ", beat " + std::to_string(c.beats));
        ravlo_song* s = nullptr;
        ASSERT_EQ(ravlo_song_new(&s), RAVLO_OK);
        ASSERT_EQ(ravlo_song_set_ticks_per_line(s, c.ticks_per_line), RAVLO_OK);
        ravlo_player* p = nullptr;
        // Only the place and the reports are checked here, so there is no receiver and no address.
        ASSERT_EQ(ravlo_player_open(s, nullptr, &p), RAVLO_OK) << ravlo_last_error();
        reports r;
        ASSERT_EQ(ravlo_player_set_position_callback(p, reports::take, &r), RAVLO_OK);
        ASSERT_EQ(ravlo_player_jump(p, 0, 0, 7), RAVLO_OK);
        EXPECT_EQ(ravlo_player_locate_beats(p, c.beats), c.status) << ravlo_last_error();
        if (c.status != RAVLO_OK) {
            EXPECT_NE(std::string(ravlo_last_error()).find("beat"), std::string::npos);
        }
        ravlo_position where{};
        ASSERT_EQ(ravlo_player_where(p, &where), RAVLO_OK);
        EXPECT_EQ(where.line, c.line < 0 ? 7 : c.line);
        EXPECT_EQ(where.playing, 0);
        if (c.line >= 0) {
            const auto until = std::chrono::steady_clock::now() + 2s;
            auto seen = r.copy();
            while ((seen.size() < 2 || seen.back().line != c.line) && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(5ms);
                seen = r.copy();
            }
            // The count is exact: a missing report and a doubled one both fail.
            ASSERT_EQ(seen.size(), 2u) << "the jump's report and the locate's";
            EXPECT_EQ(seen.back().line, c.line) << "the new place is reported";
        }
        ASSERT_EQ(ravlo_player_close(p), RAVLO_OK);
        EXPECT_EQ(ravlo_song_free(s), RAVLO_OK);
    }
}

// Locating while playing moves the playing thread there.
TEST(CApiTransport, LocateWhilePlaying) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    ravlo_song* s = nullptr;
    ASSERT_EQ(ravlo_song_load(example_song.c_str(), &s), RAVLO_OK) << ravlo_last_error();
    // Half the tempo of the first test makes a line last 250 ms. The locate and the query after it
    // normally take far less than that, which is why the line can be checked so closely below.
    ASSERT_EQ(ravlo_song_set_tempo(s, 60), RAVLO_OK);
    ravlo_player* p = nullptr;
    ASSERT_EQ(ravlo_player_open(s, rx.address().c_str(), &p), RAVLO_OK) << ravlo_last_error();
    ASSERT_EQ(ravlo_player_start(p), RAVLO_OK);
    // Long enough for the playing thread to get going, yet still within the first line.
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(ravlo_player_locate_beats(p, 40), RAVLO_OK) << ravlo_last_error();
    ravlo_position where{};
    ASSERT_EQ(ravlo_player_where(p, &where), RAVLO_OK);
    EXPECT_EQ(where.playing, 1);
    EXPECT_EQ(where.position, 1);  // the first playseq plays two blocks of 32 lines
    EXPECT_GE(where.line, 8);
    EXPECT_LE(where.line, 9);
    EXPECT_EQ(ravlo_player_stop(p), RAVLO_OK);
    EXPECT_EQ(ravlo_test::notes_left_sounding(rx.settle(200ms)), "");
    EXPECT_EQ(ravlo_player_close(p), RAVLO_OK);
    EXPECT_EQ(ravlo_song_free(s), RAVLO_OK);
}

TEST(CApiTransport, SettingsReadBackAndOutOfBoundsAreRefused) {
    ravlo_song* s = nullptr;
    ASSERT_EQ(ravlo_song_load(example_song.c_str(), &s), RAVLO_OK) << ravlo_last_error();
    ravlo_player* p = nullptr;
    ASSERT_EQ(ravlo_player_open(s, nullptr, &p), RAVLO_OK) << ravlo_last_error();
    // The 9 is neither off nor on, so a flag that the read fails to write shows up in the
    // comparison with zeros.
    std::vector<unsigned char> mute(4, 9), solo(4, 9);
    ravlo_settings got = settings_of(p, mute, solo);
    EXPECT_EQ(got.tempo_percent, 100);
    EXPECT_EQ(got.start_tempo, 0);
    EXPECT_EQ(got.transpose, 0);
    EXPECT_EQ(got.transpose_drums, 0);
    // Minus one stands for no end set, since 0 is itself a valid section and position.
    EXPECT_EQ(got.end_section, -1);
    EXPECT_EQ(got.end_position, -1);
    EXPECT_EQ(got.loops, 0);
    EXPECT_EQ(mute, std::vector<unsigned char>(4, 0));
    EXPECT_EQ(solo, std::vector<unsigned char>(4, 0));

    // Every field away from its default; flags other than 0 and 1 read back as 1.
    std::vector<unsigned char> want_mute{0, 7, 0, 1}, want_solo{1, 0, 0, 0};
    // Copying what was read gives a valid size and track count to start from. The flag pointers
    // must then be replaced, because the copied ones lead to `mute` and `solo`, which the next
    // settings_of overwrites.
    ravlo_settings set = got;
    // Several values sit right on their bounds: 1000 percent, start tempo 65535 and transpose -127
    // are accepted here, and the table further down shows the next value out being refused.
    set.tempo_percent = 1000;
    set.start_tempo = 65535;
    set.transpose = -127;
    set.transpose_drums = 1;
    set.end_section = 2;  // the example song has three sections; the third plays playseq 1 (two positions)
    set.end_position = 1;
    set.loops = 3;
    set.mute = want_mute.data();
    set.solo = want_solo.data();
    ASSERT_EQ(ravlo_player_set_settings(p, &set), RAVLO_OK) << ravlo_last_error();
    got = settings_of(p, mute, solo);
    // The tuples leave out the size, the track count and the pointers. The flags are compared
    // through their vectors, as the pointers differ on purpose.
    EXPECT_EQ(std::tie(got.tempo_percent, got.start_tempo, got.transpose, got.transpose_drums, got.end_section,
                       got.end_position, got.loops),
              std::tie(set.tempo_percent, set.start_tempo, set.transpose, set.transpose_drums, set.end_section,
                       set.end_position, set.loops));
    EXPECT_EQ(mute, (std::vector<unsigned char>{0, 1, 0, 1}));
    EXPECT_EQ(solo, want_solo);
    // Fewer flags than tracks: the rest are off; reading fewer gives the first ones.
    set.tracks = 1;
    // A null `mute` is accepted and means that no track is muted, so the earlier {0, 1, 0, 1}
    // becomes all zeros. `solo` still points at want_solo, of which just the first flag, 1, is
    // taken.
    set.mute = nullptr;
    ASSERT_EQ(ravlo_player_set_settings(p, &set), RAVLO_OK) << ravlo_last_error();
    got = settings_of(p, mute, solo);
    EXPECT_EQ(mute, std::vector<unsigned char>(4, 0));
    EXPECT_EQ(solo, (std::vector<unsigned char>{1, 0, 0, 0}));
    // Vectors of one element make settings_of ask for one track, so a song with four tracks can be
    // read in part.
    std::vector<unsigned char> one(1, 9), one_solo(1, 9);
    got = settings_of(p, one, one_solo);
    EXPECT_EQ(one_solo[0], 1);
    ASSERT_EQ(ravlo_player_set_settings(p, &set), RAVLO_OK);
    // The memcmp below compares the flag pointers too, so this read and the later ones must go
    // through the same two vectors.
    const ravlo_settings before = settings_of(p, mute, solo);

    // Each row spoils a copy of settings that were just accepted and gives the words the error
    // message must contain. Most values lie one step past a bound: section 3 when the last is 2,
    // position 2 when the last is 1, five tracks when the song has four. An end position is also
    // refused when there is no end section for it to belong to.
    struct {
        const char* named;
        std::function<void(ravlo_settings&)> change;
    } const hostile[] = {
        {"bytes", [](ravlo_settings& c) { c.size = 0; }},
        {"bytes", [](ravlo_settings& c) { c.size = sizeof c + 8; }},
        {"tempo percent", [](ravlo_settings& c) { c.tempo_percent = 0; }},
        {"tempo percent", [](ravlo_settings& c) { c.tempo_percent = 1001; }},
        {"tempo percent", [](ravlo_settings& c) { c.tempo_percent = INT_MIN; }},
        {"start tempo", [](ravlo_settings& c) { c.start_tempo = -1; }},
        {"start tempo", [](ravlo_settings& c) { c.start_tempo = 65536; }},
        {"transpose", [](ravlo_settings& c) { c.transpose = 128; }},
        {"transpose", [](ravlo_settings& c) { c.transpose = -128; }},
        {"transpose drums", [](ravlo_settings& c) { c.transpose_drums = 2; }},
        {"end section", [](ravlo_settings& c) { c.end_section = 3; }},
        {"end section", [](ravlo_settings& c) { c.end_section = -2; }},
        {"end position", [](ravlo_settings& c) { c.end_position = 2; }},
        {"end position", [](ravlo_settings& c) { c.end_position = -2; }},
        {"without an end section", [](ravlo_settings& c) { c.end_section = -1; c.end_position = 0; }},
        {"loops", [](ravlo_settings& c) { c.loops = -1; }},
        {"loops", [](ravlo_settings& c) { c.loops = INT_MAX; }},
        {"tracks", [](ravlo_settings& c) { c.tracks = 5; }},
        {"tracks", [](ravlo_settings& c) { c.tracks = -1; }},
    };
    for (const auto& h : hostile) {
        // A fresh copy for each row keeps one row's bad value from causing the next row's refusal.
        ravlo_settings c = set;
        h.change(c);
        EXPECT_EQ(ravlo_player_set_settings(p, &c), RAVLO_ERROR_ARGUMENT) << h.named;
        EXPECT_NE(std::string(ravlo_last_error()).find(h.named), std::string::npos) << ravlo_last_error();
        got = settings_of(p, mute, solo);
        EXPECT_EQ(std::memcmp(&got, &before, sizeof got), 0) << h.named << ": nothing changed";
    }
    EXPECT_EQ(ravlo_player_set_settings(p, nullptr), RAVLO_ERROR_ARGUMENT);
    EXPECT_EQ(ravlo_player_set_settings(nullptr, &set), RAVLO_ERROR_ARGUMENT);
    EXPECT_EQ(ravlo_player_get_settings(p, nullptr), RAVLO_ERROR_ARGUMENT);
    ravlo_settings wrong{};
    wrong.size = 4;
    EXPECT_EQ(ravlo_player_get_settings(p, &wrong), RAVLO_ERROR_ARGUMENT);
    // The size is put right so that the track count is what gets refused: 5 against the song's 4.
    wrong.size = sizeof wrong;
    wrong.tracks = 5;
    EXPECT_EQ(ravlo_player_get_settings(p, &wrong), RAVLO_ERROR_ARGUMENT);
    EXPECT_EQ(ravlo_player_close(p), RAVLO_OK);
    EXPECT_EQ(ravlo_song_free(s), RAVLO_OK);
}

// The settings reach what plays: a transpose moves every key but the drums', a mute of every track silences all.
TEST(CApiTransport, SettingsChangeWhatPlays) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    ravlo_song* s = nullptr;
    ASSERT_EQ(ravlo_song_load(example_song.c_str(), &s), RAVLO_OK) << ravlo_last_error();
    // The later section goes first, because deleting section 1 would renumber section 2. Only the
    // first section is left, which keeps each run short.
    ASSERT_EQ(ravlo_song_delete_section(s, 2), RAVLO_OK);
    ASSERT_EQ(ravlo_song_delete_section(s, 1), RAVLO_OK);
    // Plays the song to its end on a new player and returns the (channel, key) pairs in the order
    // they arrived, so two runs can be compared directly. It returns a value, so its checks are
    // EXPECTs.
    const auto play_once = [&](const ravlo_settings* c) {
        ravlo_player* p = nullptr;
        EXPECT_EQ(ravlo_player_open(s, rx.address().c_str(), &p), RAVLO_OK) << ravlo_last_error();
        EXPECT_EQ(ravlo_player_set_settings(p, c), RAVLO_OK) << ravlo_last_error();
        // Playing once lets the run end by itself, which the wait needs in order to report `ended`
        // as 1.
        EXPECT_EQ(ravlo_player_set_once(p, 1), RAVLO_OK);
        EXPECT_EQ(ravlo_player_start(p), RAVLO_OK);
        int ended = 0;
        EXPECT_EQ(ravlo_player_wait(p, 30000, &ended), RAVLO_OK);
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(ravlo_player_close(p), RAVLO_OK);
        // The events are gathered after the close, so the last note-offs are among them, and the
        // log is then emptied for the next run.
        auto events = rx.settle(300ms);
        rx.clear();
        std::vector<std::pair<int, int>> keys;
        for (const auto& e : events)
            if (e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0) keys.emplace_back(e.channel, e.note);
        EXPECT_EQ(ravlo_test::notes_left_sounding(events), "");
        return keys;
    };
    std::vector<unsigned char> mute(4, 0), solo(4, 0);
    ravlo_settings c{};
    c.size = sizeof c;
    c.tempo_percent = 400;  // the song's own tempo commands slow it down
    // Zero would name the first section and position as the end, so "no end" has to be written
    // out. The tempo percent is set for a like reason: 0 is refused. The zeroed track count and
    // null flags do mean no mutes.
    c.end_section = c.end_position = -1;
    const auto plain = play_once(&c);
    // With an empty list the comparison of the transposed run would pass without testing anything.
    ASSERT_GT(plain.size(), 20u);
    c.transpose = 5;
    // The expected list is the plain run with 5 added to each key outside channel 9, which counted
    // from zero is the General MIDI drum channel. Key 60 on channel 0 becomes 65, while key 36 on
    // channel 9 stays 36.
    auto want = plain;
    bool drums = false;
    for (auto& k : want)
        if (k.first != 9) k.second += 5;
        else drums = true;
    // Without a drum note in the song, the exception for drums would go untested.
    ASSERT_TRUE(drums);
    EXPECT_EQ(play_once(&c), want);
    // The transpose goes back to 0, so the mutes are the only change from the plain run.
    c.transpose = 0;
    c.tracks = 4;
    mute.assign(4, 1);
    c.mute = mute.data();
    c.solo = solo.data();
    EXPECT_TRUE(play_once(&c).empty());
    // The run's mutes leave the song's own flags as they were.
    int song_mute = 1;
    // The variable starts at 1, so a call that wrote nothing would not pass for an unmuted track.
    ASSERT_EQ(ravlo_track_get_mute(s, 0, &song_mute), RAVLO_OK);
    EXPECT_EQ(song_mute, 0);
    EXPECT_EQ(ravlo_song_free(s), RAVLO_OK);
}

}  // namespace
