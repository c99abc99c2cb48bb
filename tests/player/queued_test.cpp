// The queued scheduling mode on the kernel's sequencer (the test guest): a
// receiving client of the test's own gets what the player schedules.
//
// - Arrival times of the notes and of the MIDI clock follow the song's ideal
//   times through tempo and ticks-per-line changes, although the thread is
//   held up by a varying amount on every tick (less than the look-ahead):
//   the kernel, not the thread, times them. The new line is reported when
//   it sounds.
// - Told to end in the middle of a look-ahead window, the player removes
//   what waits on the queue: no note-on arrives late, none is left sounding.
// - A stop while a line's ticks wait on the queue is heard within a tick.
// - Mute and tempo changes by the owner take effect within one tick.
// - The mode switched back and forth while playing loses and doubles no
//   event: every tick's clock and note arrive once, in order.
//
// The guest is an emulated machine that other work may keep busy: each check
// runs again when one late wake-up spoiled a run (a fault fails every run).
#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/timing_runs.h"

using namespace player_test;
using namespace std::chrono_literals;
using ravlo_test::seq_event;
using std::chrono::steady_clock;

namespace {

std::vector<seq_event> of_type(const std::vector<seq_event>& events, int type) {
    std::vector<seq_event> out;
    for (const auto& e : events)
        if (e.type == type) out.push_back(e);
    return out;
}

// A player whose interface `iface` is the test's receiving client.
class PlayerQueued : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rx.ok()) << rx.error();
        m.reset(midi_open(&e, std::nullopt, rx.address() + ",", std::nullopt, std::nullopt));
        ASSERT_TRUE(m);
        iface = midi_interface_get_by_name(m.get(), rx.address().c_str(), 0);
        ASSERT_GT(iface, 0);
    }
    // Forgets what an earlier run of a check received and logged.
    void fresh_run() {
        p.reset();
        rx.clear();
        recording_editor_clear(&e);
        e.on_tick_begin = nullptr;
    }
    // Opens the player on `s` in the queued mode.
    void open(song* s) {
        p.reset(player_open(s, &e, m.get()));
        player_set_scheduler(p.get(), PLAYER_SCHEDULING_QUEUED);
        ASSERT_EQ(p->scheduling, PLAYER_SCHEDULING_QUEUED);
    }
    ravlo_test::seq_receiver rx;
    recording_editor e;
    midi_ptr m;
    int iface = 0;
    player_ptr p;  // goes before the MIDI handle it sends on
};

TEST_F(PlayerQueued, NotesArriveAtTheSongsTimesThroughTempoAndTicksPerLineChanges) {
    ravlo_test::in_timing_runs(3, [&] {
        fresh_run();
        constexpr int lines = 24;
        song_ptr s = make_song(1, lines, 1, 3);
        s->tempo = 125;  // ticks of 20 ms, the look-ahead is half a tick
        s->sendsync = 1;  // a clock on every tick, timed as the notes are
        const int k = add_instrument(s.get(), iface, 0);
        for (int l = 0; l < lines; l++) note(s.get(), 0, l, 0, key(40 + l), k);
        command(s.get(), 0, 8, 0, 0, 15, 62);  // ticks of 40 ms from here
        command(s.get(), 0, 16, 0, 0, 14, 2);   // two ticks a line from here
        command(s.get(), 0, lines - 1, 0, 0, 15, 0);
        // The ideal time of every tick, from the start, and of every line's note.
        std::vector<double> tick_at, note_at, line_end_at;
        {
            int tempo = 125, tpl = 3;
            double t = 0;
            for (int l = 0; l < lines; l++) {
                int j = 0;
                do {
                    t += (2500000 / tempo) / 1e6;  // the wait, at the tempo in force
                    tick_at.push_back(t);
                    if (j == 0) note_at.push_back(t);
                    if (j == 0 && l == 8) tempo = 62;  // the tick's commands
                    if (j == 0 && l == 16) tpl = 2;
                    j = (j + 1) % tpl;
                } while (j != 0);
                line_end_at.push_back(tick_at.back());
            }
        }
        open(s.get());
        // The thread is held up on every tick by up to 6 ms: 4 ms less than the
        // shortest look-ahead, room for the thread's own work and its wake-up on
        // an emulated machine under a sanitizer.
        std::mt19937 random(7);
        e.on_tick_begin = [&](int) { std::this_thread::sleep_for(std::chrono::microseconds(random() % 6000)); };
        player_start(p.get(), PLAYER_MODE_BLOCK, 0, 0, 0, 0);
        ASSERT_TRUE(recording_editor_wait_for(&e, "stopped", 10000));
        const auto started = p->start_time;
        player_stop(p.get());

        const auto got = rx.settle(200ms);
        const auto ons = of_type(got, SND_SEQ_EVENT_NOTEON);
        const auto clocks = of_type(got, SND_SEQ_EVENT_CLOCK);
        ASSERT_EQ(ons.size(), static_cast<std::size_t>(lines));
        ASSERT_EQ(clocks.size(), tick_at.size());
        for (int l = 0; l < lines; l++) EXPECT_EQ(ons[l].note, 40 + l);
        // Each event's offset from its ideal time; the latency is their median
        // (the first tick, due one look-ahead after the start, may be late).
        // Held up by 3 ms on average, events sent directly would miss these bounds.
        auto check_times = [](const std::vector<seq_event>& events, const std::vector<double>& ideal, const char* what) {
            std::vector<double> offsets;
            for (std::size_t i = 0; i < events.size(); i++) {
                ASSERT_TRUE(events[i].kernel_time);
                offsets.push_back((events[i].time - events[0].time) - (ideal[i] - ideal[0]));
            }
            std::vector<double> sorted = offsets;
            std::sort(sorted.begin(), sorted.end());
            const double latency = sorted[sorted.size() / 2];
            std::vector<double> errors;
            for (double o : offsets) errors.push_back(std::fabs(o - latency) * 1000);
            std::sort(errors.begin(), errors.end());
            EXPECT_LE(errors[errors.size() / 2], 1.0) << what << ": median error in ms";
            EXPECT_LE(errors[errors.size() * 3 / 4], 2.0) << what << ": 75th percentile error in ms";
        };
        check_times(ons, note_at, "note-ons");
        check_times(clocks, tick_at, "clocks");

        // Each new line is reported when the last tick of the line before sounds, not ahead of it.
        const auto log = recording_editor_log(&e);
        std::vector<steady_clock::time_point> times;
        {
            std::lock_guard<std::mutex> g(e.lock);
            times = e.log_times;
        }
        int checked = 0;
        for (std::size_t i = 0; i < log.size(); i++) {
            int line = 0;
            if (std::sscanf(log[i].c_str(), "line %d", &line) != 1 || line == 0) continue;
            const double at = std::chrono::duration<double>(times[i] - started).count();
            const double sounds = line_end_at[static_cast<std::size_t>(line - 1)];
            EXPECT_GE(at, sounds - 0.0005) << "line " << line << " reported ahead of its sound";
            EXPECT_LE(at, sounds + 0.030) << "line " << line;
            checked++;
        }
        EXPECT_EQ(checked, lines - 1);
    });
}

// The voluntary context switches of this process's thread named "player" so far; -1 when there is none.
long long player_thread_wakeups() {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::string comm;
        std::ifstream(task.path() / "comm") >> comm;
        if (comm != "player") continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoll(line.substr(24));
    }
    return -1;
}

// Lines of 120 ms are worked, scheduled and reported in one wake-up each:
// a sleep to the report and one to the next line's work, for the same
// moment, would be two.
TEST_F(PlayerQueued, TheThreadWakesOnceALine) {
    ravlo_test::in_timing_runs(3, [&] {
        fresh_run();
        song_ptr s = make_song(1, 64, 1, 6);
        s->tempo = 125;  // ticks of 20 ms, lines of 120 ms
        const int k = add_instrument(s.get(), iface, 0);
        for (int l = 0; l < 64; l++) note(s.get(), 0, l, 0, key(40 + l % 24), k);
        open(s.get());
        player_start(p.get(), PLAYER_MODE_BLOCK, 0, 0, 0, 0);
        ASSERT_TRUE(recording_editor_wait_for(&e, "line 2", 5000));
        const long long before = player_thread_wakeups();
        ASSERT_GE(before, 0) << "no thread named player";
        std::this_thread::sleep_for(1200ms);  // ten lines
        const long long after = player_thread_wakeups();
        player_stop(p.get());
        EXPECT_LE(after - before, 13) << "wake-ups over ten lines";
        EXPECT_GE(after - before, 8) << "wake-ups over ten lines";
    });
}

TEST_F(PlayerQueued, ToldToEndInTheLookAheadNoNoteArrivesLateOrStaysOn) {
    ravlo_test::in_timing_runs(3, [&] {
        fresh_run();
        // A note on every line.
        song_ptr s = make_song(1, 8, 1, 2);
        s->tempo = 125;  // ticks of 20 ms
        const int k = add_instrument(s.get(), iface, 0);
        for (int l = 0; l < 8; l++) note(s.get(), 0, l, 0, key(50 + 3 * l), k);
        open(s.get());
        for (const int end_line : {3, 6, 9}) {
            SCOPED_TRACE(end_line);
            rx.clear();
            recording_editor_clear(&e);
            // Told to end while working the first tick of `end_line`: its notes
            // are on the queue, not yet sounding.
            e.on_tick_begin = [&](int tick) {
                if (tick == 2 * end_line) p->kill = 1;
            };
            player_start(p.get(), PLAYER_MODE_BLOCK, 0, 0, 0, 0);
            ASSERT_TRUE(recording_editor_wait_for(&e, "stopped", 10000));
            player_stop(p.get());
            const double ended = rx.now();
            const auto got = rx.settle(300ms);
            const auto ons = of_type(got, SND_SEQ_EVENT_NOTEON);
            EXPECT_EQ(ons.size(), static_cast<std::size_t>(end_line)) << "the waiting note-on was removed";
            for (std::size_t i = 0; i < ons.size(); i++) EXPECT_EQ(ons[i].note, 50 + 3 * static_cast<int>(i % 8));
            for (const auto& ev : got) EXPECT_LE(ev.time, ended + 0.001) << ravlo_test::to_string(ev);
            EXPECT_EQ(ravlo_test::notes_left_sounding(got), "");
        }
    });
}

TEST_F(PlayerQueued, AStopDuringALineWorkedAheadIsHeardWithinATick) {
    ravlo_test::in_timing_runs(3, [&] {
        fresh_run();
        // Lines of six 20 ms ticks, a clock on each: a line's ticks wait on
        // the queue together, up to a line ahead.
        song_ptr s = make_song(1, 16, 1, 6);
        s->tempo = 125;
        s->sendsync = 1;
        open(s.get());
        std::atomic<bool> worked{false};
        e.on_tick_begin = [&](int tick) {
            if (tick == 6 * 4 + 5) worked = true;  // the last tick of line 4 is on the queue
        };
        player_start(p.get(), PLAYER_MODE_BLOCK, 0, 0, 0, 0);
        while (!worked) std::this_thread::sleep_for(1ms);
        const double asked = rx.now();
        player_stop(p.get());
        const auto got = rx.settle(300ms);
        ASSERT_FALSE(got.empty());
        // The tick being delivered when asked may still arrive; nothing later.
        for (const auto& ev : got) EXPECT_LE(ev.time, asked + 0.025) << ravlo_test::to_string(ev);
    });
}

TEST_F(PlayerQueued, MuteAndTempoChangesTakeEffectWithinOneTick) {
    ravlo_test::in_timing_runs(3, [&] {
        fresh_run();
        song_ptr s = make_song(1, 16, 1, 1);
        s->tempo = 250;  // a line of one tick of 10 ms
        const int k = add_instrument(s.get(), iface, 0);
        for (int l = 0; l < 16; l++) note(s.get(), 0, l, 0, key(60 + l), k);
        open(s.get());
        player_start(p.get(), PLAYER_MODE_BLOCK, 0, 0, 0, 0);
        std::this_thread::sleep_for(203ms);
        player_lock(p.get());
        const double slowed = rx.now();
        s->tempo = 125;
        player_unlock(p.get());
        std::this_thread::sleep_for(207ms);
        player_lock(p.get());
        const double muted = rx.now();
        s->tracks[0]->mute = 1;
        player_stop_muted(p.get());
        player_unlock(p.get());
        std::this_thread::sleep_for(100ms);
        player_stop(p.get());
        const auto got = rx.settle(200ms);
        const auto ons = of_type(got, SND_SEQ_EVENT_NOTEON);
        ASSERT_GE(ons.size(), 25u);

        // The tempo: ticks of 10 ms up to the change, of 20 ms from the first
        // tick not yet scheduled, which sounds at most one tick after it. (The
        // first ticks, due one look-ahead after the start, may come late.)
        std::vector<double> before, after;
        std::size_t first_slow = ons.size();
        for (std::size_t i = 0; i + 1 < ons.size() && ons[i + 1].time < muted; i++) {
            if (ons[i].time < ons[0].time + 0.1) continue;
            const double gap = (ons[i + 1].time - ons[i].time) * 1000;
            if (ons[i + 1].time <= slowed) before.push_back(gap);
            if (ons[i].time >= slowed + 0.0105) after.push_back(gap);
            if (gap > 15 && first_slow == ons.size()) first_slow = i;
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        EXPECT_NEAR(median(before), 10, 1);
        EXPECT_NEAR(median(after), 20, 1);
        EXPECT_GE(after.size(), 8u);
        ASSERT_LT(first_slow, ons.size());
        EXPECT_GE(ons[first_slow].time, slowed - 0.002) << "slower before the change";
        EXPECT_LE(ons[first_slow].time, slowed + 0.0135) << "the first new tick is more than one tick late";
        // The mute: at most the one tick already scheduled still sounds.
        int after_mute = 0;
        for (const auto& on : ons)
            if (on.time > muted) {
                after_mute++;
                EXPECT_LE(on.time, muted + 0.025) << "a note-on more than a tick after the mute";
            }
        EXPECT_LE(after_mute, 1);
        EXPECT_EQ(ravlo_test::notes_left_sounding(got), "");
    });
}

TEST_F(PlayerQueued, SwitchingModesWhilePlayingLosesAndDoublesNothing) {
    ravlo_test::in_timing_runs(3, [&] {
        fresh_run();
        constexpr int lines = 16;
        song_ptr s = make_song(1, lines, 1, 2);
        s->tempo = 250;  // ticks of 10 ms
        s->sendsync = 1;
        const int k = add_instrument(s.get(), iface, 0);
        for (int l = 0; l < lines; l++) note(s.get(), 0, l, 0, key(30 + l), k);
        open(s.get());
        player_start(p.get(), PLAYER_MODE_BLOCK, 0, 0, 0, 0);
        std::mt19937 random(11);
        const int modes[] = {PLAYER_SCHEDULING_SLEEP, PLAYER_SCHEDULING_QUEUED, PLAYER_SCHEDULING_RTC,
                             PLAYER_SCHEDULING_QUEUED};
        for (int i = 0; i < 40; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(17 + random() % 31));
            player_set_scheduler(p.get(), modes[i % 4]);
        }
        // End in the sleeping mode, once nothing waits on the queue, so that every tick played is heard.
        player_set_scheduler(p.get(), PLAYER_SCHEDULING_SLEEP);
        std::this_thread::sleep_for(50ms);
        player_stop(p.get());
        const int ticks = e.ticks_begun.load();
        ASSERT_GT(ticks, 100);

        // Each tick: its clock, on its first tick the previous line's note-off and its note.
        std::vector<std::string> expected, arrived;
        for (int t = 0; t < ticks; t++) {
            expected.push_back("clock");
            if (t % 2 != 0) continue;
            const int line = (t / 2) % lines;
            if (t > 0) expected.push_back("off " + std::to_string(30 + (line + lines - 1) % lines));
            expected.push_back("on " + std::to_string(30 + line));
        }
        expected.push_back("off " + std::to_string(30 + ((ticks - 1) / 2) % lines));  // silenced at the end
        for (const auto& ev : rx.settle(300ms)) {
            if (ev.type == SND_SEQ_EVENT_CLOCK) arrived.push_back("clock");
            if (ev.type == SND_SEQ_EVENT_NOTEON) arrived.push_back("on " + std::to_string(ev.note));
            if (ev.type == SND_SEQ_EVENT_NOTEOFF) arrived.push_back("off " + std::to_string(ev.note));
        }
        EXPECT_EQ(arrived, expected);
    });
}

}  // namespace
