// Standard MIDI Files: a header chunk and one track chunk around track
// event data.
//
// The engine renders a song as track event data only (each event preceded
// by its delta-time, no chunk headers, no end of track). A file of format 0
// holds exactly one such track: "MThd" with length 6, format 0, one track
// and the division (ticks per quarter note), then "MTrk" with the track's
// length in bytes, the events and the end-of-track meta event FF 2F 00.
// The player counts 24 ticks to a beat, so its renderings use division 24.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Ticks per quarter note of a rendering: the player's 24 ticks per beat.
inline constexpr int smf_player_division = 24;

// A complete format 0 file around `events` (track event data without end of track).
std::vector<std::uint8_t> smf_format0(const std::vector<std::uint8_t>& events, int division);

// Writes a format 0 file around `length` bytes of track events to `f`, in
// the same bytes as smf_format0; false when a write failed or the events are
// longer than a track chunk can say.
bool smf_write_format0(std::FILE* f, const std::uint8_t* events, std::size_t length, int division);

// Writes `bytes` to `path` through file_output (util/file_output.h): a
// regular file is replaced only once all is written, a FIFO or device is
// written directly, "-" is standard output; false (errno set) on failure.
bool smf_write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
