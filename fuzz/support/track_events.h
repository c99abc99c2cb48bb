// Reading Standard MIDI File track event data back, to check a rendering.
//
// A track is a series of events, each a delta-time (a variable-length
// quantity of at most 4 bytes) and then a channel message (status byte
// 0x80 to 0xEF with one or two data bytes below 0x80), a system exclusive
// event (0xF0, a quantity giving the byte count, the bytes), a meta event
// (0xFF, its type, a quantity giving the byte count, the bytes) or a
// timing clock (0xF8, as the engine writes it); the engine's SMF reader
// (smf/smf.h) walks them. A note that sounds is one
// key on one channel between its note-on and its note-off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravlo_fuzz {

// Empty when `data` is a whole number of well-formed events, else what is wrong and where.
std::string track_event_fault(const std::vector<std::uint8_t>& data);

// For well-formed events: empty when every note-on (velocity above 0) is
// followed by its note-off (0x8n, or 0x9n with velocity 0) before the same
// key on the same channel is struck again, and no key sounds at the end;
// else the first fault found.
std::string unended_note_fault(const std::vector<std::uint8_t>& data);

}  // namespace ravlo_fuzz
