// Reading Standard MIDI File track event data back, to check a rendering.
//
// A track is a series of events, each a delta-time (a variable-length
// quantity of at most 4 bytes) and then a channel message (status byte
// 0x80 to 0xEF with one or two data bytes below 0x80), a system exclusive
// event (0xF0, a quantity giving the byte count, the bytes), a meta event
// (0xFF, its type, a quantity giving the byte count, the bytes) or a
// timing clock (0xF8, as the engine writes it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravlo_fuzz {

// Empty when `data` is a whole number of well-formed events, else what is wrong and where.
std::string track_event_fault(const std::vector<std::uint8_t>& data);

}  // namespace ravlo_fuzz
