// Moving a player and reading where it stands from the owner's thread:
// player_jump (clamping, the notes it ends, the tick it plays next),
// player_where, player_play_from, and the transport calls made from
// several threads at once.
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"

using namespace player_test;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

namespace {

using log_t = std::vector<std::string>;

// Four positions of 8-line blocks 3, 2, 1, 0 in one section; on every
// block b line l sounds key 40 + 10 b + l (held until something ends it),
// on buffer 1. The player waits for external syncs, so the test gives it
// every tick it plays.
struct jump_rig {
    jump_rig() : s(make_song(1, 8, 1, 2)), m(1) {
        add_positions(s.get(), 3);
        s->playseqs[0]->blocknumbers = {3, 2, 1, 0};
        const int k = add_instrument(s.get(), 1, 0);
        for (int b = 0; b < 4; b++)
            for (int l = 0; l < 8; l++) note(s.get(), b, l, 0, key(40 + 10 * b + l), k);
        p.reset(player_open(s.get(), &e, m.handle()));
        player_set_scheduler(p.get(), PLAYER_SCHEDULING_EXTERNAL);
    }
    // Lets the thread play `n` more ticks and waits until it has begun them.
    void play(int n) {
        const int want = e.ticks_ended.load() + n;
        player_external_sync(p.get(), n);
        for (auto end = steady_clock::now() + 2s; steady_clock::now() < end && e.ticks_ended.load() < want;)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(e.ticks_ended.load(), want);
    }
    recording_editor e;
    song_ptr s;
    buffer_midi m;
    player_ptr p;
};

TEST(PlayerJump, ClampsIntoTheSongAndReportsThePlace) {
    struct jump_case {
        int section, position, line;
        player_place want;  // section, playseq, position, block, line
    };
    const jump_case cases[] = {
        {0, 2, 5, {0, 0, 2, 1, 5}},
        {-4, -1, -1, {0, 0, 0, 3, 7}},   // the line wraps around the block's length
        {9, 17, 130, {0, 0, 3, 0, 2}},   // past the end: the last section and position
        {0, 1, 8, {0, 0, 1, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.section << " " << c.position << " " << c.line);
        jump_rig r;
        player_jump(r.p.get(), c.section, c.position, c.line);
        const player_place w = player_where(r.p.get());
        EXPECT_EQ((std::vector<int>{w.section, w.playseq, w.position, w.block, w.line}),
                  (std::vector<int>{c.want.section, c.want.playseq, c.want.position, c.want.block, c.want.line}));
        EXPECT_EQ(recording_editor_log(&r.e),
                  (log_t{"section " + std::to_string(c.want.section), "playseq 0",
                         "position " + std::to_string(c.want.position), "block " + std::to_string(c.want.block),
                         "line " + std::to_string(c.want.line)}));
        EXPECT_FALSE(w.playing);
        EXPECT_EQ(w.mode, PLAYER_MODE_IDLE);
    }
}

TEST(PlayerJump, WhilePlayingEndsTheNotesAndPlaysTheNewLineNext) {
    jump_rig r;
    player_start(r.p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    r.play(3);  // line 0 of block 3, and the first tick of line 1
    player_jump(r.p.get(), 0, 2, 5);
    player_place w = player_where(r.p.get());
    EXPECT_TRUE(w.playing);
    EXPECT_EQ(w.mode, PLAYER_MODE_SONG);
    EXPECT_EQ((std::vector<int>{w.position, w.block, w.line, static_cast<int>(w.tick)}), (std::vector<int>{2, 1, 5, 0}));
    r.play(2);  // all of line 5 of block 1
    w = player_where(r.p.get());
    EXPECT_EQ((std::vector<int>{w.position, w.block, w.line}), (std::vector<int>{2, 1, 6}));
    player_stop(r.p.get());
    // The jump ends line 1's note at once (tick 2, the last played); the
    // very next tick (3) is line 5 of block 1, whose note the stop ends.
    EXPECT_EQ(describe(r.m.bytes(1)), describe(smf("@0 on 0 70 127; @2 off 0 70 127; @2 on 0 71 127; "
                                                   "@2 off 0 71 127; @3 on 0 55 127; @4 off 0 55 127")));
}

TEST(PlayerWhere, TellsPlayingFromEndedAndCountsTheTime) {
    jump_rig r;
    EXPECT_FALSE(player_where(r.p.get()).playing);
    command(r.s.get(), 3, 1, 0, 0, 15, 0);  // stop at the end of line 1 of the first block
    player_set_scheduler(r.p.get(), PLAYER_SCHEDULING_SLEEP);
    r.s->tempo = 250;
    player_start(r.p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    EXPECT_TRUE(player_where(r.p.get()).playing);
    ASSERT_TRUE(recording_editor_wait_for(&r.e, "stopped", 5000));
    const player_place ended = player_where(r.p.get());
    EXPECT_FALSE(ended.playing);
    EXPECT_EQ(ended.mode, PLAYER_MODE_SONG);  // ended by itself, not yet stopped
    EXPECT_EQ(ended.line, 2);
    // Four ticks of 10 ms were played and counted; the count stays once ended.
    EXPECT_GE(ended.time_ms, 30);
    EXPECT_LT(ended.time_ms, 1000);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(player_where(r.p.get()).time_ms, ended.time_ms);
    player_stop(r.p.get());
    EXPECT_EQ(player_where(r.p.get()).mode, PLAYER_MODE_IDLE);
}

TEST(PlayerPlayFrom, StartsAtTheLineWithTheTimeAtZero) {
    jump_rig r;
    r.p->played_time = 9s;
    player_play_from(r.p.get(), 0, 1, 6);
    EXPECT_EQ(recording_editor_log(&r.e),
              (log_t{"section 0", "playseq 0", "position 1", "block 2", "line 6", "time 0"}));
    r.play(1);
    const player_place w = player_where(r.p.get());
    EXPECT_TRUE(w.playing);
    EXPECT_EQ(w.mode, PLAYER_MODE_SONG);
    player_stop(r.p.get());
    // Line 6 of block 2 played: key 66, ended by the stop.
    EXPECT_EQ(describe(r.m.bytes(1)), describe(smf("@0 on 0 66 127; @0 off 0 66 127")));
}

TEST(PlayerTransport, CallsFromManyThreadsAtOnceLeaveOneThreadOrNone) {
    // Starts that race each other once ended in std::terminate (a second
    // thread assigned over a running one), and a start racing a stop joined
    // one thread twice.
    jump_rig r;
    player_set_scheduler(r.p.get(), PLAYER_SCHEDULING_SLEEP);
    r.s->tempo = 20000;
    for (int round = 0; round < 20; round++) {
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; t++)
            callers.emplace_back([&, t] {
                for (int i = 0; i < 10; i++) {
                    if ((i + t) % 3 == 0) player_stop(r.p.get());
                    else if ((i + t) % 3 == 1) player_start(r.p.get(), 1 + (i % 2), 0, i % 4, i % 4, i % 2);
                    else player_play_from(r.p.get(), 0, i % 4, i);
                }
            });
        for (auto& c : callers) c.join();
        player_stop(r.p.get());
        ASSERT_FALSE(player_where(r.p.get()).playing);
    }
    // Every note that was started has ended.
    const std::string events = describe(r.m.bytes(1));
    std::size_t ons = 0, offs = 0;
    for (std::size_t at = 0; (at = events.find(" on ", at)) != std::string::npos; at++) ons++;
    for (std::size_t at = 0; (at = events.find(" off ", at)) != std::string::npos; at++) offs++;
    EXPECT_GT(ons, 0u);
    EXPECT_EQ(ons, offs);
}

TEST(PlayerTransport, CloseWaitsForAStopUnderWay) {
    // One thread is inside player_stop (waiting for the player thread's
    // slow tick) when another closes the player: the close waits its turn.
    auto* e = new recording_editor;
    e->on_tick_begin = [](int) { std::this_thread::sleep_for(50ms); };
    song_ptr s = make_song(1, 4);
    buffer_midi m(1);
    player* p = player_open(s.get(), e, m.handle());
    player_set_scheduler(p, PLAYER_SCHEDULING_SLEEP);
    player_start(p, PLAYER_MODE_SONG, 0, 0, 0, 0);
    ASSERT_TRUE(recording_editor_wait_for(e, "section 0", 1000));
    std::this_thread::sleep_for(20ms);  // within the first tick
    std::thread stopper([&] { player_stop(p); });
    std::this_thread::sleep_for(10ms);
    std::thread closer([&] { player_close(p); });
    stopper.join();
    closer.join();
    EXPECT_TRUE(recording_editor_wait_for(e, "stopped", 0));
    delete e;
}

}  // namespace

namespace {

// The lock checks of the sanitizer builds: a "caller holds the lock" call
// without the lock while the thread plays, and a thread taking the lock it
// holds, stop the program with a line that names the call.
TEST(PlayerLockChecks, AMissingOrDoubledLockStopsTheProgramWithItsName) {
#ifndef RAVLO_LOCK_CHECKS
    GTEST_SKIP() << "the lock checks are built into the sanitizer builds only";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct check_case {
        const char* what;
        std::function<void(player*, midi*)> misuse;
        const char* message;
    };
    const check_case cases[] = {
        {"a note without the lock", [](player* p, midi*) { player_play_note(p, 0, 60, 100, 0); },
         "player_play_note\\(\\): called without the player lock while the player thread exists"},
        {"a jump with the lock held",
         [](player* p, midi*) {
             player_lock(p);
             player_jump(p, 0, 0, 0);
         },
         "the player lock taken again by the thread that holds it"},
        {"a lookup in the lists without the lock",
         [](player*, midi* m) { midi_interface_get_by_name(m, "14:0", MIDI_DIRECTION_OUTPUT); },
         "midi_interface_get_by_name\\(\\): called without the lock of the player"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(
            {
                jump_rig r;
                player_set_scheduler(r.p.get(), PLAYER_SCHEDULING_SLEEP);
                player_start(r.p.get(), PLAYER_MODE_BLOCK, 0, 0, 0, 0);
                c.misuse(r.p.get(), r.m.handle());
            },
            c.message);
    }
    // With the lock, and on a player without a thread, the same calls pass.
    jump_rig r;
    player_play_note(r.p.get(), 0, 60, 100, 0);
    player_start(r.p.get(), PLAYER_MODE_BLOCK, 0, 0, 0, 0);
    player_lock(r.p.get());
    player_play_note(r.p.get(), 0, 62, 100, 0);
    EXPECT_EQ(midi_interface_get_by_name(r.m.handle(), "14:0", MIDI_DIRECTION_OUTPUT), 0);
    player_unlock(r.p.get());
    player_stop(r.p.get());
#endif
}

}  // namespace
