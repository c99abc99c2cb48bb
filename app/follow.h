// Following the song file (--follow): a save reloads the song while it plays.
//
// The watch is an inotify descriptor on the song's folder, not on the file,
// so that a save that writes a new file and renames it over the old (as this
// project's writer and most editors save) is seen as well as a write in
// place. A write in place counts once the writer has closed the file; a
// rename counts when the new file arrives under the song's name. The song is
// read on the main thread, outside the player lock, and swapped in at the
// next line (player_replace_song). A file that does not load, or is deleted,
// is one line on standard error and the old song plays on. The run's
// overrides hold for the new song, fitted to its shape (app/song_overrides.h).
#pragma once

#include <string>

#include "app/editor.h"
#include "player/player.h"

struct wanted_ports;

// What the watch needs; `fd` is -1 when no watch could be made.
struct song_follow {
    int fd = -1;
    std::string folder;  // the folder watched
    std::string name;    // the song's file name in it
    std::string path;    // the path as given
    const char* program = "ravlo-player";
    console_editor* editor = nullptr;
    wanted_ports* wanted = nullptr;
    ravlo::player_settings overrides;  // the overrides asked for, not fitted to any song's shape
};

// Starts watching `path`'s folder; false after one line on standard error.
// Main thread.
bool song_follow_open(song_follow& follow, const char* program, const char* path, console_editor* editor,
                      wanted_ports* wanted);
// Reads what the watch reported (never blocks) and reloads the song when a
// save of it completed. Main thread; takes the player lock itself.
void song_follow_check(song_follow& follow);
// Ends the watch.
void song_follow_close(song_follow& follow);
// The status line's note after a reload, "reloaded HH:MM:SS" (local time), "" before any.
std::string song_follow_note();
