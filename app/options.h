// The command line of ravlo-player.
//
//   ravlo-player [OPTION]... SONG [IGNORED]...
//
// Options come first, in GNU style (long and short forms, "--" ends them);
// the first argument that is not an option is the song file and everything
// after it is ignored. So without options the program behaves as it always
// has: the first argument is the song, further ones do not matter.
#pragma once

#include <optional>
#include <string>

// What the command line asks for.
struct console_options {
    enum class action { play, help, version, list_ports, usage_error };
    action what = action::play;
    const char* song_file = nullptr;  // null: no song file was given
    std::optional<std::string> port;  // --port: "client:port" to play on for this run
};

// Reads the command line; reports a bad option on standard error (usage_error).
console_options options_parse(int argc, char** argv);

// True when `text` names a sequencer port as client:port (or just client).
bool options_valid_port(const std::string& text);

// The --help text.
void options_print_help(const char* program);
// The --version text.
void options_print_version();
