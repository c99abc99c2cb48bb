// Standard MIDI Files: the one reader of the engine, and the records it gives.
//
// A file is a header chunk ("MThd": format, number of tracks, division) and
// track chunks ("MTrk"), each a series of events with delta-times. The
// reader takes formats 0 and 1 (format 2, independent sequences, is refused),
// a division in ticks per quarter note or in SMPTE frames (converted, see
// smf_file::to_grid), running status, every channel message, system
// exclusive in both its F0 and F7 forms and every meta event; it skips
// chunks of unknown type, as the format asks. Events keep the order the
// file gives them, with absolute ticks from the start of their track.
//
// Bad input is refused with one error naming the byte offset and what is
// wrong; nothing is allocated for what a header claims before the bytes
// are there, and the bounds below hold any file to a size that fits in
// memory. The same event walk reads the engine's own track data (a buffer
// interface's bytes, which carry no chunk header): smf_read_track_data.
//
// Every call may come from any thread; none keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/api.h"

RAVLO_API_BEGIN

namespace ravlo {

namespace smf_limits {
// Largest file the reader takes: far beyond any real MIDI file.
inline constexpr std::size_t max_file_bytes = std::size_t{64} << 20;
// Most events of all tracks together.
inline constexpr std::size_t max_events = std::size_t{8} << 20;
// Longest song an import makes, in its ticks (1/24 quarter note): some 97
// hours at 120 quarter notes a minute, so that the audit's rendering ends.
inline constexpr std::uint64_t max_song_ticks = std::uint64_t{1} << 24;
}  // namespace smf_limits

// Meta event types the engine uses.
inline constexpr std::uint8_t SMF_META_TRACK_NAME = 0x03;
inline constexpr std::uint8_t SMF_META_END_OF_TRACK = 0x2F;
inline constexpr std::uint8_t SMF_META_TEMPO = 0x51;
inline constexpr std::uint8_t SMF_META_TIME_SIGNATURE = 0x58;
inline constexpr std::uint8_t SMF_META_KEY_SIGNATURE = 0x59;

// One event at its absolute tick.
struct smf_event {
    std::uint64_t tick = 0;     // from the start of the track, in the file's ticks
    std::uint32_t offset = 0;   // byte offset of the event's delta-time in the file
    std::uint8_t status = 0;    // 0x80..0xEF channel message, 0xF0 or 0xF7 system exclusive, 0xFF meta;
                                // in track data also 0xF8..0xFE, a real-time byte
    std::uint8_t type = 0;      // the meta event's type
    std::uint8_t data1 = 0;     // a channel message's data bytes (data2 0 when it has one)
    std::uint8_t data2 = 0;
    std::uint32_t payload = 0;  // where a system exclusive or meta event's bytes start in the file
    std::uint32_t length = 0;   // and how many there are

    bool channel_message() const { return status >= 0x80 && status < 0xF0; }
    std::uint8_t kind() const { return status & 0xF0; }
    std::uint8_t channel() const { return status & 0x0F; }
    bool meta(std::uint8_t t) const { return status == 0xFF && type == t; }
    // A real-time byte (0xF8 to 0xFE) of track data: the timing clock.
    bool realtime() const { return status >= 0xF8 && status != 0xFF; }
};

struct smf_track {
    std::vector<smf_event> events;  // in file order, end of track left out
    std::uint64_t end_tick = 0;     // the end-of-track event's tick (the last event's without one)
    bool ended = false;             // the track had its end-of-track event
};

struct smf_file {
    int format = 0;
    std::uint16_t division = 0;    // as the header gives it
    std::vector<std::uint8_t> bytes;  // the whole file; events point into it
    std::vector<smf_track> tracks;
    int unknown_chunks = 0;        // chunks of another type, skipped

    // True for an SMPTE division (frames per second and ticks per frame).
    bool smpte() const { return (division & 0x8000) != 0; }
    // The factor that takes the file's ticks to a grid of `per_quarter`
    // ticks to a quarter note, as numerator and denominator. An SMPTE time
    // is taken at 120 quarter notes per minute (set-tempo events do not
    // change the time of such a file), 29 frames standing for 29.97.
    void grid_ratio(int per_quarter, std::uint64_t& numerator, std::uint64_t& denominator) const;
    // A tick of the file on that grid, rounded to the nearest grid tick.
    std::uint64_t to_grid(std::uint64_t tick, int per_quarter) const;
    // The bytes of a system exclusive or meta event.
    const std::uint8_t* data(const smf_event& e) const { return bytes.data() + e.payload; }
    std::string text(const smf_event& e) const { return std::string(reinterpret_cast<const char*>(data(e)), e.length); }
};

// What is wrong with a file, and where.
struct smf_error {
    std::size_t offset = 0;
    std::string what;
};

// Reads a whole file held in `bytes` (moved into the result); nullopt with
// `error` set when it is not a file of format 0 or 1 that can be read.
std::optional<smf_file> smf_parse(std::vector<std::uint8_t> bytes, smf_error& error);

// Reads the file at `path`. On failure nullopt, and `error_line` holds
// the one line to show: "PATH: byte N: WHAT" (or "PATH: WHAT" when the file
// cannot be opened or read).
std::optional<smf_file> smf_load(const char* path, std::string& error_line);

// True when `bytes` open with a Standard MIDI File header ("MThd").
bool smf_is_midi_file(const std::uint8_t* bytes, std::size_t size);
// True when the file at `path` opens with "MThd"; false when it does not or cannot be read.
bool smf_file_is_midi(const char* path);

// Reads track event data without chunk header (as a buffer interface
// collects it) into `events`, their payloads pointing into `bytes`. Unlike a
// file, such data may hold real-time bytes (the timing clock) between its
// events: they come out as events of that status, with no data. False with
// `error` set when the data is not a whole number of events.
bool smf_read_track_data(const std::vector<std::uint8_t>& bytes, std::vector<smf_event>& events, smf_error& error);

}  // namespace ravlo

RAVLO_API_END
