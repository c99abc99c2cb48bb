// Small song files written out for the console's tests: a few blocks of a
// given length, a section list, playing sequences, instruments with their
// output port names, and notes and commands placed by line and track.
#pragma once

#include <string>
#include <vector>

namespace app_test {

struct song_note {
    int block, line, track, note, instrument;  // instrument 1-based, as in the file
};
struct song_command {
    int block, line, track, command, value;
};
struct song_instrument {
    std::vector<std::string> ports;  // one output per entry; "" for an output without a port
    int channel = 0;
    int hold = 0;
    int preset = 0;
};

struct song_text {
    int tempo = 125;
    int ticksperline = 6;
    int sendsync = 0;
    std::vector<int> block_lengths{16};
    int tracks = 4;
    std::vector<int> sections{0};
    std::vector<std::vector<int>> playseqs{{0}};
    std::vector<song_instrument> instruments;
    std::vector<song_note> notes;
    std::vector<song_command> commands;
    std::vector<std::string> autosend_messages;  // hexadecimal bytes

    // The song as a song file.
    std::string xml() const;
};

}  // namespace app_test
