// The musical content of a read file, as the import and the audit see it:
// notes paired from their note-ons and note-offs, the continuous and
// program events, whole system exclusive messages and the tempo map, all at
// the file's ticks; and the counts of what a song has no place for.
// Internal to the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "smf/smf.h"

namespace ravlo::smf_detail {

struct source_note {
    int track = 0;
    std::uint8_t channel = 0, key = 0, velocity = 0;
    std::uint64_t start = 0, end = 0;
};

// A program change, controller, pitch wheel or channel pressure event.
enum class control_kind : std::uint8_t { program, controller, pitch_wheel, pressure };
struct source_control {
    int track = 0;
    std::uint8_t channel = 0;
    control_kind kind = control_kind::controller;
    std::uint8_t number = 0;  // the controller
    int value = 0;            // 14 bits for the pitch wheel, else 7
    std::uint64_t tick = 0;
};

struct source_sysex {
    int track = 0;
    std::uint64_t tick = 0;
    std::vector<std::uint8_t> bytes;  // from 0xF0 on
};

struct source_tempo {
    std::uint64_t tick = 0;
    std::uint32_t microseconds = 500000;  // per quarter note
};

struct source {
    std::vector<source_note> notes;        // by start
    std::vector<source_control> controls;  // in time order
    std::vector<source_sysex> sysex;
    std::vector<source_tempo> tempos;      // changes only, the first at tick 0
    std::vector<std::string> track_names;  // per file track, empty when unnamed
    std::uint64_t end = 0;                 // the latest end of track
    int text_events = 0, other_meta = 0, poly_aftertouch = 0, sysex_packets = 0;
    int time_signatures = 0, key_signatures = 0;
    std::vector<std::string> not_kept;     // one line each, for the report
};

source read_source(const smf_file& file);

// A control event's name in the report ("controller 7", "program change").
std::string control_name(const source_control& c);
const char* control_plural(control_kind k);

}  // namespace ravlo::smf_detail
