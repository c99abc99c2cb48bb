// A MIDI interface record: the placeholder, a sequencer port or a buffer.
//
// The placeholder carries no part of its own; a sequencer interface owns an
// address, a buffer interface owns its collected bytes. Interfaces in the
// handle's lists are owned by the lists; a buffer interface belongs to
// whoever made it.
#include "midi/midi.h"
#include "util/null_arg.h"

namespace ravlo {

midi_interface* midi_interface_new(int type, const char* name) {
    auto* interface = new midi_interface;
    interface->type = type;
    if (type == MIDI_INTERFACE_SEQUENCER) interface->address = std::make_unique<midi_address>();
    if (type == MIDI_INTERFACE_BUFFER) interface->buffer = std::make_unique<midi_buffer>();
    if (name != nullptr) interface->name = name;
    return interface;
}

void midi_interface_free(midi_interface* interface) {
    RAVLO_CHECK_NULL(interface, "midi");
    delete interface;
}

}  // namespace ravlo
