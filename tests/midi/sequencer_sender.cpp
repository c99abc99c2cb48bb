// The sending client and input helpers of the sequencer tests.
#include "tests/midi/sequencer_sender.h"

#include <thread>

#include "midi/internal.h"

using namespace ravlo;

namespace midi_test {

// If the coder can't be made, encoder_ stays null, which the destructor allows for. A message
// begun in one call can be completed by the next.
sender::sender() { snd_midi_event_new(65536, &encoder_); }

sender::~sender() {
    if (encoder_ != nullptr) snd_midi_event_free(encoder_);
}

void sender::send_bytes(const std::vector<std::uint8_t>& bytes) {
    std::size_t position = 0;
    while (position < bytes.size()) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        // Each pass takes bytes up to the end of one message, so 90 3C 64 80 3C 00 goes out as two
        // events, with position at 3 and then at 6.
        const long used = snd_midi_event_encode(encoder_, bytes.data() + position,
                                                static_cast<long>(bytes.size() - position), &event);
        // Without progress the loop would offer the same bytes for ever, so the rest is dropped.
        if (used <= 0) break;
        position += static_cast<std::size_t>(used);
        if (event.type != SND_SEQ_EVENT_NONE) send(event);
    }
}

void sender::send_sysex_piece(const std::vector<std::uint8_t>& bytes) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    // The event points at the caller's bytes instead of holding a copy of them.
    snd_seq_ev_set_sysex(&event, static_cast<unsigned>(bytes.size()), const_cast<std::uint8_t*>(bytes.data()));
    send(event);
}

void sender::send_type(int type) {
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    event.type = static_cast<snd_seq_event_type_t>(type);
    send(event);
}

void drain_input(midi* m) {
    std::uint8_t bytes[256];
    // Announcements may still be on their way: drain until nothing came for a while.
    for (int quiet = 0; quiet < 20;) {
        // Bytes already decoded from an event no longer count as pending input, so decoded_length
        // is asked too. Twenty empty polls in a row, 5 ms apart, make about 100 ms of quiet.
        if (snd_seq_event_input_pending(m->seq, 1) > 0 || m->decoded_length > 0) {
            midi_read(m, bytes, sizeof bytes);
            quiet = 0;
        } else {
            quiet++;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

std::optional<std::array<std::uint8_t, 3>> read_raw_within(midi* m, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The read comes before the clock is looked at, so even a limit of zero tries once.
    do {
        if (auto got = midi_read_raw(m)) return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

bool connected(snd_seq_t* seq, int from_client, int from_port, int to_client, int to_port) {
    snd_seq_port_subscribe_t* subscription;
    snd_seq_port_subscribe_alloca(&subscription);
    snd_seq_addr_t from{static_cast<unsigned char>(from_client), static_cast<unsigned char>(from_port)};
    snd_seq_addr_t to{static_cast<unsigned char>(to_client), static_cast<unsigned char>(to_port)};
    snd_seq_port_subscribe_set_sender(subscription, &from);
    snd_seq_port_subscribe_set_dest(subscription, &to);
    // The lookup gives 0 for a subscription that exists; any error reads as not connected.
    return snd_seq_get_port_subscription(seq, subscription) == 0;
}

}  // namespace midi_test
