// Two threads starting and stopping one player at random, as a tracker's
// MIDI input (sync start, continue and stop) and its GUI (the Play, Play
// from here, Stop and Pause keys) do, for a minute (RAVLO_STRESS_SECONDS for a
// shorter run). Run under ThreadSanitizer too. Starts racing each other
// once ended in std::terminate and a start racing a stop hung on a second
// join; here every call returns, the player is idle after the last stop,
// and every note started has ended.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"

using namespace player_test;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

namespace {

TEST(PlayerTransportStress, TwoThreadsStartingAndStoppingAtRandom) {
    song_ptr s = make_song(2, 8, 1, 2);
    s->tempo = 5000;  // ticks of 0.5 ms
    add_positions(s.get(), 2);
    const int k = add_instrument(s.get(), 1, 0);
    for (int b = 0; b < 3; b++)
        for (int l = 0; l < 8; l++) note(s.get(), b, l, l % 2, key(50 + b * 8 + l), k);
    buffer_midi m(1);
    recording_editor e;
    player* p = player_open(s.get(), &e, m.handle());
    player_set_scheduler(p, PLAYER_SCHEDULING_SLEEP);

    const auto end = steady_clock::now() + stress_duration();
    std::atomic<long> calls{0};
    // A call that has not returned within 10 s is a hang: say so and stop the run.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        long seen = -1;
        auto last_progress = steady_clock::now();
        while (!finished) {
            std::this_thread::sleep_for(100ms);
            const long now_calls = calls.load();
            if (now_calls != seen) {
                seen = now_calls;
                last_progress = steady_clock::now();
            } else if (steady_clock::now() - last_progress > 10s) {
                std::fprintf(stderr, "no transport call returned for 10 s after %ld calls: hung\n", now_calls);
                std::abort();
            }
        }
    });
    auto caller = [&](unsigned seed, bool sync) {
        std::mt19937 rng(seed);
        while (steady_clock::now() < end) {
            const unsigned pick = rng() % 8;
            if (sync) {
                // MIDI input: start, continue, stop, and clocks that count nothing here.
                if (pick < 3) player_start(p, PLAYER_MODE_SONG, 0, 0, 0, 0);
                else if (pick < 5) player_start(p, PLAYER_MODE_SONG, 0, static_cast<int>(rng() % 3), 0, 1);
                else if (pick < 7) player_stop(p);
                else player_external_sync(p, 1);
            } else {
                // The GUI: play song or block, play from a line, stop, pause and
                // continue, and look where it stands.
                const unsigned key = rng() % 10;
                if (key < 2) player_start(p, 1 + static_cast<int>(rng() % 2), 0, 0, static_cast<int>(rng() % 3), 0);
                else if (key < 4) player_play_from(p, 0, static_cast<int>(rng() % 3), static_cast<int>(rng() % 8));
                else if (key < 6) player_stop(p);
                else if (key == 6) player_pause(p);
                else if (key == 7) player_continue(p);
                else (void)player_where(p);
            }
            calls++;
            if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        }
    };
    std::thread input(caller, 1u, true);
    std::thread gui(caller, 2u, false);
    input.join();
    gui.join();
    player_stop(p);
    finished = true;
    watchdog.join();

    EXPECT_FALSE(player_where(p).playing);
    EXPECT_EQ(player_where(p).mode, PLAYER_MODE_IDLE);
    EXPECT_GT(calls.load(), 1000);
    EXPECT_GT(e.ticks_begun.load(), 100) << "the player played between the calls";
    player_close(p);
    const std::string events = describe(m.bytes(1));
    long ons = 0, offs = 0;
    for (std::size_t at = 0; (at = events.find(" on ", at)) != std::string::npos; at++) ons++;
    for (std::size_t at = 0; (at = events.find(" off ", at)) != std::string::npos; at++) offs++;
    EXPECT_EQ(ons, offs) << "every note started has ended";
}

}  // namespace
