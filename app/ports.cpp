// The --list-ports listing.
#include "app/ports.h"

#include <alsa/asoundlib.h>

#include <cstdio>

#include "midi/midi.h"

using namespace ravlo;

namespace {

// The name of sequencer client `client`, empty when it cannot be asked.
std::string client_name(snd_seq_t* seq, int client) {
    snd_seq_client_info_t* info = nullptr;
    // An allocation failure gives the same empty name as a failed query, so the listing goes on
    // without it.
    if (snd_seq_client_info_malloc(&info) < 0) return {};
    std::string name;
    // The name belongs to `info`, so it is copied into the string before `info` is freed.
    if (snd_seq_get_any_client_info(seq, client, info) == 0) name = snd_seq_client_info_get_name(info);
    snd_seq_client_info_free(info);
    return name;
}

}  // namespace

int ports_list(const char* program) {
    midi* m = midi_open(nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    if (m == nullptr) {
        std::fprintf(stderr, "%s: no ALSA sequencer; no ports to list\n", program);
        return 1;
    }
    std::printf("%4s  %-7s  %-32s %s\n", "Num", "Port", "Client name", "Port name");
    // Starts at 1 because interface 0 is "No output" and has no port to show.
    for (unsigned number = 1; number < m->numoutputs(); number++) {
        const midi_interface& interface = *m->outputs[number];
        // Skipped interfaces still use up their number, so the first column can have gaps but
        // matches the interface number.
        if (interface.type != MIDI_INTERFACE_SEQUENCER || !interface.address) continue;
        const std::string address =
            std::to_string(interface.address->client) + ":" + std::to_string(interface.address->port);
        // The precision .32 cuts long client names so that the last column stays aligned. The
        // temporary strings last until printf returns.
        std::printf("%4u  %-7s  %-32.32s %s\n", number, address.c_str(),
                    client_name(m->seq, interface.address->client).c_str(),
                    interface.name.value_or("").c_str());
    }
    std::fflush(stdout);
    midi_close(m);
    return 0;
}
