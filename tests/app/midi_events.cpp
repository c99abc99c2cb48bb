// Reading a rendered track and received events into the same texts.
#include "tests/app/midi_events.h"

#include <cstdio>

namespace app_test {
namespace {

std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Room for a space, two hex digits and the terminating null; the leading space lets the result
    // follow "sysex" directly.
    char b[4];
    for (auto v : bytes) {
        std::snprintf(b, sizeof b, " %02x", v);
        out += b;
    }
    return out;
}

// Both sources end here, which keeps their texts alike. A status outside 0x80 to 0xEF gives an
// empty text.
std::string channel_message(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    const int ch = status & 0x0F;
    auto s = [](auto... parts) {
        std::string out;
        ((out += (out.empty() ? "" : " ") + std::string(parts)), ...);
        return out;
    };
    const auto n = [](int v) { return std::to_string(v); };
    switch (status & 0xF0) {
        case 0x80: return s("noteoff", n(ch), n(d1), n(d2));
        case 0x90: return s("noteon", n(ch), n(d1), n(d2));
        case 0xA0: return s("keypress", n(ch), n(d1), n(d2));
        case 0xB0: return s("controller", n(ch), n(d1), n(d2));
        case 0xC0: return s("program", n(ch), n(d1));
        case 0xD0: return s("chanpress", n(ch), n(d1));
        // The low seven bits come first, and 8192 is taken off so that the centre reads 0: d1 0
        // and d2 64 give 64 * 128 - 8192 = 0.
        case 0xE0: return s("pitchbend", n(ch), n(((d2 << 7) | d1) - 8192));
    }
    return {};
}

// Reads a variable-length quantity at `at`, moving `at` past it.
std::uint32_t quantity(const std::string& f, std::size_t& at) {
    std::uint32_t v = 0;
    // Stops after four bytes even if the last still has its high bit set. 0x81 0x48 gives (1 << 7)
    // | 72 = 200.
    for (int i = 0; i < 4 && at < f.size(); i++) {
        const auto b = static_cast<std::uint8_t>(f[at++]);
        v = (v << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) break;
    }
    return v;
}

}  // namespace

std::vector<std::string> smf_messages(const std::string& f) {
    std::vector<std::string> out;
    // The header chunk takes 14 bytes and the track's name and length 8 more, so events begin at
    // 22.
    if (f.size() < 22 || f.compare(0, 4, "MThd") != 0 || f.compare(14, 4, "MTrk") != 0) return out;
    std::size_t at = 22;
    // Past the end this gives 0, so a message cut short is read as zeros, not out of bounds.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(i < f.size() ? f[i] : 0); };
    while (at < f.size()) {
        quantity(f, at);  // the delta-time
        const std::uint8_t status = byte(at++);
        if (status == 0xFF) {  // meta: type, length, data
            at++;
            const auto length = quantity(f, at);
            at += length;
        } else if (status == 0xF0) {
            const auto length = quantity(f, at);
            // The file puts the length between F0 and the rest, so F0 is put back in front: F0 02
            // 43 F7 becomes "sysex f0 43 f7".
            std::vector<std::uint8_t> bytes{0xF0};
            for (std::uint32_t i = 0; i < length; i++) bytes.push_back(byte(at + i));
            at += length;
            out.push_back("sysex" + hex_bytes(bytes));
        } else if (status == 0xF8) {
            // timing clock: not compared
        } else if (status >= 0x80 && status < 0xF0) {
            // Program change and channel pressure carry one data byte; taking two would swallow
            // the next delta-time.
            const int data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            const std::uint8_t d1 = byte(at), d2 = data == 2 ? byte(at + 1) : 0;
            at += data;
            out.push_back(channel_message(status, d1, d2));
        } else {
            // Without a known status the event's length is unknown, so reading stops. A data byte
            // in the status place (running status) ends here too.
            out.push_back("unreadable event");
            break;
        }
    }
    return out;
}

std::string describe(const ravlo_test::seq_event& e) {
    // Must be 0 to 15, as higher bits would change the message kind when combined with the status.
    const auto ch = static_cast<std::uint8_t>(e.channel);
    switch (e.type) {
        case SND_SEQ_EVENT_NOTEON:
            return channel_message(0x90 | ch, static_cast<std::uint8_t>(e.note), static_cast<std::uint8_t>(e.velocity));
        case SND_SEQ_EVENT_NOTEOFF:
            return channel_message(0x80 | ch, static_cast<std::uint8_t>(e.note), static_cast<std::uint8_t>(e.velocity));
        case SND_SEQ_EVENT_KEYPRESS:
            return channel_message(0xA0 | ch, static_cast<std::uint8_t>(e.note), static_cast<std::uint8_t>(e.velocity));
        case SND_SEQ_EVENT_CONTROLLER:
            return channel_message(0xB0 | ch, static_cast<std::uint8_t>(e.param), static_cast<std::uint8_t>(e.value));
        case SND_SEQ_EVENT_PGMCHANGE: return channel_message(0xC0 | ch, static_cast<std::uint8_t>(e.value), 0);
        case SND_SEQ_EVENT_CHANPRESS: return channel_message(0xD0 | ch, static_cast<std::uint8_t>(e.value), 0);
        case SND_SEQ_EVENT_PITCHBEND: {
            // Undoes the subtraction in channel_message: 100 becomes 8292, split into 100 and 64,
            // and is printed as 100 again.
            const int v = e.value + 8192;
            return channel_message(0xE0 | ch, static_cast<std::uint8_t>(v & 0x7F), static_cast<std::uint8_t>(v >> 7));
        }
        case SND_SEQ_EVENT_SYSEX: return "sysex" + hex_bytes(e.sysex);
    }
    return {};
}

std::vector<std::string> describe_from(const std::vector<ravlo_test::seq_event>& events, int client,
                                       int port) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (e.source_client != client || e.source_port != port) continue;
        // Clock, start and stop events give an empty text and are dropped here.
        std::string d = describe(e);
        if (!d.empty()) out.push_back(std::move(d));
    }
    return out;
}

}  // namespace app_test
