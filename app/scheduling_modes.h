// The player's scheduling modes by name, for --mode and the settings.
//
// One table names every mode the console offers, in the order the help
// lists them: a mode is chosen by its name ("sleep") or its number ("2").
// The stored setting "/apps/ravlo/scheduling_mode" holds the number; a
// number that is not in the table is no mode at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "player/player.h"

using namespace ravlo;

struct scheduling_mode_name {
    const char* name;
    int mode;  // PLAYER_SCHEDULING_*
    const char* help;  // what the mode does, for --help
};

inline constexpr scheduling_mode_name scheduling_modes[] = {
    {"none", PLAYER_SCHEDULING_NONE, "no timing: the song plays once, as fast as it can"},
    {"rtc", PLAYER_SCHEDULING_RTC, "the real-time clock /dev/rtc (sleep without it)"},
    {"sleep", PLAYER_SCHEDULING_SLEEP, "sleeping to each tick time"},
    {"sync", PLAYER_SCHEDULING_EXTERNAL, "external MIDI sync from the input connections"},
    {"queue", PLAYER_SCHEDULING_QUEUED, "events sent ahead on a sequencer queue (the default)"},
};

// The mode a name or number stands for; nullopt when it names none.
std::optional<int> scheduling_mode_parse(std::string_view text);

// True when `mode` is one of the table's.
bool scheduling_mode_known(int mode);

// The names with their numbers, "none (0), rtc (1), sleep (2), sync (3) or queue (4)".
std::string scheduling_mode_choices();
