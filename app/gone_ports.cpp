// Remembered output addresses that stand for the port that was there.
#include "app/gone_ports.h"

#include <algorithm>

#include "app/wanted_ports.h"
#include "model/song.h"

namespace {

using address = std::pair<int, int>;

// The "client:port," entry of a connection list.
std::string entry_of(address a) { return std::to_string(a.first) + ":" + std::to_string(a.second) + ","; }

// The number of the output interface for address `a` (a gone port keeps
// its entry, which the next port at that address takes), or 0.
int number_at(const midi* midi, address a) {
    for (std::size_t i = 1; i < midi->outputs.size(); i++) {
        const midi_interface* interface = midi->outputs[i].get();
        if (interface != nullptr && interface->address && interface->address->client == a.first &&
            interface->address->port == a.second)
            return static_cast<int>(i);
    }
    return 0;
}

// True when our port is connected to the port at `a`.
bool connected_at(const midi* midi, address a) {
    const int number = number_at(midi, a);
    return number != 0 && midi->outputs[number]->type == MIDI_INTERFACE_SEQUENCER &&
           midi->outputs[number]->address->subscribed != 0;
}

// Takes the instrument outputs on interface `number` off it: they play nowhere for now.
void park(song* song, int number, std::vector<instrument_output*>& parked) {
    for (auto& instrument : song->instruments) {
        if (!instrument) continue;
        for (auto& output : instrument->outputs)
            if (output->midiinterface == number) {
                output->midiinterface = 0;
                parked.push_back(output.get());
            }
    }
}

// Puts the parked outputs of `port` on interface `to`.
void unpark(gone_port& port, int to) {
    for (instrument_output* output : port.parked) output->midiinterface = static_cast<std::uint16_t>(to);
    port.parked.clear();
}

// True when a --port entry names the port at `a`.
bool named_by_entry(midi* midi, const wanted_ports* wanted, address a) {
    if (wanted == nullptr) return false;
    for (const auto& w : wanted->entries) {
        const port_found found = port_names_find(midi, w.text, MIDI_DIRECTION_OUTPUT);
        if (found.found && found.client == a.first && found.port == a.second) return true;
    }
    return false;
}

// Notes that the connected port at `a` went, if its names are known.
void went(gone_ports& ports, song* song, midi* midi, address a) {
    const auto known = ports.connected.find(a);
    if (known == ports.connected.end()) return;
    gone_port& port = ports.gone[a];
    port.who = known->second;
    port.number = number_at(midi, a);
    if (port.number != 0) park(song, port.number, port.parked);
    ports.connected.erase(known);
    // The MIDI layer would connect whatever appears at the address next: the
    // address waits here instead, for the port that went.
    midi->unavailable_out = string_remove(std::move(midi->unavailable_out), entry_of(a));
}

}  // namespace

void gone_ports_note_connected(gone_ports& ports, midi* midi) {
    std::map<address, port_identity> now;
    for (const auto& interface : midi->outputs) {
        if (!interface || interface->type != MIDI_INTERFACE_SEQUENCER || !interface->address ||
            interface->address->subscribed == 0)
            continue;
        const address a{interface->address->client, interface->address->port};
        if (const auto known = ports.connected.find(a); known != ports.connected.end())
            now.emplace(a, known->second);
        else if (const auto who = port_names_identity(midi, a.first, a.second))
            now.emplace(a, *who);
    }
    ports.connected = std::move(now);
}

void gone_ports_update(gone_ports& ports, song* song, midi* midi, std::vector<midi_port_change>& changes,
                       const wanted_ports* wanted) {
    for (const auto& c : changes)
        if (!c.connected && c.direction == MIDI_DIRECTION_OUTPUT) went(ports, song, midi, {c.client, c.port});

    // Another client at a connected port's address: the port went and a
    // stranger took its number before the announcement was read.
    std::vector<address> taken;
    for (const auto& [a, who] : ports.connected) {
        if (!connected_at(midi, a)) continue;
        const auto now = port_names_identity(midi, a.first, a.second);
        if (now && !port_names_same_program(*now, who)) taken.push_back(a);
    }
    for (const address& a : taken) {
        midi->outputs[number_at(midi, a)]->address->subscribed = 0;  // the kernel dropped it with the port
        midi->subscribed_out = string_remove(std::move(midi->subscribed_out), entry_of(a));
        changes.push_back({MIDI_DIRECTION_OUTPUT, a.first, a.second, ports.connected[a].port_name, false});
        went(ports, song, midi, a);
    }

    // The port that went, back at its address (or one a --port entry names
    // there), is connected again; any other port there is left alone.
    for (const auto& [a, port] : ports.gone) {
        if (connected_at(midi, a)) continue;
        const auto now = port_names_identity(midi, a.first, a.second);
        if (!now || (!port_names_same_program(*now, port.who) && !named_by_entry(midi, wanted, a))) continue;
        if (midi_subscribe(midi, a.first, a.second, MIDI_DIRECTION_OUTPUT) == 1) {
            const midi_interface* interface = midi->outputs[number_at(midi, a)].get();
            changes.push_back({MIDI_DIRECTION_OUTPUT, a.first, a.second, interface->name.value_or(""), true});
        } else {
            // Not in the MIDI layer's list of retries: a stranger could take it.
            midi->unavailable_out = string_remove(std::move(midi->unavailable_out), entry_of(a));
        }
    }
}

void gone_ports_follow(gone_ports& ports, int from, int to) {
    for (auto it = ports.gone.begin(); it != ports.gone.end();) {
        if (it->second.number != from) {
            ++it;
            continue;
        }
        unpark(it->second, to);
        it = ports.gone.erase(it);
    }
}

void gone_ports_settle(gone_ports& ports, midi* midi) {
    for (auto it = ports.gone.begin(); it != ports.gone.end();) {
        if (!connected_at(midi, it->first)) {
            ++it;
            continue;
        }
        unpark(it->second, it->second.number);  // its own port is back at its address
        it = ports.gone.erase(it);
    }
    gone_ports_note_connected(ports, midi);
}
