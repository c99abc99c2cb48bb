// Checking track event data (track_events.h).
#include "support/track_events.h"

#include <array>
#include <cstddef>
#include <string>

#include "smf/smf.h"

namespace ravlo_fuzz {

namespace {

// The events of well-formed track data, through the engine's reader.
std::vector<ravlo::smf_event> events_of(const std::vector<std::uint8_t>& d) {
    std::vector<ravlo::smf_event> events;
    ravlo::smf_error error;
    ravlo::smf_read_track_data(d, events, error);
    return events;
}

}  // namespace

// Replays the events over a table of sounding keys per channel. A strike sets a key's flag and a
// release clears it; releasing a silent key is no fault. Returns empty text when nothing is wrong.
std::string unended_note_fault(const std::vector<std::uint8_t>& d) {
    std::array<std::array<bool, 128>, 16> sounding{};
    for (const auto& e : events_of(d)) {
        const std::uint8_t kind = e.kind();
        if (!e.channel_message() || (kind != 0x80 && kind != 0x90)) continue;
        // A note-on with velocity 0 is a release in MIDI, so it clears the flag.
        const bool on = kind == 0x90 && e.data2 != 0;
        bool& s = sounding[e.channel()][e.data1];
        if (on && s)
            return "key " + std::to_string(e.data1) + " on channel " + std::to_string(e.channel()) +
                   " struck again while it sounds, in the event at byte " + std::to_string(e.offset);
        s = on;
    }
    // Any flag still set after the last event is a note without its release.
    for (int channel = 0; channel < 16; channel++)
        for (int key = 0; key < 128; key++)
            if (sounding[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key)])
                return "key " + std::to_string(key) + " on channel " + std::to_string(channel) + " left sounding";
    return "";
}

// Lets the reader judge the structure first, then looks at the raw bytes, since an event's status
// alone does not tell whether it was written out or carried over.
std::string track_event_fault(const std::vector<std::uint8_t>& d) {
    std::vector<ravlo::smf_event> events;
    ravlo::smf_error error;
    if (!ravlo::smf_read_track_data(d, events, error))
        return error.what + " in the event at byte " + std::to_string(error.offset);
    // The engine writes every status byte, system exclusive in its F0 form and no real-time byte but the clock.
    for (const auto& e : events) {
        // The offset points at the delta-time, whose bytes have the high bit set except the last.
        // For 81 00 90 the loop stops at 00 and the step after it lands on 90.
        std::size_t status_at = e.offset;
        while (d[status_at] & 0x80) status_at++;  // past the delta-time
        status_at++;
        // A byte below 0x80 is data, so the event relies on the status before it.
        if (d[status_at] < 0x80) return "running status in the event at byte " + std::to_string(e.offset);
        if (e.status == 0xF7 || (e.realtime() && e.status != 0xF8))
            return "unexpected status byte " + std::to_string(e.status) + " in the event at byte " + std::to_string(e.offset);
    }
    return "";
}

}  // namespace ravlo_fuzz
