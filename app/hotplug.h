// Ports that appear and go while the song plays.
//
// The system announces every port that appears, goes or changes to our
// port. While the status loop runs, the main thread looks at that input a
// few dozen times a second; after an announcement it brings the MIDI
// layer's interface lists up to date (`midi_interfaces_update`, which keeps
// every interface number) with the player locked, so the player thread
// never sends through a list that is changing. A remembered port (from the
// settings' lists, or --port) that appears is connected, the instrument
// outputs that name it play there, and it gets the song's autosend
// messages, as it would have at the start; one line on standard error says
// so. A connected port that goes is marked unavailable again, one line says
// so, and playing goes on; should it come back, it is connected again.
#pragma once

#include <chrono>

struct console_editor;

struct port_watch {
    console_editor* editor = nullptr;
    const char* program = "ravlo-player";
    std::chrono::steady_clock::time_point next{};  // when the input is looked at again
};

// Looks at the input when it is due, and acts on the ports that changed.
void port_watch_poll(port_watch& watch);
// Acts on the ports that changed now, whatever the time (port_watch_poll's work).
void port_watch_check(port_watch& watch);
