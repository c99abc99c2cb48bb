// The steering options as a program reads them: each value into its field
// of the run's settings, a bad one refused in one line naming the option,
// and the check against the loaded song.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/steering_options.h"
#include "model/song.h"

namespace {

// Parses `args` (after the program name) with the steering options alone.
cli::parsed parse(std::vector<std::string> args, ravlo::player_settings& into, std::string& error) {
    // The options are bound to `into`, so parsing writes straight into the caller's settings.
    // Callers pass a fresh object for each case, or values from an earlier parse would still be
    // there.
    cli::program program;
    program.name = "steer";
    program.options = cli::steering_options(into, "steer");
    // The pointers lead into `args`, which is this function's own copy, so they hold until it
    // returns. const_cast is needed only because argv has the type char**.
    std::vector<char*> argv{const_cast<char*>("steer")};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    // The count leaves out the closing null: for one argument argv has three entries and the
    // parser is told two. Standard error is captured around this call alone, and the capture has
    // to end before another one starts.
    cli::parsed result = cli::parse(program, static_cast<int>(argv.size()) - 1, argv.data());
    error = testing::internal::GetCapturedStderr();
    return result;
}

// Turns track numbers counted from 1 into flags indexed from 0, as long as the highest number.
// flags({1, 3, 4, 5}) has five entries with only index 1 false. The length matters, because
// comparing two vectors also compares their sizes.
std::vector<bool> flags(std::initializer_list<int> set_from_one) {
    std::vector<bool> f;
    for (int t : set_from_one) {
        // The vector only grows here, so the numbers may come in any order: after a 3, a 1 sets
        // index 0 and leaves the size at three.
        if (f.size() < static_cast<std::size_t>(t)) f.resize(static_cast<std::size_t>(t));
        f[static_cast<std::size_t>(t - 1)] = true;
    }
    return f;
}

// Each case starts from default settings and changes just the fields the option should set, so the
// comparison also catches an option that touches a field it should not.
TEST(SteeringOptions, EachValueFillsItsField) {
    struct good_case {
        std::vector<std::string> args;
        std::function<void(ravlo::player_settings&)> want;
    };
    // A tempo with a percent sign sets tempo_percent and one without sets start_tempo, so both may
    // be given in one run. A repeated --mute adds to the earlier one. Places count from 1 on the
    // command line and from 0 in the settings: --end=2:3 becomes section 1, position 2.
    const good_case cases[] = {
        {{}, [](ravlo::player_settings&) {}},
        {{"--tempo=90%"}, [](ravlo::player_settings& s) { s.tempo_percent = 90; }},
        {{"--tempo", "1000%"}, [](ravlo::player_settings& s) { s.tempo_percent = 1000; }},
        {{"--tempo=140"}, [](ravlo::player_settings& s) { s.start_tempo = 140; }},
        {{"--tempo=140", "--tempo=50%"}, [](ravlo::player_settings& s) { s.start_tempo = 140; s.tempo_percent = 50; }},
        {{"--transpose=-12"}, [](ravlo::player_settings& s) { s.transpose = -12; }},
        {{"--transpose=+7", "--transpose-drums"}, [](ravlo::player_settings& s) { s.transpose = 7; s.transpose_drums = true; }},
        {{"--mute=1,3-5"}, [](ravlo::player_settings& s) { s.mute = flags({1, 3, 4, 5}); }},
        {{"--mute=2", "--mute=4"}, [](ravlo::player_settings& s) { s.mute = flags({2, 4}); }},
        {{"--solo= 3 , 1"}, [](ravlo::player_settings& s) { s.solo = flags({1, 3}); }},
        {{"--solo=256"}, [](ravlo::player_settings& s) { s.solo = flags({256}); }},
        {{"--end=2"}, [](ravlo::player_settings& s) { s.end_section = 1; }},
        {{"--end=2:3"}, [](ravlo::player_settings& s) { s.end_section = 1; s.end_position = 2; }},
        {{"--loop=2"}, [](ravlo::player_settings& s) { s.loops = 2; }},
    };
    for (const auto& c : cases) {
        ravlo::player_settings got, want;
        c.want(want);
        std::string error;
        EXPECT_EQ(parse(c.args, got, error).what, cli::parsed::outcome::run) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(got.tempo_percent, want.tempo_percent);
        EXPECT_EQ(got.start_tempo, want.start_tempo);
        EXPECT_EQ(got.transpose, want.transpose);
        EXPECT_EQ(got.transpose_drums, want.transpose_drums);
        EXPECT_EQ(got.mute, want.mute);
        EXPECT_EQ(got.solo, want.solo);
        EXPECT_EQ(got.end_section, want.end_section);
        EXPECT_EQ(got.end_position, want.end_position);
        EXPECT_EQ(got.loops, want.loops);
        // What the options accept must also pass the player's own check, so the limits in the two
        // places have to agree at values such as 1000% and track 256.
        EXPECT_TRUE(ravlo::player_settings_valid(got));
    }
}

// Several values lie just outside a limit: 1001% where 1000% is accepted above, and track 257
// where 256 is. Others are malformed, such as an empty list item, a backward range or a missing
// position after the colon.
TEST(SteeringOptions, ABadValueIsOneLineNamingTheOption) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--tempo=0%", "tempo"},      {"--tempo=1001%", "tempo"}, {"--tempo=0", "tempo"},
        {"--tempo=65536", "tempo"},   {"--tempo=fast", "tempo"},  {"--tempo=%", "tempo"},
        {"--tempo=-5%", "tempo"},     {"--transpose=128", "transpose"}, {"--transpose=-128", "transpose"},
        {"--transpose=1.5", "transpose"}, {"--transpose=", "transpose"},
        {"--mute=0", "--mute"},       {"--mute=257", "--mute"},   {"--mute=3-1", "--mute"},
        {"--mute=1,,2", "--mute"},    {"--solo=-2", "--solo"},    {"--solo=a", "--solo"},
        {"--solo=2-", "--solo"},      {"--end=0", "end"},         {"--end=1:0", "end"},
        {"--end=x:1", "end"},         {"--end=1:", "end"},        {"--loop=0", "loop"},
        {"--loop=-1", "loop"},        {"--loop=65536", "loop"},   {"--loop=two", "loop"},
    };
    for (const auto& [arg, named] : cases) {
        ravlo::player_settings got;
        std::string error;
        EXPECT_EQ(parse({arg}, got, error).status(), 1) << arg;
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // when the line begins with the program's name and npos otherwise.
        EXPECT_EQ(error.rfind("steer: ", 0), 0u) << error;
        EXPECT_NE(error.find(named), std::string::npos) << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    }
}

// A song of `tracks` tracks and sections whose playseqs have the given numbers of positions.
ravlo::song_ptr song_of(int tracks, std::vector<int> positions) {
    // The lists are emptied before they are filled, so the song has exactly the asked number of
    // tracks and sections whatever a new song starts with.
    ravlo::song_ptr s(ravlo::song_new());
    s->tracks.clear();
    for (int t = 0; t < tracks; t++) s->tracks.emplace_back(ravlo::track_new("t"));
    s->playseqs.clear();
    s->sections.clear();
    for (std::size_t i = 0; i < positions.size(); i++) {
        s->playseqs.emplace_back(ravlo::playseq_new());
        // The length of blocknumbers is the number of positions; each of them names block 0.
        // Section i plays playseq i, so positions {1, 2, 3} give section 2 two positions.
        s->playseqs.back()->blocknumbers.assign(static_cast<std::size_t>(positions[i]), 0);
        s->sections.push_back(static_cast<int>(i));
    }
    return s;
}

TEST(SteeringOptions, TheSongTellsTracksAndPlacesItLacks) {
    struct fit_case {
        std::vector<std::string> args;
        int start_section, start_position;
        const char* error;  // a part of the line; null: fits
    };
    // The start is counted from 0 here and from 1 in the messages: 1, 1 is printed as 2:2. An end
    // without a position covers its whole section, so --end=2 fits a start at 2:2 while --end=2:1
    // lies before it.
    const fit_case cases[] = {
        {{"--mute=4", "--solo=1-4"}, 0, 0, nullptr},
        {{"--mute=5"}, 0, 0, "--mute names track 5, but the song has 4 tracks"},
        {{"--solo=2,6-7"}, 0, 0, "--solo names track 7"},
        {{"--end=3"}, 0, 0, nullptr},
        {{"--end=3:2"}, 0, 0, nullptr},
        {{"--end=4"}, 0, 0, "--end 4 names section 4, but the song has 3 sections"},
        {{"--end=2:3"}, 0, 0, "--end 2:3 names position 3 of section 2, which has 2 positions"},
        {{"--end=2"}, 1, 1, nullptr},
        {{"--end=2:2"}, 1, 1, nullptr},
        {{"--end=2:1"}, 1, 1, "--end 2:1 lies before the start 2:2"},
        {{"--end=1"}, 1, 0, "--end 1 lies before the start 2:1"},
    };
    const ravlo::song_ptr song = song_of(4, {1, 2, 3});
    for (const auto& c : cases) {
        ravlo::player_settings s;
        std::string error;
        // Parsing has to succeed even for track 5 or section 4, since the options are read without
        // a song. Only the check below knows how many there are.
        ASSERT_EQ(parse(c.args, s, error).what, cli::parsed::outcome::run) << error;
        testing::internal::CaptureStderr();
        const bool fits = cli::steering_fits_song(s, *song, "steer", c.start_section, c.start_position);
        error = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fits, c.error == nullptr) << error;
        if (c.error != nullptr) {
            EXPECT_NE(error.find(std::string("steer: ") + c.error), std::string::npos) << error;
            EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1);
        } else {
            EXPECT_EQ(error, "");
        }
    }
}

}  // namespace
