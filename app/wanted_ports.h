// The ports --port asks for, kept for the whole run.
//
// Each --port entry stays wanted while the player runs. One that fits no
// port at the start waits: when a port it fits appears, it is connected as
// it would have been at the start (a "connected" line, the song's autosend
// messages). The first entry to have a port takes the instrument outputs
// that play nowhere. When an entry's port goes, the entry waits again by
// what the user typed, so a synthesiser that comes back under another
// address is found again; the outputs that played on the old address move
// to the new one (nothing sounds on a port that has gone, so no note is
// left hanging by the move), and the old address is forgotten, so an
// unrelated client that later takes that number is left alone.
#pragma once

#include <string>
#include <vector>

#include "midi/midi.h"

namespace ravlo {
struct song;
}  // namespace ravlo
using namespace ravlo;

// One --port entry and where it plays now.
struct wanted_port {
    std::string text;      // as typed: an address, a client number, a name or a beginning
    int client = -1;       // the port it has now; -1 while it waits
    int port = -1;
    int number = 0;        // the interface it was last connected to, 0 when never
    std::string reported;  // the last "fits several ports" line, so it is said once
};

// All --port entries, and whether the unbound outputs have a port yet.
struct wanted_ports {
    std::vector<wanted_port> entries;
    bool unbound_routed = false;
};

// Tries to connect one entry now; its interface number, or 0 when it waits.
int wanted_port_connect(midi* midi, wanted_port& wanted, std::vector<midi_port_change>* made);

// After an update of the interface lists (the player locked): makes the
// entries whose port went wait, connects the waiting ones that now fit a
// port (adding the connections made to `changes`) and moves the outputs of
// an entry that is back under another address.
// `program` starts the line said when an entry fits several ports.
void wanted_ports_update(wanted_ports& wanted, song* song, midi* midi, std::vector<midi_port_change>& changes,
                         const char* program);

// Gives the instrument outputs that play nowhere to the first entry that
// has a port, once: an output keeps its port from then on, so the notes
// sounding always get their note-offs where they started.
void wanted_ports_route(wanted_ports& wanted, song* song);
