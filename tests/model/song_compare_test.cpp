// The song comparison that the file tests and the round-trip fuzz target
// rely on: each change to a song is found when songs must be the same, and
// only the changes a save and reload may make pass as a reload.
#include <gtest/gtest.h>

#include <functional>

#include "model/song.h"
#include "tests/support/song_compare.h"

using namespace ravlo;

using ravlo_test::song_difference;
using ravlo_test::song_match;

namespace {

// A song with something in every list: two blocks, an instrument with two
// outputs, a message, named tracks and a note with its instrument. Every
// name is set, as in a song read from a file.
song_ptr full_song() {
    song_ptr s(song_new());
    s->blocks.emplace_back(block_new(4, 16, 2));
    s->blocks[0]->name = "Intro";
    s->blocks[1]->name = "Verse";
    s->playseqs[0]->name = "Main";
    block_set_note(s->blocks[0].get(), 3, 1, 4, 1, 1);
    block_set_command_full(s->blocks[1].get(), 2, 3, 1, 9, 64);
    s->instruments.emplace_back(instrument_new());
    s->instruments[0]->outputs.push_back(std::make_unique<instrument_output>());
    s->instruments[0]->outputs[1]->midiinterfacename = "20:0";
    s->messages.push_back(std::make_unique<message>());
    s->messages[0]->name = "Reset";
    s->messages[0]->data = {0xF0, 0x7E, 0xF7};
    return s;
}

// `setup` goes to both songs, then `apply` changes the second one.
struct change {
    const char* what;
    std::function<void(song&)> setup;
    std::function<void(song&)> apply;
    bool allowed_on_reload;
};

void nothing(song&) {}

const change changes[] = {
    {"tempo", nothing, [](song& s) { s.tempo = 131; }, false},
    {"a section", nothing, [](song& s) { s.sections.push_back(0); }, false},
    {"a grid byte", nothing, [](song& s) { s.blocks[1]->command_cell(2, 3, 1)[1] = 65; }, false},
    {"a block's size", nothing, [](song& s) { s.blocks[1]->length = 17; }, false},
    {"a playseq position", nothing, [](song& s) { s.playseqs[0]->blocknumbers[0] = 1; }, false},
    {"an output's channel", nothing, [](song& s) { s.instruments[0]->outputs[1]->midichannel = 3; }, false},
    {"an output's interface name", nothing,
     [](song& s) { s.instruments[0]->outputs[1]->midiinterfacename.reset(); }, false},
    {"an empty instrument slot", nothing, [](song& s) { s.instruments.emplace_back(); }, false},
    {"message bytes", nothing, [](song& s) { s.messages[0]->data[1] = 0x7F; }, false},
    {"a track's volume", nothing, [](song& s) { s.tracks[2]->volume = 100; }, false},
    // What a file cannot hold.
    {"a number cut to 9 digits", [](song& s) { s.tempo = 1234567890; },
     [](song& s) { s.tempo = 123456789; }, true},
    {"a null block name read as empty", [](song& s) { s.blocks[1]->name.reset(); },
     [](song& s) { s.blocks[1]->name = ""; }, true},
    {"an empty track name read as null", [](song& s) { s.tracks[0]->name = ""; },
     [](song& s) { s.tracks[0]->name.reset(); }, true},
    {"the instrument byte of an empty note cell dropped", [](song& s) { s.blocks[1]->note_cell(0, 0)[1] = 5; },
     [](song& s) { s.blocks[1]->note_cell(0, 0)[1] = 0; }, true},
};

TEST(SongCompare, AnUnchangedSongMatchesBothWays) {
    song_ptr a = full_song(), b = full_song();
    EXPECT_EQ(song_difference(*a, *b), "");
    EXPECT_EQ(song_difference(*a, *b, song_match::reloaded), "");
}

TEST(SongCompare, EveryChangeIsFoundAndOnlyFileLimitsPassAsAReload) {
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        song_ptr a = full_song(), b = full_song();
        c.setup(*a);
        c.setup(*b);
        c.apply(*b);
        EXPECT_NE(song_difference(*a, *b), "");
        EXPECT_EQ(song_difference(*a, *b, song_match::reloaded) == "", c.allowed_on_reload);
    }
}

}  // namespace
