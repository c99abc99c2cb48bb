// player_locate_beats: the line a Song Position Pointer names, as the
// song's structure plays, on an idle player and on one that plays.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"

using namespace player_test;
using namespace std::chrono_literals;

namespace {

// Three positions of eight lines of three ticks; position 0 jumps after its
// line 3 to line 2 of position 1, and sets tempo 200 on its line 1. Line l
// of block b sounds key 30 + 10 b + l on buffer 1.
struct locate_rig {
    locate_rig() : s(make_song(1, 8, 1, 3)), m(1) {
        add_positions(s.get(), 2);
        const int k = add_instrument(s.get(), 1, 0);
        for (int b = 0; b < 3; b++)
            for (int l = 0; l < 8; l++) note(s.get(), b, l, 0, key(30 + 10 * b + l), k);
        command(s.get(), 0, 3, 0, 0, 2, 2);
        command(s.get(), 0, 1, 0, 0, 15, 200);
        p.reset(player_open(s.get(), &e, m.handle()));
    }
    recording_editor e;
    song_ptr s;
    buffer_midi m;
    player_ptr p;
};

TEST(PlayerLocate, TheLastLineAtOrBeforeTheBeatAsTheSongPlays) {
    struct locate_case {
        int beats;
        bool found;
        int position, line;  // where it stands after (unchanged when not found)
    };
    // Line starts in ticks: position 0 lines 0-3 at 0, 3, 6, 9; position 1
    // lines 2-7 at 12..27; position 2 at 30..51; the song ends at 54.
    const locate_case cases[] = {
        {0, true, 0, 0},  {1, true, 0, 2},  {2, true, 1, 2},   {3, true, 1, 4},      {4, true, 1, 6},
        {5, true, 2, 0},  {8, true, 2, 6},  {9, false, 2, 5},  {16383, false, 2, 5}, {-1, false, 2, 5},
        // Beats whose clocks pass what a walk counts (the first wraps to 4 ticks): refused, the place kept.
        {715827883, false, 2, 5}, {2147483647, false, 2, 5},
    };
    for (const locate_case& c : cases) {
        SCOPED_TRACE(c.beats);
        locate_rig r;
        player_jump(r.p.get(), 0, 2, 5);
        recording_editor_clear(&r.e);
        EXPECT_EQ(player_locate_beats(r.p.get(), c.beats), c.found);
        const player_place w = player_where(r.p.get());
        EXPECT_EQ(w.section, 0);
        EXPECT_EQ(w.position, c.position);
        EXPECT_EQ(w.block, c.position);
        EXPECT_EQ(w.line, c.line);
        EXPECT_EQ(w.tick, 0u);
        // Found, the place is reported as a jump reports it; the walk leaves the song's tempo alone.
        EXPECT_EQ(recording_editor_log(&r.e).empty(), !c.found);
        EXPECT_EQ(r.s->tempo, 130);
        EXPECT_EQ(r.s->ticksperline, 3);
    }
}

TEST(PlayerLocate, WhilePlayingTheNextTickIsTheLocatedLinesFirst) {
    locate_rig r;
    player_set_scheduler(r.p.get(), PLAYER_SCHEDULING_EXTERNAL);
    player_start(r.p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    player_external_sync(r.p.get(), 4);  // line 0, and line 1's first tick
    for (int k = 0; k < 2000 && r.e.ticks_ended.load() < 4; k++) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(r.e.ticks_ended.load(), 4);
    ASSERT_TRUE(player_locate_beats(r.p.get(), 4));  // position 1 line 6
    player_external_sync(r.p.get(), 1);
    for (int k = 0; k < 2000 && r.e.ticks_ended.load() < 5; k++) std::this_thread::sleep_for(1ms);
    player_stop(r.p.get());
    // Keys 30 and 31, both ended by the locate, then line 6 of position 1.
    const std::string got = describe(r.m.bytes(1));
    const std::size_t last_on = got.rfind(" on 0 ");
    ASSERT_NE(last_on, std::string::npos) << got;
    EXPECT_EQ(got.substr(last_on, got.find('\n', last_on) - last_on), " on 0 46 127") << got;
    EXPECT_NE(got.find("on 0 31 127"), std::string::npos) << got;
    EXPECT_NE(got.find("off 0 31"), std::string::npos) << got;
}

}  // namespace
