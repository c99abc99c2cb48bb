// FluidSynth as the other tests use it: started with its WAV file driver,
// found by its sequencer client, quit through its shell; and a performance
// captured with real timestamps, written as a MIDI file and rendered
// offline. Silence must read as silence, or "not silent" would prove nothing.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/fluidsynth.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/seq_sender.h"
#include "tests/support/test_files.h"

using namespace std::chrono_literals;
using ravlo_test::fluidsynth;
using ravlo_test::seq_receiver;
using ravlo_test::temp_dir;

namespace {

// Sends a few notes, 100 ms apart, from a client of its own to client:port.
void play_notes(int client, int port, int notes) {
    ravlo_test::seq_sender out;
    ASSERT_TRUE(out.ok());
    auto send = [&](auto set) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        set(ev);
        EXPECT_GE(out.send(ev, client, port), 0);
    };
    send([](auto& ev) { snd_seq_ev_set_pgmchange(&ev, 0, 0); });
    for (int i = 0; i < notes; ++i) {
        send([&](auto& ev) { snd_seq_ev_set_noteon(&ev, 0, 60 + 4 * i, 110); });
        std::this_thread::sleep_for(100ms);
        send([&](auto& ev) { snd_seq_ev_set_noteoff(&ev, 0, 60 + 4 * i, 0); });
    }
}

TEST(FluidSynth, WritesTheNotesItIsSentIntoAWav) {
    temp_dir dir;
    fluidsynth synth({dir.file("live.wav")});
    ASSERT_TRUE(synth.ok()) << synth.error();
    EXPECT_GE(synth.client(), 128);
    play_notes(synth.client(), synth.port(), 4);
    std::this_thread::sleep_for(1s);  // the file driver renders at about real time
    ASSERT_TRUE(synth.quit()) << synth.error() << synth.log();
    auto wav = ravlo_test::read_wav(dir.file("live.wav"));
    ASSERT_TRUE(wav.ok) << synth.log();
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 44100);
    EXPECT_GT(wav.frames, 0u);
    EXPECT_GT(wav.peak, 0.01);
}

TEST(FluidSynth, RendersACapturedPerformanceOfflineAndSilenceStaysSilent) {
    for (int notes : {3, 0}) {
        SCOPED_TRACE(notes);
        temp_dir dir;
        seq_receiver rx;
        ASSERT_TRUE(rx.ok()) << rx.error();
        play_notes(rx.client(), rx.port(), notes);
        auto got = rx.wait_for(static_cast<std::size_t>(1 + 2 * notes), 5s);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(1 + 2 * notes));
        ASSERT_TRUE(ravlo_test::write_midi_file(got, dir.file("take.mid")));
        ASSERT_TRUE(ravlo_test::render_midi_file(dir.file("take.mid"), dir.file("take.wav")))
            << ravlo_test::read_file(dir.file("take.wav.log"));
        auto wav = ravlo_test::read_wav(dir.file("take.wav"));
        ASSERT_TRUE(wav.ok);
        if (notes) {
            EXPECT_GT(wav.peak, 0.01);
            // The notes span about 0.3 s and a second rings out after them.
            EXPECT_GE(wav.frames, 44100u);
        } else {
            EXPECT_LT(wav.peak, 0.001);
        }
    }
}

}  // namespace
