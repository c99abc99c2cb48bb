// Musical transformations over an area of a block, or over every block of a
// song: transposing notes by half-steps (optionally only one instrument's),
// spreading out or packing together the lines of notes and commands by an
// integer factor, and replacing or swapping instrument numbers.
//
// Each song operation runs its block counterpart on every block, in block
// order, with the whole block as the area. Areas are clamped into the block
// (<ravlo/block_area.h>) and, as in <ravlo/block_edit.h>, given track first:
// (start_track, start_line, end_track, end_line).
//
// Instrument numbering differs between the two instrument operations:
// block_transpose's filter is an instrument slot, 0-based (the index into
// song->instruments), while block_changeinstrument's `from` and `to` are the
// 1-based instrument bytes of the cells (slot + 1, 0 for none). Both of these
// touch the notes of the song's second instrument (slot 1, cell byte 2) in
// tracks 0..3, lines 0..63:
//     block_transpose(b, 1, 12, 0, 0, 3, 63);          // up an octave
//     block_changeinstrument(b, 2, 5, 0, 0, 0, 3, 63); // now played by slot 4, cell byte 5
#pragma once

#include "model/song.h"
#include "util/api.h"

RAVLO_API_BEGIN
namespace ravlo {

// Transposes the notes of an area, keeping them within 1..127. A negative
// instrument selects every note; 0 or more only that instrument slot's.
void block_transpose(block* block, int instrument, int halfsteps, int start_track, int start_line,
                     int end_track, int end_line);
// Transposes every block of the song.
void song_transpose(song* song, int instrument, int halfsteps);
// Spreads the lines of an area `factor` apart (factor >= 2) or keeps every
// m-th line packed at the top (factor -m <= -2); -1, 0 and 1 do nothing.
void block_expandshrink(block* block, int factor, int start_track, int start_line, int end_track,
                        int end_line);
// Expands or shrinks every block of the song.
void song_expandshrink(song* song, int factor);
// Replaces instrument byte `from` by `to` in an area, or swaps the two.
void block_changeinstrument(block* block, int from, int to, int swap, int start_track,
                            int start_line, int end_track, int end_line);
// Replaces or swaps instrument bytes in every block of the song.
void song_changeinstrument(song* song, int from, int to, int swap);

}  // namespace ravlo
RAVLO_API_END
