// The events of a rendered song as an audio renderer takes them: each MIDI
// message with the moment it sounds, in audio frames from the start.
//
// The player renders a song into Standard MIDI File track event data at 24
// ticks to a beat (every event after its delta-time, every channel message
// with its status byte, set-tempo meta events where the tempo changes). A
// tick lasts a twenty-fourth of the quarter note that the last set-tempo
// event gives, so the frame of every event follows from the sum of the tick
// lengths before it; the song ends at its end tick, after its last line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// One MIDI message at its frame: a channel message (status and data bytes)
// or a system exclusive message (its bytes after 0xF0, without 0xF7).
struct timed_event {
    std::uint64_t frame = 0;
    std::vector<std::uint8_t> bytes;
    bool sysex = false;
};

// The events and the song's length in frames.
struct timed_song {
    std::vector<timed_event> events;
    std::uint64_t frames = 0;
};

// Reads track event data of `ticks_per_quarter` ticks to the quarter note;
// the song lasts `end_tick` ticks (at least to its last event). Timing
// clocks and meta events other than the tempo make no sound and are left
// out. Nullopt when the data is not track event data.
std::optional<timed_song> timed_events(const std::vector<std::uint8_t>& track, int ticks_per_quarter,
                                       std::uint32_t end_tick, int sample_rate);
