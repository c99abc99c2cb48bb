// The test's client with a port that comes and goes.
#include "tests/support/seq_plug.h"

#include <thread>

namespace ravlo_test {

seq_plug::seq_plug() {
    // Non-blocking, so that reading an empty input returns an error at once. The loops in notes()
    // and wait_for_note() rely on that to get back to their deadline.
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        seq_ = nullptr;
        return;
    }
    snd_seq_set_client_name(seq_, "ravlo-test plug");
}

seq_plug::~seq_plug() {
    if (seq_ != nullptr) snd_seq_close(seq_);
}

int seq_plug::client() const { return snd_seq_client_id(seq_); }

std::string seq_plug::address() const { return std::to_string(client()) + ":0"; }

bool seq_plug::plug_in() {
    // The call returns the new port's number, and only 0 matches the address that address() gave
    // out beforehand.
    return snd_seq_create_simple_port(seq_, "socket", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC) == 0;
}

bool seq_plug::pull_out() { return snd_seq_delete_simple_port(seq_, 0) == 0; }

std::vector<int> seq_plug::notes(std::chrono::milliseconds wait) {
    std::vector<int> keys;
    const auto end = std::chrono::steady_clock::now() + wait;
    // Listens for the whole of `wait`, even after notes have come, and empties the input on each
    // round before sleeping.
    while (std::chrono::steady_clock::now() < end) {
        snd_seq_event_t* ev = nullptr;
        while (snd_seq_event_input(seq_, &ev) >= 0 && ev != nullptr)
            if (ev->type == SND_SEQ_EVENT_NOTEON && ev->data.note.velocity > 0) keys.push_back(ev->data.note.note);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return keys;
}

// Returns at the first note-on and leaves later events unread, so a following notes() still finds
// them. Other events read before it are dropped.
bool seq_plug::wait_for_note(std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        snd_seq_event_t* ev = nullptr;
        while (snd_seq_event_input(seq_, &ev) >= 0 && ev != nullptr)
            if (ev->type == SND_SEQ_EVENT_NOTEON && ev->data.note.velocity > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace ravlo_test
