// ravlo-player stopped and continued (SIGSTOP, SIGCONT) while it plays, as
// Ctrl-Z and fg do: once it runs again it takes the song up where it
// stood, at the song's own pace, with no burst of the notes it missed, in
// every timed scheduling mode. Needs a kernel sequencer (label "guest").
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/app/player_process.h"
#include "tests/app/settings_session.h"
#include "tests/app/song_text.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;

TEST(PlayerStall, AStoppedPlayerTakesUpTheSongWithoutABurst) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    app_test::settings_session session;
    ASSERT_TRUE(session.ok()) << session.log();
    ravlo_test::temp_dir dir;
    // A note on every line of 20 ms, eight lines looping for ever.
    constexpr int lines = 8;
    app_test::song_text s;
    s.tempo = 250;
    s.ticksperline = 2;
    s.block_lengths = {lines};
    s.tracks = 1;
    s.instruments = {{{rx.address()}, 0, 0, 0}};
    for (int l = 0; l < lines; l++) s.notes.push_back({0, l, 0, 40 + l, 1});
    ravlo_test::write_file(dir.file("loop.xml"), s.xml());

    for (const int mode : {1, 2, 4}) {
        SCOPED_TRACE("scheduling mode " + std::to_string(mode));
        ASSERT_TRUE(session.set({.ints = {{"/apps/ravlo/scheduling_mode", mode}},
                                 .strings = {{"/apps/ravlo/midi_interfaces/out", rx.address() + ","}}}));
        rx.clear();
        app_test::player_process p(session, RAVLO_PLAYER, {dir.file("loop.xml")});
        ASSERT_GT(p.pid(), 0);
        ASSERT_TRUE(rx.wait_until([](const auto& got) { return got.size() >= 20; }, 30s));
        p.signal(SIGSTOP);
        std::this_thread::sleep_for(1s);
        const double resumed = rx.now();
        p.signal(SIGCONT);
        // Some 30 lines played on, however long a loaded guest takes to wake it.
        rx.wait_until(
            [resumed](const auto& got) {
                return std::count_if(got.begin(), got.end(), [resumed](const auto& e) {
                           return e.type == SND_SEQ_EVENT_NOTEON && e.time >= resumed;
                       }) >= 30;
            },
            10s);
        p.signal(SIGINT);
        EXPECT_EQ(p.finish().status, 0);
        const auto ons = rx.events_of(SND_SEQ_EVENT_NOTEON);

        // After the stall: the song goes on with the next line, at one note
        // per 20 ms line; 50 notes were missed, and none of them comes in a
        // burst. At pace 100 ms holds 5 or 6 notes; a thread held up by a
        // loaded machine for less than the stall bound (100 ms) rightly
        // catches up with up to 5 more, and a burst of the missed ones is 50.
        std::size_t first = 0;
        while (first < ons.size() && ons[first].time < resumed) first++;
        ASSERT_GT(first, 5u);
        ASSERT_GE(ons.size() - first, 15u) << "played on after the stall";
        for (std::size_t i = first; i < ons.size(); i++) {
            int within = 0;
            for (std::size_t j = i; j < ons.size() && ons[j].time < ons[i].time + 0.1; j++) within++;
            EXPECT_LE(within, 12) << "note-ons within 100 ms from " << ons[i].time - resumed << " s after the stall";
        }
        for (std::size_t i = 1; i < ons.size(); i++)
            EXPECT_EQ(ons[i].note - ons[0].note, static_cast<int>(i % lines))
                << "note " << i << ": the song goes on where it stood";
    }
}

}  // namespace
