// A sending sequencer client for the input tests, and small helpers that
// wait on the MIDI layer's non-blocking input.
//
// The sender has one port that others can read from and subscribe to; what
// it sends goes to its subscribers (the program's port, once the program has
// connected it as an input). It can also add ports, which the system
// announces to every client listening to announcements.
#pragma once

#include <alsa/asoundlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "midi/midi.h"

namespace midi_test {

class sender {
public:
    sender();
    ~sender();
    sender(const sender&) = delete;
    sender& operator=(const sender&) = delete;

    bool ok() const { return seq_ != nullptr; }
    int client() const { return client_; }
    int port() const { return port_; }
    std::string address() const { return std::to_string(client_) + ":" + std::to_string(port_); }
    // The handle, for queries about other clients.
    snd_seq_t* seq() const { return seq_; }

    // Sends MIDI bytes as events (a whole message each) to the subscribers.
    void send_bytes(const std::vector<std::uint8_t>& bytes);
    // Sends bytes as one system exclusive event, whole or a piece of a dump.
    void send_sysex_piece(const std::vector<std::uint8_t>& bytes);
    // Sends an event of a type without data (start, clock, ...) to the subscribers.
    void send_type(int type);
    // Adds a port; the system announces it.
    int add_port(const char* name);

private:
    void send(snd_seq_event_t* event);

    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* encoder_ = nullptr;
    int client_ = -1;
    int port_ = -1;
};

// Reads and drops everything waiting at the program's port.
void drain_input(midi* m);
// midi_read_raw until it gives a message or the time is up.
std::optional<std::array<std::uint8_t, 3>> read_raw_within(midi* m, std::chrono::milliseconds limit);
// Whether a subscription from sender to destination exists in the kernel.
bool connected(snd_seq_t* seq, int from_client, int from_port, int to_client, int to_port);

}  // namespace midi_test
