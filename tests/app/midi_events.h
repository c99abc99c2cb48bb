// MIDI events as comparable text, from two sources: the track of a
// Standard MIDI File written by ravlo-render, and the sequencer events a
// receiving client got while ravlo-player played. The same message gives
// the same text either way ("noteon 0 60 100", "controller 0 7 100",
// "program 0 5", "sysex f0 43 10 f7", ...), so a live performance can be
// compared with the rendering event by event. Meta events (tempo, end of
// track) and timing clocks are left out: they are not sent as notes are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/seq_receiver.h"

namespace app_test {

// The channel and system exclusive messages of a format 0 file's track, in order;
// empty when the file is not a Standard MIDI File.
std::vector<std::string> smf_messages(const std::string& file_bytes);

// The text of one received event; empty for events of other kinds.
std::string describe(const ravlo_test::seq_event& event);

// The texts of the received events that came from `client`:`port`, in order.
std::vector<std::string> describe_from(const std::vector<ravlo_test::seq_event>& events, int client,
                                       int port);

}  // namespace app_test
