// Binding a song's instrument outputs to the MIDI layer's output
// interfaces: each output names its interface ("client:port") and plays on
// the interface number that name resolves to, 0 ("No output") when it
// resolves to none. Numbers move when a port goes or comes back elsewhere.
#include <cstdint>
#include <limits>

#include "midi/midi.h"
#include "model/song.h"
#include "util/null_arg.h"

namespace ravlo {

namespace {

// Calls `act` on every output of every instrument slot that holds one.
template <typename Act>
void each_output(song* s, Act act) {
    for (auto& instrument : s->instruments) {
        if (!instrument) continue;  // an empty slot
        for (auto& output : instrument->outputs)
            if (output) act(*output);
    }
}

// The interface number that the output's name resolves to; 0 when none.
std::uint16_t resolve(midi* m, const instrument_output& o) {
    const char* name = o.midiinterfacename ? o.midiinterfacename->c_str() : nullptr;
    return static_cast<std::uint16_t>(midi_interface_get_by_name(m, name, MIDI_DIRECTION_OUTPUT));
}

}  // namespace

int song_bind_outputs(song* song, midi* midi) {
    RAVLO_CHECK_NULL(song, "song", 0);
    RAVLO_CHECK_NULL(midi, "midi", 0);
    int bound = 0;
    each_output(song, [&](instrument_output& o) {
        o.midiinterface = resolve(midi, o);
        if (o.midiinterface != 0) bound++;
    });
    return bound;
}

int song_bind_unbound_outputs(song* song, midi* midi) {
    RAVLO_CHECK_NULL(song, "song", 0);
    RAVLO_CHECK_NULL(midi, "midi", 0);
    int bound = 0;
    each_output(song, [&](instrument_output& o) {
        if (o.midiinterface != 0 || !o.midiinterfacename) return;
        o.midiinterface = resolve(midi, o);
        if (o.midiinterface != 0) bound++;
    });
    return bound;
}

int song_move_outputs(song* song, int from, int to) {
    RAVLO_CHECK_NULL(song, "song", 0);
    constexpr int highest = std::numeric_limits<std::uint16_t>::max();
    if (from < 0 || from > highest || to < 0 || to > highest) return 0;
    int moved = 0;
    each_output(song, [&](instrument_output& o) {
        if (o.midiinterface != from) return;
        o.midiinterface = static_cast<std::uint16_t>(to);
        moved++;
    });
    return moved;
}

}  // namespace ravlo
