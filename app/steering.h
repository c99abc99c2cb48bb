// Steering a song while it plays: the commands of the console's keys and of
// the control pipe's lines, as one record.
//
// Keys (a terminal in cbreak mode sends them byte by byte): space pauses or
// continues; the left and right arrows go to the previous and next position,
// up and down to the previous and next section, Home to the beginning;
// digits 1-9 and 0 toggle the mute of tracks 1-10; `s` then a digit toggles
// their solo; `+` and `-` change the tempo by 5 percent; `q` ends the
// program. Control lines: "pause", "continue", "toggle", "jump S[:P]" (from
// 1, as --start), "previous", "next" (positions), "previous section", "next
// section", "home", "tempo BPM", "tempo N%", "tempo +5%", "tempo -5%",
// "mute N", "solo N" (tracks from 1, each a toggle), "quit".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One steering command.
struct steer_command {
    enum class kind {
        pause,
        resume,        // continue after a pause
        toggle_pause,  // pause when playing, continue when paused
        jump,          // to `section`:`position`
        previous_position,
        next_position,
        previous_section,
        next_section,
        home,   // the song's beginning
        tempo,  // see `tempo_kind`
        mute,   // toggles the mute of `track`
        solo,   // toggles the solo of `track`
        quit,
    };
    enum class tempo_kind { bpm, percent, step };
    kind what = kind::pause;
    int section = 0;   // jump: from 0
    int position = 0;  // jump: from 0
    tempo_kind tempo_is = tempo_kind::percent;
    int tempo = 0;  // bpm: beats per minute; percent: of the song's tempo; step: percentage points to add
    int track = 0;  // mute, solo: the song's track, from 0

    bool operator==(const steer_command&) const = default;
};

// Turns the bytes a terminal sends for keys into commands. Escape sequences
// and `s` before a digit may be split across reads: the reader keeps what
// it has seen of them. Bytes of no key are dropped. Main thread only.
class key_reader {
public:
    // The commands that `bytes` complete, in order.
    std::vector<steer_command> feed(std::string_view bytes);

private:
    // Where the reader is inside a key of several bytes.
    enum class state { ground, escape, csi, ss3, solo };
    std::optional<steer_command> take(char c);

    state state_ = state::ground;
    std::string parameters_;  // of an escape sequence so far
};

// The command of one control line (spaces around words do not count), or
// nullopt when the line is none.
std::optional<steer_command> steer_parse_line(std::string_view line);

// The command of one key byte outside any escape sequence; nullopt for other bytes.
std::optional<steer_command> steer_key(char c);
