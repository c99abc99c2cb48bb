// Finding the output port a player is asked to play on: an address
// "CLIENT:PORT", a client number (its port 0), or the name of a client or
// of a port, where a beginning that fits one port alone is enough
// ("FLUID"). A name that fits exactly wins over beginnings.
#include <alsa/asoundlib.h>

#include <cctype>
#include <set>
#include <string>
#include <utility>

#include "capi/ports.h"

namespace ravlo {

namespace {

// A decimal number 0..255 that is all of `text`, or -1.
int small_number(const std::string& text) {
    if (text.empty() || text.size() > 3) return -1;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    const int n = std::stoi(text);
    return n <= 255 ? n : -1;
}

std::string client_name(snd_seq_t* seq, int client) {
    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca(&info);
    if (seq == nullptr || snd_seq_get_any_client_info(seq, client, info) < 0) return {};
    return snd_seq_client_info_get_name(info);
}

}  // namespace

namespace capi {

port_lookup find_output_port(midi* m, const std::string& wanted) {
    port_lookup found;
    const auto colon = wanted.find(':');
    if (colon != std::string::npos) {
        const int client = small_number(wanted.substr(0, colon));
        const int port = small_number(wanted.substr(colon + 1));
        if (client >= 0 && port >= 0) {
            found.client = client;
            found.port = port;
            found.found = true;
            return found;
        }
    } else if (const int client = small_number(wanted); client >= 0) {
        found.client = client;
        found.port = 0;
        found.found = true;
        return found;
    }
    std::set<std::pair<int, int>> exact, beginning;
    for (const auto& i : m->outputs) {
        if (i->type != MIDI_INTERFACE_SEQUENCER || !i->address) continue;
        const std::pair<int, int> address{i->address->client, i->address->port};
        for (const std::string& name : {i->name.value_or(""), client_name(m->seq, address.first)}) {
            if (name == wanted) exact.insert(address);
            else if (name.compare(0, wanted.size(), wanted) == 0) beginning.insert(address);
        }
    }
    const auto& fits = exact.empty() ? beginning : exact;
    if (fits.size() == 1) {
        found.client = fits.begin()->first;
        found.port = fits.begin()->second;
        found.found = true;
    } else if (fits.empty()) {
        found.error = "no output port is named '" + wanted + "'";
    } else {
        found.error = "'" + wanted + "' fits " + std::to_string(fits.size()) + " output ports:";
        for (const auto& [c, p] : fits) found.error += " " + std::to_string(c) + ":" + std::to_string(p);
    }
    return found;
}

}  // namespace capi

}  // namespace ravlo
