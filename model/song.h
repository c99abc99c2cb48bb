// The song records: a song and everything it owns, held as a small tree.
//
// A `song` owns its blocks (grids of notes and commands, track by line), its
// playing sequences (`playseq`, lists of block numbers), its section list (a
// list of playseq numbers), its instruments with their MIDI outputs, the
// per-track settings shared by every block (`track`) and its stored raw MIDI
// messages (`message`). Every other part of the engine works directly on the
// fields declared here.
//
// Ownership is plain C++: each list is a std::vector that owns its records
// through std::unique_ptr, so releasing the song releases everything. The
// count of each list is its vector's size and is read through the member
// named after the count (`numblocks()`, `length()`, ...), so a count can
// never disagree with its list. Instrument and message slots may be empty
// (null): such gaps come only from a file that skipped numbers.
//
// Numbering is 0-based in memory. The instrument byte of a note cell is
// 1-based (0: none): a cell's instrument 3 is song->instruments[2]. The
// status line and the listing add 1 to the numbers they show.
//
// Cells are addressed line first, then track (then command page):
// note_cell(line, track), block_set_note(block, line, track, ...). The area
// operations of <ravlo/block_edit.h> and <ravlo/transform.h> take their
// corners the other way round, track first (see there).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/api.h"
#include "util/handle.h"

RAVLO_API_BEGIN
namespace ravlo {

// An owned text field that may be absent (null), unlike an empty text.
using text = std::optional<std::string>;

// A pattern: `tracks` columns by `length` lines of note cells, and
// `commandpages` grids of command cells of the same shape.
//
// Note cell of line L, track T: bytes 2*(L*tracks + T) and the one after it
// (note, instrument). Note 0 is empty; 1..120 are the pitches that the
// listing names C-1..B-A, twelve to an octave: note byte 1 is C-1, 13 is
// C-2, 41 is E-4. The player sounds note byte n as MIDI key n - 1 (plus the
// output's transpose), so 61 (C-6) is middle C, key 60.
// Command cell of line L, track T, page P: bytes 2*(T + tracks*(L + P*length))
// and the one after it (command, value); both 0 means no command.
struct block {
    text name;
    int tracks = 0;
    int length = 0;
    std::vector<std::uint8_t> notes;     // 2 * tracks * length bytes
    int commandpages = 0;
    std::vector<std::uint8_t> commands;  // 2 * tracks * length * commandpages bytes

    // The two bytes (note, instrument) of a note cell.
    std::uint8_t* note_cell(int line, int track) {
        return &notes[2 * (static_cast<std::size_t>(line) * tracks + track)];
    }
    const std::uint8_t* note_cell(int line, int track) const {
        return &notes[2 * (static_cast<std::size_t>(line) * tracks + track)];
    }
    // The two bytes (command, value) of a command cell.
    std::uint8_t* command_cell(int line, int track, int page) {
        return &commands[2 * (track + static_cast<std::size_t>(tracks) *
                                          (line + static_cast<std::size_t>(page) * length))];
    }
    const std::uint8_t* command_cell(int line, int track, int page) const {
        return &commands[2 * (track + static_cast<std::size_t>(tracks) *
                                          (line + static_cast<std::size_t>(page) * length))];
    }
};

// A playing sequence: the block number played at each position.
struct playseq {
    text name;
    std::vector<int> blocknumbers;

    int length() const { return static_cast<int>(blocknumbers.size()); }
};

// One MIDI destination of an instrument.
struct instrument_output {
    std::uint16_t midiinterface = 0;  // index into the MIDI layer's outputs; not stored in files
    text midiinterfacename;           // "client:port", as stored in the song file
    std::uint16_t midipreset = 0;
    std::uint8_t midichannel = 0;
    std::uint8_t defaultvelocity = 0;
    std::int8_t transpose = 0;
    std::uint8_t hold = 0;
};

// An instrument: a note of it goes to all of its outputs at once.
struct instrument {
    text name;
    std::vector<std::unique_ptr<instrument_output>> outputs;

    int numoutputs() const { return static_cast<int>(outputs.size()); }
};

// Per-track settings, shared by all blocks: track T of any block is entry T.
struct track {
    text name;
    int volume = 0;  // 0..127
    int mute = 0;
    int solo = 0;    // while any track is soloed, only soloed tracks play
};

// A stored raw MIDI message (typically system exclusive), sent as it is.
struct message {
    text name;
    std::vector<std::uint8_t> data;
    int autosend = 0;  // sent to every output interface when the player opens

    std::uint32_t length() const { return static_cast<std::uint32_t>(data.size()); }
};

struct song {
    text name;
    int tempo = 0;         // beats per minute
    int ticksperline = 0;  // player ticks per pattern line
    std::vector<int> sections;  // the section list: playseq numbers
    std::vector<std::unique_ptr<playseq>> playseqs;
    std::vector<std::unique_ptr<block>> blocks;
    std::vector<std::unique_ptr<instrument>> instruments;  // instrument k of a note is slot k-1; slots may be null
    std::vector<std::unique_ptr<track>> tracks;            // one per track of the widest block
    int mastervolume = 0;  // 0..127
    std::vector<std::unique_ptr<message>> messages;        // slots may be null
    int sendsync = 0;      // non-zero: the player sends MIDI clock

    int numsections() const { return static_cast<int>(sections.size()); }
    int numplayseqs() const { return static_cast<int>(playseqs.size()); }
    int numblocks() const { return static_cast<int>(blocks.size()); }
    int numinstruments() const { return static_cast<int>(instruments.size()); }
    int maxtracks() const { return static_cast<int>(tracks.size()); }
    int nummessages() const { return static_cast<int>(messages.size()); }
};

// Constructors. Each returns a new record owned by the caller.

// A new song: "Untitled", tempo 130, 6 ticks per line, one section, one
// playseq, one block of 4 tracks by 64 lines, four tracks "Track 1".."Track 4".
song* song_new();
// A block of the given dimensions, no name, empty grids.
block* block_new(int tracks, int length, int commandpages);
// A playseq with no name and one position that plays block 0.
playseq* playseq_new();
// An instrument "Unnamed" with one output at default velocity 127.
instrument* instrument_new();
// A track record with the given name and volume 127.
track* track_new(const char* name);

// Destructors: release the record and all it owns.
void song_free(song* song);
void block_free(block* block);
void playseq_free(playseq* playseq);
void instrument_free(instrument* instrument);

// Owning handles (<ravlo/handle.h>).
using song_ptr = std::unique_ptr<song, release_with<song_free>>;
using block_ptr = std::unique_ptr<block>;

// Sets the note cell of (line, track) to the note byte note + 12 * octave
// (modulo 256) and the instrument byte to `instrument` (1-based, 0 none).
// `note` counts the pitches of an octave from 1: C is 1, C# 2, ... B 12;
// octave 0 is the listing's octave 1. Note 0 clears the cell, its
// instrument byte too, whatever the octave. No range test: the line must be
// below the block's length and the track below its tracks. For example
//     block_set_note(b, 16, 2, 3, 5, 1);  // line 16, track 2: E-4 (byte 41), instrument 1
//     block_set_note(b, 16, 2, 0, 0, 0);  // empties that cell again
void block_set_note(block* block, int line, int track, std::uint8_t octave, std::uint8_t note,
                    std::uint8_t instrument);
// Sets both bytes of the command cell of (line, track, page), e.g.
//     block_set_command_full(b, 0, 1, 0, 0x0C, 0x40);  // line 0, track 1, page 0: command 0C, value 40
void block_set_command_full(block* block, int line, int track, int commandpage,
                            std::uint8_t command, std::uint8_t value);

// Sets the song's ticks per line.
void song_set_tpl(song* song, int value);
// Sets the song's tempo.
void song_set_tempo(song* song, int value);

// Resizes a message's data, keeping the bytes both sizes share; true when
// it did. A length past the message bound (<ravlo/song_limits.h>) is refused:
// false, an error message (<ravlo/log.h>), the message unchanged.
bool message_set_length(message* message, std::uint32_t length);
// Sets a message's autosend flag.
void message_set_autosend(message* message, int autosend);
// Replaces a message's bytes with a raw file's; true when it did. On
// failure the message is unchanged, false, errno says why: a file that is
// missing or may not be read (ENOENT, EACCES) without a message; a
// directory, FIFO or device, a read error or a file past the message bound
// (EFBIG) with an error message (<ravlo/log.h>).
bool message_load_binary(message* message, const char* filename);
// Writes a message's bytes to a raw file, replacing a regular file only once
// all is written (<ravlo/file_output.h>); false on failure, errno set.
bool message_save_binary(message* message, const char* filename);

}  // namespace ravlo
RAVLO_API_END
