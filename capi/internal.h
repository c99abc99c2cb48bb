// What the C interface's sources share: the handles behind the opaque
// types, the per-thread error message, and the guard that makes an edit of
// a playing song safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/ravlo_c.h"
#include "midi/midi.h"
#include "model/song.h"
#include "player/player.h"
#include "util/editor_hooks.h"

struct ravlo_player;

namespace ravlo::capi {

// The editor record the player reports to: it gathers each report into
// the position of the line and hands it to the reporting thread.
struct player_editor : editor {
    ravlo_player* owner = nullptr;
    ravlo_position current{};  // filled by the hooks, under the owner's reports_mutex
};

}  // namespace ravlo::capi

// The handles behind the C interface's opaque types, which C names in the
// global namespace.

// A song handle: the song and the player open on it, if any.
struct ravlo_song {
    ravlo::song_ptr song;
    ravlo_player* player = nullptr;  // set while a player is open on the song
};

// A player handle: the MIDI client, the player, and the reporting thread
// that calls the position callback without the player lock.
struct ravlo_player {
    ravlo_song* song = nullptr;
    ravlo::capi::player_editor editor;
    ravlo::midi_ptr midi;
    ravlo::player_ptr player;

    std::mutex reports_mutex;
    std::condition_variable reports_changed;
    std::deque<ravlo_position> reports;  // waiting for the callback
    ravlo_position_callback callback = nullptr;
    void* callback_data = nullptr;
    bool delivering = false;   // the callback runs now
    bool running = false;      // the player thread plays
    bool closing = false;
    std::thread reporter;
};

namespace ravlo::capi {

// Records `message` as this thread's last error and returns `status`.
int fail(int status, std::string message);
// Starts listening for the engine's error messages on this thread, for a
// call that may fail inside the engine (capi/log.cpp).
void listen_to_engine();
// fail() with the engine's last error on this thread since
// listen_to_engine() added to `message`; `stand_in_path`, a file the C
// interface made for the engine, is called "the bytes" there. Without a
// message from the engine, `error_number` (an errno) gives the reason.
int fail_with_engine(int status, std::string message, const std::string& stand_in_path = {},
                     int error_number = 0);
// Clears nothing (a success leaves the last message) and returns RAVLO_OK.
inline int ok() { return RAVLO_OK; }

// Copies `bytes` to a caller's buffer by the rules of the header.
int give(const void* bytes, std::size_t length, void* buffer, std::size_t capacity, std::size_t* size);
// The same for text, with its terminating NUL.
int give_text(const std::string& text, char* buffer, std::size_t capacity, std::size_t* size);

// Holds the player lock of the song's player, when one is open, for the
// time of an edit.
class edit_guard {
public:
    explicit edit_guard(ravlo_song* s);
    ~edit_guard();
    edit_guard(const edit_guard&) = delete;
    edit_guard& operator=(const edit_guard&) = delete;

private:
    player* locked_ = nullptr;
};

// After an edit that may have changed the song's track count: the open
// player's per-track state follows. Called with the edit guard held.
void tracks_changed(ravlo_song* s, int previous_tracks);

}  // namespace ravlo::capi

namespace ravlo::capi {

// The song of a handle; null (after the error message) for a null handle.
song* song_of(ravlo_song* s);
// Block `number` of the song; null (after the message) when there is none.
block* block_of(ravlo_song* s, int number);
// True when 0 <= value < count; otherwise false after the message naming `what`.
bool in_range(const char* what, int value, int count);
// True when `pointer` is not null; otherwise false after the message.
bool given(const void* pointer, const char* what);

}  // namespace ravlo::capi
