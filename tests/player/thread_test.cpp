// The player thread: what it reports and in which order, its timing in
// sleeping mode, a stall taken up and lateness caught up, stopping, external sync, restarting, the start arguments,
// block mode jumps, and the real-time clock fallback.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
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

// A one-track song of `lines` lines with key 60 on line 0, played on buffer 1.
struct thread_rig {
    thread_rig(int lines, int tpl, int tempo) : s(make_song(1, lines, 1, tpl)), m(1) {
        s->tempo = tempo;
        note(s.get(), 0, 0, 0, key(60), add_instrument(s.get(), 1, 0));
        p.reset(player_open(s.get(), &e, m.handle()));
    }
    int ticks() const { return e.ticks_begun.load(); }
    // Waits until at least `n` ticks have begun; false after two seconds.
    bool wait_ticks(int n) {
        for (auto end = steady_clock::now() + 2s; steady_clock::now() < end; std::this_thread::sleep_for(1ms))
            if (ticks() >= n) return true;
        return false;
    }
    recording_editor e;
    song_ptr s;
    buffer_midi m;
    player_ptr p;
};

const log_t start_reports = {"section 0", "playseq 0", "position 0", "block 0", "line 0"};

log_t operator+(log_t a, const log_t& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PlayerThread, ReportsInOrderAndTimeOnlyWhenTimed) {
    struct report_case {
        int scheduling;
        log_t expected;
        bool once = false;
    };
    const log_t after_line0 = {"section 0", "playseq 0", "position 0", "block 0", "line 1"};
    const report_case cases[] = {
        // Untimed: no time reports; the thread ends when the song wraps.
        {0, start_reports + log_t{"tick_begin", "tick_end", "tick_begin"} + after_line0 +
                log_t{"tempo", "tick_end", "tick_begin", "tick_end", "tick_begin"} + start_reports +
                log_t{"tick_end", "stopped"}},
        // Timed: time after every set of reports; a stop command ends the thread.
        {2, start_reports + log_t{"time 0", "tick_begin", "tick_end", "tick_begin"} + after_line0 +
                log_t{"time 0", "tempo", "tick_end", "tick_begin", "tick_end", "tick_begin"} + start_reports +
                log_t{"time 0", "tick_end", "stopped"}},
        // Played once, untimed and timed: the song ends at the wrap, and the
        // last report is the last line played, not the start it wraps to.
        {0, start_reports + log_t{"tick_begin", "tick_end", "tick_begin"} + after_line0 +
                log_t{"tempo", "tick_end", "tick_begin", "tick_end", "tick_begin", "tick_end", "stopped"},
         true},
        {2, start_reports + log_t{"time 0", "tick_begin", "tick_end", "tick_begin"} + after_line0 +
                log_t{"time 0", "tempo", "tick_end", "tick_begin", "tick_end", "tick_begin", "tick_end", "stopped"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.scheduling) + (c.once ? " once" : ""));
        thread_rig r(2, 2, 250);
        command(r.s.get(), 0, 0, 0, 0, 15, 240);  // a tempo change on line 0
        if (c.scheduling != 0 && !c.once) command(r.s.get(), 0, 1, 0, 0, 15, 0);
        r.p->once = c.once ? 1 : 0;
        r.e.log_ticks = true;
        player_set_scheduler(r.p.get(), c.scheduling);
        player_start(r.p.get(), 1, 0, 0, 0, 0);
        ASSERT_TRUE(recording_editor_wait_for(&r.e, "stopped", 5000));
        player_stop(r.p.get());
        EXPECT_EQ(recording_editor_log(&r.e), c.expected);
    }
}

TEST(PlayerThread, SleepingPlaysInTimeAndSilencesOnTheWayOut) {
    thread_rig r(2, 6, 250);  // 12 ticks of 10 ms
    command(r.s.get(), 0, 1, 0, 0, 15, 0);
    const auto start = steady_clock::now();
    player_start(r.p.get(), 1, 0, 0, 0, 0);
    ASSERT_TRUE(recording_editor_wait_for(&r.e, "stopped", 5000));
    const auto elapsed = steady_clock::now() - start;
    player_stop(r.p.get());
    EXPECT_GE(elapsed, 119ms);  // the first tick comes one tick length after the start
    EXPECT_LT(elapsed, 250ms);
    EXPECT_EQ(r.ticks(), 12);
    EXPECT_EQ(r.m.bytes(1), smf("@0 on 0 60 127; @11 off 0 60 127"));
}

TEST(PlayerThread, StopEndsWithinOneTickAndSilences) {
    thread_rig r(4, 6, 25);  // ticks of 100 ms, block mode repeats
    player_start(r.p.get(), 2, 0, 0, 0, 0);
    ASSERT_TRUE(r.wait_ticks(2));
    const auto start = steady_clock::now();
    player_stop(r.p.get());
    EXPECT_LT(steady_clock::now() - start, 100ms + 60ms);
    EXPECT_EQ(r.p->mode, 0);
    EXPECT_TRUE(recording_editor_wait_for(&r.e, "stopped", 0));
    const auto bytes = r.m.bytes(1);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 3, bytes.end()), (std::vector<std::uint8_t>{0x80, 60, 127}));
    EXPECT_TRUE(r.p->trackstatus[0].notes.empty());
}

TEST(PlayerThread, SleepingWakesOnlyForTicksThatMaySendOrWhenAnOwnerHasTheLock) {
    // Two lines of 6 ticks of 100 ms, block mode: line 0's note holds for
    // two ticks (it ends on tick 2), line 1 is empty. Ticks that can send
    // nothing (1, then 3 to 5, then line 1's 1 to 5) are slept past and
    // played when the thread wakes for the next tick that may send.
    song_ptr s = make_song(1, 2, 1, 6);
    s->tempo = 25;
    note(s.get(), 0, 0, 0, key(60), add_instrument(s.get(), 1, 0, 2));
    buffer_midi m(1);
    recording_editor e;
    player_ptr p(player_open(s.get(), &e, m.handle()));
    std::mutex lock;
    std::vector<steady_clock::time_point> begun;
    e.on_tick_begin = [&](int) {
        std::lock_guard g(lock);
        begun.push_back(steady_clock::now());
    };
    auto begun_at = [&](std::size_t tick) {
        std::lock_guard g(lock);
        return tick < begun.size() ? begun[tick] : steady_clock::time_point::max();
    };
    const auto before = steady_clock::now();
    player_start(p.get(), PLAYER_MODE_BLOCK, 0, 0, 0, 0);
    // Tick k is due at the start plus k + 1 ticks, no earlier than `before`
    // plus that; a passed tick begins once the one woken for is due.
    auto due = [&](int tick) { return before + (tick + 1) * 100ms; };
    for (auto end = steady_clock::now() + 5s; begun_at(6) == steady_clock::time_point::max() &&
                                              steady_clock::now() < end;)
        std::this_thread::sleep_for(1ms);
    ASSERT_NE(begun_at(6), steady_clock::time_point::max());
    EXPECT_GE(begun_at(1), due(2)) << "tick 1 was woken for";
    EXPECT_GE(begun_at(3), due(6)) << "tick 3 was woken for";
    EXPECT_GE(begun_at(5), due(6)) << "tick 5 was woken for";
    // Line 1 (ticks 6 to 11) is quiet after its first tick; an owner that
    // takes the lock 150 ms after tick 6, when tick 7's time has passed,
    // wakes the thread: tick 7 is played then (with what the owner changed),
    // not with the rest at tick 12's time, and tick 8 on are slept past again.
    std::this_thread::sleep_until(begun_at(6) + 150ms);
    player_lock(p.get());
    player_unlock(p.get());
    for (auto end = steady_clock::now() + 5s; begun_at(12) == steady_clock::time_point::max() &&
                                              steady_clock::now() < end;)
        std::this_thread::sleep_for(1ms);
    player_stop(p.get());
    ASSERT_NE(begun_at(12), steady_clock::time_point::max());
    EXPECT_LT(begun_at(7), begun_at(6) + 300ms) << "tick 7 waited for tick 12";
    EXPECT_GE(begun_at(8), due(12)) << "tick 8 was woken for";
    // What was sent is what a wake-up for every tick sends: the note on
    // tick 0, its end on tick 2, the next pass's note on tick 12.
    const auto want = smf("@0 on 0 60 127; @2 off 0 60 127; @12 on 0 60 127");
    const auto got = m.bytes(1);
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
}

TEST(PlayerThread, AStallIsTakenUpWhileSmallLatenessIsCaughtUp) {
    thread_rig r(8, 1, 250);  // ticks of 10 ms, block mode repeats
    // The thread is held up for 400 ms in tick 10 (a stall) and for 60 ms in
    // tick 30 (late, but within the stall bound); each tick's begin is noted.
    std::vector<steady_clock::time_point> begun;
    begun.reserve(200);
    r.e.on_tick_begin = [&](int tick) {
        begun.push_back(steady_clock::now());
        if (tick == 10) std::this_thread::sleep_for(400ms);
        if (tick == 30) std::this_thread::sleep_for(60ms);
    };
    const auto start = steady_clock::now();
    player_start(r.p.get(), PLAYER_MODE_BLOCK, 0, 0, 0, 0);
    ASSERT_TRUE(r.wait_ticks(70));
    player_stop(r.p.get());
    const auto elapsed = steady_clock::now() - start;
    ASSERT_GE(begun.size(), 70u);
    auto ms = [](steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };

    // After the stall the song goes on at its pace: caught up, the 39 ticks
    // missed would begin within a few milliseconds.
    int within_50ms = 0;
    for (std::size_t i = 11; i < begun.size() && begun[i] < begun[11] + 50ms; i++) within_50ms++;
    EXPECT_LE(within_50ms, 7) << "ticks begun in the 50 ms after the stall";
    // The 60 ms of lateness is caught up: ticks 45 to 55 keep the schedule of
    // ticks 15 to 25 (median offsets, robust to a single late wake-up).
    auto median_offset = [&](std::size_t from) {
        std::vector<double> offsets;
        for (std::size_t i = from; i <= from + 10; i++) offsets.push_back(ms(begun[i] - begun[11]) - 10.0 * (i - 11));
        std::sort(offsets.begin(), offsets.end());
        return offsets[5];
    };
    EXPECT_NEAR(median_offset(45), median_offset(15), 5.0) << "ms of drift after the short lateness";
    // The playing time leaves the stall (390 ms past tick 11's time) out.
    std::lock_guard g(r.p->mutex);
    EXPECT_NEAR(ms(r.p->played_time), ms(elapsed) - 390, 50);
}

TEST(PlayerThread, ExternalSyncPlaysOneTickPerSync) {
    thread_rig r(4, 6, 130);
    player_external_sync(r.p.get(), 5);  // idle: counts nothing
    EXPECT_EQ(r.p->external_syncs, 0);
    player_set_scheduler(r.p.get(), 3);
    player_start(r.p.get(), 2, 0, 0, 0, 0);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(r.ticks(), 0);
    player_external_sync(r.p.get(), 3);
    ASSERT_TRUE(r.wait_ticks(3));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(r.ticks(), 3);
    // Stopping wakes the waiting thread, which ends without playing a tick no sync asked for.
    const auto start = steady_clock::now();
    player_stop(r.p.get());
    EXPECT_LT(steady_clock::now() - start, 1s);
    EXPECT_EQ(r.ticks(), 3);
    EXPECT_TRUE(recording_editor_wait_for(&r.e, "stopped", 0));
    // A change to a timed mode wakes a waiting thread too, and it plays on.
    player_start(r.p.get(), 2, 0, 0, 0, 0);
    player_set_scheduler(r.p.get(), 2);
    EXPECT_TRUE(r.wait_ticks(4));
}

TEST(PlayerThread, ATimedModeChosenWhileWaitingForASyncWaitsItsTick) {
    thread_rig r(4, 6, 10);  // ticks of 250 ms
    player_set_scheduler(r.p.get(), 3);
    player_start(r.p.get(), 2, 0, 0, 0, 0);
    std::this_thread::sleep_for(20ms);
    player_set_scheduler(r.p.get(), 2);
    // The woken thread starts the timed schedule now, so no tick comes at once.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(r.ticks(), 0);
    EXPECT_TRUE(r.wait_ticks(1));
}

TEST(PlayerThread, StartOnAPlayingPlayerRestartsIt) {
    thread_rig r(4, 6, 250);
    player_start(r.p.get(), 2, 0, 0, 0, 0);
    ASSERT_TRUE(r.wait_ticks(2));
    player_lock(r.p.get());
    recording_editor_clear(&r.e);
    player_unlock(r.p.get());
    player_start(r.p.get(), 1, 0, 0, 0, 0);
    player_stop(r.p.get());
    const log_t log = recording_editor_log(&r.e);
    const log_t expected = log_t{"stopped"} + start_reports + log_t{"time 0"};
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(log_t(log.begin(), log.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(log.back(), "stopped");
}

TEST(PlayerThread, StartArgumentsPickThePlaceAndTheTime) {
    thread_rig r(8, 6, 130);
    add_positions(r.s.get(), 3);
    r.s->playseqs[0]->blocknumbers = {2, 1, 0, 3};
    player_set_scheduler(r.p.get(), 3);  // the thread waits for syncs: the place stays
    struct start_case {
        int mode, section, position, block, cont, line_before;
        long played_s;
        log_t expected;
    };
    const start_case cases[] = {
        {1, 5, 7, 0, 0, 4, 9, {"section 0", "playseq 0", "position 0", "block 2", "line 0", "time 0"}},
        // Without cont the start still honours its place: that position's block from its top.
        {1, 0, 2, 0, 0, 4, 9, {"section 0", "playseq 0", "position 2", "block 0", "line 0", "time 0"}},
        {1, 0, 1, 0, 1, 4, 9, {"section 0", "playseq 0", "position 1", "block 1", "line 4", "time 9"}},
        {2, 0, 0, 3, 1, 5, 9, {"section 0", "playseq 0", "position 0", "block 3", "line 5", "time 9"}},
        {2, 0, 0, 3, 0, 5, 9, {"section 0", "playseq 0", "position 0", "block 3", "line 0", "time 0"}},
    };
    for (const auto& c : cases) {
        player_stop(r.p.get());
        r.p->section = r.p->position = 0;
        r.p->line = c.line_before;
        r.p->played_time = std::chrono::seconds(c.played_s);
        recording_editor_clear(&r.e);
        player_start(r.p.get(), c.mode, c.section, c.position, c.block, c.cont);
        EXPECT_EQ(recording_editor_log(&r.e), c.expected);
    }
}

TEST(PlayerThread, JumpsInBlockModeStayInTheBlockOrTakeThePositionsBlock) {
    struct jump_case {
        const char* name;
        std::function<void(song*)> build;
        const char* expected;
    };
    const jump_case cases[] = {
        {"jump 2 goes to that line of the same block",
         [](song* s) {
             command(s, 0, 0, 0, 0, 2, 2);
             note(s, 0, 2, 0, key(62), 1);
             command(s, 0, 2, 0, 0, 15, 0);
         },
         "@0 on 0 60 127; @6 off 0 60 127; @6 on 0 62 127; @11 off 0 62 127"},
        {"jump 3 takes the block of that position",
         [](song* s) {
             add_positions(s, 1);
             command(s, 0, 0, 0, 0, 3, 1);
             note(s, 1, 0, 0, key(64), 1);
             command(s, 1, 0, 0, 0, 15, 0);
         },
         "@0 on 0 60 127; @6 off 0 60 127; @6 on 0 64 127; @11 off 0 64 127"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        thread_rig r(3, 6, 130);
        c.build(r.s.get());
        player_set_scheduler(r.p.get(), 0);
        player_start(r.p.get(), 2, 0, 0, 0, 0);
        ASSERT_TRUE(recording_editor_wait_for(&r.e, "stopped", 5000));
        player_stop(r.p.get());  // joins; untimed too, the thread ended the note it left sounding
        EXPECT_EQ(describe(r.m.bytes(1)), describe(smf(c.expected)));
    }
}

TEST(PlayerScheduler, RealTimeClockFallsBackToSleepingWithoutADevice) {
    if (access("/dev/rtc", F_OK) == 0) GTEST_SKIP() << "this machine has a real-time clock device";
    thread_rig r(1, 6, 130);
    player_set_scheduler(r.p.get(), 1);
    EXPECT_EQ(r.p->scheduling, 2);
    EXPECT_EQ(r.p->rtc, -1);
}

}  // namespace

namespace {

TEST(PlayerThread, AMutedTracksHoldsStillCountDown) {
    thread_rig r(1, 6, 130);
    r.s->instruments[0]->outputs[0]->hold = 3;
    player_set_scheduler(r.p.get(), 3);  // one tick per sync
    player_start(r.p.get(), 2, 0, 0, 0, 0);
    player_external_sync(r.p.get(), 1);
    ASSERT_TRUE(r.wait_ticks(1));
    player_lock(r.p.get());
    r.s->tracks[0]->mute = 1;
    player_unlock(r.p.get());
    player_external_sync(r.p.get(), 5);
    ASSERT_TRUE(r.wait_ticks(6));
    player_stop(r.p.get());
    EXPECT_EQ(r.m.bytes(1), smf("@0 on 0 60 127; @3 off 0 60 127"));
}

}  // namespace
