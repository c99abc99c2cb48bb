// ravlo-render's WAV output, run as a process on the host: the sound of a
// song played offline through the General MIDI SoundFont. A song of one
// note at a time gives a WAV that is not silent, lasts as long as the song
// (within one line, tempo changes included; past it only as long as the
// sound rings out, then fading without a click), and whose spectrum, while each
// note sounds, peaks at that note's pitch. The example song renders in
// less than a twentieth of its length. "-" writes either format to standard
// output. Bad requests are one line and exit status 1.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/app/player_process.h"
#include "tests/app/song_text.h"
#include "tests/support/fluidsynth.h"
#include "tests/support/test_files.h"

namespace {

const std::string render = RAVLO_RENDER;

// The left channel of a 16-bit PCM WAV file, as samples from -1 to 1.
std::vector<double> left_channel(const std::string& bytes, int& rate) {
    std::vector<double> out;
    std::size_t at = 12;
    int channels = 0;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const std::string id = bytes.substr(at, 4);
        if (id == "fmt ") {
            std::uint16_t c = 0;
            std::memcpy(&c, bytes.data() + at + 10, 2);
            std::memcpy(&rate, bytes.data() + at + 12, 4);
            channels = c;
        } else if (id == "data" && channels > 0) {
            for (std::size_t i = at + 8; i + 2 <= at + 8 + size && i + 2 <= bytes.size(); i += 2u * channels) {
                std::int16_t s = 0;
                std::memcpy(&s, bytes.data() + i, 2);
                out.push_back(s / 32768.0);
            }
            break;
        }
        at += 8 + size;
    }
    return out;
}

// The processor time (user and system) that `program` with `args` took,
// its output on /dev/null; negative when it failed. Processor time, not wall
// time: other builds on the machine slow the clock on the wall, not the work.
// The synthesiser's library runs on one thread (OMP_NUM_THREADS=1): its
// worker threads would otherwise spin while waiting for each other on a
// loaded machine, and count that waiting as work.
double processor_seconds(const std::string& program, const std::vector<std::string>& args, double& wall) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment{"OMP_NUM_THREADS=1"};
    for (char** e = environ; *e != nullptr; e++)
        if (std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The power at frequency `f` in `count` samples from `start`, Hann-windowed.
double power_at(const std::vector<double>& samples, std::size_t start, std::size_t count, int rate, double f) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < count && start + i < samples.size(); i++) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(count));
        const double phase = 2 * M_PI * f * static_cast<double>(i) / rate;
        re += w * samples[start + i] * std::cos(phase);
        im += w * samples[start + i] * std::sin(phase);
    }
    return re * re + im * im;
}

// The pitch, as a MIDI key from 36 to 96, of the tone in `count` samples
// from `start`: the key whose first three harmonics together are strongest
// (the product of their powers, so that neither an octave above, where the
// fundamental is missing, nor an octave below, where every other harmonic
// is, can win).
int strongest_key(const std::vector<double>& samples, std::size_t start, std::size_t count, int rate) {
    int best = -1;
    double best_score = -1e300;
    for (int key = 36; key <= 96; key++) {
        const double f = 440.0 * std::pow(2.0, (key - 69) / 12.0);
        double score = 0;
        for (int h = 1; h <= 3; h++) score += std::log(power_at(samples, start, count, rate, h * f) + 1e-12);
        if (score > best_score) {
            best_score = score;
            best = key;
        }
    }
    return best;
}

// A flute (program 73), one note at a time: each note starts every 4 lines
// and is held 3 of them. Tempo 120 at 6 ticks per line: 125 ms lines.
app_test::song_text melody(const std::vector<int>& keys, int lines, int faster_from_line = -1) {
    app_test::song_text s;
    s.tempo = 120;
    s.ticksperline = 6;
    s.tracks = 1;
    s.block_lengths = {lines};
    s.instruments = {{{""}, 0, 18, 0}};
    s.commands = {{0, 0, 0, 7, 73}};
    for (std::size_t i = 0; i < keys.size(); i++) s.notes.push_back({0, static_cast<int>(4 * i), 0, keys[i] + 1, 1});
    if (faster_from_line >= 0) s.commands.push_back({0, faster_from_line, 0, 15, 240});
    return s;
}

struct wav_case {
    const char* name;
    app_test::song_text song;
    double seconds;            // the song's length
    std::vector<int> keys;     // the note of each 4-line step, at 125 ms lines
    std::vector<std::string> options;
    std::string out = "song.wav";
};

TEST(RenderWav, TheSoundLastsAsLongAsTheSongAndHasItsPitches) {
    const wav_case cases[] = {
        {"four notes, by the name", melody({60, 64, 67, 72}, 16), 2.0, {60, 64, 67, 72}, {"--tail", "0"}},
        {"low and high notes, --format with another name", melody({48, 84, 55}, 12), 1.5, {48, 84, 55},
         {"--format", "wav", "--soundfont", ravlo_test::default_soundfont}, "song.out"},
        // 8 lines at 125 ms, then tempo 240: 8 lines at 62.5 ms.
        {"a tempo change halves the later lines", melody({62}, 16, 8), 1.5, {62}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ravlo_test::temp_dir dir;
        ravlo_test::write_file(dir.file("song.xml"), c.song.xml());
        std::vector<std::string> args = c.options;
        args.push_back(dir.file("song.xml"));
        args.push_back(dir.file(c.out));
        const auto r = app_test::run_program(render, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");

        const auto info = ravlo_test::read_wav(dir.file(c.out));
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.rate, 44100);
        EXPECT_GT(info.peak, 0.02) << "silent";
        // Within one line of the song's length; with a tail, up to 3 s more as the sound rings out.
        const double seconds = static_cast<double>(info.frames) / info.rate;
        const bool cut = std::find(c.options.begin(), c.options.end(), "--tail") != c.options.end();
        EXPECT_GE(seconds, c.seconds - 0.125);
        EXPECT_LE(seconds, c.seconds + (cut ? 0.0 : 3.0) + 0.125);

        int rate = 0;
        const auto samples = left_channel(ravlo_test::read_file(dir.file(c.out)), rate);
        ASSERT_EQ(samples.size(), info.frames);
        for (std::size_t i = 0; i < c.keys.size(); i++) {
            // From 100 ms into the note, while it is held: 4096 samples, about 93 ms.
            const auto start = static_cast<std::size_t>((0.5 * static_cast<double>(i) + 0.1) * rate);
            EXPECT_EQ(strongest_key(samples, start, 4096, rate), c.keys[i]) << "note " << i;
        }
    }
}

// The peak of `count` samples from `start`.
double peak_of(const std::vector<double>& samples, std::size_t start, std::size_t count) {
    double peak = 0;
    for (std::size_t i = start; i < start + count && i < samples.size(); i++) peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

// A song that ends while a note sounds loud (a piano chord struck on its
// last line): the WAV rings on past the song's end until its last 10 ms
// are below -90 dBFS, within the tail's bound, and ends on a sample near
// zero. Cut at the end (--tail 0) it is exactly as long as the song, loud
// until its last 10 ms, which fade to near zero; a short bound stops the
// tail there, faded too.
TEST(RenderWav, TheSoundRingsOutPastTheSongsEndAndEndsWithoutAClick) {
    app_test::song_text s;
    s.tempo = 120;
    s.ticksperline = 6;
    s.tracks = 3;
    s.block_lengths = {8};  // 1 s
    s.instruments = {{{""}, 0, 0, 0}};
    for (int track = 0; track < 3; track++) s.notes.push_back({0, 7, track, 48 + 4 * track + 1, 1});
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("song.xml"), s.xml());
    const double quiet = 1.04 / 32768;  // -90 dBFS
    const struct {
        std::vector<std::string> options;
        double min_seconds, max_seconds;
        bool rings_out;  // the last 10 ms, before the fade, are below -90 dBFS
    } cases[] = {
        {{}, 1.2, 4.0, true},
        {{"--tail", "2.5"}, 1.2, 3.5, true},
        {{"--tail", "0"}, 1.0, 1.0, false},
        {{"--tail", "0.05"}, 1.05, 1.05, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {dir.file("song.xml"), dir.file("song.wav")});
        const auto r = app_test::run_program(render, args);
        ASSERT_EQ(r.status, 0) << r.err;
        int rate = 0;
        const auto samples = left_channel(ravlo_test::read_file(dir.file("song.wav")), rate);
        ASSERT_EQ(rate, 44100);
        const double seconds = static_cast<double>(samples.size()) / rate;
        EXPECT_GE(seconds, c.min_seconds - 0.001);
        EXPECT_LE(seconds, c.max_seconds + 0.001);
        const std::size_t ten_ms = 441;
        ASSERT_GT(samples.size(), 3 * ten_ms);
        EXPECT_LT(std::abs(samples.back()), 0.0005) << "the last sample clicks";
        const double last = peak_of(samples, samples.size() - ten_ms, ten_ms);
        const double before = peak_of(samples, samples.size() - 2 * ten_ms, ten_ms);
        if (c.rings_out) {
            EXPECT_LE(last, quiet) << "the sound has not died away at the end";
        } else {
            EXPECT_GT(before, 0.01) << "the chord still sounds just before the end";
            EXPECT_LT(peak_of(samples, samples.size() - 44, 44), before / 5) << "the end does not fade";
        }
    }
}

// "-" as OUT: the same bytes as the file of that format, on standard
// output; without --format a dash is a Standard MIDI File.
TEST(RenderWav, ADashWritesTheSameFileToStandardOutput) {
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("song.xml"), melody({60, 67}, 8).xml());
    struct to_stdout {
        std::vector<std::string> options;
        std::string as_file;  // the OUT whose contents standard output must equal
        std::string magic;
    };
    const to_stdout cases[] = {
        {{}, "song.mid", "MThd"},
        {{"--format", "mid"}, "song.mid", "MThd"},
        {{"--format", "wav"}, "song.wav", "RIFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.as_file + (c.options.empty() ? "" : " with " + c.options[1]));
        ASSERT_EQ(app_test::run_program(render, {dir.file("song.xml"), dir.file(c.as_file)}).status, 0);
        const std::string expected = ravlo_test::read_file(dir.file(c.as_file));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {dir.file("song.xml"), "-"});
        const auto r = app_test::run_program(render, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, 4), c.magic);
        EXPECT_TRUE(r.out == expected) << "standard output has " << r.out.size() << " bytes, the file "
                                       << expected.size();
    }
}

// The example song (23 s, several instruments, chords, a drum track) takes
// less than a twentieth of its length of processor time to render,
// SoundFont loading included; and nothing waits for a clock: the wall time
// stays far below the song's length too (a looser bound, since the load of
// the machine stretches it).
TEST(RenderWav, RendersAtLeastTwentyTimesFasterThanTheSongPlays) {
    ravlo_test::temp_dir dir;
    const std::string song = RAVLO_SOURCE_DIR "/examples/example-song.xml";
    double cpu = 1e9, wall = 1e9;
    for (int run = 0; run < 3; run++) {  // the best of three: a run may share its core with another
        double run_wall = 0;
        const double run_cpu = processor_seconds(render, {song, dir.file("song.wav")}, run_wall);
        ASSERT_GE(run_cpu, 0) << "ravlo-render failed";
        cpu = std::min(cpu, run_cpu);
        wall = std::min(wall, run_wall);
    }
    const auto info = ravlo_test::read_wav(dir.file("song.wav"));
    ASSERT_TRUE(info.ok);
    const double seconds = static_cast<double>(info.frames) / info.rate;
    EXPECT_GT(seconds, 20.0) << "the example song is about 23 s long";
    EXPECT_LT(cpu * 20, seconds) << cpu << " s of processor time for " << seconds << " s of sound";
    EXPECT_LT(wall * 5, seconds) << wall << " s on the wall for " << seconds << " s of sound";
}

TEST(RenderWav, ABadRequestIsOneLineAndStatusOne) {
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("song.xml"), melody({60}, 4).xml());
    struct bad {
        std::vector<std::string> args;
        std::string says;
    };
    const bad cases[] = {
        {{"--format", "ogg", dir.file("song.xml"), dir.file("o.wav")}, "unknown format 'ogg'"},
        {{"--soundfont", dir.file("none.sf2"), dir.file("song.xml"), dir.file("o.wav")}, "cannot read the SoundFont"},
        {{"--soundfont", dir.file("song.xml"), dir.file("song.xml"), dir.file("o.wav")}, "cannot load the SoundFont"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const auto r = app_test::run_program(render, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(ravlo_test::read_wav(dir.file("o.wav")).ok) << "nothing written";
    }
}

}  // namespace
