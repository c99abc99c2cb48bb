// A sending ALSA sequencer client of the test's own: one port that others
// can read from and subscribe to, each event sent at once (direct dispatch,
// no queue) either to an address or to the port's subscribers.
//
//   ravlo_test::seq_sender out;
//   snd_seq_event_t ev;
//   snd_seq_ev_clear(&ev);
//   snd_seq_ev_set_noteon(&ev, 0, 60, 100);
//   ASSERT_GE(out.send(ev, rx.client(), rx.port()), 0);
//
// Its output pool and buffer are as large as the kernel allows, so a SysEx
// event of some 55 KB leaves in one piece. Needs a kernel sequencer: tests
// using it carry the label "guest".
#pragma once

#include <alsa/asoundlib.h>

#include <string>

namespace ravlo_test {

class seq_sender {
public:
    explicit seq_sender(const std::string& name = "ravlo-test sender");
    ~seq_sender();
    seq_sender(const seq_sender&) = delete;
    seq_sender& operator=(const seq_sender&) = delete;

    // False when the sequencer could not be opened or the port not made.
    bool ok() const { return seq_ != nullptr && port_ >= 0; }
    int client() const { return client_; }
    int port() const { return port_; }
    // "client:port", the form song files and settings use.
    std::string address() const { return std::to_string(client_) + ":" + std::to_string(port_); }
    // The handle, for queries about other clients.
    snd_seq_t* seq() const { return seq_; }

    // Sends `ev` from our port straight to client:port; the result of the output call.
    int send(snd_seq_event_t ev, int client, int port);
    // Sends `ev` from our port to its subscribers; the result of the output call.
    int send(snd_seq_event_t ev);
    // Adds another readable port; the system announces it. Its number, negative on failure.
    int add_port(const char* name);

private:
    snd_seq_t* seq_ = nullptr;
    int client_ = -1;
    int port_ = -1;
};

}  // namespace ravlo_test
