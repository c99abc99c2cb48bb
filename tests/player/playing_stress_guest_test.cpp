// A player on the kernel's sequencer playing for a minute
// (RAVLO_STRESS_SECONDS for a shorter run) while another thread drives it
// as an editor would, through the documented calls only: jumps, mute and
// solo with their notes ended, tempo changes, note and block edits under
// the lock, the scheduling mode changed, and the place read. Run under
// ThreadSanitizer too, in the test guest (labels guest and stress): no
// report, no deadlock, and when it ends no note is left sounding at the
// receiver.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "model/block_edit.h"
#include "model/song_edit.h"
#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"
#include "tests/support/seq_receiver.h"

using namespace player_test;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

namespace {

TEST(PlayerPlayingStress, AnEditorJumpsMutesRetimesAndEditsWhileItPlays) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    midi_ptr m(midi_open(nullptr, std::nullopt, rx.address() + ",", std::nullopt, std::nullopt));
    ASSERT_TRUE(m);

    // Four tracks of notes on every line, three positions, instruments named by the receiver's address.
    song_ptr s = make_song(4, 16, 1, 2);
    s->tempo = 1000;  // ticks of 2.5 ms
    add_positions(s.get(), 2);
    s->instruments.push_back(std::unique_ptr<instrument>(instrument_new()));
    s->instruments[0]->outputs[0]->midiinterfacename = rx.address();
    s->instruments[0]->outputs[0]->hold = 3;
    s->instruments.push_back(std::unique_ptr<instrument>(instrument_new()));
    s->instruments[1]->outputs[0]->midiinterfacename = rx.address();
    s->instruments[1]->outputs[0]->midichannel = 1;  // held until something ends it
    for (int b = 0; b < 3; b++)
        for (int l = 0; l < 16; l++)
            for (int t = 0; t < 4; t++) note(s.get(), b, l, t, key(36 + b * 12 + l + t), 1 + (l + t) % 2);
    ASSERT_EQ(song_bind_outputs(s.get(), m.get()), 2);

    recording_editor e;
    player* p = player_open(s.get(), &e, m.get());
    player_set_scheduler(p, PLAYER_SCHEDULING_SLEEP);
    player_start(p, PLAYER_MODE_SONG, 0, 0, 0, 0);

    const auto end = steady_clock::now() + stress_duration();
    std::atomic<long> done{0};
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        long seen = -1;
        int ticks = -1;
        auto last_progress = steady_clock::now();
        while (!finished) {
            std::this_thread::sleep_for(100ms);
            if (done.load() != seen || e.ticks_begun.load() != ticks) {
                seen = done.load();
                ticks = e.ticks_begun.load();
                last_progress = steady_clock::now();
            } else if (steady_clock::now() - last_progress > 10s) {
                std::fprintf(stderr, "neither the editor nor the player moved for 10 s: deadlocked\n");
                std::abort();
            }
        }
    });
    std::thread editor_thread([&] {
        std::mt19937 rng(17);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        while (steady_clock::now() < end) {
            switch (pick(8)) {
            case 0: player_jump(p, 0, pick(4), pick(20) - 2); break;
            case 1: {
                player_lock(p);
                track& t = *s->tracks[static_cast<std::size_t>(pick(s->maxtracks()))];
                (pick(2) != 0 ? t.mute : t.solo) ^= 1;
                player_check_solo(p);
                player_stop_muted(p);
                player_unlock(p);
                break;
            }
            case 2:
                player_lock(p);
                song_set_tempo(s.get(), 500 + pick(1500));
                player_unlock(p);
                break;
            case 3: {
                player_lock(p);
                block* b = s->blocks[static_cast<std::size_t>(pick(s->numblocks()))].get();
                block_set_note(b, pick(b->length), pick(b->tracks), 3, static_cast<std::uint8_t>(1 + pick(12)),
                               static_cast<std::uint8_t>(pick(3)));
                player_unlock(p);
                break;
            }
            case 4: {
                player_lock(p);
                block* b = s->blocks[static_cast<std::size_t>(pick(s->numblocks()))].get();
                block_set_length(b, 4 + pick(16));
                player_unlock(p);
                break;
            }
            case 5: player_set_scheduler(p, pick(4) == 0 ? PLAYER_SCHEDULING_QUEUED : PLAYER_SCHEDULING_SLEEP); break;
            case 6: {
                const player_place w = player_where(p);
                EXPECT_TRUE(w.playing);
                EXPECT_GE(w.line, 0);
                break;
            }
            case 7: player_set_line(p, pick(16)); break;
            }
            done++;
            std::this_thread::sleep_for(std::chrono::microseconds(pick(2000)));
        }
    });
    editor_thread.join();
    const int ticks = e.ticks_begun.load();
    player_close(p);
    finished = true;
    watchdog.join();

    EXPECT_GT(done.load(), 1000);
    EXPECT_GT(ticks, 1000) << "the player played on among the edits";
    const auto events = rx.settle(300ms);
    EXPECT_GT(events.size(), 1000u);
    EXPECT_EQ(ravlo_test::notes_left_sounding(events), "");
}

}  // namespace
