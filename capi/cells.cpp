// Blocks, their cells, the song's tracks and instruments, and the musical
// transformations. Coordinates are checked against the song and refused
// when outside it; areas are clamped into their block, as the engine's
// area operations do.
#include <cstdio>
#include <string>

#include "capi/internal.h"
#include "model/block_edit.h"
#include "model/song_edit.h"
#include "model/song_limits.h"
#include "model/transform.h"

namespace ravlo {

namespace {

// True when (line, track[, page]) is a cell of `b`, else false after the message.
bool cell_of(const block& b, int line, int track, int page = 0) {
    // The checks short-circuit, so the first coordinate that fails ends the test and the later
    // ones are not looked at. Callers that work on notes leave page at 0, which asks no more than
    // that the block has a first command page.
    return capi::in_range("line", line, b.length) && capi::in_range("track", track, b.tracks) &&
           capi::in_range("command page", page, b.commandpages);
}

// Accepts 0 to high with both ends included and records an argument error otherwise. Despite the
// name the limit is the caller's: 1 for switches, 127 for notes, 65535 for presets.
// byte_value("mute", 2, 1) fails with "mute 2 is outside 0..1". The narrowing casts in the setters
// below lose nothing because this ran first.
bool byte_value(const char* what, int value, int high) {
    if (value >= 0 && value <= high) return true;
    capi::fail(RAVLO_ERROR_ARGUMENT, std::string(what) + " " + std::to_string(value) + " is outside 0.." +
                                         std::to_string(high));
    return false;
}

// Track `number` (0-based); null when there is no song or no such track. The pointer is borrowed
// from the song, which keeps ownership, so callers use it only while their edit guard lives. The
// index relies on the song's track list holding at least maxtracks() entries.
track* track_of(ravlo_song* s, int number) {
    song* sp = capi::song_of(s);
    if (sp == nullptr || !capi::in_range("track", number, sp->maxtracks())) return nullptr;
    return sp->tracks[static_cast<std::size_t>(number)].get();
}

// Instrument `number` (1-based); null after the message when the slot is empty or outside the song.
instrument* instrument_of(ravlo_song* s, int number) {
    song* sp = capi::song_of(s);
    if (sp == nullptr) return nullptr;
    // The range tests must come before the slot is read: number 0 would become index -1, which
    // turns into a huge unsigned value. A slot inside the range can still be empty, and is refused
    // with the same message as one beyond the end.
    if (number < 1 || number > sp->numinstruments() || !sp->instruments[static_cast<std::size_t>(number - 1)]) {
        capi::fail(RAVLO_ERROR_ARGUMENT, "the song has no instrument " + std::to_string(number));
        return nullptr;
    }
    return sp->instruments[static_cast<std::size_t>(number - 1)].get();
}

// Output `output` (0-based) of instrument `number` (1-based); null after the message.
instrument_output* output_of(ravlo_song* s, int number, int output) {
    instrument* i = instrument_of(s, number);
    // A missing instrument has already left its own message in instrument_of, so the output is
    // tested only when there is an instrument to ask for its count.
    if (i == nullptr || !capi::in_range("output", output, i->numoutputs())) return nullptr;
    return i->outputs[static_cast<std::size_t>(output)].get();
}

// The player's state after a mute or solo change, when one plays the song.
void audibility_changed(ravlo_song* s) {
    // Both levels can be empty: the song may have no player record, or a record that holds no
    // player. The flag is stored in the track all the same, and there is just nobody to tell.
    if (s->player == nullptr || !s->player->player) return;
    player* p = s->player->player.get();
    // These calls receive the player and no new value, so the setters must write the mute or solo
    // flag into the track before they come here.
    player_check_solo(p);
    player_stop_muted(p);
}

}  // namespace

}  // namespace ravlo

// The C functions themselves are global: C has no namespaces.
using namespace ravlo;

extern "C" {

int ravlo_block_get_size(ravlo_song* s, int number, int* tracks, int* length, int* commandpages) {
    // The guard is constructed before the block is looked up and lives until the return, so the
    // pointer and all reads through it fall within it. The functions below that look up a block,
    // track or instrument keep this order.
    capi::edit_guard g(s);
    block* b = capi::block_of(s, number);
    if (b == nullptr) return RAVLO_ERROR_ARGUMENT;
    // Each result pointer may be null, so a caller can ask for just the sizes it wants.
    if (tracks != nullptr) *tracks = b->tracks;
    if (length != nullptr) *length = b->length;
    if (commandpages != nullptr) *commandpages = b->commandpages;
    return RAVLO_OK;
}

int ravlo_block_set_size(ravlo_song* s, int number, int tracks, int length, int commandpages) {
    capi::edit_guard g(s);
    block* b = capi::block_of(s, number);
    if (b == nullptr) return RAVLO_ERROR_ARGUMENT;
    namespace lim = song_file_limits;
    // The three sizes are judged together, because a block can respect each single limit and still
    // exceed the limit on the bytes of its cells. This happens before the first change, so a
    // refused size leaves the block as it was. The shift by 20 in the message turns bytes into
    // MiB: 3145728 bytes would read as 3.
    if (!lim::block_fits(tracks, length, commandpages))
        return capi::fail(RAVLO_ERROR_REFUSED,
                          "a block of " + std::to_string(tracks) + " tracks, " + std::to_string(length) +
                              " lines and " + std::to_string(commandpages) +
                              " command pages is refused: a block has 1.." + std::to_string(lim::max_tracks) +
                              " tracks, 1.." + std::to_string(lim::max_lines) + " lines, 1.." +
                              std::to_string(lim::max_commandpages) + " command pages and at most " +
                              std::to_string(lim::max_grid_bytes >> 20) + " MiB of cells");
    // The old track count has to be taken before the resize, since tracks_changed below needs it
    // and it can't be recovered afterwards. With a song of 8 tracks and a block set to 12,
    // previous stays 8.
    const int previous = s->song->maxtracks();
    block_set_tracks(b, tracks);
    block_set_length(b, length);
    block_set_commandpages(b, commandpages);
    // The song's own track list is brought in line with the resized block first, and
    // tracks_changed follows with the count from before.
    song_check_maxtracks(s->song.get());
    capi::tracks_changed(s, previous);
    return RAVLO_OK;
}

int ravlo_block_get_name(ravlo_song* s, int number, char* buffer, size_t capacity, size_t* size) {
    capi::edit_guard g(s);
    block* b = capi::block_of(s, number);
    if (b == nullptr) return RAVLO_ERROR_ARGUMENT;
    // A block without a name reads as empty text, so a caller can't tell it from one whose name is
    // empty.
    return capi::give_text(b->name.value_or(""), buffer, capacity, size);
}

int ravlo_block_set_name(ravlo_song* s, int number, const char* name) {
    capi::edit_guard g(s);
    block* b = capi::block_of(s, number);
    if (b == nullptr || !capi::given(name, "name")) return RAVLO_ERROR_ARGUMENT;
    block_set_name(b, name);
    return RAVLO_OK;
}

int ravlo_block_get_note(ravlo_song* s, int number, int line, int track, int* note, int* instrument) {
    capi::edit_guard g(s);
    block* b = capi::block_of(s, number);
    if (b == nullptr || !cell_of(*b, line, track)) return RAVLO_ERROR_ARGUMENT;
    // A note cell is two adjacent bytes, the note and then the instrument, handed out as stored.
    const std::uint8_t* cell = b->note_cell(line, track);
    if (note != nullptr) *note = cell[0];
    if (instrument != nullptr) *instrument = cell[1];
    return RAVLO_OK;
}

int ravlo_block_set_note(ravlo_song* s, int number, int line, int track, int note, int instrument) {
    capi::edit_guard g(s);
    block* b = capi::block_of(s, number);
    // Everything is checked before the write, so a refused call changes nothing. The instrument is
    // held to what its byte can store and is not looked up in the song, so a cell may name an
    // instrument that the song doesn't have.
    if (b == nullptr || !cell_of(*b, line, track) || !byte_value("note", note, 127) ||
        !byte_value("instrument", instrument, 255))
        return RAVLO_ERROR_ARGUMENT;
    // The engine's form: octave 0 and the note byte as the note.
    block_set_note(b, line, track, 0, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(instrument));
    return RAVLO_OK;
}

int ravlo_block_get_command(ravlo_song* s, int number, int line, int track, int page, int* command, int* value) {
    capi::edit_guard g(s);
    block* b = capi::block_of(s, number);
    if (b == nullptr || !cell_of(*b, line, track, page)) return RAVLO_ERROR_ARGUMENT;
    // A command cell has the same two-byte shape as a note cell, command first and value second,
    // but there is one for each command page, hence the extra coordinate.
    const std::uint8_t* cell = b->command_cell(line, track, page);
    if (command != nullptr) *command = cell[0];
    if (value != nullptr) *value = cell[1];
    return RAVLO_OK;
}

int ravlo_block_set_command(ravlo_song* s, int number, int line, int track, int page, int command, int value) {
    capi::edit_guard g(s);
    block* b = capi::block_of(s, number);
    if (b == nullptr || !cell_of(*b, line, track, page) || !byte_value("command", command, 255) ||
        !byte_value("value", value, 255))
        return RAVLO_ERROR_ARGUMENT;
    block_set_command_full(b, line, track, page, static_cast<std::uint8_t>(command),
                           static_cast<std::uint8_t>(value));
    return RAVLO_OK;
}

int ravlo_block_clear(ravlo_song* s, int number, int first_line, int first_track, int last_line, int last_track) {
    capi::edit_guard g(s);
    block* b = capi::block_of(s, number);
    if (b == nullptr) return RAVLO_ERROR_ARGUMENT;
    block_clear(b, first_track, first_line, last_track, last_line);
    return RAVLO_OK;
}

int ravlo_track_get_name(ravlo_song* s, int number, char* buffer, size_t capacity, size_t* size) {
    capi::edit_guard g(s);
    track* t = track_of(s, number);
    if (t == nullptr) return RAVLO_ERROR_ARGUMENT;
    return capi::give_text(t->name.value_or(""), buffer, capacity, size);
}

int ravlo_track_set_name(ravlo_song* s, int number, const char* name) {
    capi::edit_guard g(s);
    track* t = track_of(s, number);
    if (t == nullptr || !capi::given(name, "name")) return RAVLO_ERROR_ARGUMENT;
    // Empty text is stored as a name and does not remove it, unlike the empty port in
    // ravlo_instrument_set_output_port. The getter returns empty text in both cases.
    t->name = name;
    return RAVLO_OK;
}

int ravlo_track_get_volume(ravlo_song* s, int number, int* volume) {
    capi::edit_guard g(s);
    track* t = track_of(s, number);
    if (t == nullptr || !capi::given(volume, "volume")) return RAVLO_ERROR_ARGUMENT;
    *volume = t->volume;
    return RAVLO_OK;
}

int ravlo_track_set_volume(ravlo_song* s, int number, int volume) {
    capi::edit_guard g(s);
    track* t = track_of(s, number);
    if (t == nullptr || !byte_value("volume", volume, 127)) return RAVLO_ERROR_ARGUMENT;
    t->volume = volume;
    return RAVLO_OK;
}

int ravlo_track_get_mute(ravlo_song* s, int number, int* mute) {
    capi::edit_guard g(s);
    track* t = track_of(s, number);
    if (t == nullptr || !capi::given(mute, "mute")) return RAVLO_ERROR_ARGUMENT;
    *mute = t->mute;
    return RAVLO_OK;
}

int ravlo_track_set_mute(ravlo_song* s, int number, int mute) {
    capi::edit_guard g(s);
    track* t = track_of(s, number);
    // Only 0 and 1 pass. Other non-zero values are refused rather than taken as true.
    if (t == nullptr || !byte_value("mute", mute, 1)) return RAVLO_ERROR_ARGUMENT;
    // Stored before audibility_changed, which reads the new state through the player.
    t->mute = mute;
    audibility_changed(s);
    return RAVLO_OK;
}

int ravlo_track_get_solo(ravlo_song* s, int number, int* solo) {
    capi::edit_guard g(s);
    track* t = track_of(s, number);
    if (t == nullptr || !capi::given(solo, "solo")) return RAVLO_ERROR_ARGUMENT;
    *solo = t->solo;
    return RAVLO_OK;
}

int ravlo_track_set_solo(ravlo_song* s, int number, int solo) {
    capi::edit_guard g(s);
    track* t = track_of(s, number);
    if (t == nullptr || !byte_value("solo", solo, 1)) return RAVLO_ERROR_ARGUMENT;
    t->solo = solo;
    audibility_changed(s);
    return RAVLO_OK;
}

int ravlo_instrument_get_name(ravlo_song* s, int number, char* buffer, size_t capacity, size_t* size) {
    capi::edit_guard g(s);
    // An empty slot counts as an error here, so a new instrument has to be made with
    // ravlo_song_make_instrument before it can be named.
    instrument* i = instrument_of(s, number);
    if (i == nullptr) return RAVLO_ERROR_ARGUMENT;
    return capi::give_text(i->name.value_or(""), buffer, capacity, size);
}

int ravlo_instrument_set_name(ravlo_song* s, int number, const char* name) {
    capi::edit_guard g(s);
    instrument* i = instrument_of(s, number);
    if (i == nullptr || !capi::given(name, "name")) return RAVLO_ERROR_ARGUMENT;
    i->name = name;
    return RAVLO_OK;
}

int ravlo_song_make_instrument(ravlo_song* s, int number) {
    song* sp = capi::song_of(s);
    if (sp == nullptr) return RAVLO_ERROR_ARGUMENT;
    // The number is not compared with the song's instrument count, since the slot may not exist
    // yet. The limit is max_list_number + 1 because numbers start at 1 while slots start at 0: the
    // highest number accepted gives slot max_list_number.
    if (number < 1 || number > song_file_limits::max_list_number + 1)
        return capi::fail(RAVLO_ERROR_REFUSED, "instrument " + std::to_string(number) + " is outside 1.." +
                                                   std::to_string(song_file_limits::max_list_number + 1));
    // Refusals return before this point, so the guard spans just the change itself.
    capi::edit_guard g(s);
    // Instrument 3 is passed as slot 2.
    song_check_instrument(sp, number - 1, 0);
    return RAVLO_OK;
}

int ravlo_instrument_output_count(ravlo_song* s, int number, int* count) {
    capi::edit_guard g(s);
    instrument* i = instrument_of(s, number);
    // Outputs are addressed from 0 to this count less one, although instruments are numbered from
    // 1.
    if (i == nullptr || !capi::given(count, "count")) return RAVLO_ERROR_ARGUMENT;
    *count = i->numoutputs();
    return RAVLO_OK;
}

int ravlo_instrument_get_output(ravlo_song* s, int number, int output, ravlo_output* values) {
    capi::edit_guard g(s);
    instrument_output* o = output_of(s, number, output);
    // The braces below fill ravlo_output by position, so its fields must stay in the order
    // channel, preset, velocity, transpose, hold.
    if (o == nullptr || !capi::given(values, "output values")) return RAVLO_ERROR_ARGUMENT;
    *values = {o->midichannel, o->midipreset, o->defaultvelocity, o->transpose, o->hold};
    return RAVLO_OK;
}

int ravlo_instrument_set_output(ravlo_song* s, int number, int output, const ravlo_output* values) {
    capi::edit_guard g(s);
    instrument_output* o = output_of(s, number, output);
    if (o == nullptr || !capi::given(values, "output values")) return RAVLO_ERROR_ARGUMENT;
    // All five values are checked before the first is stored, so an error never leaves an output
    // half changed.
    if (!byte_value("channel", values->channel, 15) || !byte_value("preset", values->preset, 65535) ||
        !byte_value("velocity", values->velocity, 127) || !byte_value("hold", values->hold, 255))
        return RAVLO_ERROR_ARGUMENT;
    // Transpose is the one signed value, so it needs its own test; byte_value refuses anything
    // below 0.
    if (values->transpose < -128 || values->transpose > 127)
        return capi::fail(RAVLO_ERROR_ARGUMENT, "transpose " + std::to_string(values->transpose) +
                                                    " is outside -128..127");
    o->midichannel = static_cast<std::uint8_t>(values->channel);
    o->midipreset = static_cast<std::uint16_t>(values->preset);
    o->defaultvelocity = static_cast<std::uint8_t>(values->velocity);
    o->transpose = static_cast<std::int8_t>(values->transpose);
    o->hold = static_cast<std::uint8_t>(values->hold);
    return RAVLO_OK;
}

int ravlo_instrument_get_output_port(ravlo_song* s, int number, int output, char* buffer, size_t capacity,
                                     size_t* size) {
    capi::edit_guard g(s);
    instrument_output* o = output_of(s, number, output);
    if (o == nullptr) return RAVLO_ERROR_ARGUMENT;
    return capi::give_text(o->midiinterfacename.value_or(""), buffer, capacity, size);
}

int ravlo_instrument_set_output_port(ravlo_song* s, int number, int output, const char* port) {
    capi::edit_guard g(s);
    instrument_output* o = output_of(s, number, output);
    if (o == nullptr || !capi::given(port, "port")) return RAVLO_ERROR_ARGUMENT;
    int client = 0, p = 0;
    char end = 0;
    // The trailing %c catches leftover text: exactly two conversions means that nothing follows
    // the second number. "20:0" gives 2 and passes, "20:0x" gives 3 and "20" gives 1, and both are
    // refused. Both numbers must also lie in 0..255. Empty text skips the test, as it has a
    // meaning of its own.
    if (*port != '\0' && (std::sscanf(port, "%d:%d%c", &client, &p, &end) != 2 || client < 0 || client > 255 ||
                          p < 0 || p > 255))
        return capi::fail(RAVLO_ERROR_ARGUMENT, std::string("'") + port + "' is not a port address \"client:port\"");
    // Empty text removes the port, and the getter then returns empty text again. Otherwise the
    // text itself is stored, not the two numbers parsed from it, which served only as a check.
    if (*port == '\0')
        o->midiinterfacename.reset();
    else
        o->midiinterfacename = port;
    return RAVLO_OK;
}

int ravlo_song_transpose(ravlo_song* s, int instrument, int halfsteps) {
    song* sp = capi::song_of(s);
    // Instrument 0 is valid here, unlike in instrument_of: less one it becomes -1, the engine's
    // filter for all instruments. Instrument 1 becomes slot 0, and 255 becomes 254.
    if (sp == nullptr || !byte_value("instrument", instrument, 255)) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    // The engine's filter is a 0-based slot, negative for every instrument.
    song_transpose(sp, instrument - 1, halfsteps);
    return RAVLO_OK;
}

int ravlo_song_expand_shrink(ravlo_song* s, int factor) {
    song* sp = capi::song_of(s);
    if (sp == nullptr) return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    // The factor goes to the engine as given, with no range check on this side.
    song_expandshrink(sp, factor);
    return RAVLO_OK;
}

int ravlo_song_change_instrument(ravlo_song* s, int from, int to, int swap) {
    song* sp = capi::song_of(s);
    if (sp == nullptr || !byte_value("instrument", from, 255) || !byte_value("instrument", to, 255) ||
        !byte_value("swap", swap, 1))
        return RAVLO_ERROR_ARGUMENT;
    capi::edit_guard g(s);
    // Here from and to are passed unshifted, without the subtraction that the transposing
    // functions make: 3 goes in as 3.
    song_changeinstrument(sp, from, to, swap);
    return RAVLO_OK;
}

int ravlo_block_transpose(ravlo_song* s, int number, int instrument, int halfsteps, int first_line,
                          int first_track, int last_line, int last_track) {
    capi::edit_guard g(s);
    block* b = capi::block_of(s, number);
    if (b == nullptr || !byte_value("instrument", instrument, 255)) return RAVLO_ERROR_ARGUMENT;
    block_transpose(b, instrument - 1, halfsteps, first_track, first_line, last_track, last_line);
    return RAVLO_OK;
}

int ravlo_block_expand_shrink(ravlo_song* s, int number, int factor, int first_line, int first_track,
                              int last_line, int last_track) {
    capi::edit_guard g(s);
    block* b = capi::block_of(s, number);
    if (b == nullptr) return RAVLO_ERROR_ARGUMENT;
    // The corners are turned to track before line, as in ravlo_block_clear, and the factor is
    // passed on unchecked.
    block_expandshrink(b, factor, first_track, first_line, last_track, last_line);
    return RAVLO_OK;
}

int ravlo_block_change_instrument(ravlo_song* s, int number, int from, int to, int swap, int first_line,
                                  int first_track, int last_line, int last_track) {
    capi::edit_guard g(s);
    block* b = capi::block_of(s, number);
    if (b == nullptr || !byte_value("instrument", from, 255) || !byte_value("instrument", to, 255) ||
        !byte_value("swap", swap, 1))
        return RAVLO_ERROR_ARGUMENT;
    // Instrument numbers stay as given while the corners are reordered, so this call must not be
    // modelled on block_transpose, which takes a 0-based slot.
    block_changeinstrument(b, from, to, swap, first_track, first_line, last_track, last_line);
    return RAVLO_OK;
}

}
