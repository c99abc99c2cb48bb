// Playback start-up and shut-down, in the order the engine needs them.
#include "app/playback.h"

#include <gconf/gconf-client.h>

#include <cstdio>
#include <cstdlib>

#include "app/editor.h"
#include "midi/midi.h"
#include "model/song.h"
#include "player/player.h"

namespace {

// A string setting, absent when the key is unset (or there is no client).
text setting_string(GConfClient* settings, const char* key) {
    if (settings == nullptr) return std::nullopt;
    gchar* value = gconf_client_get_string(settings, key, nullptr);
    if (value == nullptr) return std::nullopt;
    text result(value);
    g_free(value);
    return result;
}

// An integer setting; an unset key reads as 0.
int setting_int(GConfClient* settings, const char* key) {
    return settings == nullptr ? 0 : gconf_client_get_int(settings, key, nullptr);
}

// The list entry "client:port," for a port written as "client:port" or "client".
std::string port_entry(const std::string& port) {
    char* rest = nullptr;
    const long client = std::strtol(port.c_str(), &rest, 10);
    const long number = *rest == ':' ? std::strtol(rest + 1, nullptr, 10) : 0;
    return std::to_string(client) + ":" + std::to_string(number) + ",";
}

// True when `list` holds `entry` as a whole entry (at its start or after a comma).
bool has_entry(const std::string& list, const std::string& entry) {
    for (auto at = list.find(entry); at != std::string::npos; at = list.find(entry, at + 1))
        if (at == 0 || list[at - 1] == ',') return true;
    return false;
}

// The output list with `entry` added, so that the MIDI layer connects it too.
text with_entry(text list, const std::string& entry) {
    std::string value = list.value_or("");
    if (has_entry(value, entry)) return value;
    if (!value.empty() && value.back() != ',') value += ',';  // keep the last entry whole
    return value + entry;
}

}  // namespace

void playback_bind_outputs(song* song, midi* midi) {
    for (auto& instrument : song->instruments) {
        if (!instrument) continue;  // an empty slot
        for (auto& output : instrument->outputs) {
            const char* name = output->midiinterfacename ? output->midiinterfacename->c_str() : nullptr;
            output->midiinterface =
                static_cast<std::uint16_t>(midi_interface_get_by_name(midi, name, MIDI_DIRECTION_OUTPUT));
        }
    }
}

void playback_route_unbound(song* song, int number) {
    for (auto& instrument : song->instruments) {
        if (!instrument) continue;
        for (auto& output : instrument->outputs)
            if (output->midiinterface == 0) output->midiinterface = static_cast<std::uint16_t>(number);
    }
}

int playback_start(console_editor* editor, const char* program, const std::optional<std::string>& port) {
    GConfClient* settings = editor->settings;
    text unavailable_out = setting_string(settings, "/apps/ravlo/midiinterfaces/unavailable_out");
    text unavailable_in = setting_string(settings, "/apps/ravlo/midi_interfaces/unavailable_in");
    text out = setting_string(settings, "/apps/ravlo/midi_interfaces/out");
    text in = setting_string(settings, "/apps/ravlo/midi_interfaces/in");
    const std::string entry = port ? port_entry(*port) : std::string();
    if (port) out = with_entry(std::move(out), entry);

    editor->midi = midi_open(editor, std::move(in), std::move(out), std::move(unavailable_in),
                             std::move(unavailable_out));
    if (editor->midi == nullptr) {
        // The MIDI layer's message has no line end of its own.
        std::fprintf(stderr, "\n%s: no ALSA sequencer to play on; nothing was played\n", program);
        return 1;
    }

    playback_bind_outputs(editor->song, editor->midi);
    if (port) {
        const std::string name = entry.substr(0, entry.size() - 1);  // without its comma
        const int number = midi_interface_get_by_name(editor->midi, name.c_str(), MIDI_DIRECTION_OUTPUT);
        if (number == 0) {
            std::fprintf(stderr, "%s: cannot connect to port %s; nothing was played\n", program,
                         name.c_str());
            return 1;
        }
        playback_route_unbound(editor->song, number);
    }

    editor->player = player_open(editor->song, editor, editor->midi);
    player_set_scheduler(editor->player, setting_int(settings, "/apps/ravlo/scheduling_mode"));
    player_start(editor->player, PLAYER_MODE_SONG, 0, 0, 0, 0);
    return 0;
}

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
