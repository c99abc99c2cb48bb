// Large songs built in memory (large_songs.h).
#include "sample_songs/large_songs.h"

#include <cstdint>
#include <string>

namespace ravlo_samples {

namespace {

// Replaces the tracks of `s` with 32 named ones.
void name_32_tracks(song* s) {
    s->tracks.clear();
    for (int t = 0; t < 32; t++) s->tracks.emplace_back(track_new(("Track " + std::to_string(t + 1)).c_str()));
}

}  // namespace

song_ptr two_page_song() {
    song_ptr s(song_new());
    // Position b of the sequence names block b, which holds only if both lists start empty.
    s->blocks.clear();
    for (int b = 0; b < 128; b++) {
        block* blk = block_new(32, 256, 2);
        blk->name = "Block " + std::to_string(b);
        for (int t = 0; t < 32; t++) {
            for (int l = 0; l < 256; l += 2)
                block_set_note(blk, l, t, 0, static_cast<std::uint8_t>(1 + (b + t * 7 + l) % 120),
                               static_cast<std::uint8_t>(1 + t % 8));
            for (int l = 0; l < 256; l += 4) {
                // The last line reached, 252, gives the largest value, 126.
                block_set_command_full(blk, l, t, 0, static_cast<std::uint8_t>(128 + t), static_cast<std::uint8_t>(l / 2));
                if (l % 8 == 0) block_set_command_full(blk, l, t, 1, 15, 120);
            }
        }
        s->blocks.emplace_back(blk);
    }
    s->playseqs[0]->blocknumbers.clear();
    for (int b = 0; b < 128; b++) s->playseqs[0]->blocknumbers.push_back(b);
    name_32_tracks(s.get());
    for (int i = 0; i < 8; i++) s->instruments.emplace_back(instrument_new());
    return s;
}

song_ptr playable_song(int blocks) {
    static const std::uint8_t commands[] = {12, 13, 128 + 7, 128 + 10, 128 + 1, 128 + 91};
    song_ptr s(song_new());
    s->name = "Generated, " + std::to_string(blocks) + " blocks";
    // With `blocks` at 0 the loop adds nothing, and both lists stay empty.
    s->blocks.clear();
    s->playseqs[0]->blocknumbers.clear();
    for (int b = 0; b < blocks; b++) {
        block* blk = block_new(32, 256, 1);
        blk->name = "Block " + std::to_string(b + 1);
        for (int t = 0; t < 32; t++)
            for (int l = 0; l < 256; l++) {
                if ((l + t) % 2 == 0)
                    block_set_note(blk, l, t, 0, static_cast<std::uint8_t>(24 + (b * 5 + t * 7 + l) % 72),
                                   static_cast<std::uint8_t>(1 + t % 4));
                // The odd sum keeps commands off the cells that hold notes. It also ties the
                // choice to the parity of b: even blocks use only 13, 138 and 219, odd ones only
                // 12, 135 and 129, so it takes two blocks to cover all six.
                if ((l + t) % 4 == 1)
                    block_set_command_full(blk, l, t, 0, commands[(b + t + l) % 6],
                                           static_cast<std::uint8_t>((b + t * 3 + l) % 128));
            }
        s->blocks.emplace_back(blk);
        s->playseqs[0]->blocknumbers.push_back(b);
    }
    name_32_tracks(s.get());
    // The note cells name instruments 1 to 4, so this count and the t % 4 above must change
    // together.
    for (int i = 0; i < 4; i++) {
        s->instruments.emplace_back(instrument_new());
        s->instruments.back()->name = "Instrument " + std::to_string(i + 1);
        s->instruments.back()->outputs[0]->midichannel = static_cast<std::uint8_t>(i);
    }
    return s;
}

}  // namespace ravlo_samples
