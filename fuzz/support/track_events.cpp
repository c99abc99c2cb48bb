// Checking track event data (track_events.h).
#include "support/track_events.h"

#include <array>
#include <cstddef>
#include <string>

namespace ravlo_fuzz {

namespace {

// Reads a variable-length quantity at `at`; false when it is cut off or longer than 4 bytes.
bool quantity(const std::vector<std::uint8_t>& d, std::size_t& at, std::uint32_t& value) {
    value = 0;
    for (int n = 0; n < 4; n++) {
        if (at >= d.size()) return false;
        const std::uint8_t byte = d[at++];
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

// Steps over the event at `at` of data that track_event_fault found well
// formed; the event's status byte.
std::uint8_t skip_event(const std::vector<std::uint8_t>& d, std::size_t& at) {
    std::uint32_t value = 0;
    quantity(d, at, value);
    const std::uint8_t status = d[at++];
    if (status >= 0x80 && status < 0xF0) {
        at += (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
    } else if (status == 0xF0 || status == 0xFF) {
        if (status == 0xFF) at++;
        quantity(d, at, value);
        at += value;
    }
    return status;
}

}  // namespace

std::string unended_note_fault(const std::vector<std::uint8_t>& d) {
    std::array<std::array<bool, 128>, 16> sounding{};
    std::size_t at = 0;
    while (at < d.size()) {
        const std::size_t start = at;
        const std::uint8_t status = skip_event(d, at);
        const std::uint8_t kind = status & 0xF0;
        if (kind != 0x80 && kind != 0x90) continue;
        const std::uint8_t key = d[at - 2];
        const bool on = kind == 0x90 && d[at - 1] != 0;
        bool& s = sounding[status & 0x0F][key];
        if (on && s)
            return "key " + std::to_string(key) + " on channel " + std::to_string(status & 0x0F) +
                   " struck again while it sounds, in the event at byte " + std::to_string(start);
        s = on;
    }
    for (int channel = 0; channel < 16; channel++)
        for (int key = 0; key < 128; key++)
            if (sounding[static_cast<std::size_t>(channel)][static_cast<std::size_t>(key)])
                return "key " + std::to_string(key) + " on channel " + std::to_string(channel) + " left sounding";
    return "";
}

std::string track_event_fault(const std::vector<std::uint8_t>& d) {
    std::size_t at = 0;
    while (at < d.size()) {
        const std::size_t start = at;
        auto fault = [&](const std::string& what) { return what + " in the event at byte " + std::to_string(start); };
        std::uint32_t delta = 0;
        if (!quantity(d, at, delta)) return fault("bad delta-time");
        if (at >= d.size()) return fault("delta-time without event");
        const std::uint8_t status = d[at++];
        if (status >= 0x80 && status < 0xF0) {
            const std::size_t count = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            for (std::size_t i = 0; i < count; i++) {
                if (at >= d.size()) return fault("cut-off channel message");
                if (d[at++] & 0x80) return fault("data byte with bit 7 set");
            }
        } else if (status == 0xF0 || status == 0xFF) {
            if (status == 0xFF) {
                if (at >= d.size()) return fault("cut-off meta event");
                at++;
            }
            std::uint32_t length = 0;
            if (!quantity(d, at, length)) return fault("bad event length");
            if (length > d.size() - at) return fault("event longer than the data");
            at += length;
        } else if (status != 0xF8) {
            return fault("unexpected status byte " + std::to_string(status));
        }
    }
    return "";
}

}  // namespace ravlo_fuzz
