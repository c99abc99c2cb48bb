// Listing the MIDI output ports, as the sequencer's own listing tools do:
// one line per output interface with its interface number, its address
// "client:port", the client's name and the port's name.
#pragma once

// Prints the output interfaces; 0, or 1 (after a message) without a sequencer.
int ports_list(const char* program);
