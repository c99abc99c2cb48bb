// The bounds of a song: the one table that the song file reader, the writer
// and the editing operations share.
//
// No real song comes near these numbers; they exist so that a hostile file
// cannot make the reader allocate without bound, and so that whatever the
// engine holds within them can be saved and loaded back. The reader skips
// (or, for names, cuts) what lies beyond them, the editing operations refuse
// to grow a record past them, and `song_save` refuses a song that lies
// beyond them, so a song that loads can always be saved and a song that
// saves always loads again.
//
// Names and messages are bounded so that their text, escaped as the writer
// escapes it, stays well below libxml2's own limit on one text or attribute
// value (10 000 000 bytes): a name byte takes at most eight bytes in the file
// ("&#xFFFD;" for a byte that is not UTF-8), a message byte two.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/api.h"

RAVLO_API_BEGIN
namespace ravlo {

struct song;

namespace song_file_limits {
// Highest slot number of a block, playing sequence, instrument or message:
// each list holds at most max_list_number + 1 entries.
inline constexpr int max_list_number = 4095;
// Highest entry number of the section list and of a playing sequence.
inline constexpr int max_position_number = 65535;
// Widest block: tracks are numbered 0 to max_tracks - 1.
inline constexpr int max_tracks = 256;
// Longest block, in lines.
inline constexpr int max_lines = 65536;
// Most command pages of one block.
inline constexpr int max_commandpages = 256;
// Bytes of note and command grids of all blocks of a song together (and so
// of any one block).
inline constexpr std::size_t max_grid_bytes = std::size_t{256} << 20;
// Positions that the playing sequences of one song may hold in all (four
// playing sequences of the greatest length).
inline constexpr int max_positions = 4 * (max_position_number + 1);
// Outputs of one instrument.
inline constexpr int max_outputs = 256;
// Bytes of one stored message.
inline constexpr std::size_t max_message_bytes = std::size_t{4} << 20;
// Bytes of one name (song, block, playseq, instrument, track, message or
// interface name), as the file holds it: after xml_safe_text (a byte that is
// not UTF-8 becomes the three bytes of U+FFFD).
inline constexpr std::size_t max_name_bytes = std::size_t{1} << 20;
// The range of the song's master volume and of each track's volume; the
// reader and the writer hold volumes to it.
inline constexpr int min_volume = 0;
inline constexpr int max_volume = 127;

// Bytes of note and command grids of a block of these dimensions.
inline constexpr std::size_t grid_bytes(int tracks, int lines, int commandpages) {
    return 2 * static_cast<std::size_t>(tracks) * static_cast<std::size_t>(lines) *
           (1 + static_cast<std::size_t>(commandpages));
}

// True when a block of these dimensions lies within the bounds on its own.
inline constexpr bool block_fits(long long tracks, long long lines, long long commandpages) {
    return tracks >= 1 && tracks <= max_tracks && lines >= 1 && lines <= max_lines && commandpages >= 1 &&
           commandpages <= max_commandpages &&
           grid_bytes(static_cast<int>(tracks), static_cast<int>(lines), static_cast<int>(commandpages)) <=
               max_grid_bytes;
}

// The bytes a name takes in a file (see max_name_bytes).
std::size_t name_bytes(std::string_view name);

// A volume held to its range.
inline constexpr int clamp_volume(long long volume) {
    return volume < min_volume ? min_volume : volume > max_volume ? max_volume : static_cast<int>(volume);
}

// Nothing when the song lies within the bounds; otherwise what lies beyond
// them, in words, e.g. "block 3 has 300 tracks, more than 256".
std::optional<std::string> song_beyond(const song& s);
}  // namespace song_file_limits

}  // namespace ravlo
RAVLO_API_END
