// Opening the client where there is no sequencer at all.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <cerrno>

#include "midi/midi.h"
#include "tests/support/test_files.h"

using namespace ravlo;

namespace {

TEST(MidiOpen, WithoutASequencerSaysSoAndGivesNoHandle) {
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
    midi* m = reinterpret_cast<midi*>(1);
    const std::string said = ravlo_test::capture_stderr(
        [&] { m = midi_open(nullptr, text("20:0,"), std::nullopt, std::nullopt, std::nullopt); });
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(errno, ENOENT);
    // The library may say more before it; ours is the last line.
    const std::string expected = std::string("Couldn't create client: ") + snd_strerror(-ENOENT) + "\n";
    ASSERT_GE(said.size(), expected.size()) << said;
    EXPECT_EQ(said.substr(said.size() - expected.size()), expected) << said;
}

}  // namespace
