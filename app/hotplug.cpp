// Acting on the sequencer's port announcements while the song plays.
#include "app/hotplug.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/editor.h"
#include "app/gone_ports.h"
#include "app/wanted_ports.h"
#include "midi/midi.h"
#include "model/song.h"
#include "player/player.h"

using namespace ravlo;

namespace {

// Sends the song's autosend messages to a port that has just been connected.
void send_autosend(const song* song, midi* midi, const midi_port_change& change) {
    midi_interface* interface = midi_interface_get_by_client_and_port(midi, change.client, change.port,
                                                                      MIDI_DIRECTION_OUTPUT);
    if (interface == nullptr) return;
    for (const auto& m : song->messages)
        if (m && m->autosend != 0) midi_write_raw(interface, m->data.data(), m->length());
}

// The line that tells of one change.
void report(const char* program, const midi_port_change& c) {
    const char* kind = c.direction == MIDI_DIRECTION_OUTPUT ? "output" : "input";
    // On a terminal the status line has no line end yet: the message takes a line of its own.
    const char* start = isatty(STDOUT_FILENO) ? "\n" : "";
    if (c.connected)
        std::fprintf(stderr, "%s%s: MIDI %s %d:%d (%s) connected\n", start, program, kind, c.client, c.port,
                     c.name.c_str());
    else
        std::fprintf(stderr, "%s%s: MIDI %s %d:%d (%s) has gone; playing goes on without it\n", start, program,
                     kind, c.client, c.port, c.name.c_str());
}

}  // namespace

void port_watch_check(port_watch& watch) {
    console_editor* e = watch.editor;
    if (e == nullptr || e->midi == nullptr || e->player == nullptr) return;
    midi_input_poll(e->midi);
    if (e->midi->ports_changed == 0) return;
    e->midi->ports_changed = 0;
    std::vector<midi_port_change> changes;
    player_lock(e->player);
    changes = midi_interfaces_update(e->midi);
    if (watch.gone != nullptr) gone_ports_update(*watch.gone, e->song, e->midi, changes, watch.wanted);
    if (watch.wanted != nullptr) {
        std::vector<int> before;
        for (const auto& w : watch.wanted->entries) before.push_back(w.number);
        wanted_ports_update(*watch.wanted, e->song, e->midi, changes, watch.program);
        for (std::size_t i = 0; i < before.size() && watch.gone != nullptr; i++)
            if (before[i] != 0 && watch.wanted->entries[i].number != before[i])
                gone_ports_follow(*watch.gone, before[i], watch.wanted->entries[i].number);
    }
    if (watch.gone != nullptr) gone_ports_settle(*watch.gone, e->midi);
    song_bind_unbound_outputs(e->song, e->midi);  // the outputs that play nowhere
    if (watch.wanted != nullptr) wanted_ports_route(*watch.wanted, e->song);
    for (const auto& c : changes)
        if (c.connected && c.direction == MIDI_DIRECTION_OUTPUT) send_autosend(e->song, e->midi, c);
    player_midi_changed(e->player);  // the list may have grown by ports nobody named
    player_unlock(e->player);
    for (const auto& c : changes) report(watch.program, c);
    std::fflush(stderr);
}
