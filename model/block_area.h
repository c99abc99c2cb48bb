// A rectangular area of a block: tracks `start_track`..`end_track` by lines
// `start_line`..`end_line`, both corners inclusive.
//
// Areas come from the editor's selection and may run past the block or be
// given corner first or last; clamping brings each coordinate into the block
// (negative to 0, past the end to the last track or line) and then orders
// each pair, so a clamped area is never empty.
//
// The edits over areas move and empty whole cells: a cell here is the note
// cell of a line and track together with its command cells on the pages.
#pragma once

#include <algorithm>
#include <cstring>
#include <utility>

#include "model/song.h"
#include "util/api.h"

RAVLO_API_BEGIN
namespace ravlo {

struct block_area {
    int start_track = 0;
    int start_line = 0;
    int end_track = 0;
    int end_line = 0;

    int tracks() const { return end_track - start_track + 1; }
    int lines() const { return end_line - start_line + 1; }
};

// The area with the given corners, clamped into the block.
inline block_area block_clamp_area(const block& b, int start_track, int start_line, int end_track,
                                   int end_line) {
    const int last_track = std::max(b.tracks - 1, 0);
    const int last_line = std::max(b.length - 1, 0);
    block_area a{std::clamp(start_track, 0, last_track), std::clamp(start_line, 0, last_line),
                 std::clamp(end_track, 0, last_track), std::clamp(end_line, 0, last_line)};
    if (a.start_track > a.end_track) std::swap(a.start_track, a.end_track);
    if (a.start_line > a.end_line) std::swap(a.start_line, a.end_line);
    return a;
}

// Copies the note cell and the command cells of the first `pages` pages of
// one cell of `from` into one cell of `to`.
inline void block_copy_cell(const block& from, int from_line, int from_track, block& to, int to_line,
                            int to_track, int pages) {
    std::memcpy(to.note_cell(to_line, to_track), from.note_cell(from_line, from_track), 2);
    for (int p = 0; p < pages; p++)
        std::memcpy(to.command_cell(to_line, to_track, p), from.command_cell(from_line, from_track, p), 2);
}

// Empties the note cell and the command cells on every page of one cell.
inline void block_clear_cell(block& b, int line, int track) {
    std::memset(b.note_cell(line, track), 0, 2);
    for (int p = 0; p < b.commandpages; p++) std::memset(b.command_cell(line, track, p), 0, 2);
}

}  // namespace ravlo
RAVLO_API_END
