// The player record: opening, the position setters' clamping, the per-track
// and per-interface state, solo, the position arithmetic, null players.
#include <functional>

#include <gtest/gtest.h>

#include "player/internal.h"
#include "tests/player/player_support.h"
#include "tests/support/test_files.h"

using namespace player_test;

namespace {

// Drives a player record directly, without starting playback, and compares its fields and the
// bytes left in buffer MIDI outputs with expected values. Apart from the null cases, a test builds
// a song, opens a player on it and on the outputs, changes the song, the outputs or the player's
// fields, then calls the player function that brings the record back in step. The song and the
// outputs are declared before the player that is opened on them, so the player is destroyed first.
TEST(PlayerOpen, SendsEachAutosendMessageToEveryInterfaceInUseInTurn) {
    song_ptr s = make_song(4, 64);
    add_instrument(s.get(), 2, 0);  // interface 2 is in use, 1 is not
    add_message(s.get(), {0xF0, 0x01, 0xF7}, true);
    add_message(s.get(), {0xF0, 0x02, 0xF7}, false);
    s->messages.emplace_back();  // an empty slot is skipped
    add_message(s.get(), {0xF0, 0x03, 0xF7}, true);
    buffer_midi m(2);  // interfaces 0 (placeholder), 1, 2
    player_ptr p(player_open(s.get(), nullptr, m.handle()));
    // These are bytes in Standard MIDI File form, where F0 is followed by a length: in F0 02 01 F7
    // the 02 counts the bytes 01 F7. The message holding 02 was added with false and does not
    // appear.
    EXPECT_EQ(m.bytes(2), smf("@0 raw F0 02 01 F7; @0 raw F0 02 03 F7"));
    EXPECT_TRUE(m.bytes(1).empty()) << describe(m.bytes(1));
    EXPECT_EQ(p->mode, 0);
    EXPECT_EQ(p->scheduling, 2);
    EXPECT_EQ(p->rtc, -1);
    EXPECT_EQ(p->numchannelstates(), 3);
    ASSERT_EQ(p->trackstatus.size(), 4u);
    // The song has four tracks, so there are four statuses. Their channels are indexed by
    // interface number, with entry 0 for the placeholder, which gives three entries for two usable
    // interfaces.
    for (const auto& ts : p->trackstatus) {
        EXPECT_EQ(ts.instrument, 255);
        EXPECT_EQ(ts.command, 0);
        EXPECT_EQ(ts.channels, std::vector<std::uint8_t>(3, 255));
        EXPECT_TRUE(ts.notes.empty());
    }
}

// The setters treat bad values in two ways: section, playseq, position and block stop at the
// nearest end, while the line wraps around the length of the block.
TEST(PlayerPosition, SettersClampIntoTheSong) {
    song_ptr s = make_song(4, 64);
    add_positions(s.get(), 2);  // 3 blocks, one playseq of 3 positions
    // Both sections play playseq 0, so the highest section is 1 although the highest playseq is 0.
    s->sections = {0, 0};
    buffer_midi m(1);
    player_ptr p(player_open(s.get(), nullptr, m.handle()));
    struct clamp_case {
        void (*set)(player*, int);
        int player::*field;
        int value, expected;
    };
    // Lines wrap modulo 64: 130 - 128 = 2 and -130 + 192 = 62. A plain C++ remainder would give -2
    // for the second, so negative values need the extra turn.
    const clamp_case cases[] = {
        {player_set_section, &player::section, -5, 0},  {player_set_section, &player::section, 5, 1},
        {player_set_section, &player::section, 1, 1},   {player_set_playseq, &player::playseq, 9, 0},
        {player_set_position, &player::position, 7, 2}, {player_set_position, &player::position, -1, 0},
        {player_set_block, &player::block, 3, 2},       {player_set_block, &player::block, -2, 0},
        {player_set_line, &player::line, -1, 63},       {player_set_line, &player::line, 64, 0},
        {player_set_line, &player::line, 130, 2},       {player_set_line, &player::line, -130, 62},
    };
    for (const auto& c : cases) {
        c.set(p.get(), c.value);
        EXPECT_EQ(p.get()->*c.field, c.expected) << "value " << c.value;
    }
    // The tick is stored as given, with no upper limit applied here.
    player_set_tick(p.get(), 1000);
    EXPECT_EQ(p->tick, 1000u);
}

// Stepping goes through the positions of a section, then to the next section, and returns 1 when
// it passes the end of the song and starts over, otherwise 0.
TEST(PlayerPosition, NextPositionAndSectionWrapAtTheEnd) {
    song_ptr s = make_song(4, 64);
    add_positions(s.get(), 1);  // positions play blocks 0, 1
    s->playseqs.emplace_back(playseq_new());
    s->playseqs[1]->blocknumbers = {1};
    s->sections = {0, 1};
    buffer_midi m(1);
    player_ptr p(player_open(s.get(), nullptr, m.handle()));
    player_refresh_playseq_and_block(p.get());
    EXPECT_EQ(player_next_playseq(p.get()), 0);
    EXPECT_EQ(p->position, 1);
    EXPECT_EQ(player_next_playseq(p.get()), 0);  // on to section 1, its position 0
    player_refresh_playseq_and_block(p.get());
    // Section 1 names playseq 1, whose only entry is block 1, so the refresh has to look up both
    // values from section and position.
    EXPECT_EQ((std::array{p->section, p->playseq, p->position, p->block}), (std::array{1, 1, 0, 1}));
    EXPECT_EQ(player_next_playseq(p.get()), 1);  // the last position of the last section
    EXPECT_EQ(p->section, 0);
    EXPECT_EQ(p->position, 0);
    // Out-of-range section and position come back to the start.
    p->section = 7;
    p->position = 9;
    // Unlike the setters, the refresh sends values past the end to 0, not to the last valid one:
    // section 7 becomes 0, not 1.
    player_refresh_playseq_and_block(p.get());
    EXPECT_EQ((std::array{p->section, p->playseq, p->position, p->block}), (std::array{0, 0, 0, 0}));
}

TEST(PlayerTracks, TrackStatusesFollowTheSongsTracks) {
    song_ptr s = make_song(4, 64);
    buffer_midi m(2);
    player_ptr p(player_open(s.get(), nullptr, m.handle()));
    p->trackstatus[3].instrument = 7;
    p->trackstatus[3].notes.push_back({.interface = 1, .channel = 0, .velocity = 100, .note = 60, .hold = 255});
    for (int i = 0; i < 2; i++) s->tracks.emplace_back(track_new("new"));
    // The second argument is the number of tracks before the change; the new number comes from the
    // song, which must already have been changed.
    player_trackstatus_create(p.get(), 4);
    ASSERT_EQ(p->trackstatus.size(), 6u);
    EXPECT_EQ(p->trackstatus[3].instrument, 7);
    ASSERT_EQ(p->trackstatus[3].notes.size(), 1u);
    EXPECT_EQ(p->trackstatus[3].notes[0].note, 60);
    // Only the added tracks start from the default state; track 3 above keeps its instrument and
    // its sounding note.
    for (int t = 4; t < 6; t++) {
        EXPECT_EQ(p->trackstatus[t].instrument, 255);
        EXPECT_EQ(p->trackstatus[t].channels, std::vector<std::uint8_t>(3, 255));
        EXPECT_TRUE(p->trackstatus[t].notes.empty());
    }
    // Track 3 goes with its note still sounding: the note ends with it.
    s->tracks.resize(3);
    player_trackstatus_create(p.get(), 6);
    EXPECT_EQ(p->trackstatus.size(), 3u);
    // The note-off goes to interface 1, channel 0, where the note was recorded as sounding.
    // Dropping the status without it would leave the note hanging.
    EXPECT_EQ(describe(m.bytes(1)), describe(smf("@0 off 0 60 127")));
    EXPECT_TRUE(m.bytes(2).empty());
}

// Per-interface state follows the outputs when they grow from 3 to 4 and when they shrink to 2,
// counting the placeholder; surviving entries keep their values.
TEST(PlayerTracks, InterfaceChangesResizeNotesAndChannelStates) {
    song_ptr s = make_song(2, 64);
    buffer_midi m(2);
    player_ptr p(player_open(s.get(), nullptr, m.handle()));
    p->trackstatus[0].channels[2] = 4;
    // The two notes sit on different interfaces so that the later shrink removes one and must
    // leave the other.
    p->trackstatus[0].notes.push_back({.interface = 2, .channel = 4, .velocity = 100, .note = 60, .hold = 255});
    p->trackstatus[1].notes.push_back({.interface = 1, .channel = 0, .velocity = 100, .note = 62, .hold = 255});
    p->channelstate[2].channels[0].controller[7] = 99;
    m.m->outputs.emplace_back(midi_interface_new(MIDI_INTERFACE_BUFFER, "more"));
    player_midi_changed(p.get());
    EXPECT_EQ(p->numchannelstates(), 4);
    EXPECT_EQ(p->channelstate[2].channels[0].controller[7], 99);
    EXPECT_EQ(p->channelstate[3].channels[0].controller[7], 0);
    for (const auto& ts : p->trackstatus) ASSERT_EQ(ts.numinterfaces(), 4);
    EXPECT_EQ(p->trackstatus[0].channels[2], 4);
    EXPECT_EQ(p->trackstatus[0].channels[3], 255);
    EXPECT_EQ(p->trackstatus[0].notes.size(), 1u);
    // Releasing the pointer first leaves an empty slot, so the resize below does not free the
    // added interface a second time.
    midi_interface_free(m.m->outputs.back().release());
    // Two outputs leave indices 0 and 1, so interface 2, which holds the note of track 0, goes as
    // well.
    m.m->outputs.resize(2);
    player_midi_changed(p.get());
    EXPECT_EQ(p->numchannelstates(), 2);
    for (const auto& ts : p->trackstatus) EXPECT_EQ(ts.numinterfaces(), 2);
    EXPECT_TRUE(p->trackstatus[0].notes.empty()) << "its interface is gone";
    ASSERT_EQ(p->trackstatus[1].notes.size(), 1u);
    EXPECT_EQ(p->trackstatus[1].notes[0].note, 62);
}

TEST(PlayerTracks, SoloIsSetWhileAnyTrackIsSoloed) {
    song_ptr s = make_song(3, 64);
    buffer_midi m(1);
    player_ptr p(player_open(s.get(), nullptr, m.handle()));
    EXPECT_EQ(p->solo, 0);
    s->tracks[2]->solo = 1;
    // The player's flag is worked out from the tracks' own solo flags, so the check has to run
    // after a track changes, both when solo is set and when it is cleared.
    player_check_solo(p.get());
    EXPECT_NE(p->solo, 0);
    s->tracks[2]->solo = 0;
    player_check_solo(p.get());
    EXPECT_EQ(p->solo, 0);
}

TEST(PlayerNull, EveryOperationNamesItselfAndDoesNothing) {
    // The result of player_next_playseq is checked inside its lambda, because the loop below sees
    // only the text written to stderr.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"player_set_section", [] { player_set_section(nullptr, 0); }},
        {"player_set_line", [] { player_set_line(nullptr, 0); }},
        {"player_set_solo", [] { player_set_solo(nullptr, 0); }},
        {"player_trackstatus_create", [] { player_trackstatus_create(nullptr, 0); }},
        {"player_lock", [] { player_lock(nullptr); }},
        {"player_next_playseq", [] { EXPECT_EQ(player_next_playseq(nullptr), 0); }},
        {"player_play_note", [] { player_play_note(nullptr, 0, 60, 127, 0); }},
        {"player_stop_all_notes", [] { player_stop_all_notes(nullptr); }},
        {"player_start", [] { player_start(nullptr, 1, 0, 0, 0, 0); }},
        {"player_stop", [] { player_stop(nullptr); }},
        {"player_close", [] { player_close(nullptr); }},
        {"player_set_scheduler", [] { player_set_scheduler(nullptr, 2); }},
        {"player_external_sync", [] { player_external_sync(nullptr, 1); }},
        {"player_thread", [] { player_thread(nullptr); }},
    };
    // The whole captured text must match, so a call that printed anything more, or a second
    // message from a nested call, would fail.
    for (const auto& [name, call] : cases)
        EXPECT_EQ(ravlo_test::capture_stderr(call), std::string(name) + "() called with null player\n");
}

}  // namespace
