// Musical transformations. Transposing and instrument changes rewrite cells
// in place; expanding and shrinking move whole lines of the area (notes and
// the commands of every page) in an order that reads each source line before
// it is overwritten.
#include "model/transform.h"

#include "model/block_area.h"
#include "util/null_arg.h"

namespace ravlo {

namespace {

// Copies line `from` into line `to` over the area's tracks, commands included.
void copy_line(block& b, const block_area& a, int from, int to) {
    if (from == to) return;
    for (int t = a.start_track; t <= a.end_track; t++) block_copy_cell(b, from, t, b, to, t, b.commandpages);
}

// Empties a line over the area's tracks, commands included.
void clear_line(block& b, const block_area& a, int line) {
    for (int t = a.start_track; t <= a.end_track; t++) block_clear_cell(b, line, t);
}

}  // namespace

void block_transpose(block* block, int instrument, int halfsteps, int start_track, int start_line,
                     int end_track, int end_line) {
    RAVLO_CHECK_NULL(block, "block");
    const block_area a = block_clamp_area(*block, start_track, start_line, end_track, end_line);
    for (int line = a.start_line; line <= a.end_line; line++)
        for (int t = a.start_track; t <= a.end_track; t++) {
            std::uint8_t* cell = block->note_cell(line, t);
            if (cell[0] == 0) continue;
            // The filter is a slot number, the byte counts from 1 (widened: no overflow).
            if (instrument >= 0 && cell[1] != static_cast<long long>(instrument) + 1) continue;
            // Widened so that a large step cannot wrap around.
            const long long v = static_cast<long long>(cell[0]) + halfsteps;
            cell[0] = static_cast<std::uint8_t>(v <= 0 ? 1 : v > 127 ? 127 : v);
        }
}

void song_transpose(song* song, int instrument, int halfsteps) {
    RAVLO_CHECK_NULL(song, "song");
    for (auto& b : song->blocks)
        block_transpose(b.get(), instrument, halfsteps, 0, 0, b->tracks - 1, b->length - 1);
}

void block_expandshrink(block* block, int factor, int start_track, int start_line, int end_track,
                        int end_line) {
    RAVLO_CHECK_NULL(block, "block");
    if (factor >= -1 && factor <= 1) return;
    const block_area a = block_clamp_area(*block, start_track, start_line, end_track, end_line);
    if (factor > 1) {
        // Line start + k moves to start + k * factor; the lines between empty.
        for (int i = a.end_line; i >= a.start_line; i--) {
            const int d = i - a.start_line;
            if (d % factor == 0)
                copy_line(*block, a, a.start_line + d / factor, i);
            else
                clear_line(*block, a, i);
        }
    } else {
        // Every m-th line, from the start, packed at the top; the rest empty.
        // The count rounds up: when the area's length is not a multiple of m
        // its last m-th line still lies inside it and is kept with the others.
        // Widened: -INT_MIN does not fit an int.
        const long long m = -static_cast<long long>(factor);
        const long long kept = (a.lines() + m - 1) / m;
        for (int i = a.start_line; i <= a.end_line; i++) {
            const int k = i - a.start_line;
            if (k < kept)
                copy_line(*block, a, static_cast<int>(a.start_line + k * m), i);
            else
                clear_line(*block, a, i);
        }
    }
}

void song_expandshrink(song* song, int factor) {
    RAVLO_CHECK_NULL(song, "song");
    for (auto& b : song->blocks)
        block_expandshrink(b.get(), factor, 0, 0, b->tracks - 1, b->length - 1);
}

void block_changeinstrument(block* block, int from, int to, int swap, int start_track,
                            int start_line, int end_track, int end_line) {
    RAVLO_CHECK_NULL(block, "block");
    const block_area a = block_clamp_area(*block, start_track, start_line, end_track, end_line);
    for (int line = a.end_line; line >= a.start_line; line--)
        for (int t = a.start_track; t <= a.end_track; t++) {
            std::uint8_t& i = block->note_cell(line, t)[1];
            if (i == from)
                i = static_cast<std::uint8_t>(to);
            else if (swap != 0 && i == to)
                i = static_cast<std::uint8_t>(from);
        }
}

void song_changeinstrument(song* song, int from, int to, int swap) {
    RAVLO_CHECK_NULL(song, "song");
    for (auto& b : song->blocks)
        block_changeinstrument(b.get(), from, to, swap, 0, 0, b->tracks - 1, b->length - 1);
}

}  // namespace ravlo
