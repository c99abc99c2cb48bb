// A real synthesiser for tests: FluidSynth with the small General MIDI
// soundfont, writing what it plays into a WAV file instead of a sound card.
//
//   ravlo_test::fluidsynth synth({dir.file("out.wav")});
//   ASSERT_TRUE(synth.ok()) << synth.error();
//   ... the program sends notes to synth.address() ...
//   ASSERT_TRUE(synth.quit());                 // closes the WAV properly
//   EXPECT_GT(ravlo_test::wav_peak(dir.file("out.wav")), 0.01);
//
// The constructor starts it and waits until its sequencer client ("FLUID
// Synth (pid)") appears, which takes seconds under emulation. Its file driver
// renders at about real time or slower, so notes sent in real time may land
// late in the WAV: for faithful timing capture the events with a
// seq_receiver and render them afterwards with render_midi_file().
//
// Needs a kernel sequencer and the fluidsynth and timgm6mb-soundfont
// packages: tests using it carry the label "guest".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/seq_receiver.h"

namespace ravlo_test {

// The soundfont the tests play through.
inline constexpr const char* default_soundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

class fluidsynth {
public:
    struct options {
        std::string wav;  // where the WAV goes
        std::string soundfont = default_soundfont;
        int rate = 44100;
        std::chrono::seconds start_timeout{60};
    };

    explicit fluidsynth(const options& opts);
    // Quits it, if the test has not.
    ~fluidsynth();
    fluidsynth(const fluidsynth&) = delete;
    fluidsynth& operator=(const fluidsynth&) = delete;

    // False (and error() says why) when it did not start or its client did not appear.
    bool ok() const { return client_ >= 0; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }
    int client() const { return client_; }
    int port() const { return port_; }
    // "client:port" of its MIDI input.
    std::string address() const;
    // What it printed on stdout and stderr so far.
    std::string log() const;

    // Sends "quit" to its shell and waits for it to end; true when it ended by itself with status 0.
    bool quit(std::chrono::seconds timeout = std::chrono::seconds(60));

private:
    pid_t pid_ = -1;
    int shell_ = -1;  // write end of its command input
    int client_ = -1;
    int port_ = -1;
    std::string log_path_;
    std::string error_;
};

// The sound in a 16-bit PCM WAV file.
struct wav_info {
    bool ok = false;         // false when the file is missing or not such a WAV
    int channels = 0;
    int rate = 0;
    std::size_t frames = 0;
    double peak = 0;         // the largest sample's magnitude, 0 to 1
};
wav_info read_wav(const std::string& path);
// The peak of a WAV file, 0 to 1; -1 when it cannot be read.
double wav_peak(const std::string& path);

// Writes received events as a type 0 Standard MIDI File, each at its
// receive time: a real-time performance ready to render offline.
bool write_midi_file(const std::vector<seq_event>& events, const std::string& path);
// Renders a Standard MIDI File into a WAV offline, faster than real time; true on success.
bool render_midi_file(const std::string& midi, const std::string& wav,
                      const std::string& soundfont = default_soundfont);

}  // namespace ravlo_test
