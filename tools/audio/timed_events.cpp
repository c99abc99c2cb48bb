// Track event data to timed MIDI messages.
#include "tools/audio/timed_events.h"

#include <cmath>

namespace {

// Microseconds per quarter note before the first set-tempo event: 120 beats per minute.
constexpr std::uint32_t default_tempo = 500000;

// Reads a variable-length quantity at `at`; false when the data ends inside it.
bool read_quantity(const std::vector<std::uint8_t>& d, std::size_t& at, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; i++) {
        if (at >= d.size()) return false;
        const std::uint8_t b = d[at++];
        value = (value << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) return true;
    }
    return false;  // longer than a quantity may be
}

// The number of data bytes that follow a channel status byte.
int data_bytes(std::uint8_t status) {
    switch (status & 0xF0) {
        case 0xC0: case 0xD0: return 1;
        default: return 2;
    }
}

}  // namespace

std::optional<timed_song> timed_events(const std::vector<std::uint8_t>& track, int ticks_per_quarter,
                                       std::uint32_t end_tick, int sample_rate) {
    if (ticks_per_quarter <= 0 || sample_rate <= 0) return std::nullopt;
    timed_song song;
    std::uint32_t tempo = default_tempo;
    std::uint32_t tick = 0;
    double microseconds = 0;  // at `tick`
    const auto frame_at = [&] {
        return static_cast<std::uint64_t>(std::llround(microseconds * sample_rate / 1e6));
    };
    const auto advance_to = [&](std::uint32_t to) {
        microseconds += static_cast<double>(to - tick) * tempo / ticks_per_quarter;
        tick = to;
    };

    std::size_t at = 0;
    while (at < track.size()) {
        std::uint32_t delta = 0;
        if (!read_quantity(track, at, delta) || at >= track.size()) return std::nullopt;
        advance_to(tick + delta);
        const std::uint8_t status = track[at++];
        if (status == 0xFF) {  // meta event: type, length, bytes
            std::uint32_t length = 0;
            if (at >= track.size()) return std::nullopt;
            const std::uint8_t type = track[at++];
            if (!read_quantity(track, at, length) || track.size() - at < length) return std::nullopt;
            if (type == 0x51 && length == 3)
                tempo = (std::uint32_t{track[at]} << 16) | (std::uint32_t{track[at + 1]} << 8) | track[at + 2];
            if (tempo == 0) tempo = 1;
            at += length;
        } else if (status == 0xF0 || status == 0xF7) {  // system exclusive: length, bytes
            std::uint32_t length = 0;
            if (!read_quantity(track, at, length) || track.size() - at < length) return std::nullopt;
            timed_event e{frame_at(), {track.begin() + static_cast<long>(at), track.begin() + static_cast<long>(at + length)}, true};
            if (!e.bytes.empty() && e.bytes.back() == 0xF7) e.bytes.pop_back();
            if (status == 0xF0) song.events.push_back(std::move(e));
            at += length;
        } else if (status >= 0xF8) {  // real-time bytes (the timing clock): no sound
        } else if (status >= 0x80 && status < 0xF0) {
            const int n = data_bytes(status);
            if (track.size() - at < static_cast<std::size_t>(n)) return std::nullopt;
            timed_event e{frame_at(), {status}, false};
            for (int i = 0; i < n; i++) e.bytes.push_back(track[at++] & 0x7F);
            song.events.push_back(std::move(e));
        } else {
            return std::nullopt;  // running status or a system common message: not what the player writes
        }
    }
    if (end_tick > tick) advance_to(end_tick);
    song.frames = frame_at();
    return song;
}
