// The options of ravlo-player, described for the shared parser.
#include "app/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/scheduling_modes.h"
#include "cli/options.h"
#include "cli/steering_options.h"

namespace {

// options_parse puts mode_help() in front of this text, which is why it can start straight with
// PORT. The pieces are joined by the compiler with nothing between them, so a line that lost its
// \n would run into the next one.
const char* const epilogue =
    "PORT is CLIENT:PORT (14:0), a client number (port 0), or the name of a client\n"
    "or a port, or a unique beginning of one (\"Midi Through\", \"FLUID\"); several\n"
    "ports are separated by commas (spaces around an entry do not count). A\n"
    "port that is not there yet is connected when it appears; with --once\n"
    "(--end, --loop), a run in which none of them is there at the start is\n"
    "refused, unless --wait-for-ports is given. Without --port the ports come\n"
    "from the environment variable ALSA_OUTPUT_PORTS, if it is set.\n"
    "\n"
    "Settings (GConf, below /apps/ravlo), used where no option says otherwise:\n"
    "  midi_interfaces/out, midi_interfaces/in      ports to connect, as \"14:0,\"\n"
    "  midi_interfaces/unavailable_in, midiinterfaces/unavailable_out\n"
    "                                               ports wanted but not present\n"
    "  scheduling_mode     0 none, 1 rtc, 2 sleep, 3 sync, 4 queue; unset: 4 (queue)\n"
    "\n"
    "The overrides (--tempo to --loop) hold for this run only; the song file is\n"
    "not changed. Tracks count from 1. --end and --loop end the program as\n"
    "--once does. With --follow they hold for every saved song: a mute or solo\n"
    "of a track it lacks counts for nothing, and an end it lacks moves to its\n"
    "last section or position.\n"
    "\n"
    "Keys, when standard input is a terminal (the line of --control in brackets):\n"
    "  space        pause and continue      [pause] [continue] [toggle]\n"
    "  left, right  previous, next position [previous] [next] [jump S[:P]]\n"
    "  up, down     previous, next section  [previous section] [next section]\n"
    "  Home         the beginning           [home]\n"
    "  1-9, 0       mute tracks 1-10 or not [mute N]\n"
    "  s, a digit   solo that track or not  [solo N]\n"
    "  +, -         tempo 5% up, down       [tempo +5%] [tempo -5%] [tempo 90%]\n"
    "                                       [tempo BPM]\n"
    "  q            end, as Ctrl-C does     [quit]\n"
    "\n"
    "Ctrl-C, SIGTERM, SIGHUP and a closed output pipe stop playing and end the\n"
    "notes still sounding.\n"
    "Exit status: 0 after playing; 1 when the song file is missing or cannot be\n"
    "loaded, an option is wrong or does not fit the song (a track it lacks, an\n"
    "end before the start), the control pipe cannot be used, there is no ALSA\n"
    "sequencer or a port that is there cannot be connected.\n";

// The help's list of modes: one line per mode of the table.
std::string mode_help() {
    std::string text = "MODE is the name or the number of a scheduling mode:\n";
    for (const auto& m : scheduling_modes) {
        // The name and number fill a column of 12 characters, so that the help texts line up: a
        // mode "sync" with number 3 gives "  sync, 3", 9 characters, and gets 3 spaces. resize
        // also cuts, so a name and number longer than that would lose their end.
        std::string name = std::string("  ") + m.name + ", " + std::to_string(m.mode);
        name.resize(12, ' ');
        text += name + m.help + "\n";
    }
    // The extra line end leaves an empty line between the modes and the epilogue that follows.
    return text + "\n";
}

}  // namespace

// Finds the first and the last character that is not white space and copies what lies between: in
// " 14:0 " they are at 1 and 4, so 4 characters are kept. Text that is empty or only white space
// has no first one and gives an empty string, which options_port_list takes for a missing entry.
std::string options_trimmed(std::string_view text) {
    const char* const space = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

// Cuts at each comma and trims the piece. "14:0, FLUID" has its comma at 4, giving "14:0", and the
// rest from 5 on, " FLUID", gives "FLUID". After a comma at the very end `from` equals the length,
// where substr still works and gives an empty piece; so "14:0," is refused, as are "" and
// "14:0,,FLUID". The order of the entries is kept.
std::optional<std::vector<std::string>> options_port_list(const std::string& text) {
    std::vector<std::string> entries;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        // Spaces around an entry are not part of it ("14:0, FLUID"); those inside a name are.
        const std::string entry = options_trimmed(
            std::string_view(text).substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (entry.empty()) return std::nullopt;
        entries.push_back(entry);
        if (comma == std::string::npos) return entries;
        from = comma + 1;
    }
}

// Works in two stages: the handlers below store single values while cli::parse runs, and what
// depends on several options, the environment or the operands is decided afterwards, when their
// order on the command line no longer matters.
console_options options_parse(int argc, char** argv) {
    console_options result;
    bool list_ports = false;
    // Kept apart from result.ports, since it records that --port was used at all;
    // ALSA_OUTPUT_PORTS is then not even read.
    bool ports_given = false;
    cli::program program;
    program.package_name = "ravlo-player";
    program.operands = "SONG";
    program.summary =
        "Play a Ravlo song file through the ALSA sequencer, showing the playing time\n"
        "and position on one status line until interrupted (Ctrl-C).\n";
    program.epilogue = mode_help() + epilogue;
    program.options_first = true;
    // Needed before the options are set up: their handlers use `name` in the messages. They hold
    // references to the locals of this function, so they may run only while it does.
    const char* name = cli::message_name(program, argc, argv);
    // A handler returns whether it accepted its value, and prints its own line when it did not.
    // Those without a value return the assignment itself, which is true.
    program.options = {
        {"mode", 'm', "MODE", "how to time the ticks, for this run (MODE below)",
         [&](const char* v) {
             // An unknown mode leaves result.mode empty, which is what the two lines below test.
             // When --mode is repeated, the later value replaces the earlier one.
             result.mode = scheduling_mode_parse(v);
             if (!result.mode)
                 std::fprintf(stderr, "%s: invalid mode '%s' (choose %s)\n", name, v,
                              scheduling_mode_choices().c_str());
             return result.mode.has_value();
         }},
        {"port", 'p', "PORT[,PORT]...",
         "play on these sequencer ports for this run; the\n"
         "instrument outputs that name no connected port\n"
         "play on the first",
         [&](const char* v) {
             auto list = options_port_list(v);
             if (!list) std::fprintf(stderr, "%s: invalid port list '%s' (an entry is empty)\n", name, v);
             // Repeated options add up instead of replacing each other: --port 14:0 --port
             // 20:0,FLUID gives three entries in that order. The order counts, because the first
             // port takes the instrument outputs that name no connected port.
             if (list) result.ports.insert(result.ports.end(), list->begin(), list->end());
             ports_given = true;
             return list.has_value();
         }},
        {"sync-port", 0, "PORT",
         "follow start, continue, stop and clock from PORT\n"
         "(external sync: implies --mode sync)",
         [&](const char* v) {
             // An empty value is refused here, so a sync_port that is set holds a name to look up.
             if (*v == '\0') std::fprintf(stderr, "%s: invalid sync port '' (name a port)\n", name);
             if (*v != '\0') result.sync_port = v;
             return *v != '\0';
         }},
        {"start", 0, "SECTION[:POSITION]",
         "start at this section and position, counted\n"
         "from 1 as the status line shows them",
         [&](const char* v) {
             int section = 0, position = 0;
             const bool ok = cli::steering_place(v, section, position);
             // A negative position means that only a section was given, and becomes the first
             // position. Both numbers are stored as counts from 0, so "3" ends up as section 2,
             // position 0.
             if (ok) result.start = start_place{section, position < 0 ? 0 : position};
             if (!ok)
                 std::fprintf(stderr,
                              "%s: invalid start '%s' (expected SECTION or SECTION:POSITION, from 1)\n",
                              name, v);
             return ok;
         }},
        {"once", 0, nullptr,
         "end the program when the player stops by itself\n"
         "(a stop command, or the end of the song)",
         [&](const char*) { return result.once = true; }},
        {"follow", 0, nullptr,
         "reload the song whenever its file is saved, and\n"
         "play on from the same place at the next line",
         [&](const char*) { return result.follow = true; }},
        {"wait-for-ports", 0, nullptr,
         "with --once (--end, --loop), wait for the --port\n"
         "ports even when none of them is there at the start",
         [&](const char*) { return result.wait_for_ports = true; }},
        {"control", 0, "PATH",
         "take steering lines (KEYS below) from the named\n"
         "pipe PATH, made when it is not there",
         [&](const char* v) {
             if (*v == '\0') std::fprintf(stderr, "%s: invalid control pipe '' (name a path)\n", name);
             if (*v != '\0') result.control = v;
             return *v != '\0';
         }},
        {"list-ports", 'l', nullptr, "list the MIDI output ports and exit",
         [&](const char*) { return list_ports = true; }},
    };
    // The overrides come after --once in the help, with which --end and --loop go.
    const auto steering = cli::steering_options(result.steering, name);
    // Looks the entry up by its name, so options can be added to or moved in the table above
    // without changing this. If "once" were not found, the overrides would go to the end of the
    // list.
    const auto once = std::find_if(program.options.begin(), program.options.end(),
                                   [](const cli::option& o) { return std::string_view(o.long_name) == "once"; });
    program.options.insert(once == program.options.end() ? once : once + 1, steering.begin(), steering.end());
    const auto args = cli::parse(program, argc, argv);
    // Anything but a run ends here with the parser's own status, before the checks below could add
    // a message of their own.
    if (args.what != cli::parsed::outcome::run) {
        result.what = console_options::action::exit;
        result.exit_status = args.status();
        return result;
    }
    // Checked only now because --mode may come before or after --sync-port. An explicit --mode
    // sync passes; --mode sleep is refused.
    if (result.sync_port && result.mode && *result.mode != PLAYER_SCHEDULING_EXTERNAL) {
        std::fprintf(stderr, "%s: --sync-port follows external sync: it goes with --mode sync only\n", name);
        result.what = console_options::action::exit;
        result.exit_status = 1;
        return result;
    }
    // Stored as if --mode had been given, so that playback_scheduling_mode returns it ahead of the
    // scheduling mode in the settings.
    if (result.sync_port) result.mode = PLAYER_SCHEDULING_EXTERNAL;
    if (!ports_given) {
        const char* env = std::getenv("ALSA_OUTPUT_PORTS");
        // A variable set to nothing counts as unset, while a list with an empty entry, such as
        // "14:0,", ends the program as it would with --port.
        if (env != nullptr && *env != '\0') {
            auto list = options_port_list(env);
            if (!list) {
                std::fprintf(stderr, "%s: invalid port list '%s' in ALSA_OUTPUT_PORTS (an entry is empty)\n",
                             name, env);
                result.what = console_options::action::exit;
                result.exit_status = 1;
                return result;
            }
            result.ports = *list;
        }
    }
    // Comes before the check of the operands, since listing the ports needs no song file. A bad
    // ALSA_OUTPUT_PORTS has already ended the program by now.
    if (list_ports) {
        result.what = console_options::action::list_ports;
        return result;
    }
    if (args.operands.empty()) {
        std::fprintf(stderr, "%s: Not enough arguments\n", name);
        result.what = console_options::action::exit;
        result.exit_status = 1;
        return result;
    }
    result.song_file = args.operands[0];
    return result;
}
