// The registry of MIDI interfaces and its lookups.
//
// The output list starts with the placeholder "No output" (interface number
// 0) and goes on with every port of the other clients that can be written to
// with a subscription, in client and port order; the input list holds the
// ports that can be read from, with no placeholder. Our own port is never
// listed. The lists are rebuilt by a refresh (midi/refresh.cpp), which makes
// interface numbers taken before it void.
//
// Names are sequencer addresses "client:port"; only a connected port
// resolves by name, and number 0 means none.
#include <alsa/asoundlib.h>

#include <cstring>
#include <string>

#include "midi/internal.h"
#include "util/null_arg.h"

namespace ravlo {

void midi_for_each_port(midi* midi, int direction,
                        const std::function<void(int client, int port, const char* name)>& fn) {
    if (midi->seq == nullptr) return;
    const unsigned mask = direction == MIDI_DIRECTION_OUTPUT
                              ? SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE
                              : SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    snd_seq_client_info_t* client_info;
    snd_seq_port_info_t* port_info;
    snd_seq_client_info_alloca(&client_info);
    snd_seq_port_info_alloca(&port_info);
    // Starting from client 0 means the walk begins after it: the system client is never listed.
    snd_seq_client_info_set_client(client_info, 0);
    while (snd_seq_query_next_client(midi->seq, client_info) >= 0) {
        const int client = snd_seq_client_info_get_client(client_info);
        snd_seq_port_info_set_client(port_info, client);
        snd_seq_port_info_set_port(port_info, -1);
        while (snd_seq_query_next_port(midi->seq, port_info) >= 0) {
            const int port = snd_seq_port_info_get_port(port_info);
            if ((snd_seq_port_info_get_capability(port_info) & mask) == 0) continue;
            if (client == midi->client && port == midi->port) continue;
            fn(client, port, snd_seq_port_info_get_name(port_info));
        }
    }
}

void midi_interfaces_get(midi* midi, int direction) {
    RAVLO_CHECK_NULL(midi, "midi");
    auto& list = midi_interface_list(midi, direction);
    midi_for_each_port(midi, direction, [&](int client, int port, const char* name) {
        midi_interface* interface = midi_interface_new(MIDI_INTERFACE_SEQUENCER, name);
        interface->midi = midi;
        interface->address->client = client;
        interface->address->port = port;
        list.emplace_back(interface);
    });
}

midi_interface* midi_interface_get_by_client_and_port(midi* midi, int client, int port,
                                                      int direction) {
    RAVLO_CHECK_NULL(midi, "midi", nullptr);
    for (auto& interface : midi_interface_list(midi, direction)) {
        if (interface->type == MIDI_INTERFACE_SEQUENCER && interface->address &&
            interface->address->client == client && interface->address->port == port)
            return interface.get();
    }
    return nullptr;
}

int midi_interface_get_by_name(midi* midi, const char* name, int direction) {
    RAVLO_CHECK_NULL(midi, "midi", 0);
    if (name == nullptr) return 0;
    const int client = midi_read_number(name);
    int port = 0;
    if (const char* colon = std::strchr(name, ':')) port = midi_read_number(colon + 1);
    const auto& list = midi_interface_list(midi, direction);
    for (std::size_t i = 1; i < list.size(); i++) {
        const midi_interface& interface = *list[i];
        if (interface.type == MIDI_INTERFACE_SEQUENCER && interface.address &&
            interface.address->client == client && interface.address->port == port &&
            interface.address->subscribed)
            return static_cast<int>(i);
    }
    return 0;
}

text midi_interface_name_get_by_number(midi* midi, int number, int direction) {
    RAVLO_CHECK_NULL(midi, "midi", std::nullopt);
    const auto& list = midi_interface_list(midi, direction);
    if (number < 0 || static_cast<std::size_t>(number) >= list.size()) return std::nullopt;
    const midi_interface& interface = *list[number];
    if (interface.type != MIDI_INTERFACE_SEQUENCER || !interface.address) return std::nullopt;
    return std::to_string(interface.address->client) + ":" + std::to_string(interface.address->port);
}

}  // namespace ravlo
