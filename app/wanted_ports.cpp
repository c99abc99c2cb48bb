// Connecting the --port entries whose ports come, go and come back.
#include "app/wanted_ports.h"

#include <unistd.h>

#include <cstdio>

#include "app/playback.h"
#include "app/port_names.h"
#include "model/song.h"

using namespace ravlo;

namespace {

// Moves the instrument outputs on interface `from` to interface `to`.
void move_outputs(song* song, int from, int to) {
    // Empty instrument slots are skipped. Only outputs whose interface equals `from` change, so an
    // instrument with several outputs can have some moved and others left where they are.
    for (auto& instrument : song->instruments) {
        if (!instrument) continue;
        for (auto& output : instrument->outputs)
            if (output->midiinterface == from) output->midiinterface = static_cast<std::uint16_t>(to);
    }
}

// Connects `wanted` to the port at client:port; its interface number, 0 when it cannot be made.
int attach(midi* midi, wanted_port& wanted, int client, int port, std::vector<midi_port_change>* made) {
    // The lookup comes first, so a port that already has an interface is reused without a new
    // subscription and adds nothing to `made`. After a subscription the lookup runs again, because
    // the number was 0 before it.
    const std::string address = std::to_string(client) + ":" + std::to_string(port);
    int number = midi_interface_get_by_name(midi, address.c_str(), MIDI_DIRECTION_OUTPUT);
    if (number == 0 && midi_subscribe(midi, client, port, MIDI_DIRECTION_OUTPUT) == 1) {
        number = midi_interface_get_by_name(midi, address.c_str(), MIDI_DIRECTION_OUTPUT);
        const midi_interface* interface =
            midi_interface_get_by_client_and_port(midi, client, port, MIDI_DIRECTION_OUTPUT);
        if (made != nullptr && number != 0)
            made->push_back({MIDI_DIRECTION_OUTPUT, client, port,
                             interface != nullptr ? interface->name.value_or("") : "", true});
    }
    // On failure `wanted` is left as it was, so a waiting entry keeps client -1 and is tried again
    // at the next update.
    if (number == 0) return 0;
    wanted.client = client;
    wanted.port = port;
    return number;
}

}  // namespace

int wanted_port_connect(midi* midi, wanted_port& wanted, std::vector<midi_port_change>* made) {
    const port_found found = port_names_find(midi, wanted.text, MIDI_DIRECTION_OUTPUT);
    if (!found.found) return 0;
    const int number = attach(midi, wanted, found.client, found.port, made);
    // A number the entry already has is kept, so the returned number can differ from the stored
    // one.
    if (number != 0 && wanted.number == 0) wanted.number = number;
    return number;
}

void wanted_ports_update(wanted_ports& wanted, song* song, midi* midi, std::vector<midi_port_change>& changes,
                         const char* program) {
    // This pass ends before the next one begins, since attach appends to `changes` and could
    // invalidate the iterators. It resets only the address: `number` stays, and tells the second
    // pass where the entry's outputs were.
    for (const auto& c : changes) {
        if (c.connected || c.direction != MIDI_DIRECTION_OUTPUT) continue;
        for (auto& w : wanted.entries)
            if (w.client == c.client && w.port == c.port) w.client = w.port = -1;  // waits again
    }
    for (auto& w : wanted.entries) {
        if (w.client >= 0) continue;
        const port_found found = port_names_find(midi, w.text, MIDI_DIRECTION_OUTPUT);
        // The same message is printed once while the entry waits. A different one is printed
        // again, and connecting clears the memory.
        if (found.kind == port_found::why::ambiguous && found.error != w.reported) {
            w.reported = found.error;
            std::fprintf(stderr, "%s%s: %s; the port is connected when one alone fits\n",
                         isatty(STDOUT_FILENO) ? "\n" : "", program, found.error.c_str());
        }
        if (!found.found) continue;
        const int was = w.number;
        const int number = attach(midi, w, found.client, found.port, &changes);
        if (number == 0) continue;
        w.reported.clear();
        w.number = number;
        // With `was` 3 and `number` 5, outputs on 3 go to 5. A first connection (`was` 0) or an
        // unchanged number leaves nothing to move.
        if (was != 0 && was != number) {
            // Back under another address: its outputs follow, the old address is forgotten.
            move_outputs(song, was, number);
            const midi_interface* old = nullptr;
            if (was < static_cast<int>(midi->outputs.size())) old = midi->outputs[was].get();
            if (old != nullptr && old->address) {
                const std::string entry =
                    std::to_string(old->address->client) + ":" + std::to_string(old->address->port) + ",";
                midi->unavailable_out = string_remove(std::move(midi->unavailable_out), entry);
            }
        }
    }
}

void wanted_ports_route(wanted_ports& wanted, song* song) {
    if (wanted.unbound_routed) return;
    // Both tests are needed: an entry whose port went keeps its old number but has client -1.
    // While none qualifies the flag stays false, so a later call tries again.
    for (const auto& w : wanted.entries)
        if (w.client >= 0 && w.number != 0) {
            playback_route_unbound(song, w.number);
            wanted.unbound_routed = true;
            return;
        }
}
