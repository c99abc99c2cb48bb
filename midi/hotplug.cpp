// Ports that come and go while the program plays.
//
// A synthesiser started after the program, a USB keyboard plugged in, a
// soft synth that crashes: the system announces each port that appears or
// goes to our port, and the owner brings the interface lists up to date.
// Unlike a refresh, the update never renumbers: instrument outputs and the
// player's per-interface state refer to interfaces by number, and those
// numbers must stay valid while notes sound. A port that has gone keeps its
// entry as a gone entry (type "none": whatever is sent to it is dropped);
// when a port appears at that address again it takes the entry back, so the
// outputs bound to it play there again. Other new ports are appended.
//
// Connections follow the ports: the connection of a port that has gone
// moves from the subscribed list to the unavailable list, and after every
// update each unavailable connection is tried again, so a port that is
// remembered is connected as soon as it appears.
#include <map>
#include <string>
#include <utility>

#include "midi/internal.h"
#include "util/null_arg.h"

namespace ravlo {

namespace {

using address = std::pair<int, int>;

// The remembered list of a direction for connections made, or for those that failed.
text& remembered(midi* m, int direction, bool made) {
    const bool output = direction == MIDI_DIRECTION_OUTPUT;
    if (made) return output ? m->subscribed_out : m->subscribed_in;
    return output ? m->unavailable_out : m->unavailable_in;
}

// Brings one direction's list up to date with `present`, noting the connections lost.
void update_list(midi* m, int direction, const std::map<address, std::string>& present,
                 std::vector<midi_port_change>& changes) {
    auto& list = midi_interface_list(m, direction);
    std::map<address, midi_interface*> known;
    for (auto& interface : list) {
        if (!interface->address) continue;  // the placeholder
        const address a{interface->address->client, interface->address->port};
        known.emplace(a, interface.get());
        const auto found = present.find(a);
        if (interface->type == MIDI_INTERFACE_SEQUENCER && found == present.end()) {
            // Gone. The kernel has dropped its connection with the port.
            if (interface->address->subscribed) {
                interface->address->subscribed = 0;
                const std::string entry = midi_format_entry(a.first, a.second);
                text& made = remembered(m, direction, true);
                made = string_remove(std::move(made), entry);
                text& wanted = remembered(m, direction, false);
                wanted = string_append(std::move(wanted), entry);
                changes.push_back({direction, a.first, a.second, interface->name.value_or(""), false});
            }
            interface->type = MIDI_INTERFACE_NONE;
            if (direction == MIDI_DIRECTION_OUTPUT) midi_queue_forget_destination(m, a.first, a.second);
        } else if (found != present.end()) {
            // Still there, or back at its old address: the name may have changed.
            interface->type = MIDI_INTERFACE_SEQUENCER;
            interface->midi = m;
            interface->name = found->second;
        }
    }
    for (const auto& [a, name] : present) {
        if (known.count(a) != 0) continue;
        midi_interface* interface = midi_interface_new(MIDI_INTERFACE_SEQUENCER, name.c_str());
        interface->midi = m;
        interface->address->client = a.first;
        interface->address->port = a.second;
        list.emplace_back(interface);
    }
}

// Tries every unavailable connection of the direction again, noting those made.
void retry_unavailable(midi* m, int direction, std::vector<midi_port_change>& changes) {
    const text wanted = std::exchange(remembered(m, direction, false), std::nullopt);
    if (!wanted) return;
    std::string_view rest(*wanted);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view entry = rest.substr(0, comma);
        if (entry.empty()) break;
        const midi_entry_address a = midi_parse_entry(entry);
        midi_interface* interface = midi_interface_get_by_client_and_port(m, a.client, a.port, direction);
        if (interface != nullptr && interface->address->subscribed) {
            // Connected already (a second attempt once failed): it stays as it was listed.
            text& list = remembered(m, direction, false);
            list = string_append(std::move(list), midi_format_entry(a.client, a.port));
        } else if (midi_subscribe(m, a.client, a.port, direction) == 1) {
            const std::string name = interface != nullptr ? interface->name.value_or("") : "";
            changes.push_back({direction, a.client, a.port, name, true});
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace

std::vector<midi_port_change> midi_interfaces_update(midi* midi) {
    RAVLO_CHECK_NULL(midi, "midi", {});
    midi_require_lock(midi, __func__);
    std::vector<midi_port_change> changes;
    if (midi->seq == nullptr) return changes;
    for (int direction : {MIDI_DIRECTION_OUTPUT, MIDI_DIRECTION_INPUT}) {
        std::map<address, std::string> present;
        midi_for_each_port(midi, direction, [&](int client, int port, const char* name) {
            present.emplace(address{client, port}, name != nullptr ? name : "");
        });
        update_list(midi, direction, present, changes);
        retry_unavailable(midi, direction, changes);
    }
    return changes;
}

bool midi_interface_gone(const midi_interface* interface) {
    return interface != nullptr && interface->type == MIDI_INTERFACE_NONE && interface->address != nullptr;
}

}  // namespace ravlo
