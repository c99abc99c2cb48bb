// Rebuilding the interface lists: drop every connection, list the ports
// again, and make the remembered connections again.
//
// This is where the registry (the lists) and the subscriptions (the
// connections) meet; the subscriptions look interfaces up in the registry,
// and the registry calls nothing of the subscriptions.
#include "midi/internal.h"
#include "util/null_arg.h"

namespace ravlo {

void midi_interfaces_refresh(midi* midi) {
    RAVLO_CHECK_NULL(midi, "midi");
    midi_unsubscribe_all(midi);
    midi->outputs.emplace_back(midi_interface_new(MIDI_INTERFACE_NONE, "No output"));
    midi_interfaces_get(midi, MIDI_DIRECTION_OUTPUT);
    midi_interfaces_get(midi, MIDI_DIRECTION_INPUT);
    midi_subscribe_all(midi);
}

}  // namespace ravlo
