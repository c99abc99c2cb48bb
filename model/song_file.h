// Song files: a song stored as an XML document whose root element is "song".
//
// The reader streams the file through libxml2's text reader: the song
// element and its lists are read as they pass, and each record (a block, a
// playing sequence, an instrument, a message, a list entry) is expanded into
// a small tree of its own that the element readers below walk and that is
// released before the next one is read, so a file of any size takes the
// memory of its song and of one record. It also knows two older forms (the
// "trackvolumes" list and single-output "instrument" elements) that are read
// but never written. The writer streams the document out element by element
// in a fixed order, with line breaks of its own for layout, without building
// a tree, so its output is the same bytes every time.
//
// A file is read forgivingly: an unexpected element is reported on standard
// error (or skipped silently where nothing could be meant by it) and the rest
// of the document is still read. Numbers that no real song reaches (see
// song_file_limits) are refused, so a hostile file cannot make the reader
// allocate without bound.
#pragma once

#include <cstddef>
#include <cstdio>

#include <libxml/tree.h>

#include "model/song.h"
#include "util/api.h"

RAVLO_API_BEGIN

// The bounds the reader holds a file to. An entry beyond them is skipped
// with a line on standard error; the rest of the file is still read.
namespace song_file_limits {
// Highest slot number of a block, playing sequence, instrument or message.
inline constexpr int max_list_number = 4095;
// Highest entry number of the section list and of a playing sequence.
inline constexpr int max_position_number = 65535;
// Widest block: tracks are numbered 0 to max_tracks - 1.
inline constexpr int max_tracks = 256;
// Longest block, in lines.
inline constexpr int max_lines = 65536;
// Most command pages of one block.
inline constexpr int max_commandpages = 256;
// Bytes of note and command grids that one file may ask for in all.
inline constexpr std::size_t max_grid_bytes = std::size_t{256} << 20;
// Positions that the playing sequences of one file may hold in all (four
// playing sequences of the greatest length).
inline constexpr int max_positions = 4 * (max_position_number + 1);
}  // namespace song_file_limits

// Reads a song file; null when it cannot be parsed or its root is not a "song".
song* song_load(const char* filename);

// Reads a song from a song element that is already a whole tree, as
// song_load reads it from a file.
song* song_parse(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur);

// Element readers: each builds one record from one element, or returns null
// (after a report, unless the node is a comment) when the element is not the
// one expected. `ns` is the namespace every element must carry (null: none);
// `doc` is passed down and not otherwise used.
block* block_parse(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur);
playseq* playseq_parse(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur);
instrument* instrument_parse(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur);
message* message_parse(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr cur);

// Writes the whole song to a file; a null file name means standard output.
// Prints nothing when the file cannot be written, but returns false then.
bool song_save(song* song, const char* filename);
// Writes the whole song file to an open stream, which stays open; false
// when any of it could not be written.
bool song_write(song* song, std::FILE* stream);

// Element writers: each appends one numbered element for its record to
// `parent`, followed by a line break, as song_save writes it.
void block_save(block* block, int number, xmlNodePtr parent);
void playseq_save(playseq* playseq, int number, xmlNodePtr parent);
void instrument_save(instrument* instrument, int number, xmlNodePtr parent);
void message_save(message* message, int number, xmlNodePtr parent);

RAVLO_API_END
