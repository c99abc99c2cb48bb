// Block editing: reading and setting the instrument of a note cell, setting
// single hexadecimal digits of a command cell, resizing a block's tracks,
// lines and command pages while keeping what the old and new shapes share,
// renaming it, and copying, pasting and clearing rectangular areas.
//
// The single-cell operations make no range test: the caller passes a line
// below `length`, a track below `tracks` and a page below `commandpages`.
// Areas are clamped into the block (<ravlo/block_area.h>).
//
// Coordinate order. A single cell is given line first, then track (then
// command page), like the cell setters of <ravlo/song.h>; an area, and the
// place a block is pasted to, are given track first, then line:
//     block_get_instrument(b, line, track)
//     block_set_instrument(b, line, track, instrument)
//     block_set_command(b, line, track, page, position, digit)
//     block_copy(b, start_track, start_line, end_track, end_line)
//     block_clear(b, start_track, start_line, end_track, end_line)
//     block_paste(b, from, track, line)
// So, on a block of 8 tracks by 64 lines:
//     block_set_instrument(b, 10, 2, 4);               // line 10, track 2 plays instrument 4 (slot 3)
//     block_set_command(b, 10, 2, 0, 3, 0xF);          // its page 0 command value's low digit becomes F
//     block_ptr part(block_copy(b, 0, 8, 3, 15));      // tracks 0..3 by lines 8..15: 4 tracks, 8 lines
//     block_paste(b, part.get(), 4, 32);               // that copy again at track 4, line 32
//     block_clear(b, 0, 8, 3, 15);                     // empties tracks 0..3 of lines 8..15
// Instrument bytes here are the cells' own, 1-based (0: none).
//
// The resizing operations and the renaming return whether they did the
// change: false, with the block unchanged, for a null block (the
// null-argument message, an error through <ravlo/log.h>), for a count below 1
// (no message) and for a shape or a name past the bounds of
// <ravlo/song_limits.h> (an error message "OPERATION(): ... refused, ...").
#pragma once

#include <cstdint>

#include "model/song.h"
#include "util/api.h"

RAVLO_API_BEGIN
namespace ravlo {

// The instrument byte of a note cell (0 for a null block).
std::uint8_t block_get_instrument(block* block, int line, int track);
// Sets the instrument byte of a note cell, leaving its note alone.
void block_set_instrument(block* block, int line, int track, std::uint8_t instrument);
// Sets one hex digit of a command cell: position 0/1 the command's high/low
// digit, 2/3 the value's.
void block_set_command(block* block, int line, int track, int commandpage, std::uint8_t position,
                       std::uint8_t digit);
// Changes the number of tracks; dropped tracks are lost, new ones empty.
bool block_set_tracks(block* block, int tracks);
// Changes the number of lines; dropped lines are lost, new ones empty.
bool block_set_length(block* block, int length);
// Changes the number of command pages; dropped pages are lost, new ones empty.
bool block_set_commandpages(block* block, int commandpages);
// Renames the block; a null name leaves it without one.
bool block_set_name(block* block, const char* name);
// A new block (owned by the caller) holding a copy of an area.
block* block_copy(block* block, int start_track, int start_line, int end_track, int end_line);
// Writes a whole block into this one with its first cell at (line, track).
void block_paste(block* block, struct block* from, int track, int line);
// Empties the note and command cells of an area on every page.
void block_clear(block* block, int start_track, int start_line, int end_track, int end_line);

}  // namespace ravlo
RAVLO_API_END
