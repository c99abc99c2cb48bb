// Writing the tools' output files, and the division of a rendering.
//
// The engine renders a song as track event data only; its file writer
// (smf/smf_writer.h) builds the files around it. The player counts 24 ticks to
// a beat, so its renderings use division 24.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Ticks per quarter note of a rendering: the player's 24 ticks per beat.
inline constexpr int smf_player_division = 24;

// Writes `bytes` to `path` through file_output (util/file_output.h): a
// regular file is replaced only once all is written, a FIFO or device is
// written directly, "-" is standard output; false (errno set) on failure.
bool smf_write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
