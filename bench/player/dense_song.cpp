// The player benchmarks' large song (see dense_song.h).
#include "bench/player/dense_song.h"

#include <cstdint>
#include <memory>

using namespace ravlo;

namespace ravlo_bench {

// Builds the song from fixed arithmetic, so equal arguments give the same cells on each run.
song_ptr dense_song(int positions, bool sendsync) {
    song_ptr s(song_new());
    const int tracks = 16;
    // A new song already holds a block; clearing makes the dense one block 0.
    s->blocks.clear();
    s->blocks.emplace_back(block_new(tracks, 64, 1));
    s->tracks.clear();
    for (int t = 0; t < tracks; t++) s->tracks.emplace_back(track_new("t"));
    s->sendsync = sendsync ? 1 : 0;
    for (int i = 0; i < 4; i++) {
        auto in = std::unique_ptr<instrument>(instrument_new());
        in->outputs[0]->midiinterface = static_cast<std::uint16_t>(1 + i);
        in->outputs[0]->midichannel = static_cast<std::uint8_t>(i);
        s->instruments.push_back(std::move(in));
    }
    block* b = s->blocks[0].get();
    for (int l = 0; l < b->length; l++)
        for (int t = 0; t < tracks; t++) {
            block_set_note(b, l, t, 0, static_cast<std::uint8_t>(30 + (l * 7 + t) % 60), static_cast<std::uint8_t>(1 + t % 4));
            // As 13 is odd, the 64 lines get 64 different values.
            block_set_command_full(b, l, t, 0, static_cast<std::uint8_t>(128 + t), static_cast<std::uint8_t>(128 + (l * 13) % 128));
        }
    // Each position replays block 0, so more positions add playing time but no cells.
    s->playseqs[0]->blocknumbers.assign(static_cast<std::size_t>(positions), 0);
    return s;
}

}  // namespace ravlo_bench
