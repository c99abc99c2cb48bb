// The console player's editor record and its status values.
//
// The engine (player thread, MIDI input) reports to its owner through the
// editor hooks, handing back the `editor` record it was given. In the console
// player that record holds what the program owns for the whole run: the
// song, the MIDI handle, the player and the settings client. The hooks do
// one thing here: they record the position and playing time the player
// reports, so that the main thread can show them on the status line.
//
// The status values are written by the player thread (inside the hooks, with
// the player lock held) and read and cleared by the main thread without any
// lock. Each is one whole word, so an atomic with relaxed ordering is all it
// takes: a change that lands between printing and clearing the refresh flag
// simply shows at the next change.
#pragma once

#include <atomic>
#include <cstdint>

#include "util/editor_hooks.h"

namespace ravlo {
struct song;
struct midi;
struct player;
}  // namespace ravlo
using namespace ravlo;
typedef struct _GConfClient GConfClient;

// What the console front end owns for one run, all null at start, and the
// console's hook table, installed by the constructor.
struct console_editor : editor {
    struct song* song = nullptr;        // the loaded song, released with song_free
    struct midi* midi = nullptr;        // the MIDI handle, null until playback start-up
    struct player* player = nullptr;    // the player, null until playback start-up
    GConfClient* settings = nullptr;    // the settings client, released with g_object_unref

    console_editor();
};

// The last reported position and time, and whether the line must be redrawn.
struct console_status {
    std::atomic<std::int32_t> section{0};
    std::atomic<std::int32_t> playseq{0};
    std::atomic<std::int32_t> position{0};
    std::atomic<std::int32_t> block{0};
    std::atomic<std::int32_t> line{0};
    std::atomic<std::int32_t> time{0};
    std::atomic<std::int32_t> refresh{0};  // non-zero: a value changed since the last print
};

// The one set of status values of the program.
extern console_status status_values;

// Records every value that differs from the recorded one, raising the
// refresh flag for each; a non-zero `refresh` raises it in any case.
void editor_set_values(editor* editor, std::int32_t section, std::int32_t playseq,
                       std::int32_t position, std::int32_t block, std::int32_t line,
                       std::int32_t time, std::int32_t refresh);
