// The sending sequencer client for tests: its client and port, and direct
// sends to an address or to the subscribers.
#include "tests/support/seq_sender.h"

namespace ravlo_test {

namespace {
// The most output cells the kernel gives a client, and room for a large event.
constexpr int output_pool_cells = 2000;
constexpr std::size_t output_buffer_bytes = 256 * 1024;
}  // namespace

seq_sender::seq_sender(const std::string& name) {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
        seq_ = nullptr;
        return;
    }
    snd_seq_set_client_name(seq_, name.c_str());
    snd_seq_set_client_pool_output(seq_, output_pool_cells);
    snd_seq_set_output_buffer_size(seq_, output_buffer_bytes);
    client_ = snd_seq_client_id(seq_);
    port_ = add_port("out");
}

seq_sender::~seq_sender() {
    if (seq_ != nullptr) snd_seq_close(seq_);
}

int seq_sender::send(snd_seq_event_t ev, int client, int port) {
    snd_seq_ev_set_dest(&ev, static_cast<unsigned char>(client), static_cast<unsigned char>(port));
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port_));
    snd_seq_ev_set_direct(&ev);
    return snd_seq_event_output_direct(seq_, &ev);
}

int seq_sender::send(snd_seq_event_t ev) {
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port_));
    snd_seq_ev_set_direct(&ev);
    return snd_seq_event_output_direct(seq_, &ev);
}

int seq_sender::add_port(const char* name) {
    return snd_seq_create_simple_port(seq_, name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
}

}  // namespace ravlo_test
