// A sequencer client of the test's own whose one port can be plugged in and
// pulled out at will, as a synthesiser that starts or quits, or a USB
// keyboard, would come and go. The client exists from the start, so the
// address its port will have (client:0) is known before the port is there
// and can be named in settings.
//
//   ravlo_test::seq_plug p;                // client "ravlo-test plug", no port
//   ... remember p.address() ...
//   p.plug_in();                          // port 0 "socket" appears (writable)
//   auto keys = p.notes(1s);              // note-on keys sent to it meanwhile
//   p.pull_out();                         // the port goes
//
// Needs a kernel sequencer: tests using it carry the label "guest".
#pragma once

#include <alsa/asoundlib.h>

#include <chrono>
#include <string>
#include <vector>

namespace ravlo_test {

class seq_plug {
public:
    seq_plug();
    ~seq_plug();
    seq_plug(const seq_plug&) = delete;
    seq_plug& operator=(const seq_plug&) = delete;

    bool ok() const { return seq_ != nullptr; }
    int client() const;
    // "client:0", the port's address once it is plugged in.
    std::string address() const;
    // Creates port 0, named "socket"; false when it could not be made.
    bool plug_in();
    // Deletes port 0; false when there was none.
    bool pull_out();
    // The keys of the note-ons that arrive within `wait` (velocity 0 is no note-on).
    std::vector<int> notes(std::chrono::milliseconds wait);
    // Waits up to `wait` for a note-on; true when one came.
    bool wait_for_note(std::chrono::milliseconds wait);

private:
    snd_seq_t* seq_ = nullptr;
};

}  // namespace ravlo_test
