// A receiving ALSA sequencer client of the test's own: what the program
// under test sends arrives here, is collected on a background thread and can
// be waited for.
//
//   ravlo_test::seq_receiver rx;           // client "ravlo-test receiver", port 0
//   rx.subscribe_to(14, 0);                // what goes to Midi Through arrives here
//   ... the program sends to 14:0, or straight to rx.address() ...
//   auto got = rx.wait_for(2, std::chrono::seconds(5));
//   ASSERT_EQ(got.size(), 2u);
//   EXPECT_EQ(got[0].type, SND_SEQ_EVENT_NOTEON);
//
// Each event carries the fields of its kind (note, controller, pitch bend,
// program, song position, SysEx bytes; clock/start/stop are the type alone) and a receive
// time in seconds: with a queue (the default) the kernel stamps it in real
// time when it arrives; without one it is measured on the steady clock when
// the thread reads it. A SysEx message larger than one event arrives as
// several SND_SEQ_EVENT_SYSEX events; sysex_messages() joins them. The
// kernel copies each event into the receiver's input pool (2000 cells of 28
// bytes at most), so no user-space client can receive one event of more than
// about 55 KB: a larger direct send fails with ENOMEM, and one that comes
// through Midi Through is silently dropped, as is anything that overflows
// the pool before the thread reads it.
//
// Needs a kernel sequencer: tests using it carry the label "guest".
#pragma once

#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ravlo_test {

// One received sequencer event; fields that do not belong to its type are -1 or empty.
struct seq_event {
    int type = -1;          // SND_SEQ_EVENT_NOTEON, _CONTROLLER, _SYSEX, _CLOCK, ...
    int channel = -1;       // note, controller, program, pressure and bend events
    int note = -1;          // NOTEON, NOTEOFF, KEYPRESS
    int velocity = -1;      // NOTEON, NOTEOFF; the pressure of KEYPRESS
    int param = -1;         // CONTROLLER: the controller number
    int value = -1;         // CONTROLLER, PGMCHANGE (the program), CHANPRESS, PITCHBEND (-8192..8191),
                            // SONGPOS (MIDI beats)
    std::vector<std::uint8_t> sysex = {};  // SYSEX (and other variable-length events): this event's bytes
    int source_client = -1;
    int source_port = -1;
    double time = 0;        // seconds since the receiver started
    bool kernel_time = false;  // the time is the kernel's real-time stamp (not the thread's clock)
};

// A short description for failure messages, such as "noteon ch0 60 100".
std::string to_string(const seq_event& e);

// The notes still sounding at the end of `events` (" ch0 key 60 ..."): those
// whose last note-on no note-off (or note-on of velocity 0) followed; empty when none.
std::string notes_left_sounding(const std::vector<seq_event>& events);
// Expects `got` to be the message `want` describes: its type, channel, note,
// velocity, controller, value and SysEx bytes (not its source or time).
void expect_same_message(const seq_event& got, const seq_event& want);

class seq_receiver {
public:
    struct options {
        std::string name = "ravlo-test receiver";
        bool queue = true;  // stamp arrivals with a real-time queue
    };

    seq_receiver();
    explicit seq_receiver(const options& opts);
    ~seq_receiver();
    seq_receiver(const seq_receiver&) = delete;
    seq_receiver& operator=(const seq_receiver&) = delete;

    // False (and error() says why) when the sequencer could not be opened.
    bool ok() const { return seq_ != nullptr; }
    const std::string& error() const { return error_; }

    int client() const { return client_; }
    int port() const { return port_; }
    // "client:port", the form song files and settings use.
    std::string address() const;

    // Subscribes this port to a sender's port, so that what it sends arrives here.
    bool subscribe_to(int client, int port);
    // The same for an address "client:port".
    bool subscribe_to(std::string_view address);

    // Waits until at least `count` events are in, or the time is up; returns all received so far.
    std::vector<seq_event> wait_for(std::size_t count, std::chrono::milliseconds timeout);
    // Waits until `done` holds for the events received so far, or the time is up; returns whether it held.
    bool wait_until(const std::function<bool(const std::vector<seq_event>&)>& done,
                    std::chrono::milliseconds timeout);
    // Collects for `quiet` after the last arrival (at most `limit` in all): for "nothing more comes".
    // Everything the kernel already holds for this client is taken first (see drain), so a
    // receiving thread that a busy machine holds up loses nothing that had arrived.
    std::vector<seq_event> settle(std::chrono::milliseconds quiet,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Sends a marker to this client's own port and waits (at most `timeout`) until the thread
    // has read it: every event that reached the client before it has then been received. The
    // marker is not among the events. False when it could not be sent or did not come back.
    bool drain(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The receiver's clock now, on the scale of the events' kernel times
    // (seconds); the steady clock's when it has no queue.
    double now() const;

    // Everything received so far.
    std::vector<seq_event> events() const;
    // The received events of one type.
    std::vector<seq_event> events_of(int type) const;
    // Forgets what was received.
    void clear();
    // The SysEx messages received, each joined from its events (0xF0 up to 0xF7).
    std::vector<std::vector<std::uint8_t>> sysex_messages() const;

private:
    void run();
    void take(const snd_seq_event_t* ev);

    snd_seq_t* seq_ = nullptr;
    int client_ = -1;
    int port_ = -1;
    int queue_ = -1;
    std::string error_;
    std::chrono::steady_clock::time_point start_;
    int wake_[2] = {-1, -1};  // a pipe that ends the thread's poll
    std::thread thread_;
    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<seq_event> events_;
    unsigned long marks_sent_ = 0;  // markers sent by drain, guarded by lock_
    unsigned long marks_seen_ = 0;  // markers the thread has read back, guarded by lock_
};

}  // namespace ravlo_test
