// The settings of a player's run through the C interface: the C record
// checked field by field against its bounds and the song, and turned into
// the engine's settings and back.
#include <string>

#include "capi/internal.h"

namespace ravlo {

namespace {

// The sizes of the record this library knows; one so far.
bool known_size(std::size_t size) { return size == sizeof(ravlo_settings); }

bool within(const char* what, int value, int low, int high) {
    if (value >= low && value <= high) return true;
    capi::fail(RAVLO_ERROR_ARGUMENT, std::string(what) + " " + std::to_string(value) + " is out of range (" +
                                         std::to_string(low) + " to " + std::to_string(high) + ")");
    return false;
}

// The record's size and its track count against the song; false after the message.
bool usable(const ravlo_settings* c, const song& s) {
    if (!known_size(c->size))
        return capi::fail(RAVLO_ERROR_ARGUMENT, "a settings record of " + std::to_string(c->size) +
                                                    " bytes is not one this library knows (" +
                                                    std::to_string(sizeof(ravlo_settings)) + ")") == RAVLO_OK;
    return within("tracks", c->tracks, 0, s.maxtracks());
}

// The end of the played range against the song's sections and the positions of the end section.
bool valid_end(const ravlo_settings* c, const song& s) {
    if (!within("end section", c->end_section, -1, s.numsections() - 1)) return false;
    if (c->end_position == -1) return true;
    if (c->end_section < 0)
        return capi::fail(RAVLO_ERROR_ARGUMENT, "end position given without an end section") == RAVLO_OK;
    const int number = s.sections[static_cast<std::size_t>(c->end_section)];
    const int length = number >= 0 && number < s.numplayseqs()
                           ? s.playseqs[static_cast<std::size_t>(number)]->length()
                           : 0;
    return within("end position", c->end_position, -1, length - 1);
}

ravlo_player* handle_of(ravlo_player* h) {
    if (h == nullptr || !h->player) {
        capi::fail(RAVLO_ERROR_ARGUMENT, "null player");
        return nullptr;
    }
    return h;
}

}  // namespace

}  // namespace ravlo

using namespace ravlo;

extern "C" {

int ravlo_player_set_settings(ravlo_player* h, const ravlo_settings* c) {
    if (handle_of(h) == nullptr || !capi::given(c, "settings")) return RAVLO_ERROR_ARGUMENT;
    player* p = h->player.get();
    {
        capi::edit_guard g(h->song);  // the song's shape, read under the player lock
        const song& s = *h->song->song;
        if (!usable(c, s) || !valid_end(c, s)) return RAVLO_ERROR_ARGUMENT;
    }
    if (!within("tempo percent", c->tempo_percent, 1, 1000) || !within("start tempo", c->start_tempo, 0, 65535) ||
        !within("transpose", c->transpose, -127, 127) || !within("transpose drums", c->transpose_drums, 0, 1) ||
        !within("loops", c->loops, 0, 65535))
        return RAVLO_ERROR_ARGUMENT;
    player_settings s;
    s.tempo_percent = c->tempo_percent;
    s.start_tempo = c->start_tempo;
    s.transpose = c->transpose;
    s.transpose_drums = c->transpose_drums != 0;
    s.end_section = c->end_section;
    s.end_position = c->end_position;
    s.loops = c->loops;
    const auto tracks = static_cast<std::size_t>(c->tracks);
    for (std::size_t t = 0; t < tracks; t++) {
        s.mute.push_back(c->mute != nullptr && c->mute[t] != 0);
        s.solo.push_back(c->solo != nullptr && c->solo[t] != 0);
    }
    std::string why;
    if (!player_settings_valid(s, &why)) return capi::fail(RAVLO_ERROR_ARGUMENT, why);
    player_set_settings(p, s);
    return RAVLO_OK;
}

int ravlo_player_get_settings(ravlo_player* h, ravlo_settings* c) {
    if (handle_of(h) == nullptr || !capi::given(c, "settings")) return RAVLO_ERROR_ARGUMENT;
    {
        capi::edit_guard g(h->song);
        if (!usable(c, *h->song->song)) return RAVLO_ERROR_ARGUMENT;
    }
    const player_settings s = player_get_settings(h->player.get());
    c->tempo_percent = s.tempo_percent;
    c->start_tempo = s.start_tempo;
    c->transpose = s.transpose;
    c->transpose_drums = s.transpose_drums ? 1 : 0;
    c->end_section = s.end_section;
    c->end_position = s.end_position;
    c->loops = s.loops;
    const auto flag = [](const std::vector<bool>& flags, std::size_t t) {
        return static_cast<unsigned char>(t < flags.size() && flags[t] ? 1 : 0);
    };
    for (std::size_t t = 0; t < static_cast<std::size_t>(c->tracks); t++) {
        if (c->mute != nullptr) c->mute[t] = flag(s.mute, t);
        if (c->solo != nullptr) c->solo[t] = flag(s.solo, t);
    }
    return RAVLO_OK;
}

}
