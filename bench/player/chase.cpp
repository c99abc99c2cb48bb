// Chase speed: how long a jump takes to work out the channel state on a
// large song, beside the same jump with the chase off and a rendering of
// the whole song.
//
// The song is the render benchmark's: 16 tracks of notes on every line, a
// controller slide on every cell, 64-line blocks, 160 positions (10240
// lines). Each jump is player_play_from on a player whose thread waits for
// an external sync, so the figure is the start's own work: the walk from
// the song's beginning to the line jumped to. With `sendsync` the start
// also counts the ticks before the place for the clock's Song Position
// Pointer.
//
//   ravlo-bench-chase [positions]     (default 160)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/player/dense_song.h"
#include "midi/midi.h"
#include "model/song.h"
#include "player/player.h"

using namespace ravlo;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of five jumps to `position`, last line, in milliseconds.
double jump_ms(player* p, int position, int line) {
    double best = 1e9;
    for (int i = 0; i < 5; i++) {
        const auto start = std::chrono::steady_clock::now();
        player_play_from(p, 0, position, line);
        best = std::min(best, seconds_since(start) * 1000);
        player_stop(p);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int positions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 160;
    song_ptr s = ravlo_bench::dense_song(positions, false);

    midi_ptr m(midi_open_buffers(4));
    player_ptr p(player_open(s.get(), nullptr, m.get()));
    player_set_scheduler(p.get(), PLAYER_SCHEDULING_EXTERNAL);
    const int last = positions - 1;
    const double middle = jump_ms(p.get(), positions / 2, 0);
    const double end = jump_ms(p.get(), last, 63);
    s->sendsync = 1;
    const double synced = jump_ms(p.get(), last, 63);
    player_set_chase(p.get(), false);
    const double synced_off = jump_ms(p.get(), last, 63);
    s->sendsync = 0;
    const double off = jump_ms(p.get(), last, 63);
    p.reset();

    midi_interface_ptr buffer(midi_interface_new(MIDI_INTERFACE_BUFFER, "render"));
    const auto start = std::chrono::steady_clock::now();
    player_render_song(s.get(), buffer.get());
    const double render = seconds_since(start) * 1000;

    const long lines = static_cast<long>(positions) * 64;
    std::printf("chase on a song of %d positions (%ld lines, %d tracks, a slide in every cell):\n", positions,
                lines, static_cast<int>(s->tracks.size()));
    std::printf("  jump to the middle      %8.2f ms\n", middle);
    std::printf("  jump to the last line   %8.2f ms (%.2f us a line walked)\n", end, end * 1000 / static_cast<double>(lines));
    std::printf("  the same with sendsync  %8.2f ms (the clock's count alone, chase off: %.2f ms)\n", synced,
                synced_off);
    std::printf("  baseline: the same jump without the chase %8.2f ms, rendering the whole song %8.2f ms\n", off,
                render);
    return 0;
}
