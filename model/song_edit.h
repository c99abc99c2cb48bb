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
#pragma once

#include <cstdint>

#include "model/song.h"
#include "util/api.h"

RAVLO_API_BEGIN
namespace ravlo {

// Inserts an empty block shaped like the template block at a position.
void song_insert_block(song* song, int position, int template_block);
// Deletes the block at a position (never the last one).
void song_delete_block(song* song, int position);
// Inserts a new playing sequence at a position.
void song_insert_playseq(song* song, int position);
// Deletes the playing sequence at a position (never the last one).
void song_delete_playseq(song* song, int position);
// Inserts a section entry repeating the entry that follows it.
void song_insert_section(song* song, int position);
// Deletes a section entry (never the last one).
void song_delete_section(song* song, int position);
// Inserts an empty message at a position.
void song_insert_message(song* song, int position);
// Deletes the message slot at a position; the list may become empty.
void song_delete_message(song* song, int position);
// Makes a section entry play another playseq; unknown playseqs are ignored.
void song_set_section(song* song, int position, int playseq_number);
// Brings the track records in line with the widest block; 1 when they changed.
int song_check_maxtracks(song* song);
// Makes sure instrument slot `number` holds an instrument, filling any gap.
void song_check_instrument(song* song, int number, std::uint16_t midiinterface);

// Inserts a position repeating the block of the position that follows it.
void playseq_insert(playseq* playseq, int position);
// Deletes a position (never the last one); out-of-range deletes the last.
void playseq_delete(playseq* playseq, int position);
// Makes a position play another block.
void playseq_set(playseq* playseq, int position, int block_number);

}  // namespace ravlo
RAVLO_API_END
