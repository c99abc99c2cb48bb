// Editing a song while the player thread plays it: structure and block
// operations, track changes and position moves under the player lock,
// restarts, and changes of the run's settings, from other threads. Run
// under ThreadSanitizer too: the test shows that the lock keeps the thread
// and the editors apart and that the thread copes with whatever shape the
// song has between two ticks.
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "model/block_edit.h"
#include "model/song_edit.h"
#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"

using namespace ravlo;

using namespace player_test;

namespace {

// A busy song: notes on every cell, slides, retriggers, jumps and tempo-free line changes.
song_ptr busy_song() {
    song_ptr s = make_song(4, 16, 2, 3);
    s->tempo = 20000;  // ticks of 125 us
    s->sendsync = 1;
    const int a = add_instrument(s.get(), 1, 0, 2);
    const int b = add_instrument(s.get(), 2, 1);
    add_output(s.get(), b, 1, 2, 5);
    add_message(s.get(), {0xF0, 0x10, 0xF7}, true);
    for (int l = 0; l < 16; l++)
        for (int t = 0; t < 4; t++) {
            note(s.get(), 0, l, t, key(40 + l + t), (l + t) % 3 == 0 ? 0 : (t % 2 ? a : b));
            const int commands[] = {135, 1, 13, 12, 10, 11, 9, 7, 8, 14, 0};
            command(s.get(), 0, l, t, 0, commands[(l * 4 + t) % 11], (l * 37 + t * 11) % 256);
        }
    command(s.get(), 0, 7, 0, 1, 2, 12);
    command(s.get(), 0, 15, 1, 1, 3, 1);
    add_positions(s.get(), 2);
    for (int b2 = 1; b2 < 3; b2++) *s->blocks[b2] = *s->blocks[0];
    s->sections = {0, 0};
    return s;
}

TEST(PlayerStress, EditingWhilePlayingNeitherRacesNorCrashes) {
    song_ptr s = busy_song();
    buffer_midi m(2);
    recording_editor e;
    player* p = player_open(s.get(), &e, m.handle());
    player_start(p, 1, 0, 0, 0, 0);

    std::atomic<bool> done{false};
    std::thread mover([&] {
        for (int i = 0; !done; i++) {
            player_set_section(p, i % 3);
            player_set_position(p, i % 4);
            player_set_line(p, i);
            if (i % 50 == 0) player_set_scheduler(p, 2);
            if (i % 7 == 0) {
                // The run's settings change under the playing thread too (tempos kept fast).
                player_settings settings = player_get_settings(p);
                settings.transpose = i % 25 - 12;
                settings.transpose_drums = i % 2 == 0;
                settings.tempo_percent = 100 + i % 900;
                settings.mute.assign(static_cast<std::size_t>(i % 9), i % 3 == 0);
                settings.solo.assign(static_cast<std::size_t>(i % 5), i % 4 == 0);
                player_set_settings(p, settings);
            }
            std::this_thread::yield();
        }
    });

    std::mt19937 rng(12345);
    auto pick = [&](int n) { return n > 0 ? static_cast<int>(rng() % static_cast<unsigned>(n)) : 0; };
    // Edits go on until the thread has played a good many ticks among them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; (i < 3000 || e.ticks_begun < 2000) && std::chrono::steady_clock::now() < deadline; i++) {
        if (i % 700 == 699) player_start(p, 1 + i % 2, 0, 0, 0, 0);
        player_lock(p);
        song* so = s.get();
        block* b = so->blocks[static_cast<std::size_t>(pick(so->numblocks()))].get();
        const int before = so->maxtracks();
        switch (i % 12) {
        case 0: song_insert_block(so, pick(so->numblocks() + 1), pick(so->numblocks())); break;
        case 1: song_delete_block(so, pick(so->numblocks())); break;
        case 2: block_set_tracks(b, 1 + pick(7)); break;
        case 3: block_set_length(b, 1 + pick(24)); break;
        case 4: playseq_insert(so->playseqs[0].get(), pick(4)); break;
        case 5: playseq_delete(so->playseqs[0].get(), pick(4)); break;
        case 6: i % 24 < 12 ? song_insert_section(so, pick(3)) : song_delete_section(so, pick(3)); break;
        case 7: block_set_commandpages(b, 1 + pick(3)); break;
        case 8:
            for (int k = 0; k < 8; k++) {
                const int l = pick(b->length), t = pick(b->tracks);
                block_set_note(b, l, t, 0, static_cast<std::uint8_t>(pick(121)), static_cast<std::uint8_t>(pick(4)));
                block_set_command_full(b, l, t, pick(b->commandpages), static_cast<std::uint8_t>(pick(256)),
                                       static_cast<std::uint8_t>(pick(256)));
            }
            break;
        case 9: i % 18 < 9 ? song_insert_playseq(so, pick(so->numplayseqs())) : song_delete_playseq(so, pick(so->numplayseqs())); break;
        case 10: {
            track& tr = *so->tracks[static_cast<std::size_t>(pick(so->maxtracks()))];
            (pick(2) ? tr.mute : tr.solo) ^= 1;
            player_check_solo(p);
            player_stop_muted(p);
            break;
        }
        case 11: song_set_tempo(so, 20000); break;
        }
        if (song_check_maxtracks(so) != 0 || so->maxtracks() != before) player_trackstatus_create(p, before);
        player_unlock(p);
        if (i % 3 == 0) std::this_thread::yield();
    }
    done = true;
    mover.join();
    const int ticks = e.ticks_begun.load();
    player_close(p);
    EXPECT_GE(ticks, 2000);
    EXPECT_FALSE(m.bytes(1).empty());
}

}  // namespace
