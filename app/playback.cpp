// Playback start-up and shut-down, in the order the engine needs them.
#include "app/playback.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/editor.h"
#include "app/port_names.h"
#include "app/scheduling_modes.h"
#include "app/sync.h"
#include "app/wanted_ports.h"
#include "midi/midi.h"
#include "model/song.h"
#include "player/player.h"

using namespace ravlo;

namespace {

// Connects the port `text` names in `direction`; its interface number, or 0
// after one line on standard error.
int connect_port(midi* midi, const char* program, const std::string& text, int direction, const char* what) {
    // The text is resolved to an address first, and the rest works with that address only; the
    // messages still show the text as the user wrote it.
    const port_found port = port_names_find(midi, text, direction);
    if (!port.found) {
        std::fprintf(stderr, "%s: cannot %s port %s: %s; nothing was played\n", program, what, text.c_str(),
                     port.error.c_str());
        return 0;
    }
    const std::string address = port.address();
    // A port that already has an interface number keeps it and is not subscribed again. Otherwise
    // the number exists only after midi_subscribe has succeeded (1), hence the second lookup.
    int number = midi_interface_get_by_name(midi, address.c_str(), direction);
    if (number == 0 && midi_subscribe(midi, port.client, port.port, direction) == 1)
        number = midi_interface_get_by_name(midi, address.c_str(), direction);
    if (number == 0)
        std::fprintf(stderr, "%s: cannot %s port %s (%s); nothing was played\n", program, what, text.c_str(),
                     address.c_str());
    return number;
}

// True when some input interface is connected.
bool has_input_connection(const midi* midi) {
    // The list may hold empty places, and an interface may have no address, so both are tested
    // before use. Being listed is not enough: the port must be subscribed.
    for (const auto& i : midi->inputs)
        if (i && i->type == MIDI_INTERFACE_SEQUENCER && i->address && i->address->subscribed) return true;
    return false;
}

}  // namespace

int playback_scheduling_mode(const char* program, std::optional<int> chosen, const console_settings& settings) {
    // The command line wins before the setting is looked at, so a bad setting is not reported when
    // --mode or --sync-port decides.
    if (chosen) return *chosen;
    const char* key = "/apps/ravlo/scheduling_mode";
    if (settings.scheduling_mode_not_a_number) {
        std::fprintf(stderr, "%s: the setting %s is not a number; playing in sleep mode (2)\n", program, key);
        return PLAYER_SCHEDULING_SLEEP;
    }
    if (settings.scheduling_mode && !scheduling_mode_known(*settings.scheduling_mode)) {
        std::fprintf(stderr, "%s: the setting %s is %d, which is none of %s; playing in sleep mode (2)\n",
                     program, key, *settings.scheduling_mode, scheduling_mode_choices().c_str());
        return PLAYER_SCHEDULING_SLEEP;
    }
    // An unset setting means queue mode; the sleep mode above is only for a setting that is there
    // but cannot be used.
    return settings.scheduling_mode.value_or(PLAYER_SCHEDULING_QUEUED);
}

std::string playback_start_problem(const song& song, start_place start) {
    // `start` counts from 0 and the messages from 1: in a song of 3 sections, --start 4 arrives as
    // section 3 and is refused.
    if (start.section >= song.numsections())
        return "the song has " + std::to_string(song.numsections()) + " section" +
               (song.numsections() == 1 ? "" : "s");
    const int number = song.sections[start.section];
    // A section holds the number of a playing sequence. When that number names none, the section
    // counts as having 0 positions, so even position 0 is refused.
    const int positions =
        number >= 0 && number < song.numplayseqs() && song.playseqs[number] ? song.playseqs[number]->length() : 0;
    if (start.position >= positions)
        return "section " + std::to_string(start.section + 1) + " has " + std::to_string(positions) + " position" +
               (positions == 1 ? "" : "s");
    return {};
}

// Interface 0 means that an output plays nowhere. One output elsewhere is enough, so this tells
// something only after the outputs have been bound and routed.
bool playback_outputs_bound(const song& song) {
    for (const auto& instrument : song.instruments) {
        if (!instrument) continue;
        for (const auto& output : instrument->outputs)
            if (output->midiinterface != 0) return true;
    }
    return false;
}

std::string playback_nowhere_line(const std::vector<std::string>& waiting) {
    if (waiting.empty())
        return "no output port to play on (name one with --port); with --once the song would be played to nowhere";
    std::string entries;
    for (const auto& w : waiting) entries += (entries.empty() ? "'" : ", '") + w + "'";
    // The entries are quoted and separated by commas: 'FLUID', '14:0'.
    return "no output port fits " + entries +
           " at the start; with --once the song would be played to nowhere (--wait-for-ports waits for "
           "the ports)";
}

// Returns 0 once the player runs, or 1 after one line on standard error. The steps build on each
// other: the MIDI layer, the ports, the outputs bound to them, then the player. A failure after
// midi_open leaves the handle in the editor, where playback_stop finds and closes it.
int playback_start(console_editor* editor, const char* program, const console_settings& settings,
                   const console_options& options, wanted_ports& wanted) {
    const start_place start = options.start.value_or(start_place{});
    const int mode = playback_scheduling_mode(program, options.mode, settings);

    editor->midi = midi_open(editor, settings.in, settings.out, settings.unavailable_in, settings.unavailable_out);
    if (editor->midi == nullptr) {
        std::fprintf(stderr, "%s: no ALSA sequencer to play on; nothing was played\n", program);
        return 1;
    }
    std::vector<std::string> waiting;  // the entries that fit no port yet
    for (const auto& port : options.ports) {
        const port_found found = port_names_find(editor->midi, port, MIDI_DIRECTION_OUTPUT);
        // Text that is malformed or fits several ports ends the start; a port that is merely not
        // there is left to wait.
        if (found.kind == port_found::why::malformed || found.kind == port_found::why::ambiguous) {
            std::fprintf(stderr, "%s: cannot connect to port %s: %s; nothing was played\n", program, port.c_str(),
                         found.error.c_str());
            return 1;
        }
        // Added before it is known whether the port is there, so that port_watch_check can also
        // match the waiting entries against ports that appear later.
        wanted.entries.emplace_back().text = port;
        if (!found.found) {
            waiting.push_back(port);
            continue;
        }
        if (wanted_port_connect(editor->midi, wanted.entries.back(), nullptr) == 0) {
            std::fprintf(stderr, "%s: cannot connect to port %s (%s); nothing was played\n", program, port.c_str(),
                         found.address().c_str());
            return 1;
        }
    }
    // Has to come before the check below, which counts this connection as the input that external
    // sync needs.
    if (options.sync_port &&
        connect_port(editor->midi, program, *options.sync_port, MIDI_DIRECTION_INPUT, "follow") == 0)
        return 1;
    if (mode == PLAYER_SCHEDULING_EXTERNAL && !has_input_connection(editor->midi)) {
        std::fprintf(stderr,
                     "%s: external sync needs an input connection (--sync-port PORT, or the setting "
                     "/apps/ravlo/midi_interfaces/in); nothing was played\n",
                     program);
        return 1;
    }

    // Binding and then routing settle where the outputs play; the check that follows reads the
    // result and would refuse a good run if it came earlier.
    song_bind_outputs(editor->song, editor->midi);
    wanted_ports_route(wanted, editor->song);
    // Played once with nothing to hear, the run would end in silence and report success.
    if (options.ends_by_itself() && !options.wait_for_ports && !playback_outputs_bound(*editor->song)) {
        std::fprintf(stderr, "%s: %s; nothing was played\n", program, playback_nowhere_line(waiting).c_str());
        return 1;
    }
    // Told only once the run is sure to go on, as the refusal above names the same entries itself.
    for (const auto& port : waiting)
        std::fprintf(stderr, "%s: no output port fits '%s' yet; it is connected when it appears\n", program,
                     port.c_str());

    editor->player = player_open(editor->song, editor, editor->midi);
    player_set_scheduler(editor->player, mode);
    player_set_settings(editor->player, options.steering);
    // Set from --once alone; --end and --loop reach the player through the steering settings. All
    // of this is in place before sync_start_player.
    editor->player->once = options.once ? 1 : 0;
    sync_follow(mode == PLAYER_SCHEDULING_EXTERNAL, start);
    sync_start_player(editor, start);
    return 0;
}

// Closes the player first, because it was opened on the MIDI layer. The pointers are tested and
// then cleared, so this also serves after a start that failed halfway, and a second call does
// nothing.
void playback_stop(console_editor* editor) {
    if (editor->player != nullptr) {
        player_close(editor->player);
        editor->player = nullptr;
    }
    if (editor->midi != nullptr) {
        midi_close(editor->midi);
        editor->midi = nullptr;
    }
}
