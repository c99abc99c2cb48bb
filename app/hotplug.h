// Ports that appear and go while the song plays.
//
// The system announces every port that appears, goes or changes to our
// port. The status loop wakes when input arrives there and the main thread
// takes it all (transport reaches the sync hooks); after an announcement it
// brings the MIDI layer's interface lists up to date
// (`midi_interfaces_update`, which keeps every interface number) with the
// player locked, so the player thread
// never sends through a list that is changing. A remembered port (from the
// settings' lists, or --port) that appears is connected, the instrument
// outputs that name it play there, and it gets the song's autosend
// messages, as it would have at the start; one line on standard error says
// so. A connected port that goes is marked unavailable again, one line says
// so, and playing goes on; should it come back, it is connected again. A
// --port entry that waits for its port is connected when one it fits
// appears (app/wanted_ports.h). A remembered address is reconnected only
// for the port that went from it, never for a stranger that took its
// number (app/gone_ports.h).
#pragma once

struct console_editor;
struct wanted_ports;
struct gone_ports;

struct port_watch {
    console_editor* editor = nullptr;
    const char* program = "ravlo-player";
    wanted_ports* wanted = nullptr;  // the --port entries (app/wanted_ports.h), or null
    gone_ports* gone = nullptr;      // the ports seen connected (app/gone_ports.h), or null
};

// Takes the input waiting at our port and acts on the ports that changed.
void port_watch_check(port_watch& watch);
