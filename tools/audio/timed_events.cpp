// Track event data to timed MIDI messages.
#include "tools/audio/timed_events.h"

#include <cmath>

#include "smf/smf.h"

namespace {

// Microseconds per quarter note before the first set-tempo event: 120 beats per minute.
constexpr std::uint32_t default_tempo = 500000;

}  // namespace

std::optional<timed_song> timed_events(const std::vector<std::uint8_t>& track, int ticks_per_quarter,
                                       std::uint32_t end_tick, int sample_rate) {
    if (ticks_per_quarter <= 0 || sample_rate <= 0) return std::nullopt;
    // The engine's one reader of track event data walks the events.
    std::vector<ravlo::smf_event> events;
    ravlo::smf_error error;
    if (!ravlo::smf_read_track_data(track, events, error)) return std::nullopt;
    timed_song song;
    std::uint32_t tempo = default_tempo;
    std::uint64_t tick = 0;
    double microseconds = 0;  // at `tick`
    const auto frame_at = [&] {
        return static_cast<std::uint64_t>(std::llround(microseconds * sample_rate / 1e6));
    };
    const auto advance_to = [&](std::uint64_t to) {
        microseconds += static_cast<double>(to - tick) * tempo / ticks_per_quarter;
        tick = to;
    };
    for (const auto& e : events) {
        advance_to(e.tick);
        const std::uint8_t* payload = track.data() + e.payload;
        if (e.meta(ravlo::SMF_META_TEMPO) && e.length == 3) {
            tempo = (std::uint32_t{payload[0]} << 16) | (std::uint32_t{payload[1]} << 8) | payload[2];
            if (tempo == 0) tempo = 1;
        } else if (e.status == 0xF0) {  // system exclusive: the bytes after F0, without F7
            timed_event t{frame_at(), {payload, payload + e.length}, true};
            if (!t.bytes.empty() && t.bytes.back() == 0xF7) t.bytes.pop_back();
            song.events.push_back(std::move(t));
        } else if (e.channel_message()) {
            timed_event t{frame_at(), {e.status, e.data1}, false};
            if (e.kind() != 0xC0 && e.kind() != 0xD0) t.bytes.push_back(e.data2);
            song.events.push_back(std::move(t));
        }
        // Real-time bytes (the timing clock), F7 packets and other meta events make no sound.
    }
    if (end_tick > tick) advance_to(end_tick);
    song.frames = frame_at();
    return song;
}
