// Song files: a song stored as an XML document whose root element is "song".
//
// The reader streams the file through libxml2's SAX2 push parser and builds
// the song from the parser's events as they come, without any tree, so a
// file of any size or shape takes the memory of its song; a song element
// that is already a whole tree is read by song_parse and the element
// readers below, through the same record readers. It also knows two older
// forms (the "trackvolumes" list and single-output "instrument" elements)
// that are read but never written. The writer streams the document out
// element by element in a fixed order, with line breaks of its own for
// layout, without building a tree, so its output is the same bytes every
// time.
//
// A file is read forgivingly: an unexpected element is reported as a warning
// (<ravlo/log.h>; standard error by default), or skipped silently where
// nothing could be meant by it, and the rest of the document is still read.
// Numbers that no real song reaches (see <ravlo/song_limits.h>) are
// refused, so a hostile file cannot make the reader allocate without bound.
#pragma once

#include <libxml/tree.h>

#include "model/song.h"
#include "model/song_limits.h"
#include "util/api.h"

RAVLO_API_BEGIN
namespace ravlo {

// Reads a song file, or standard input for "-"; a pipe or a FIFO is read as
// it comes (a FIFO waits for its writer). Any thread. Null when it cannot be
// read or parsed or its root is not a "song", with errno set: the open's or
// the read's error (ENOENT, EACCES, EISDIR, ...) with an error message
// "FILE: REASON" (<ravlo/log.h>), ENODATA with "FILE: empty file" for an
// input without a byte, or EINVAL for a file that is no song: a document
// that is not well-formed (libxml2's own report on standard error with the
// default handler; with a handler the owner installed, an error message
// "FILE:LINE: WHAT" for each of libxml2's reports instead) or another root
// (an error message "XML error: expected song, got ..."). Repairs of a song
// that still loads are warnings.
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

// Writes the whole song to a file; a null file name (or "-") means standard
// output. A song beyond the bounds of <ravlo/song_limits.h> is refused:
// false, errno EINVAL and an error message "Song not saved: ..."
// (<ravlo/log.h>). A regular file is replaced only once the whole song is
// written (see <ravlo/file_output.h>), so on any failure the old file is left
// as it was; false then, with errno telling why for a failed write (no message).
bool song_save(song* song, const char* filename);

// Element writers: each appends one numbered element for its record to
// `parent`, followed by a line break, as song_save writes it.
void block_save(block* block, int number, xmlNodePtr parent);
void playseq_save(playseq* playseq, int number, xmlNodePtr parent);
void instrument_save(instrument* instrument, int number, xmlNodePtr parent);
void message_save(message* message, int number, xmlNodePtr parent);

}  // namespace ravlo
RAVLO_API_END
