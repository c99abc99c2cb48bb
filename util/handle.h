// Owning handles of the engine's records: one form for all of them.
//
// A handle is a std::unique_ptr whose deleter calls the record's own release
// operation: song_ptr releases with song_free, midi_ptr with midi_close,
// player_ptr with player_close. A block and a MIDI interface live in owning
// lists (a song's blocks, a MIDI handle's outputs) that release with plain
// delete, which is all block_free and midi_interface_free do, so their
// handles (block_ptr, midi_interface_ptr) are the lists' own element type and
// move in and out of the lists as they are.
#pragma once

#include <memory>

#include "util/api.h"

RAVLO_API_BEGIN
namespace ravlo {

// A deleter that hands the record to `release`.
template <auto release>
struct release_with {
    template <typename T>
    void operator()(T* record) const {
        release(record);
    }
};

}  // namespace ravlo
RAVLO_API_END
