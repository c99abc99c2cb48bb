// Replacing the song from a second thread while the player thread plays it
// and a third moves and reads the place and restarts: each call hands back
// the song that played, and nothing races (run under ThreadSanitizer too).
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"

using namespace player_test;

namespace {

// A song of `positions` blocks of `length` lines with a note on every cell of two tracks.
song_ptr shaped(int positions, int length, int base) {
    song_ptr s = make_song(2, length, 1, 2);
    s->tempo = 20000;  // ticks of 125 us
    add_positions(s.get(), positions - 1);
    const int a = add_instrument(s.get(), 1, 0);
    const int b = add_instrument(s.get(), 2, 1, 3);
    for (int blk = 0; blk < positions; blk++)
        for (int l = 0; l < length; l++)
            for (int t = 0; t < 2; t++) note(s.get(), blk, l, t, key(base + l + t), t ? b : a);
    return s;
}

TEST(PlayerReplaceStress, ReplacingFromAnotherThreadWhilePlayingNeitherRacesNorLoses) {
    song_ptr songs[2] = {shaped(3, 16, 40), shaped(1, 5, 60)};
    buffer_midi m(2);
    recording_editor e;
    player* p = player_open(songs[0].get(), &e, m.handle());
    player_start(p, PLAYER_MODE_SONG, 0, 0, 0, 0);
    std::atomic<bool> done{false};
    std::thread mover([&] {
        for (int i = 0; !done; i++) {
            player_jump(p, i % 3, i % 4, i % 17);
            const player_place w = player_where(p);
            EXPECT_GE(w.line, 0);
            if (i % 40 == 0) player_start(p, i % 80 ? PLAYER_MODE_SONG : PLAYER_MODE_BLOCK, 0, 0, 0, 1);
            player_lock(p);
            p->song->tracks[0]->mute = i % 2;
            player_stop_muted(p);
            player_unlock(p);
            std::this_thread::yield();
        }
    });
    std::thread replacer([&] {
        for (int i = 1; i <= 200; i++) {
            song* old_song = player_replace_song(p, songs[i % 2].get());
            EXPECT_EQ(old_song, songs[(i + 1) % 2].get()) << "swap " << i;
        }
    });
    replacer.join();
    done = true;
    mover.join();
    EXPECT_EQ(p->song, songs[0].get());
    player_close(p);
}

}  // namespace
