// Finding a sequencer port from what a user types for --port and --sync-port.
//
// A port is named by its address "CLIENT:PORT" (14:0), by a client number
// alone (its port 0), or by the name of its client or of the port itself
// ("Midi Through", "FLUID Synth (1234)"), where a unique beginning of a
// name is enough ("FLUID"); "NAME:PORT" picks a port of the client so
// named. A client named by name gives its first port of the direction. An
// exact name wins over beginnings; a name or beginning that fits more than
// one port is refused, naming them. A well-formed entry that fits no port
// may still fit one that appears later; a malformed one ("14:x", "300:0")
// never will.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ravlo {
struct midi;
}  // namespace ravlo
using namespace ravlo;

// What a lookup found: the address, or why there is none.
struct port_found {
    enum class why { found, absent, ambiguous, malformed };
    why kind = why::absent;
    bool found = false;
    int client = -1;
    int port = -1;
    std::string error;  // when not found: "no port is named ..." and the like

    // "client:port", as the connection lists and song files write it.
    std::string address() const { return std::to_string(client) + ":" + std::to_string(port); }
};

// Who a port is: its client's name and its own.
struct port_identity {
    std::string client_name;
    std::string port_name;
    bool operator==(const port_identity&) const = default;
};

// True when `a` and `b` are the same program's port: the same names once a
// trailing process id in parentheses is left out of each ("FLUID Synth
// (1234)" and "FLUID Synth (5678)", "Synth input port (1234:0)"), which a
// synthesiser started again gets anew.
bool port_names_same_program(const port_identity& a, const port_identity& b);

// Who is at client:port now; nullopt when there is no such port (or no sequencer).
std::optional<port_identity> port_names_identity(midi* midi, int client, int port);

// Looks `text` up among the ports of `direction` (MIDI_DIRECTION_*) that `midi` lists.
port_found port_names_find(midi* midi, std::string_view text, int direction);
