// Field-by-field comparison of two songs, for the song file tests: every
// record, list and grid byte, with empty slots compared as empty.
#pragma once

#include <gtest/gtest.h>

#include "model/song.h"

namespace song_io_test {

// Walks two songs in step and records a GoogleTest failure for each difference found. The song
// walk calls the output comparison for each pair of outputs, once it knows both instruments exist
// and have equally many. Plain values use EXPECT, so one run can report several differences; list
// sizes and empty slots use ASSERT, because the code after them indexes or dereferences both
// sides.
inline void expect_same_output(const instrument_output& a, const instrument_output& b) {
    EXPECT_EQ(a.midiinterfacename, b.midiinterfacename);
    EXPECT_EQ(a.midipreset, b.midipreset);
    EXPECT_EQ(a.midichannel, b.midichannel);
    EXPECT_EQ(a.defaultvelocity, b.defaultvelocity);
    EXPECT_EQ(a.transpose, b.transpose);
    EXPECT_EQ(a.hold, b.hold);
}

// Expects `a` and `b` to hold the same song (interface numbers aside, which
// files do not store).
inline void expect_same_song(const song& a, const song& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.tempo, b.tempo);
    EXPECT_EQ(a.ticksperline, b.ticksperline);
    EXPECT_EQ(a.mastervolume, b.mastervolume);
    EXPECT_EQ(a.sendsync, b.sendsync);
    EXPECT_EQ(a.sections, b.sections);
    // A failed ASSERT returns from this function only, so the lists after it go uncompared while
    // the calling test carries on. Without it, a shorter list in b would be read past its end.
    ASSERT_EQ(a.numblocks(), b.numblocks());
    for (int i = 0; i < a.numblocks(); i++) {
        SCOPED_TRACE("block " + std::to_string(i));
        const block& x = *a.blocks[i];
        const block& y = *b.blocks[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.tracks, y.tracks);
        EXPECT_EQ(x.length, y.length);
        EXPECT_EQ(x.commandpages, y.commandpages);
        // The grids are flat byte lists, so equal bytes do not prove an equal shape: 2 tracks by 4
        // lines and 4 tracks by 2 lines have equally long grids. The size checks above tell them
        // apart.
        EXPECT_EQ(x.notes, y.notes);
        EXPECT_EQ(x.commands, y.commands);
    }
    ASSERT_EQ(a.numplayseqs(), b.numplayseqs());
    for (int i = 0; i < a.numplayseqs(); i++) {
        EXPECT_EQ(a.playseqs[i]->name, b.playseqs[i]->name);
        EXPECT_EQ(a.playseqs[i]->blocknumbers, b.playseqs[i]->blocknumbers);
    }
    ASSERT_EQ(a.numinstruments(), b.numinstruments());
    for (int i = 0; i < a.numinstruments(); i++) {
        SCOPED_TRACE("instrument " + std::to_string(i));
        // An instrument slot may be null, but must then be null in both songs. Past this line,
        // testing a alone is enough to skip the pair.
        ASSERT_EQ(a.instruments[i] == nullptr, b.instruments[i] == nullptr);
        if (!a.instruments[i]) continue;
        EXPECT_EQ(a.instruments[i]->name, b.instruments[i]->name);
        ASSERT_EQ(a.instruments[i]->numoutputs(), b.instruments[i]->numoutputs());
        for (int o = 0; o < a.instruments[i]->numoutputs(); o++)
            expect_same_output(*a.instruments[i]->outputs[o], *b.instruments[i]->outputs[o]);
    }
    ASSERT_EQ(a.maxtracks(), b.maxtracks());
    for (int i = 0; i < a.maxtracks(); i++) {
        EXPECT_EQ(a.tracks[i]->name, b.tracks[i]->name);
        EXPECT_EQ(a.tracks[i]->volume, b.tracks[i]->volume);
        EXPECT_EQ(a.tracks[i]->mute, b.tracks[i]->mute);
        EXPECT_EQ(a.tracks[i]->solo, b.tracks[i]->solo);
    }
    ASSERT_EQ(a.nummessages(), b.nummessages());
    for (int i = 0; i < a.nummessages(); i++) {
        ASSERT_EQ(a.messages[i] == nullptr, b.messages[i] == nullptr);
        if (!a.messages[i]) continue;
        EXPECT_EQ(a.messages[i]->name, b.messages[i]->name);
        EXPECT_EQ(a.messages[i]->data, b.messages[i]->data);
        EXPECT_EQ(a.messages[i]->autosend, b.messages[i]->autosend);
    }
}

}  // namespace song_io_test
