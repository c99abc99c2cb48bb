// Every MIDI file the renderer writes is one the sequencer's own player
// takes: aplaymidi reads the whole file before it plays, so a file it
// refuses ("invalid MIDI data") fails at once; one it plays is stopped
// after a moment. Runs where the kernel sequencer is (the test guest).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/smf/smf_files.h"
#include "tests/support/test_files.h"

using namespace smf_test;

TEST(SmfGuest, AplaymidiTakesEveryRenderedFileOfBothFormats) {
    ravlo_test::temp_dir dir;
    std::vector<std::string> songs = {std::string(RAVLO_SOURCE_DIR) + "/examples/example-song.xml"};
    for (const auto& e : std::filesystem::directory_iterator(std::string(RAVLO_FIXTURES) + "/songs"))
        if (e.path().extension() == ".xml") songs.push_back(e.path());
    int played = 0;
    for (std::size_t n = 0; n < songs.size(); n++)
        for (const char* format : {"0", "1"}) {
            const std::string mid = dir.file("s" + std::to_string(n) + "-" + format + ".mid");
            std::string out;
            if (run("'" + program("ravlo-render") + "' --max-ticks 200000 --smf-format " + format + " '" + songs[n] +
                        "' '" + mid + "'",
                    out) != 0)
                continue;  // a song that never ends or does not load
            // 14:0 is the kernel's Midi Through port; timeout ends the playing (status 124).
            const int status = run("timeout -s INT 1 aplaymidi -p 14:0 '" + mid + "'", out);
            EXPECT_TRUE(status == 0 || status == 124) << songs[n] << " format " << format << ": " << out;
            EXPECT_EQ(out, "") << songs[n] << " format " << format;
            played++;
        }
    EXPECT_GT(played, 2);
}
