// Pausing and continuing a player: the notes a pause ends, what it keeps
// (place, mode, playing time), that nothing plays while paused, and where
// a continue takes up the song.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"

using namespace player_test;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

namespace {

// Two positions of 4-line blocks; on block b line l key 40 + 10 b + l
// sounds (held until something ends it) on buffer 1. The player waits for
// external syncs: the test gives it every tick it plays (2 to a line).
struct pause_rig {
    pause_rig() : s(make_song(1, 4, 1, 2)), m(1) {
        add_positions(s.get(), 1);
        const int k = add_instrument(s.get(), 1, 0);
        for (int b = 0; b < 2; b++)
            for (int l = 0; l < 4; l++) note(s.get(), b, l, 0, key(40 + 10 * b + l), k);
        p.reset(player_open(s.get(), &e, m.handle()));
        player_set_scheduler(p.get(), PLAYER_SCHEDULING_EXTERNAL);
    }
    // Lets the thread play `n` more ticks and waits until it has.
    void play(int n) {
        const int want = e.ticks_ended.load() + n;
        player_external_sync(p.get(), n);
        for (auto end = steady_clock::now() + 2s; steady_clock::now() < end && e.ticks_ended.load() < want;)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(e.ticks_ended.load(), want);
    }
    // The events buffer 1 received, without their times (a thread counts
    // its ticks from 0 at each start).
    std::vector<std::string> events() {
        std::vector<std::string> out;
        std::string text = describe(m.bytes(1));
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            if (!line.empty()) out.push_back(line.substr(line.find(' ') + 1));
            at = end + 1;
        }
        return out;
    }
    recording_editor e;
    song_ptr s;
    buffer_midi m;
    player_ptr p;
};

TEST(PlayerPause, EndsTheNotesKeepsThePlaceAndContinuesAtTheLinesStart) {
    for (const int mode : {PLAYER_MODE_SONG, PLAYER_MODE_BLOCK}) {
        SCOPED_TRACE(mode);
        pause_rig r;
        player_start(r.p.get(), mode, 0, 1, 1, 0);
        r.play(3);  // line 0 of block 1, then the first tick of line 1
        player_pause(r.p.get());
        player_place w = player_where(r.p.get());
        EXPECT_TRUE(w.paused);
        EXPECT_FALSE(w.playing);
        EXPECT_EQ(w.mode, mode);
        EXPECT_EQ((std::vector<int>{w.block, w.line}), (std::vector<int>{1, 1}));
        EXPECT_EQ(r.events(), (std::vector<std::string>{"on 0 50 127", "off 0 50 127", "on 0 51 127",
                                                         "off 0 51 127"}));
        // Syncs that come while paused play nothing, then or later.
        player_external_sync(r.p.get(), 5);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(r.events().size(), 4u);
        EXPECT_EQ(r.e.ticks_ended.load(), 3);
        const long long paused_ms = player_where(r.p.get()).time_ms;
        EXPECT_EQ(paused_ms, w.time_ms) << "the playing time stands still while paused";
        // Pausing again, or pausing a paused player, changes nothing.
        player_pause(r.p.get());
        EXPECT_TRUE(player_where(r.p.get()).paused);

        r.p->played_time = 9s;  // as if it had played that long before the pause
        recording_editor_clear(&r.e);
        player_continue(r.p.get());
        w = player_where(r.p.get());
        EXPECT_FALSE(w.paused);
        EXPECT_TRUE(w.playing);
        EXPECT_EQ(w.mode, mode);
        EXPECT_GE(w.time_ms, 9000) << "the playing time goes on";
        EXPECT_EQ(recording_editor_log(&r.e).back(), "time 9");
        r.play(3);  // all of line 1 again, then line 2's first tick
        player_stop(r.p.get());
        EXPECT_EQ(r.events(), (std::vector<std::string>{"on 0 50 127", "off 0 50 127", "on 0 51 127", "off 0 51 127",
                                                         "on 0 51 127", "off 0 51 127", "on 0 52 127",
                                                         "off 0 52 127"}));
        EXPECT_FALSE(player_where(r.p.get()).paused);
    }
}

TEST(PlayerPause, DoesNothingUnlessPlayingAndAStopOrStartEndsIt) {
    pause_rig r;
    // Idle: neither call starts anything.
    player_pause(r.p.get());
    EXPECT_FALSE(player_where(r.p.get()).paused);
    player_continue(r.p.get());
    EXPECT_FALSE(player_where(r.p.get()).playing);
    EXPECT_TRUE(r.events().empty());

    // A stop after a pause goes idle for good: continue does not play.
    player_start(r.p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    r.play(1);
    player_pause(r.p.get());
    player_stop(r.p.get());
    player_place w = player_where(r.p.get());
    EXPECT_FALSE(w.paused);
    EXPECT_EQ(w.mode, PLAYER_MODE_IDLE);
    player_continue(r.p.get());
    EXPECT_FALSE(player_where(r.p.get()).playing);

    // A start after a pause plays from where it is asked to, not paused.
    player_start(r.p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    r.play(1);
    player_pause(r.p.get());
    player_play_from(r.p.get(), 0, 1, 3);
    w = player_where(r.p.get());
    EXPECT_FALSE(w.paused);
    EXPECT_TRUE(w.playing);
    player_stop(r.p.get());

    // Ended by itself at a stop command: nothing to pause.
    pause_rig ended;
    command(ended.s.get(), 0, 0, 0, 0, 15, 0);
    player_start(ended.p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    player_external_sync(ended.p.get(), 2);
    ASSERT_TRUE(recording_editor_wait_for(&ended.e, "stopped", 2000));
    player_pause(ended.p.get());
    EXPECT_FALSE(player_where(ended.p.get()).paused);
    player_continue(ended.p.get());
    EXPECT_FALSE(player_where(ended.p.get()).playing);
}

TEST(PlayerPause, AJumpWhilePausedMovesWhereContinueBegins) {
    pause_rig r;
    player_start(r.p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    r.play(1);
    player_pause(r.p.get());
    player_jump(r.p.get(), 0, 1, 2);
    EXPECT_TRUE(player_where(r.p.get()).paused);
    player_continue(r.p.get());
    r.play(1);
    const player_place w = player_where(r.p.get());
    EXPECT_EQ((std::vector<int>{w.position, w.line, static_cast<int>(w.tick)}), (std::vector<int>{1, 2, 1}));
    player_stop(r.p.get());
    EXPECT_EQ(r.events(), (std::vector<std::string>{"on 0 40 127", "off 0 40 127", "on 0 52 127", "off 0 52 127"}));
}

}  // namespace
