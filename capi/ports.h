// Finding the output port a player of the C interface is asked to play on.
#pragma once

#include <string>

#include "midi/midi.h"

namespace ravlo::capi {

struct port_lookup {
    bool found = false;
    int client = -1;
    int port = -1;
    std::string error;  // when not found: why
};

// Looks `wanted` up among `m`'s output interfaces (an address, a client
// number, or a unique beginning of a client's or port's name).
port_lookup find_output_port(midi* m, const std::string& wanted);

}  // namespace ravlo::capi
