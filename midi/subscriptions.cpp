// Connections between our port and the interfaces' ports.
//
// An output connection runs from our port to the interface, an input
// connection from the interface to our port. Every attempt lists its entry
// "client:port," in the remembered list of its direction: the subscribed
// list when the connection was made, the unavailable list when not, so that
// a refresh can try every wanted connection again. Dropping a connection
// takes its entry off the subscribed list.
#include <alsa/asoundlib.h>

#include <string>
#include <utility>

#include "midi/internal.h"
#include "util/null_arg.h"

namespace ravlo {

namespace {
// Makes (or drops) the connection between our port and the address in the
// direction's sense; the sequencer's result, 0 on success.
int connection(midi* m, int client, int port, int direction, bool make) {
    snd_seq_port_subscribe_t* subscription;
    snd_seq_port_subscribe_alloca(&subscription);
    snd_seq_addr_t ours{static_cast<unsigned char>(m->client), static_cast<unsigned char>(m->port)};
    snd_seq_addr_t theirs{static_cast<unsigned char>(client), static_cast<unsigned char>(port)};
    const bool output = direction == MIDI_DIRECTION_OUTPUT;
    snd_seq_port_subscribe_set_sender(subscription, output ? &ours : &theirs);
    snd_seq_port_subscribe_set_dest(subscription, output ? &theirs : &ours);
    return make ? snd_seq_subscribe_port(m->seq, subscription)
                : snd_seq_unsubscribe_port(m->seq, subscription);
}

// The remembered list of a direction for connections made, or for those that failed.
text& remembered(midi* m, int direction, bool made) {
    const bool output = direction == MIDI_DIRECTION_OUTPUT;
    if (made) return output ? m->subscribed_out : m->subscribed_in;
    return output ? m->unavailable_out : m->unavailable_in;
}

// Works through one taken list, up to its end or its first empty entry.
void subscribe_list(midi* m, const text& list, int direction) {
    if (!list) return;
    std::string_view rest(*list);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view entry = rest.substr(0, comma);
        if (entry.empty()) break;
        const midi_entry_address address = midi_parse_entry(entry);
        midi_subscribe(m, address.client, address.port, direction);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}
}  // namespace

int midi_subscribe(midi* midi, int client, int port, int direction) {
    RAVLO_CHECK_NULL(midi, "midi", 0);
    int result = 0;
    midi_interface* interface = midi_interface_get_by_client_and_port(midi, client, port, direction);
    if (interface != nullptr && midi->seq != nullptr &&
        connection(midi, client, port, direction, true) == 0) {
        interface->address->subscribed = 1;
        result = 1;
    }
    text& list = remembered(midi, direction, result == 1);
    list = string_append(std::move(list), midi_format_entry(client, port));
    return result;
}

int midi_unsubscribe(midi* midi, int client, int port, int direction) {
    RAVLO_CHECK_NULL(midi, "midi", 0);
    midi_interface* interface = midi_interface_get_by_client_and_port(midi, client, port, direction);
    if (interface == nullptr || !interface->address->subscribed || midi->seq == nullptr) return 0;
    if (connection(midi, client, port, direction, false) != 0) return 0;
    interface->address->subscribed = 0;
    text& list = remembered(midi, direction, true);
    list = string_remove(std::move(list), midi_format_entry(client, port));
    return 1;
}

void midi_subscribe_all(midi* midi) {
    RAVLO_CHECK_NULL(midi, "midi");
    const text subscribed_in = std::exchange(midi->subscribed_in, std::nullopt);
    const text subscribed_out = std::exchange(midi->subscribed_out, std::nullopt);
    const text unavailable_in = std::exchange(midi->unavailable_in, std::nullopt);
    const text unavailable_out = std::exchange(midi->unavailable_out, std::nullopt);
    subscribe_list(midi, subscribed_in, MIDI_DIRECTION_INPUT);
    subscribe_list(midi, subscribed_out, MIDI_DIRECTION_OUTPUT);
    subscribe_list(midi, unavailable_in, MIDI_DIRECTION_INPUT);
    subscribe_list(midi, unavailable_out, MIDI_DIRECTION_OUTPUT);
}

void midi_unsubscribe_all(midi* midi) {
    if (midi == nullptr) return;
    for (int direction : {MIDI_DIRECTION_OUTPUT, MIDI_DIRECTION_INPUT}) {
        auto& list = midi_interface_list(midi, direction);
        for (auto& interface : list) {
            const midi_address* address = interface->address.get();
            if (interface->type != MIDI_INTERFACE_SEQUENCER || address == nullptr ||
                !address->subscribed || midi->seq == nullptr)
                continue;
            connection(midi, address->client, address->port, direction, false);
        }
        list.clear();
    }
}

}  // namespace ravlo
