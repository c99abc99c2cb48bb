// The first line after a start in the directly-sending modes (real-time
// clock, sleeping) on the kernel's sequencer (the test guest), as a
// receiving client of the test's own hears it.
//
// - The first note-on arrives at its time relative to the lines after it.
//   The first tick's work runs cold (its code and data are paged in on first
//   use, slow under emulation), so every run plays in a new process of its
//   own (this test run again, as the player's side), as a user's player
//   starts.
// - Stopped, or paused and continued, while the first tick waits for its
//   time: nothing of it arrives late, no note is left on, and with the
//   continue every line's note arrives once, in order.
//
// The guest is an emulated machine that other work may keep busy: each check
// runs again when one late wake-up spoiled a run (a fault fails every run).
#include <alsa/asoundlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/timing_runs.h"

using namespace player_test;
using namespace std::chrono_literals;
using ravlo_test::seq_event;

namespace {

std::vector<seq_event> note_ons(const std::vector<seq_event>& events) {
    std::vector<seq_event> out;
    for (const auto& e : events)
        if (e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0) out.push_back(e);
    return out;
}

const char* mode_name(int mode) { return mode == PLAYER_SCHEDULING_RTC ? "real-time clock" : "sleeping"; }

// Opens a MIDI handle whose output reaches `rx`; its interface number in `iface`.
midi* open_to(ravlo_test::seq_receiver& rx, recording_editor& e, int& iface) {
    midi* m = midi_open(&e, std::nullopt, rx.address() + ",", std::nullopt, std::nullopt);
    iface = m != nullptr ? midi_interface_get_by_name(m, rx.address().c_str(), 0) : 0;
    return m;
}

// Lines of three 20 ms ticks. The first line is a chord of four tracks and
// a controller, as a song's first line often is; a note on every later
// line, and a stop at the last.
constexpr int first_lines = 12, first_tracks = 4;
constexpr double first_line_s = 0.060;
constexpr const char* player_side = "RAVLO_TEST_FIRST_LINE_PLAYER";

// The player's side of the check, in a process of its own: plays the song in
// `mode` to the receiver at `address` until its stop.
void play_first_lines(int mode, const std::string& address) {
    recording_editor e;
    midi_ptr m(midi_open(&e, std::nullopt, address + ",", std::nullopt, std::nullopt));
    ASSERT_TRUE(m);
    const int iface = midi_interface_get_by_name(m.get(), address.c_str(), 0);
    ASSERT_GT(iface, 0);
    song_ptr s = make_song(first_tracks, first_lines, 1, 3);
    s->tempo = 125;
    const int k = add_instrument(s.get(), iface, 0);
    for (int t = 0; t < first_tracks; t++) note(s.get(), 0, 0, t, key(60 + 4 * t), k);
    command(s.get(), 0, 0, 0, 0, 128 + 7, 100);  // channel volume
    for (int l = 1; l < first_lines; l++) note(s.get(), 0, l, 0, key(40 + l), k);
    command(s.get(), 0, first_lines - 1, 1, 0, 15, 0);
    player_ptr p(player_open(s.get(), &e, m.get()));
    player_set_scheduler(p.get(), mode);
    ASSERT_EQ(p->scheduling, mode);
    player_start(p.get(), PLAYER_MODE_BLOCK, 0, 0, 0, 0);
    EXPECT_TRUE(recording_editor_wait_for(&e, "stopped", 10000));
}

// Runs this test again, as the player's side, in a new process (whose code
// has not run yet, as a user's player starts); true when it passed.
bool play_in_new_process(int mode, const std::string& address) {
    const pid_t child = fork();
    if (child == -1) return false;
    if (child == 0) {
        setenv(player_side, (std::to_string(mode) + " " + address).c_str(), 1);
        execl("/proc/self/exe", "player_guest_tests", "--gtest_brief=1",
              "--gtest_filter=PlayerFirstLine.TheFirstNoteIsOnTimeInEachDirectlySendingMode", nullptr);
        _exit(127);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PlayerFirstLine, TheFirstNoteIsOnTimeInEachDirectlySendingMode) {
    if (const char* side = std::getenv(player_side)) {
        const std::string spec = side;
        const auto space = spec.find(' ');
        play_first_lines(std::stoi(spec.substr(0, space)), spec.substr(space + 1));
        return;
    }
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    for (const int mode : {PLAYER_SCHEDULING_RTC, PLAYER_SCHEDULING_SLEEP}) {
        SCOPED_TRACE(mode_name(mode));
        ravlo_test::in_timing_runs(3, [&] {
            rx.clear();
            ASSERT_TRUE(play_in_new_process(mode, rx.address())) << "the player's process failed";
            const auto ons = note_ons(rx.settle(300ms));
            ASSERT_EQ(ons.size(), static_cast<std::size_t>(first_tracks + first_lines - 1));
            // The first note-on of each line, against its line's time from the
            // first line; the latency is the median over the later lines.
            std::vector<double> offsets;
            for (int l = 0; l < first_lines; l++) {
                const auto& on = ons[l == 0 ? 0 : first_tracks + l - 1];
                ASSERT_TRUE(on.kernel_time);
                offsets.push_back(on.time - ons[0].time - l * first_line_s);
            }
            std::vector<double> later(offsets.begin() + 1, offsets.end());
            std::sort(later.begin(), later.end());
            const double latency = later[later.size() / 2];
            // Worked cold when it was due, the first line came 10 to 20 ms late.
            EXPECT_LE(std::fabs(offsets[0] - latency) * 1000, 3.0) << "the first line's error in ms";
        });
    }
}

TEST(PlayerFirstLine, StoppedOrPausedBeforeTheFirstTickSoundsNothingIsLateOrDoubled) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    recording_editor e;
    int iface = 0;
    midi_ptr m(open_to(rx, e, iface));
    ASSERT_TRUE(m);
    ASSERT_GT(iface, 0);
    // A note on each of four lines of two 20 ms ticks, a stop at the last.
    constexpr int lines = 4;
    song_ptr s = make_song(1, lines, 1, 2);
    s->tempo = 125;
    const int k = add_instrument(s.get(), iface, 0);
    for (int l = 0; l < lines; l++) note(s.get(), 0, l, 0, key(50 + l), k);
    command(s.get(), 0, lines - 1, 0, 0, 15, 0);
    struct ending {
        const char* name;
        bool resume;  // continued after the pause
    };
    std::atomic<bool> worked{false};
    e.on_tick_begin = [&](int tick) {
        if (tick == 0) worked = true;
    };
    for (const int mode : {PLAYER_SCHEDULING_RTC, PLAYER_SCHEDULING_SLEEP}) {
        for (const ending how : {ending{"stop", false}, ending{"pause and continue", true}}) {
            SCOPED_TRACE(std::string(mode_name(mode)) + ", " + how.name);
            ravlo_test::in_timing_runs(3, [&] {
                player_ptr p(player_open(s.get(), &e, m.get()));
                player_set_scheduler(p.get(), mode);
                ASSERT_EQ(p->scheduling, mode);
                rx.clear();
                recording_editor_clear(&e);
                worked = false;
                player_start(p.get(), PLAYER_MODE_BLOCK, 0, 0, 0, 0);
                // The first tick is worked at once and due 50 ms after the start.
                while (!worked) std::this_thread::sleep_for(100us);
                if (how.resume) {
                    player_pause(p.get());
                } else {
                    player_stop(p.get());
                }
                ASSERT_TRUE(rx.drain());
                const double ended = rx.now();
                const auto before = note_ons(rx.events());
                EXPECT_TRUE(before.empty()) << "the first line, not heard when stopped, arrived later";
                if (how.resume) {
                    recording_editor_clear(&e);
                    player_continue(p.get());
                    ASSERT_TRUE(recording_editor_wait_for(&e, "stopped", 10000));
                }
                player_stop(p.get());
                const auto got = rx.settle(200ms);
                EXPECT_EQ(ravlo_test::notes_left_sounding(got), "");
                const auto ons = note_ons(got);
                if (!how.resume) {
                    for (const auto& ev : got) EXPECT_LE(ev.time, ended) << ravlo_test::to_string(ev);
                    EXPECT_TRUE(ons.empty());
                    return;
                }
                ASSERT_EQ(ons.size(), static_cast<std::size_t>(lines)) << "each line's note once";
                for (int l = 0; l < lines; l++) EXPECT_EQ(ons[l].note, 50 + l);
            });
        }
    }
}

}  // namespace
