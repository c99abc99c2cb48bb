// Song structure editing: inserting and deleting blocks, playing sequences,
// section entries and stored messages, setting single entries of the section
// list and of a playing sequence, keeping the track records as wide as the
// widest block, and making sure an instrument exists at a number.
//
// Each operation keeps the song's cross-references valid: the block numbers
// held in playing sequences follow the blocks, and the playseq numbers held in
// the section list follow the playing sequences. Positions out of range are
// clamped, never refused; the blocks, the playseqs, the section list and each
// playseq always keep at least one entry. None of these operations locks: a
// caller editing a song that is playing holds the player's lock itself.
//
// Each operation that may refuse returns whether it did the change: false
// when it changed nothing, because the record is null (the null-argument
// message, an error through <ravlo/log.h>), because a list is at its bound
// (<ravlo/song_limits.h>; an error message "OPERATION(): ... refused, ..."),
// or, without a message, because a delete would empty a list that keeps
// one entry or a setter was given a number or position that names nothing.
// A clamped position is no refusal: the change is made where it lands.
#pragma once

#include <cstdint>

#include "model/song.h"
#include "util/api.h"

RAVLO_API_BEGIN
namespace ravlo {

// Inserts an empty block shaped like the template block at a position;
// false when the block list or the song's grids are at their bound.
bool song_insert_block(song* song, int position, int template_block);
// Deletes the block at a position; false for the last one.
bool song_delete_block(song* song, int position);
// Inserts a new playing sequence at a position; false when the list or the
// song's positions are at their bound.
bool song_insert_playseq(song* song, int position);
// Deletes the playing sequence at a position; false for the last one.
bool song_delete_playseq(song* song, int position);
// Inserts a section entry repeating the entry that follows it; false when
// the section list is at its bound.
bool song_insert_section(song* song, int position);
// Deletes a section entry; false for the last one.
bool song_delete_section(song* song, int position);
// Inserts an empty message at a position; false when the list is at its bound.
bool song_insert_message(song* song, int position);
// Deletes the message slot at a position (the list may become empty);
// false when there is none.
bool song_delete_message(song* song, int position);
// Makes a section entry play another playseq; false, changing nothing, for
// a playseq or a section position that does not exist.
bool song_set_section(song* song, int position, int playseq_number);
// Brings the track records in line with the widest block; 1 when they changed.
int song_check_maxtracks(song* song);
// Makes sure instrument slot `number` (0-based: a cell's instrument byte
// minus 1) holds an instrument, filling any gap with new instruments whose
// first output goes to interface `midiinterface`; false for a negative
// number or one past the instrument list's bound. After a cell got the
// instrument byte 3: song_check_instrument(song, 3 - 1, interface).
bool song_check_instrument(song* song, int number, std::uint16_t midiinterface);

// Inserts a position repeating the block of the position that follows it;
// false when the playing sequence is at its bound.
bool playseq_insert(playseq* playseq, int position);
// Deletes a position; out-of-range deletes the last; false for the only one.
bool playseq_delete(playseq* playseq, int position);
// Makes a position play another block; false, changing nothing, for a
// position outside the sequence.
bool playseq_set(playseq* playseq, int position, int block_number);

}  // namespace ravlo
RAVLO_API_END
