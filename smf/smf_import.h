// Importing a Standard MIDI File into a song, and the audit of the import.
//
// The song's tick is a twenty-fourth of a quarter note (the rendering's
// division), so the import is exact to that grid: a note starts on its line
// with a delay (command 11) and ends by a hold (command 9), a command 12 of
// value 0 on the line where it ends, the next note of its track, or the
// song's end. Overlapping notes of one channel go to further tracks beside
// the first, so that no note is cut or lost. Each channel and program has
// an instrument (channel 10 the drums); velocities are command 12, program
// changes command 7, controllers commands 128 and up, the pitch wheel
// command 1 (in the song's 7 bits), channel pressure command 13, system
// exclusive messages stored messages played by command 8, tempo changes
// command 15 (1 to 255). The lines go into blocks of `block_lines` lines in
// one playing sequence; blocks that come out identical are stored once.
// With `quantise`, starts and ends move to whole lines instead.
//
// The audit renders the new song (the untimed rendering, one interface per
// song track) and compares it with the file, event for event on the grid:
// every note's channel, key, start, end and velocity, every program change,
// controller, pitch wheel value, channel pressure and system exclusive
// message, and the tempo map. Any thread may call these; they touch nothing
// but their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "smf/smf.h"
#include "util/api.h"

RAVLO_API_BEGIN

namespace ravlo {

struct song;

struct smf_import_options {
    int block_lines = 64;     // lines of each block (the last may be shorter)
    int ticks_per_line = 6;   // four lines to the quarter note
    bool quantise = false;    // starts and ends on whole lines, without delays and holds
};

// What the audit found.
struct smf_audit {
    int notes = 0, channels = 0, tracks = 0, blocks = 0;  // of the new song
    // Each kind of difference, in words ("notes moved"), with its count and
    // the largest move in quarter notes (numerator / denominator; 0 when
    // nothing moved). `beyond_grid` marks the kinds that --strict refuses.
    struct difference {
        std::string what;
        int count = 0;
        std::uint64_t move_numerator = 0, move_denominator = 1;
        bool beyond_grid = false;
    };
    std::vector<difference> differences;
    std::vector<std::string> lines;  // one line per difference, for a report file

    // True when nothing differs beyond the grid (sub-grid rounding and
    // events the song has no place for, such as text, may remain).
    bool within_grid() const;
    // "imported 1432 notes, 9 channels, 14 tracks, 31 blocks; exact" or with the differences.
    std::string summary() const;
};

// A new song from `file`, owned by the caller, with `audit` filled in; null
// with `error` set when the song would lie beyond the song bounds
// (<ravlo/song_limits.h>) or the options are out of range.
struct song* song_import_smf(const smf_file& file, const smf_import_options& options, smf_audit& audit,
                             std::string& error);

}  // namespace ravlo

RAVLO_API_END
