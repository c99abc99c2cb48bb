// Run-time settings: tempo scale and start tempo, transpose with the drum
// rule, mutes and solos beside the song's own flags; none of them changes
// the song.
#include <functional>

#include <gtest/gtest.h>

#include "model/song_compare.h"
#include "player/internal.h"
#include "tests/player/player_support.h"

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

TEST(PlayerSettings, AMuteGivenWhileANoteSoundsEndsItNow) {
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
        s->tempo = 120;  // the command set the song's own tempo
    }
}

}  // namespace
