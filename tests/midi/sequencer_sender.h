// A sending sequencer client for the input tests, small helpers that wait
// on the MIDI layer's non-blocking input, and the handle the sequencer tests
// open the program's client with.
//
// The sender is the tests' sending client (tests/support/seq_sender.h) with
// MIDI bytes turned into events; what it sends goes to its subscribers (the
// program's port, once the program has connected it as an input). It can
// also add ports, which the system announces to every client listening to
// announcements.
#pragma once

#include <alsa/asoundlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "midi/midi.h"
#include "tests/support/seq_sender.h"

using namespace ravlo;

namespace midi_test {

class sender : public ravlo_test::seq_sender {
public:
    sender();
    ~sender();

    // Sends MIDI bytes as events (a whole message each) to the subscribers.
    void send_bytes(const std::vector<std::uint8_t>& bytes);
    // Sends bytes as one system exclusive event, whole or a piece of a dump.
    void send_sysex_piece(const std::vector<std::uint8_t>& bytes);
    // Sends an event of a type without data (start, clock, ...) to the subscribers.
    void send_type(int type);

private:
    snd_midi_event_t* encoder_ = nullptr;
};

// Reads and drops everything waiting at the program's port.
void drain_input(midi* m);
// midi_read_raw until it gives a message or the time is up.
std::optional<std::array<std::uint8_t, 3>> read_raw_within(midi* m, std::chrono::milliseconds limit);
// Whether a subscription from sender to destination exists in the kernel.
bool connected(snd_seq_t* seq, int from_client, int from_port, int to_client, int to_port);

}  // namespace midi_test
