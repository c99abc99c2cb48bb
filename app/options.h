// The command line of ravlo-player.
//
//   ravlo-player [OPTION]... SONG [IGNORED]...
//
// Options come first, in GNU style (long and short forms, "--" ends them);
// the first argument that is not an option is the song file and everything
// after it is ignored. So without options the program behaves as it always
// has: the first argument is the song, further ones do not matter. The
// options set, for one run, what the settings would otherwise decide: the
// scheduling mode, the ports to play on, the port to follow in external
// sync; where to start and whether to play only once; and the overrides of
// the song's tempo, keys, mix, end and repeats (cli/steering_options.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/player.h"

// Where --start begins: a section and a position in its playing sequence, from 0.
struct start_place {
    int section = 0;
    int position = 0;
};

// What the command line asks for.
struct console_options {
    enum class action { play, list_ports, exit };
    action what = action::play;
    int exit_status = 0;              // for action::exit: help or version shown (0), a mistake (1)
    const char* song_file = nullptr;  // the song to play
    std::vector<std::string> ports;   // --port (or ALSA_OUTPUT_PORTS): addresses, numbers or names
    std::optional<int> mode;          // --mode: a PLAYER_SCHEDULING_* value
    std::optional<std::string> sync_port;  // --sync-port: the input to follow in external sync
    std::optional<start_place> start;      // --start
    bool once = false;                     // --once
    bool follow = false;                   // --follow: reload the song when its file is saved
    bool wait_for_ports = false;           // --wait-for-ports
    std::optional<std::string> control;    // --control: the named pipe of steering lines
    ravlo::player_settings steering;       // --tempo, --transpose(-drums), --mute, --solo, --end, --loop

    // True when the player ends by itself and the program with it: --once, --end or --loop.
    bool ends_by_itself() const { return once || steering.end_section >= 0 || steering.loops > 0; }
};

// Reads the command line (and ALSA_OUTPUT_PORTS, --port's default); reports
// a mistake with one line on standard error (action::exit, status 1).
console_options options_parse(int argc, char** argv);

// The entries of a comma-separated port list, each without the spaces
// around it; nullopt when one is empty (or only spaces).
std::optional<std::vector<std::string>> options_port_list(const std::string& text);

// `text` without the white space at its start and end.
std::string options_trimmed(std::string_view text);

