// Parsing the command line with getopt_long, stopping at the song file.
#include "app/options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

bool options_valid_port(const std::string& text) {
    // One to three digits, then optionally a colon and one to three digits.
    auto digits = [&](std::size_t from, std::size_t to) {
        if (to <= from || to - from > 3) return false;
        for (std::size_t i = from; i < to; i++)
            if (text[i] < '0' || text[i] > '9') return false;
        return true;
    };
    const auto colon = text.find(':');
    if (colon == std::string::npos) return digits(0, text.size());
    return digits(0, colon) && digits(colon + 1, text.size());
}

console_options options_parse(int argc, char** argv) {
    console_options result;
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"list-ports", no_argument, nullptr, 'l'},
        {"port", required_argument, nullptr, 'p'},
        {nullptr, 0, nullptr, 0},
    };
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "ravlo-player";
    optind = 0;  // a full restart of the parser, also when it ran before
    opterr = 1;  // getopt itself reports unknown options and missing values
    // '+': stop at the first argument that is not an option (the song file).
    for (int c; (c = getopt_long(argc, argv, "+hVlp:", long_options, nullptr)) != -1;) {
        switch (c) {
            case 'h':
                result.what = console_options::action::help;
                return result;
            case 'V':
                result.what = console_options::action::version;
                return result;
            case 'l':
                result.what = console_options::action::list_ports;
                break;
            case 'p':
                if (!options_valid_port(optarg)) {
                    std::fprintf(stderr, "%s: invalid port '%s' (expected CLIENT:PORT, such as 14:0)\n",
                                 program, optarg);
                    result.what = console_options::action::usage_error;
                } else {
                    result.port = optarg;
                }
                break;
            default:
                result.what = console_options::action::usage_error;
                break;
        }
        if (result.what == console_options::action::usage_error) {
            std::fprintf(stderr, "Try '%s --help' for more information.\n", program);
            return result;
        }
    }
    if (optind < argc) result.song_file = argv[optind];
    return result;
}

void options_print_help(const char* program) {
    std::printf(
        "Usage: %s [OPTION]... SONG\n"
        "Play a Ravlo song file through the ALSA sequencer, showing the playing time\n"
        "and position on one status line until interrupted (Ctrl-C).\n"
        "\n"
        "  -p, --port=CLIENT:PORT  connect the sequencer port CLIENT:PORT for this run\n"
        "                          and play on it every instrument output that has no\n"
        "                          connected port of its own\n"
        "  -l, --list-ports        list the MIDI output ports and exit\n"
        "  -h, --help              display this help and exit\n"
        "  -V, --version           output version information and exit\n"
        "\n"
        "Options come before the song file; arguments after it are ignored.\n"
        "\n"
        "Settings (GConf, below /apps/ravlo):\n"
        "  midi_interfaces/out, midi_interfaces/in      ports to connect, as \"14:0,\"\n"
        "  midi_interfaces/unavailable_in, midiinterfaces/unavailable_out\n"
        "                                               ports wanted but not present\n"
        "  scheduling_mode     0 no timing (the song plays once, as fast as it can),\n"
        "                      1 real-time clock (/dev/rtc), 2 sleeping,\n"
        "                      3 external MIDI sync, 4 queued (the sequencer's\n"
        "                      queue times each note, one tick ahead)\n"
        "\n"
        "Ctrl-C, SIGTERM, SIGHUP and a closed output pipe stop playing; in the timed\n"
        "modes (1 to 4) the notes still sounding are ended.\n"
        "Exit status: 0 after playing (also when the file is not a song), 1 when the\n"
        "song file is missing, an option is wrong, there is no ALSA sequencer or the\n"
        "--port port cannot be connected.\n",
        program);
}

void options_print_version() {
    std::printf("ravlo-player (Ravlo) %s\n", RAVLO_VERSION);
}
