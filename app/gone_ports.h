// Output ports that went, and who may take their place.
//
// The sequencer gives a freed client number to the next client that starts,
// so the address of a synthesiser that quit soon belongs to some unrelated
// program. A remembered address therefore stands for the port that was
// there: when a connected output port goes, the client and port names it
// had are kept with its address, and the instrument outputs that played on
// it are parked (they play nowhere; the notes sent meanwhile would
// otherwise reach whoever takes the address next). A port that appears at
// that address again is connected only when it has the same client and
// port names (a process id in parentheses at their end aside, which a
// synthesiser started again gets anew), or when a --port entry names it; then the parked outputs
// play there again. Any other port at that address is a stranger: it is
// never connected (no "connected" line, no autosend messages, no notes) and
// the address stays remembered for the port that went. Should that port
// come back under another number through its --port entry, the parked
// outputs follow it there and the old address is forgotten.
//
// An address that was only ever remembered (from the settings, never seen
// connected in this run) names no port in particular: whatever port
// appears there is connected, as before.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/port_names.h"
#include "midi/midi.h"

namespace ravlo {
struct song;
struct instrument_output;
}  // namespace ravlo
using namespace ravlo;
struct wanted_ports;

// A connected output port that went.
struct gone_port {
    port_identity who;
    int number = 0;                            // its interface
    std::vector<instrument_output*> parked;  // the outputs that played there, now at 0
};

// What the port watch knows of the output ports it has seen connected.
struct gone_ports {
    std::map<std::pair<int, int>, port_identity> connected;  // by address
    std::map<std::pair<int, int>, gone_port> gone;
};

// Notes who is at every connected output port now. The main thread, at
// start-up and after each update of the interface lists.
void gone_ports_note_connected(gone_ports& ports, midi* midi);

// Right after `midi_interfaces_update` (the player locked, before the
// --port entries are matched): parks the outputs of the ports that went
// (also of one whose address another client took before the announcement
// was read: it is reported as gone in `changes`) and takes their addresses
// out of the MIDI layer's retries, so that a stranger there is never
// connected, not even for a moment; connects a port that is back at its
// address (a "connected" change in `changes`).
void gone_ports_update(gone_ports& ports, song* song, midi* midi, std::vector<midi_port_change>& changes,
                       const wanted_ports* wanted);

// A --port entry that played on interface `from` now plays on `to`: the
// outputs parked for `from` follow it, and its gone address is forgotten.
void gone_ports_follow(gone_ports& ports, int from, int to);

// At the end of the update (the player still locked): a gone port that is
// connected again at its address plays its parked outputs there again; then
// who is at every connected port is noted.
void gone_ports_settle(gone_ports& ports, midi* midi);
