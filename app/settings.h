// The console's settings, read from GConf without GConf's own noise.
//
// The settings client is obtained and "/apps/ravlo" registered with it; then
// the four connection lists and the scheduling mode are read, each key
// telling an absent value apart from a stored one. Where GConf cannot reach
// its daemon (no D-Bus session), what it would print in warning blocks is
// caught and one line says so instead: "PROGRAM: settings unavailable: ...;
// using the defaults". A key that is merely absent prints nothing. The
// connection lists are kept without the spaces around their entries
// (" 14:0, 20:0, " is "14:0,20:0,"), so an entry of spaces alone is an
// empty one, which ends the list, and never reads as port 0:0.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/song.h"

using namespace ravlo;

typedef struct _GConfClient GConfClient;

// What the settings hold; absent keys are nullopt.
struct console_settings {
    text in;
    text out;
    text unavailable_in;
    text unavailable_out;
    std::optional<int> scheduling_mode;
    bool scheduling_mode_not_a_number = false;  // the key holds something other than an integer
};

// Obtains the settings client (stored in `client`, null when there is none)
// and reads the settings; with the settings unavailable, one line starting
// with `program` and none read. Main thread, before the MIDI layer opens.
console_settings settings_read(GConfClient*& client, const char* program);

// A connection list with the spaces around each entry taken away.
std::string settings_list_trimmed(std::string_view list);
