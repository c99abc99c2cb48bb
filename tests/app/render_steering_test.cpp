// ravlo-render steered for one run, as a process on the host: --tempo,
// --transpose (the drums kept unless --transpose-drums), --mute, --solo,
// --start, --end and --loop, alone and together. Each rendering is read
// back and checked against the plain rendering of the same song, which the
// other render tests check against the song itself: the notes moved, cut,
// repeated or left out as each option says, the tempo events scaled. The
// stems of --solo N together are the whole song. A bad value is one line
// naming it, exit status 1 and no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "smf/smf.h"
#include "tests/app/player_process.h"
#include "tests/app/song_text.h"
#include "tests/support/test_files.h"

namespace {

using app_test::run_program;

const std::string render = RAVLO_RENDER;

// One event of a rendering: a note (on or off: velocity 0 counts as off)
// on a channel, or a tempo in microseconds per quarter note.
struct event {
    std::uint64_t tick;
    bool tempo;
    bool on;
    int channel, key, value;  // for a tempo: value is the microseconds
    bool operator<(const event& o) const {
        return std::tie(tick, tempo, on, channel, key, value) < std::tie(o.tick, o.tempo, o.on, o.channel, o.key, o.value);
    }
    bool operator==(const event& o) const { return !(*this < o) && !(o < *this); }
};
using events = std::vector<event>;

std::ostream& operator<<(std::ostream& out, const event& e) {
    if (e.tempo) return out << "@" << e.tick << " tempo " << e.value;
    return out << "@" << e.tick << (e.on ? " on " : " off ") << e.channel << " " << e.key << " " << e.value;
}

// The tempo map of `tempos` (in file order): at each tick the last tempo
// given there, where it differs from the one before.
events tempo_map(const events& tempos) {
    events map;
    for (const auto& t : tempos) {
        if (!map.empty() && map.back().tick == t.tick) map.pop_back();
        map.push_back(t);
    }
    events changes;
    for (const auto& t : map)
        if (changes.empty() || changes.back().value != t.value) changes.push_back(t);
    return changes;
}

// The notes of every track of the MIDI file at `path` and its tempo map, sorted.
events read_back(const std::string& path) {
    std::string error;
    const auto file = ravlo::smf_load(path.c_str(), error);
    EXPECT_TRUE(file) << error;
    events out, tempos;
    if (!file) return out;
    for (const auto& track : file->tracks) {
        for (const auto& e : track.events) {
            if (e.meta(0x51) && e.length == 3) {
                const std::uint8_t* d = file->data(e);
                tempos.push_back({e.tick, true, false, 0, 0, (d[0] << 16) | (d[1] << 8) | d[2]});
            } else if (e.kind() == 0x90 || e.kind() == 0x80) {
                const bool on = e.kind() == 0x90 && e.data2 != 0;
                out.push_back({e.tick, false, on, e.channel(), e.data1, e.data2});
            }
        }
    }
    const events map = tempo_map(tempos);
    out.insert(out.end(), map.begin(), map.end());
    std::sort(out.begin(), out.end());
    return out;
}

events notes_only(events e) {
    std::erase_if(e, [](const event& x) { return x.tempo; });
    return e;
}

// Two sections: section 1 plays blocks 0 and 1, section 2 block 2; four
// lines of 6 ticks each (24 ticks a block), tempo 120, 100 from block 1 on.
// Track 1 plays channel 1, track 2 the drums (channel 10), track 3 channel
// 3; every note is held 2 ticks, so none sounds across a line.
app_test::song_text steering_song() {
    app_test::song_text s;
    s.tempo = 120;
    s.ticksperline = 6;
    s.tracks = 3;
    s.block_lengths = {4, 4, 4};
    s.playseqs = {{0, 1}, {2}};
    s.sections = {0, 1};
    s.instruments = {{{""}, 0, 2}, {{""}, 9, 2}, {{""}, 2, 2}};
    for (int b = 0; b < 3; b++) {
        s.notes.push_back({b, 0, 0, 61 + b, 1});
        s.notes.push_back({b, 2, 0, 120, 1});   // key 119: out of range when moved up by 9
        s.notes.push_back({b, 1, 1, 37 + b, 2});
        s.notes.push_back({b, 3, 2, 50 + 2 * b, 3});
    }
    s.commands.push_back({1, 0, 0, 15, 100});
    return s;
}

constexpr std::uint64_t block_ticks = 24;

// `e` from ticks [from, to) moved by `shift`.
events slice(const events& e, std::uint64_t from, std::uint64_t to, std::int64_t shift) {
    events out;
    for (const auto& x : e)
        if (x.tick >= from && x.tick < to) {
            event y = x;
            y.tick = static_cast<std::uint64_t>(static_cast<std::int64_t>(x.tick) + shift);
            out.push_back(y);
        }
    return out;
}

class RenderSteering : public testing::Test {
protected:
    void SetUp() override {
        song = dir.file("song.xml");
        ravlo_test::write_file(song, steering_song().xml());
        const auto r = run_program(render, {song, dir.file("plain.mid")});
        ASSERT_EQ(r.status, 0) << r.err;
        plain = read_back(dir.file("plain.mid"));
        // The plain rendering as the song gives it: 12 note-ons, 12 note-offs, tempos 120 then 100.
        ASSERT_EQ(std::count_if(plain.begin(), plain.end(), [](const event& e) { return e.on; }), 12);
        const events tempos = {{0, true, false, 0, 0, 500000}, {block_ticks, true, false, 0, 0, 600000}};
        events got_tempos;
        std::copy_if(plain.begin(), plain.end(), std::back_inserter(got_tempos), [](const event& e) { return e.tempo; });
        ASSERT_EQ(got_tempos, tempos);
    }
    // Renders with `args` into `name`: its events, or fails the test.
    events steered(std::vector<std::string> args, const std::string& name = "out.mid") {
        args.push_back(song);
        args.push_back(dir.file(name));
        const auto r = run_program(render, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return read_back(dir.file(name));
    }
    ravlo_test::temp_dir dir;
    std::string song;
    events plain;
};

// The plain events changed as the settings would change them.
events transposed(events e, int by, bool drums) {
    events out;
    for (auto x : e) {
        if (!x.tempo && (x.channel != 9 || drums)) {
            x.key += by;
            if (x.key < 0 || x.key > 127) continue;
        }
        out.push_back(x);
    }
    std::sort(out.begin(), out.end());
    return out;
}
events without_channels(events e, std::vector<int> channels) {
    std::erase_if(e, [&](const event& x) {
        return !x.tempo && std::find(channels.begin(), channels.end(), x.channel) != channels.end();
    });
    return e;
}
events tempo_scaled(events e, int percent, int start_bpm = 0) {
    for (auto& x : e) {
        if (!x.tempo) continue;
        const long bpm = x.tick == 0 && start_bpm > 0 ? start_bpm : 60000000L / x.value;
        x.value = static_cast<int>(60000000L / ((bpm * percent + 50) / 100));
    }
    return e;
}

TEST_F(RenderSteering, EachOverrideAloneAndTogether) {
    struct steer_case {
        std::vector<std::string> args;
        std::function<events(const events&)> want;
    };
    const steer_case cases[] = {
        {{"--transpose=5"}, [](const events& e) { return transposed(e, 5, false); }},
        {{"--transpose=-40"}, [](const events& e) { return transposed(e, -40, false); }},
        {{"--transpose=9"}, [](const events& e) { return transposed(e, 9, false); }},  // key 119 not played
        {{"--transpose=9", "--transpose-drums"}, [](const events& e) { return transposed(e, 9, true); }},
        {{"--mute=2"}, [](const events& e) { return without_channels(e, {9}); }},
        {{"--mute=1,3"}, [](const events& e) { return without_channels(e, {0, 2}); }},
        {{"--solo=3"}, [](const events& e) { return without_channels(e, {0, 9}); }},
        {{"--solo=1-2", "--mute=1"}, [](const events& e) { return without_channels(e, {0, 2}); }},
        {{"--tempo=50%"}, [](const events& e) { return tempo_scaled(e, 50); }},
        {{"--tempo=250%"}, [](const events& e) { return tempo_scaled(e, 250); }},
        {{"--tempo=90"}, [](const events& e) { return tempo_scaled(e, 100, 90); }},
        {{"--end=1"}, [](const events& e) { return slice(e, 0, 2 * block_ticks, 0); }},
        {{"--end=1:1"}, [](const events& e) { return slice(e, 0, block_ticks, 0); }},
        // The excerpt starts at the song's own tempo (120), which block 1's command sets to 100 at once.
        {{"--start=1:2", "--end=1:2"},
         [](const events& e) { return slice(e, block_ticks, 2 * block_ticks, -static_cast<std::int64_t>(block_ticks)); }},
        {{"--start=2"},
         [](const events& e) {
             // Block 2 plays at the tempo block 1's command set before it (100), not the song's own.
             events out = notes_only(slice(e, 2 * block_ticks, 3 * block_ticks, -2 * static_cast<std::int64_t>(block_ticks)));
             out.push_back({0, true, false, 0, 0, 600000});
             std::sort(out.begin(), out.end());
             return out;
         }},
        {{"--loop=2"},
         [](const events& e) {
             events out = e;
             for (auto x : e) {
                 x.tick += 3 * block_ticks;
                 out.push_back(x);
             }
             // Each pass starts at the tempo playing started with.
             std::sort(out.begin(), out.end());
             return out;
         }},
        {{"--start=1:2", "--end=1:2", "--loop=3"},
         [](const events& e) {
             events out;
             for (std::int64_t pass = 0; pass < 3; pass++) {
                 const events one = notes_only(slice(e, block_ticks, 2 * block_ticks, (pass - 1) * static_cast<std::int64_t>(block_ticks)));
                 out.insert(out.end(), one.begin(), one.end());
             }
             // Each pass begins at 120 again, which the command sets to 100 at once: 100 throughout.
             out.push_back({0, true, false, 0, 0, 600000});
             std::sort(out.begin(), out.end());
             return out;
         }},
        {{"--tempo=50%", "--transpose=3", "--mute=3", "--end=1"},
         [](const events& e) { return slice(tempo_scaled(without_channels(transposed(e, 3, false), {2}), 50), 0, 2 * block_ticks, 0); }},
        {{"--tempo=80", "--transpose=-2", "--transpose-drums", "--solo=2", "--loop=2", "--end=1:1"},
         [](const events& e) {
             const events one = slice(tempo_scaled(without_channels(transposed(e, -2, true), {0, 2}), 100, 80), 0, block_ticks, 0);
             events out = one;
             for (auto x : one) {
                 x.tick += block_ticks;
                 out.push_back(x);
             }
             std::sort(out.begin(), out.end());
             return out;
         }},
    };
    // Format 1 spreads the same events over a conductor and a track per song track.
    for (const char* format : {"0", "1"})
    for (const auto& c : cases) {
        std::string line = std::string("--smf-format ") + format + " ";
        for (const auto& a : c.args) line += a + " ";
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--smf-format", format});
        const events got = steered(args);
        events want = c.want(plain);
        std::sort(want.begin(), want.end());
        events tempos;
        std::copy_if(want.begin(), want.end(), std::back_inserter(tempos), [](const event& x) { return x.tempo; });
        want = notes_only(want);
        const events map = tempo_map(tempos);
        want.insert(want.end(), map.begin(), map.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << line;
    }
}

TEST_F(RenderSteering, TheStemsOfEveryTrackTogetherAreTheWholeSong) {
    for (const char* format : {"0", "1"}) {
        events together;
        for (int t = 1; t <= 3; t++) {
            const events stem = steered({"--smf-format", format, "--solo=" + std::to_string(t)}, "stem.mid");
            EXPECT_FALSE(notes_only(stem).empty());
            // Every stem holds one track's channel alone.
            const int channel = t == 1 ? 0 : t == 2 ? 9 : 2;
            for (const auto& e : notes_only(stem)) EXPECT_EQ(e.channel, channel) << "stem " << t;
            const events n = notes_only(stem);
            together.insert(together.end(), n.begin(), n.end());
        }
        std::sort(together.begin(), together.end());
        EXPECT_EQ(together, notes_only(plain)) << "format " << format;
    }
}

TEST_F(RenderSteering, ABadValueIsOneLineNamingItAndNoFile) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--tempo=0%"}, "tempo"},
        {{"--tempo=1001%"}, "tempo"},
        {{"--tempo=0"}, "tempo"},
        {{"--transpose=128"}, "transpose"},
        {{"--mute=0"}, "--mute"},
        {{"--mute=4"}, "--mute names track 4, but the song has 3 tracks"},
        {{"--solo=2-9"}, "--solo names track 9"},
        {{"--end=3"}, "--end 3 names section 3, but the song has 2 sections"},
        {{"--end=2:2"}, "--end 2:2 names position 2 of section 2, which has 1 position"},
        {{"--start=3"}, "--start 3:1 is not in the song: the song has 2 sections"},
        {{"--start=1:3"}, "--start 1:3 is not in the song: section 1 has 2 positions"},
        {{"--start=2", "--end=1"}, "--end 1 lies before the start 2:1"},
        {{"--start=0"}, "start"},
        {{"--loop=0"}, "loop"},
        {{"--end=x"}, "end"},
    };
    for (const auto& [args, named] : cases) {
        std::vector<std::string> a = args;
        a.push_back(song);
        a.push_back(dir.file("bad.mid"));
        const auto r = run_program(render, a);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::ifstream(dir.file("bad.mid")).good()) << args[0];
    }
}

// The seconds of sound in a 16-bit stereo WAV file, and whether any sample is above `floor`.
double wav_seconds(const std::string& path, bool& sounds) {
    const std::string bytes = ravlo_test::read_file(path);
    sounds = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            for (std::size_t i = at + 8; i + 2 <= bytes.size() && i < at + 8 + size; i += 2) {
                std::int16_t s = 0;
                std::memcpy(&s, bytes.data() + i, 2);
                if (std::abs(s) > 30) sounds = true;
            }
            return size / 4.0 / 44100.0;
        }
        at += 8 + size;
    }
    return -1;
}

TEST_F(RenderSteering, AWavFileIsSteeredAlike) {
    if (!std::ifstream("/usr/share/sounds/sf2/TimGM6mb.sf2").good()) GTEST_SKIP() << "no General MIDI SoundFont";
    // 24 ticks at 120 (0.5 s) and 48 at 100 (1.2 s): 1.7 s; the tail cut at the end.
    struct wav_case {
        std::vector<std::string> args;
        double seconds;
        bool sounds;
    };
    const wav_case cases[] = {
        {{}, 1.7, true},
        {{"--tempo=200%"}, 0.85, true},
        {{"--end=1:1"}, 0.5, true},
        {{"--start=2", "--loop=2"}, 1.2, true},  // block 2 twice at 100, the tempo block 1 set
        {{"--mute=1-3"}, 1.7, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--tail=0", song, dir.file("out.wav")});
        const auto r = run_program(render, args);
        ASSERT_EQ(r.status, 0) << r.err;
        bool sounds = false;
        EXPECT_NEAR(wav_seconds(dir.file("out.wav"), sounds), c.seconds, 0.02) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(sounds, c.sounds) << (c.args.empty() ? "" : c.args[0]);
    }
}

}  // namespace
