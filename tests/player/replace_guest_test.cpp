// Replacing the song while it plays, heard by a receiving client of the
// test's own (the test guest's kernel sequencer), in the sleeping and the
// queued mode: the notes switch to the new song at the next line, no line is
// lost or played twice, no note is left sounding, and the notes before and
// after the swap lie on one grid of line times.
//
// The guest is an emulated machine that other work may keep busy: the check
// runs again when one late wake-up spoiled a run (a fault fails every run).
#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/timing_runs.h"

using namespace player_test;
using namespace std::chrono_literals;
using ravlo_test::seq_event;

namespace {

constexpr int lines = 16;
constexpr double line_s = 0.030;  // tempo 250: ticks of 10 ms, three to a line

// A song whose line l plays key `base` + l on `iface` (0: bound by the name `name`).
song_ptr keys_song(int base, int iface, const std::string& name) {
    song_ptr s = make_song(1, lines, 1, 3);
    s->tempo = 250;
    const int k = add_instrument(s.get(), iface, 0);
    s->instruments[static_cast<std::size_t>(k - 1)]->outputs[0]->midiinterfacename = name.c_str();
    for (int l = 0; l < lines; l++) note(s.get(), 0, l, 0, key(base + l), k);
    return s;
}

class PlayerReplaceHeard : public ::testing::TestWithParam<int> {};

TEST_P(PlayerReplaceHeard, NotesSwitchAtTheNextLineOnOneGrid) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    recording_editor e;
    midi_ptr m(midi_open(&e, std::nullopt, rx.address() + ",", std::nullopt, std::nullopt));
    ASSERT_TRUE(m);
    const int iface = midi_interface_get_by_name(m.get(), rx.address().c_str(), 0);
    ASSERT_GT(iface, 0);
    ravlo_test::in_timing_runs(3, [&] {
        rx.clear();
        recording_editor_clear(&e);
        song_ptr a = keys_song(40, iface, rx.address());
        song_ptr b = keys_song(70, 0, rx.address());  // its output is bound at the swap
        player_ptr p(player_open(a.get(), &e, m.get()));
        player_set_scheduler(p.get(), GetParam());
        ASSERT_EQ(p->scheduling, GetParam());
        player_start(p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
        ASSERT_TRUE(recording_editor_wait_for(&e, "line 6", 5000));
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(player_replace_song(p.get(), b.get()), a.get());
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        EXPECT_LE(waited, line_s + 0.015) << "the swap waits for the line under way only";
        EXPECT_EQ(b->instruments[0]->outputs[0]->midiinterface, iface);
        std::this_thread::sleep_for(200ms);
        player_stop(p.get());
        const auto got = rx.settle(200ms);
        EXPECT_EQ(ravlo_test::notes_left_sounding(got), "");

        std::vector<seq_event> ons;
        for (const auto& ev : got)
            if (ev.type == SND_SEQ_EVENT_NOTEON && ev.velocity > 0) ons.push_back(ev);
        ASSERT_GE(ons.size(), 12u);
        // The line each note-on belongs to, and which song played it.
        std::size_t first_b = ons.size();
        for (std::size_t i = 0; i < ons.size(); i++) {
            const bool of_b = ons[i].note >= 70;
            if (of_b && first_b == ons.size()) first_b = i;
            EXPECT_EQ(of_b, i >= first_b) << "note " << i << " key " << ons[i].note << " after the swap";
        }
        ASSERT_LT(first_b, ons.size()) << "the new song was never heard";
        ASSERT_GT(first_b, 2u);
        for (std::size_t i = 1; i < ons.size(); i++) {
            const int line = (ons[i].note - (i >= first_b ? 70 : 40));
            const int before = (ons[i - 1].note - (i - 1 >= first_b ? 70 : 40));
            EXPECT_EQ(line, (before + 1) % lines) << "note " << i << ": a line lost or played twice";
        }
        // One grid of line times across the swap: each note's offset from
        // its place on the grid. The medians before and after the swap agree,
        // and every note lies within the mode's tolerance of the latency (less
        // than the 10 ms tick a lost or added tick would shift it by).
        std::vector<double> offsets;
        for (std::size_t i = 0; i < ons.size(); i++) {
            ASSERT_TRUE(ons[i].kernel_time);
            offsets.push_back(ons[i].time - ons[0].time - static_cast<double>(i) * line_s);
        }
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double before = median({offsets.begin() + 1, offsets.begin() + static_cast<long>(first_b)});
        const double after = median({offsets.begin() + static_cast<long>(first_b), offsets.end()});
        const double tolerance_ms = GetParam() == PLAYER_SCHEDULING_QUEUED ? 2.0 : 6.0;
        EXPECT_LE(std::fabs(after - before) * 1000, tolerance_ms / 2) << "the grid moved at the swap, ms";
        const double latency = median(offsets);
        for (std::size_t i = 1; i < ons.size(); i++)
            EXPECT_LE(std::fabs(offsets[i] - latency) * 1000, tolerance_ms) << "note " << i << ", ms off the grid";
        p.reset();
    });
}

INSTANTIATE_TEST_SUITE_P(TimedModes, PlayerReplaceHeard,
                         ::testing::Values(PLAYER_SCHEDULING_SLEEP, PLAYER_SCHEDULING_QUEUED),
                         [](const auto& info) { return info.param == PLAYER_SCHEDULING_SLEEP ? "sleeping" : "queued"; });

}  // namespace
