// Run-time settings: tempo scale and start tempo, transpose with the drum
// rule, mutes and solos beside the song's own flags; none of them changes
// the song.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "model/song_compare.h"
#include "player/internal.h"
#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"

using namespace player_test;

namespace {

// Plays `s` once, untimed, on buffer interfaces with `settings`: what interface 1 got.
std::vector<std::uint8_t> play_with(song* s, const player_settings& settings) {
    buffer_midi m(1);
    player_ptr p(player_open(s, nullptr, m.handle()));
    player_set_settings(p.get(), settings);
    p->scheduling = PLAYER_SCHEDULING_NONE;
    p->mode = PLAYER_MODE_SONG;
    player_detail::settings_start(p.get());
    player_thread(p.get());  // it ends the notes still sounding on its last tick
    return m.bytes(1);
}

TEST(PlayerSettings, ValuesOutOfRangeAreNamed) {
    struct bad_case {
        std::function<void(player_settings&)> set;
        const char* named;  // a word the line must hold; null: valid
    };
    const bad_case cases[] = {
        {[](player_settings&) {}, nullptr},
        {[](player_settings& s) { s.tempo_percent = 1; s.start_tempo = 65535; s.transpose = -127; }, nullptr},
        {[](player_settings& s) { s.tempo_percent = 1000; s.transpose = 127; s.end_section = 0; s.end_position = 3; s.loops = 2; }, nullptr},
        {[](player_settings& s) { s.tempo_percent = 0; }, "tempo percent"},
        {[](player_settings& s) { s.tempo_percent = 1001; }, "tempo percent"},
        {[](player_settings& s) { s.start_tempo = -1; }, "start tempo"},
        {[](player_settings& s) { s.start_tempo = 65536; }, "start tempo"},
        {[](player_settings& s) { s.transpose = 128; }, "transpose"},
        {[](player_settings& s) { s.transpose = -128; }, "transpose"},
        {[](player_settings& s) { s.end_section = -2; }, "end section"},
        {[](player_settings& s) { s.end_position = 0; }, "end position"},
        {[](player_settings& s) { s.end_section = 1; s.end_position = -5; }, "end position"},
        {[](player_settings& s) { s.loops = -1; }, "loops"},
    };
    for (const auto& c : cases) {
        player_settings s;
        c.set(s);
        std::string why;
        EXPECT_EQ(player_settings_valid(s, &why), c.named == nullptr) << why;
        if (c.named != nullptr) {
            EXPECT_NE(why.find(c.named), std::string::npos) << why;
            EXPECT_EQ(why.find('\n'), std::string::npos);
        }
    }
    // Refused settings leave those in force as they were.
    song_ptr song = make_song(1, 1);
    buffer_midi m(1);
    player_ptr p(player_open(song.get(), nullptr, m.handle()));
    player_settings good;
    good.transpose = 5;
    player_set_settings(p.get(), good);
    player_settings bad;
    bad.tempo_percent = 0;
    player_set_settings(p.get(), bad);
    EXPECT_EQ(player_get_settings(p.get()).transpose, 5);
    EXPECT_EQ(player_get_settings(p.get()).tempo_percent, 100);
}

TEST(PlayerSettings, TransposeMovesEveryKeyButTheDrumsAndItsNoteOffsFollow) {
    struct transpose_case {
        int channel, key, transpose;
        bool drums;
        int sounding;  // -1: not played
    };
    const transpose_case cases[] = {
        {0, 60, 12, false, 72},  {0, 60, -12, false, 48}, {0, 60, 0, false, 60},
        {9, 36, 12, false, 36},  {9, 36, 12, true, 48},   {25, 36, 5, false, 36},  // channel 25 goes out as 9
        {0, 120, 12, false, -1}, {0, 5, -6, false, -1},   {0, 0, 127, false, 127}, {0, 127, -127, false, 0},
    };
    for (const auto& c : cases) {
        song_ptr s = make_song(1, 2);
        // The output's own transpose (+2) comes first, the run's on top of it.
        const int i = add_instrument(s.get(), 1, c.channel, 0, 2);
        note(s.get(), 0, 0, 0, key(c.key - 2), i);
        command(s.get(), 0, 1, 0, 0, 12, 100);  // aftertouch on the sounding note
        player_settings settings;
        settings.transpose = c.transpose;
        settings.transpose_drums = c.drums;
        const int ch = c.channel & 0x0F;
        std::string want;
        if (c.sounding >= 0) {
            const std::string k = std::to_string(ch) + " " + std::to_string(c.sounding);
            want = "@0 on " + k + " 127; @6 at " + k + " 100; @11 off " + k + " 127";
        }
        EXPECT_EQ(describe(play_with(s.get(), settings)), describe(smf(want)))
            << "channel " << c.channel << " key " << c.key << " transpose " << c.transpose;
    }
}

TEST(PlayerSettings, TwoTracksOnOneTransposedKeyShareItsCount) {
    // Key 60 moved by +2 meets the drums' key 62, which stays: on two channels.
    song_ptr s = make_song(2, 4);
    const int moved = add_instrument(s.get(), 1, 0);
    const int drums = add_instrument(s.get(), 1, 9);
    note(s.get(), 0, 0, 0, key(60), moved);
    note(s.get(), 0, 0, 1, key(62), drums);
    command(s.get(), 0, 0, 0, 0, 9, 6);   // track 0 ends after a line
    command(s.get(), 0, 0, 1, 0, 9, 12);  // track 1 after two
    player_settings settings;
    settings.transpose = 2;
    // Different channels: no sharing, each its own note-off.
    EXPECT_EQ(describe(play_with(s.get(), settings)),
              describe(smf("@0 on 0 62 127; @0 on 9 62 127; @6 off 0 62 127; @12 off 9 62 127")));
    // Keys 60 and 60 on one channel, both moved to 62: the second strike
    // sounds the key anew, and one note-off ends it with the last note.
    s->instruments[1]->outputs[0]->midichannel = 0;
    note(s.get(), 0, 0, 1, key(60), drums);
    EXPECT_EQ(describe(play_with(s.get(), settings)),
              describe(smf("@0 on 0 62 127; @0 off 0 62 127; @0 on 0 62 127; @12 off 0 62 127")));
}

TEST(PlayerSettings, MutesAndSolosComeBesideTheSongsFlags) {
    struct audible_case {
        std::vector<int> song_mute, song_solo, mute, solo;
        const char* plays;  // one letter per track: x plays, . silent
    };
    const audible_case cases[] = {
        {{}, {}, {}, {}, "xxx"},
        {{}, {}, {1}, {}, "x.x"},
        {{}, {}, {}, {2}, "..x"},
        {{}, {}, {0}, {0, 2}, "..x"},
        {{1}, {}, {}, {1, 2}, "..x"},
        {{}, {0}, {}, {}, "x.."},
        {{}, {0}, {}, {1}, ".x."},  // the run's solos stand in for the song's
        {{}, {0}, {0}, {}, "..."},
        {{2}, {}, {0}, {}, ".x."},
    };
    for (const auto& c : cases) {
        const auto build = [&c] {
            song_ptr s = make_song(3, 1);
            const int i = add_instrument(s.get(), 1, 0);
            for (int t = 0; t < 3; t++) note(s.get(), 0, 0, t, key(60 + t), i);
            for (int t : c.song_mute) s->tracks[static_cast<std::size_t>(t)]->mute = 1;
            for (int t : c.song_solo) s->tracks[static_cast<std::size_t>(t)]->solo = 1;
            return s;
        };
        song_ptr s = build(), before = build();
        player_settings settings;
        for (int t : c.mute) settings.mute.resize(static_cast<std::size_t>(t) + 1), settings.mute[static_cast<std::size_t>(t)] = true;
        for (int t : c.solo) settings.solo.resize(static_cast<std::size_t>(t) + 1), settings.solo[static_cast<std::size_t>(t)] = true;
        std::string want;
        for (int t = 0; t < 3; t++)
            if (c.plays[t] == 'x') want += "@0 on 0 " + std::to_string(60 + t) + " 127;";
        for (int t = 0; t < 3; t++)
            if (c.plays[t] == 'x') want += "@5 off 0 " + std::to_string(60 + t) + " 127;";
        if (!want.empty()) want.pop_back();
        EXPECT_EQ(describe(play_with(s.get(), settings)), describe(smf(want))) << c.plays;
        EXPECT_TRUE(song_equal(s.get(), before.get()));
    }
}

TEST(PlayerSettings, AMuteGivenWhileANoteSoundsEndsItNowATransposeWaitsForTheNextNote) {
    song_ptr s = make_song(2, 1);
    buffer_midi m(1);
    add_instrument(s.get(), 1, 3);
    player_ptr p(player_open(s.get(), nullptr, m.handle()));
    player_play_note(p.get(), 0, 60, 100, 0);
    player_play_note(p.get(), 0, 64, 100, 1);
    player_settings settings;
    settings.mute = {false, true};
    player_set_settings(p.get(), settings);
    EXPECT_EQ(describe(m.bytes(1)), describe(smf("@0 on 3 60 100; @0 on 3 64 100; @0 off 3 64 127")));
    // A muted track starts nothing until the mute is taken back.
    player_play_note(p.get(), 0, 65, 100, 1);
    EXPECT_TRUE(p->trackstatus[1].notes.empty());
    player_set_settings(p.get(), player_settings{});
    player_play_note(p.get(), 0, 65, 100, 1);
    EXPECT_EQ(p->trackstatus[1].notes.size(), 1u);
    // A transpose given while the note sounds: it ends on its own key, the next note is moved.
    player_settings up;
    up.transpose = 7;
    player_set_settings(p.get(), up);
    player_play_note(p.get(), 0, 65, 100, 1);
    player_stop_notes(p.get());
    EXPECT_EQ(describe(m.bytes(1)), describe(smf("@0 on 3 60 100; @0 on 3 64 100; @0 off 3 64 127; @0 on 3 65 100;"
                                                 "@0 off 3 65 127; @0 on 3 72 100; @0 off 3 60 127; @0 off 3 72 127")));
}

TEST(PlayerSettings, TheTempoPercentScalesEveryTempoAndTheStartTempoStandsInUntilACommand) {
    // Line 0 plays at the song's start tempo, line 1 sets 100.
    song_ptr s = make_song(1, 3);
    s->tempo = 120;
    command(s.get(), 0, 1, 0, 0, 15, 100);
    struct tempo_case {
        int percent, start;
        int first;  // tempo of line 0
        int commanded;  // the tempo event line 1 writes and plays at
    };
    const tempo_case cases[] = {
        {100, 0, 120, 100}, {50, 0, 60, 50}, {150, 0, 180, 150}, {100, 90, 90, 100},
        {200, 90, 180, 200}, {1, 0, 1, 1}, {1000, 0, 1200, 1000}, {33, 0, 40, 33},
    };
    for (const auto& c : cases) {
        buffer_midi m(1);
        player_ptr p(player_open(s.get(), nullptr, m.handle()));
        player_settings settings;
        settings.tempo_percent = c.percent;
        settings.start_tempo = c.start;
        player_set_settings(p.get(), settings);
        player_detail::settings_start(p.get());
        EXPECT_EQ(player_played_tempo(p.get()), c.first);
        EXPECT_EQ(player_detail::tick_length_us(p.get()), 2500000L / c.first);
        p->scheduling = PLAYER_SCHEDULING_NONE;
        p->mode = PLAYER_MODE_SONG;
        player_thread(p.get());
        // The command sets its tempo on every tick of its line.
        std::string want;
        for (int t = 6; t < 12; t++) want += "@" + std::to_string(t) + " tempo " + std::to_string(c.commanded) + ";";
        want.pop_back();
        EXPECT_EQ(describe(m.bytes(1)), describe(smf(want)));
        EXPECT_EQ(player_played_tempo(p.get()), c.commanded);
        // A new start tempo plays from then on, scaled; the same one again changes nothing.
        settings.start_tempo = 77;
        player_set_settings(p.get(), settings);
        EXPECT_EQ(player_played_tempo(p.get()), std::max(1, (77 * c.percent + 50) / 100));
        s->tempo = 120;  // the command set the song's own tempo
    }
}

TEST(PlayerSettings, ATempoTheSettingsChangeIsReportedToTheEditor) {
    song_ptr s = make_song(1, 1);
    recording_editor e;
    buffer_midi m(1);
    player_ptr p(player_open(s.get(), &e, m.handle()));
    player_settings settings;
    settings.transpose = 3;  // no tempo change
    player_set_settings(p.get(), settings);
    EXPECT_TRUE(recording_editor_log(&e).empty());
    settings.tempo_percent = 120;
    player_set_settings(p.get(), settings);
    EXPECT_EQ(recording_editor_log(&e), std::vector<std::string>{"tempo"});
    EXPECT_EQ(player_played_tempo(p.get()), 156);  // 130 x 120%
}

// A song of four positions (blocks 0..3) of two lines, 6 ticks each, on
// one track: position p strikes key 60 + p on line 0 (`tempo` 130).
song_ptr positions_song() {
    song_ptr s = make_song(1, 2);
    add_positions(s.get(), 3);
    const int i = add_instrument(s.get(), 1, 0);
    for (int b = 0; b < 4; b++) note(s.get(), b, 0, 0, key(60 + b), i);
    return s;
}

// Renders with `settings` from `section`:`position` into one buffer.
std::vector<std::uint8_t> render_with(song* s, const player_settings& settings, int section = 0, int position = 0,
                                      bool* ended = nullptr) {
    midi_interface_ptr buffer(midi_interface_new(MIDI_INTERFACE_BUFFER, "render"));
    const bool e = player_render_with(s, buffer.get(), {}, settings, section, position, 10000);
    if (ended != nullptr) *ended = e;
    return midi_get_buffer(buffer.get()).value_or(std::vector<std::uint8_t>{});
}

// The event text of positions `from`..`to`, each a strike of its key, played
// back to back from tick `at` on; the last note ends 12 ticks after its start.
std::string strikes(std::vector<int> blocks, int at = 0) {
    std::string text;
    for (std::size_t k = 0; k < blocks.size(); k++, at += 12) {
        const std::string key = std::to_string(60 + blocks[k]);
        if (k > 0) text += " @" + std::to_string(at) + " off 0 " + std::to_string(60 + blocks[k - 1]) + " 127;";
        text += " @" + std::to_string(at) + " on 0 " + key + " 127;";
    }
    return text + " @" + std::to_string(at) + " off 0 " + std::to_string(60 + blocks.back()) + " 127";
}

// Events as sorted lines, from event text split at `separator` (';', or
// '\n' for what describe gives): within one tick, the order of a tempo and
// a note is not what these tests look at.
std::vector<std::string> sorted_events(const std::string& text, char separator) {
    std::vector<std::string> lines;
    for (std::size_t from = 0, at = 0; from < text.size(); from = at + 1) {
        at = std::min(text.find(separator, from), text.size());
        const std::size_t first = text.find_first_not_of(' ', from);
        if (first < at) lines.push_back(text.substr(first, at - first));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(RenderWith, DefaultSettingsFromTheStartRenderAsBefore) {
    // Two tracks with commands and notes, and a tempo command: one buffer, and one per track.
    song_ptr s = positions_song();
    command(s.get(), 2, 1, 0, 0, 15, 90);
    command(s.get(), 1, 0, 0, 0, 128 + 7, 100);
    midi_interface_ptr a(midi_interface_new(MIDI_INTERFACE_BUFFER, "a")), b(midi_interface_new(MIDI_INTERFACE_BUFFER, "b"));
    ASSERT_TRUE(player_render_tracks_within(s.get(), a.get(), {}, 0));
    ASSERT_TRUE(player_render_with(s.get(), b.get(), {}, player_settings{}, 0, 0, 0));
    EXPECT_EQ(midi_get_buffer(a.get()), midi_get_buffer(b.get()));
    midi_interface_ptr ta(midi_interface_new(MIDI_INTERFACE_BUFFER, "ta")), tb(midi_interface_new(MIDI_INTERFACE_BUFFER, "tb"));
    midi_interface_ptr ca(midi_interface_new(MIDI_INTERFACE_BUFFER, "ca")), cb(midi_interface_new(MIDI_INTERFACE_BUFFER, "cb"));
    ASSERT_TRUE(player_render_tracks_within(s.get(), ca.get(), {ta.get()}, 0));
    ASSERT_TRUE(player_render_with(s.get(), cb.get(), {tb.get()}, player_settings{}, 0, 0, 0));
    EXPECT_EQ(midi_get_buffer(ta.get()), midi_get_buffer(tb.get()));
    EXPECT_EQ(midi_get_buffer(ca.get()), midi_get_buffer(cb.get()));
    EXPECT_FALSE(midi_get_buffer(ta.get()).value_or(std::vector<std::uint8_t>{}).empty());
}

TEST(RenderWith, StartEndAndLoopsChooseThePositionsThatPlay) {
    struct range_case {
        int start, end, loops;
        std::vector<int> plays;
    };
    const range_case cases[] = {
        {0, -1, 0, {0, 1, 2, 3}}, {2, -1, 0, {2, 3}},       {0, 1, 0, {0, 1}},
        {1, 2, 0, {1, 2}},        {3, 3, 0, {3}},           {0, -1, 2, {0, 1, 2, 3, 0, 1, 2, 3}},
        {1, 2, 3, {1, 2, 1, 2, 1, 2}}, {3, -1, 2, {3, 3}}, {2, 2, 1, {2}},
    };
    for (const auto& c : cases) {
        song_ptr s = positions_song();
        player_settings settings;
        if (c.end >= 0) {
            settings.end_section = 0;
            settings.end_position = c.end;
        }
        settings.loops = c.loops;
        bool ended = false;
        EXPECT_EQ(describe(render_with(s.get(), settings, 0, c.start, &ended)),
                  describe(smf("@0 tempo 130;" + strikes(c.plays))))
            << "start " << c.start << " end " << c.end << " loops " << c.loops;
        EXPECT_TRUE(ended);
    }
}

TEST(RenderWith, AnEndSectionPlaysWholeAndJumpsWithinItPlayOn) {
    // Sections 0, 1, 2 over playseqs of positions {0,1}, {2}, {3}.
    song_ptr s = positions_song();
    s->playseqs[0]->blocknumbers = {0, 1};
    s->playseqs.emplace_back(playseq_new());
    s->playseqs.back()->blocknumbers = {2};
    s->playseqs.emplace_back(playseq_new());
    s->playseqs.back()->blocknumbers = {3};
    s->sections = {0, 1, 2};
    player_settings settings;
    settings.end_section = 0;
    EXPECT_EQ(describe(render_with(s.get(), settings)), describe(smf("@0 tempo 130;" + strikes({0, 1}))));
    settings.end_section = 1;
    settings.loops = 2;
    EXPECT_EQ(describe(render_with(s.get(), settings, 1, 0)), describe(smf("@0 tempo 130;" + strikes({2, 2}))));
    // Position 1 jumps back to position 0 of the same section (command 3):
    // the end section goes on; the next pass would never end, so the bound does.
    command(s.get(), 1, 1, 0, 0, 3, 0);
    settings = player_settings{};
    settings.end_section = 0;
    bool ended = true;
    render_with(s.get(), settings, 0, 0, &ended);
    EXPECT_FALSE(ended);
    // With the end at position 1 itself, leaving it by that jump ends the range.
    settings.end_position = 1;
    EXPECT_EQ(describe(render_with(s.get(), settings, 0, 0, &ended)), describe(smf("@0 tempo 130;" + strikes({0, 1}))));
    EXPECT_TRUE(ended);
}

TEST(RenderWith, EveryPassStartsAtTheTempoPlayingStartedWith) {
    // Position 3 slows the song to 65; the second pass is back at 130 (scaled: 260, 130).
    song_ptr s = positions_song();
    command(s.get(), 3, 0, 0, 0, 15, 65);
    player_settings settings;
    settings.loops = 2;
    settings.tempo_percent = 200;
    std::string want = "@0 tempo 260;" + strikes({0, 1, 2, 3, 0, 1, 2, 3});
    // The command sets its tempo on each tick of its line (36..41 and 84..89), and the loop restores it at 48.
    std::string tempos;
    for (int t = 36; t < 42; t++) tempos += "@" + std::to_string(t) + " tempo 130;";
    tempos += "@48 tempo 260;";
    for (int t = 84; t < 90; t++) tempos += "@" + std::to_string(t) + " tempo 130;";
    EXPECT_EQ(sorted_events(describe(render_with(s.get(), settings)), '\n'), sorted_events(want + ";" + tempos, ';'));
    EXPECT_EQ(s->tempo, 130);  // the song's tempo is put back after the rendering
}

TEST(RenderWith, TheSongIsUnchangedByARenderingWithSettings) {
    const auto build = [] {
        song_ptr s = positions_song();
        command(s.get(), 2, 0, 0, 0, 15, 90);
        command(s.get(), 1, 0, 0, 0, 14, 3);
        s->tracks[0]->solo = 1;
        return s;
    };
    song_ptr s = build(), before = build();
    player_settings settings;
    settings.tempo_percent = 150;
    settings.start_tempo = 100;
    settings.transpose = -5;
    settings.transpose_drums = true;
    settings.mute = {false, true};
    settings.solo = {true};
    settings.loops = 3;
    settings.end_section = 0;
    settings.end_position = 3;
    const auto bytes = render_with(s.get(), settings, 0, 1);
    EXPECT_NE(describe(bytes).find("on 0 56 127"), std::string::npos) << describe(bytes);  // 61 - 5
    EXPECT_TRUE(song_equal(s.get(), before.get()));
}

TEST(RenderWith, ATrackTheRunSilencesKeepsTheSongsTempoAndForm) {
    // Track 1 holds the note of each position; track 0 sets tempo 65 on
    // position 1 and, on position 2, jumps to position 0 of the next section
    // (the end): position 3 never plays.
    const auto build = [] {
        song_ptr s = make_song(2, 2);
        add_positions(s.get(), 3);
        const int i = add_instrument(s.get(), 1, 0);
        for (int b = 0; b < 4; b++) note(s.get(), b, 0, 1, key(60 + b), i);
        note(s.get(), 1, 0, 0, key(40), i);
        command(s.get(), 1, 0, 0, 0, 15, 65);
        command(s.get(), 2, 1, 0, 0, 3, 9);
        return s;
    };
    std::string tempos;
    for (int t = 12; t < 18; t++) tempos += " @" + std::to_string(t) + " tempo 65;";
    for (const char* how : {"mute", "solo"}) {
        song_ptr s = build();
        player_settings settings;
        if (std::string(how) == "mute") settings.mute = {true};
        else settings.solo = {false, true};
        EXPECT_EQ(sorted_events(describe(render_with(s.get(), settings)), '\n'),
                  sorted_events("@0 tempo 130;" + strikes({0, 1, 2}) + ";" + tempos, ';'))
            << how;
    }
    // The song's own mute flag silences the track whole, as it always has.
    song_ptr s = build();
    s->tracks[0]->mute = 1;
    EXPECT_EQ(describe(render_with(s.get(), player_settings{})), describe(smf("@0 tempo 130;" + strikes({0, 1, 2, 3}))));
}

TEST(RenderWith, AnExcerptAndEachPassBeginWithTheChannelStateTheSongHasThere) {
    // Position 0 sets program 5, position 2 program 9; the range is positions 1..2, twice.
    song_ptr s = positions_song();
    command(s.get(), 0, 0, 0, 0, 7, 5);
    command(s.get(), 2, 0, 0, 0, 7, 9);
    player_settings settings;
    settings.end_section = 0;
    settings.end_position = 2;
    settings.loops = 2;
    EXPECT_EQ(describe(render_with(s.get(), settings, 0, 1)),
              describe(smf("@0 tempo 130; @0 pc 0 5; @0 on 0 61 127; @12 off 0 61 127; @12 pc 0 9; @12 on 0 62 127;"
                           "@24 off 0 62 127; @24 pc 0 5; @24 on 0 61 127; @36 off 0 61 127; @36 pc 0 9;"
                           "@36 on 0 62 127; @48 off 0 62 127")));
}

TEST(RenderWith, AnExcerptPlaysAtTheTempoAndTicksPerLineTheSongHasThere) {
    // Position 0 sets tempo 90 on its second line, position 1 three ticks a line on its second line.
    const auto build = [] {
        song_ptr s = positions_song();
        command(s.get(), 0, 1, 0, 0, 15, 90);
        command(s.get(), 1, 1, 0, 0, 14, 3);
        return s;
    };
    // From position 2 every line is 3 ticks; from position 1 its own command makes it so from its second line.
    const std::string from_2 = "@0 on 0 62 127; @6 off 0 62 127; @6 on 0 63 127; @12 off 0 63 127";
    const std::string from_1 =
        "@0 on 0 61 127; @9 off 0 61 127; @9 on 0 62 127; @15 off 0 62 127; @15 on 0 63 127; @21 off 0 63 127";
    struct excerpt_case {
        int position, percent, start_tempo;
        std::string want;
    };
    const excerpt_case cases[] = {
        {2, 100, 0, "@0 tempo 90; " + from_2},
        {2, 200, 0, "@0 tempo 180; " + from_2},
        // A tempo command before the excerpt outranks the start tempo, as one inside it would.
        {2, 100, 100, "@0 tempo 90; " + from_2},
        {1, 50, 100, "@0 tempo 45; " + from_1},
    };
    for (const auto& c : cases) {
        song_ptr s = build(), before = build();
        player_settings settings;
        settings.tempo_percent = c.percent;
        settings.start_tempo = c.start_tempo;
        EXPECT_EQ(describe(render_with(s.get(), settings, 0, c.position)), describe(smf(c.want)))
            << "from position " << c.position << " at " << c.percent << "%, start tempo " << c.start_tempo;
        EXPECT_TRUE(song_equal(s.get(), before.get()));
    }
    // Without a tempo command before it, the start tempo plays there.
    song_ptr s = positions_song();
    command(s.get(), 3, 0, 0, 0, 15, 90);
    player_settings settings;
    settings.start_tempo = 100;
    const std::string want = "@0 tempo 100; @0 on 0 62 127; @12 off 0 62 127; @12 on 0 63 127; @12 tempo 90;"
                             "@13 tempo 90; @14 tempo 90; @15 tempo 90; @16 tempo 90; @17 tempo 90; @24 off 0 63 127";
    EXPECT_EQ(sorted_events(describe(render_with(s.get(), settings, 0, 2)), '\n'), sorted_events(want, ';'));
}

TEST(RenderWith, SettingsThatAreNotValidRenderNothing) {
    song_ptr s = positions_song();
    player_settings settings;
    settings.transpose = 200;
    bool ended = true;
    EXPECT_TRUE(render_with(s.get(), settings, 0, 0, &ended).empty());
    EXPECT_FALSE(ended);
}

TEST(PlayerEnd, ALivePlayerEndsWhereTheSettingsEndAsWithOnce) {
    // 6 ticks of 2.5 ms a line, two lines a position: the end (position 2) comes within 200 ms.
    song_ptr s = positions_song();
    s->tempo = 1000;
    recording_editor e;
    buffer_midi m(1);
    player_ptr p(player_open(s.get(), &e, m.handle()));
    player_settings settings;
    settings.end_section = 0;
    settings.end_position = 2;
    settings.loops = 2;
    player_set_settings(p.get(), settings);
    player_set_scheduler(p.get(), PLAYER_SCHEDULING_SLEEP);
    player_start(p.get(), PLAYER_MODE_SONG, 0, 1, 0, 0);
    ASSERT_TRUE(recording_editor_wait_for(&e, "stopped", 5000));
    EXPECT_FALSE(player_where(p.get()).playing);
    // Positions 1, 2, 1, 2 played; the last report is the last line played, not a place after it.
    std::vector<std::string> positions;
    for (const auto& line : recording_editor_log(&e))
        if (line.rfind("position ", 0) == 0) positions.push_back(line);
    const std::vector<std::string> want = {"position 1", "position 1", "position 2", "position 2", "position 1",
                                           "position 1", "position 2", "position 2"};
    EXPECT_EQ(positions, want);
    EXPECT_EQ(describe(m.bytes(1)).find("on 0 63"), std::string::npos);  // position 3 never played
    EXPECT_EQ(std::count(e.log.begin(), e.log.end(), "stopped"), 1);
}

TEST(PlayerEnd, AContinueAfterAPauseGoesOnWithinTheRange) {
    // 10 ms ticks: a position lasts 120 ms. Positions 1..2, twice; paused in the first pass.
    song_ptr s = positions_song();
    s->tempo = 250;
    recording_editor e;
    buffer_midi m(1);
    player_ptr p(player_open(s.get(), &e, m.handle()));
    player_settings settings;
    settings.end_section = 0;
    settings.end_position = 2;
    settings.loops = 2;
    player_set_settings(p.get(), settings);
    player_set_scheduler(p.get(), PLAYER_SCHEDULING_SLEEP);
    player_start(p.get(), PLAYER_MODE_SONG, 0, 1, 0, 0);
    ASSERT_TRUE(recording_editor_wait_for(&e, "position 2", 5000));
    player_pause(p.get());
    ASSERT_TRUE(player_where(p.get()).paused);
    player_continue(p.get());
    const auto stopped = [&e] {
        const auto log = recording_editor_log(&e);
        return std::count(log.begin(), log.end(), "stopped");
    };
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         stopped() < 2 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(stopped(), 2);
    // Position 1 began both passes; position 3 never played.
    const std::string played = describe(m.bytes(1));
    const auto strikes_of = [&played](int k) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = played.find("on 0 " + std::to_string(k) + " ", at)) != std::string::npos; at++) n++;
        return n;
    };
    EXPECT_EQ(strikes_of(61), 2u) << played;
    EXPECT_EQ(strikes_of(63), 0u) << played;
}

TEST(PlayerEnd, EachPassTellsTheClocksFollowersItsPlace) {
    // Positions 1..2 twice with the song's clock: Song Position Pointer 2
    // (12 ticks, two beats of 6 clocks) and Continue at the start, and Stop,
    // the same pointer and Continue where the second pass begins.
    song_ptr s = positions_song();
    s->sendsync = 1;
    recording_editor e;
    buffer_midi m(1);
    player_ptr p(player_open(s.get(), &e, m.handle()));
    player_settings settings;
    settings.end_section = 0;
    settings.end_position = 2;
    settings.loops = 2;
    player_set_settings(p.get(), settings);
    player_set_scheduler(p.get(), PLAYER_SCHEDULING_NONE);
    player_start(p.get(), PLAYER_MODE_SONG, 0, 1, 0, 0);
    ASSERT_TRUE(recording_editor_wait_for(&e, "stopped", 5000));
    const std::vector<std::uint8_t> bytes = m.bytes(1);
    const std::vector<std::uint8_t> locate = {0xF2, 0x02, 0x00};
    std::vector<std::size_t> at;
    for (auto i = bytes.begin(); (i = std::search(i, bytes.end(), locate.begin(), locate.end())) != bytes.end(); ++i)
        at.push_back(static_cast<std::size_t>(i - bytes.begin()));
    ASSERT_EQ(at.size(), 2u) << describe(bytes);
    EXPECT_NE(std::find(bytes.begin() + static_cast<long>(at[0]), bytes.begin() + static_cast<long>(at[1]), 0xFC),
              bytes.begin() + static_cast<long>(at[1]));  // Stop before the second pointer
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xFB), 2);
}

}  // namespace
