// Starting and ending notes: transpose, velocity scaling, replacing a
// track's note, audibility, and the all-notes and pitch resets.
#include <gtest/gtest.h>

#include "tests/player/player_support.h"

using namespace player_test;

namespace {

// A song of `tracks` tracks with instrument slot 0 on interface 2, and a
// player on three interfaces (placeholder, buffers 1 and 2).
struct note_rig {
    explicit note_rig(int tracks = 2) : s(make_song(tracks, 64)), m(2) {
        add_instrument(s.get(), 2, 0);
        p.reset(player_open(s.get(), nullptr, m.handle()));
    }
    instrument_output& output() { return *s->instruments[0]->outputs[0]; }
    song_ptr s;
    buffer_midi m;
    player_ptr p;
};

TEST(PlayNote, TransposesAndScalesTheVelocity) {
    struct velocity_case {
        int transpose, defaultvelocity, velocity, volume, master;
        const char* expected;
    };
    const velocity_case cases[] = {
        {0, 127, 127, 127, 127, "@0 on 0 0 127"},
        {12, 127, 127, 127, 127, "@0 on 0 12 127"},
        {0, 100, 127, 64, 127, "@0 on 0 0 50"},
        {0, 127, 90, 127, 127, "@0 on 0 0 90"},
        {0, 127, 127, 127, 64, "@0 on 0 0 64"},
        {0, 127, 127, 0, 127, "@0 on 0 0 0"},
        // Volumes no file should hold still scale without overflow.
        {0, 127, 127, 2147483647, 127, "@0 on 0 0 127"},
        {0, 127, 127, 127, 65535127, "@0 on 0 0 127"},
        {0, 127, 127, 2147483647, 2147483647, "@0 on 0 0 127"},
        {0, 127, 127, 2147483647, 0, "@0 on 0 0 0"},
        {0, 127, 127, 2147483647, -2147483647 - 1, "@0 on 0 0 0"},
        {0, 127, 127, -2147483647 - 1, -2147483647 - 1, "@0 on 0 0 127"},
        {0, 127, 127, 1, 2147483647, "@0 on 0 0 127"},
    };
    for (const auto& c : cases) {
        note_rig r;
        r.output().transpose = static_cast<std::int8_t>(c.transpose);
        r.output().defaultvelocity = static_cast<std::uint8_t>(c.defaultvelocity);
        r.output().hold = 3;
        r.s->tracks[0]->volume = c.volume;
        r.s->mastervolume = c.master;
        player_play_note(r.p.get(), 0, 0, static_cast<std::uint8_t>(c.velocity), 0);
        EXPECT_EQ(describe(r.m.bytes(2)), describe(smf(c.expected)));
        EXPECT_TRUE(r.m.bytes(1).empty());
        ASSERT_EQ(r.p->trackstatus[0].notes.size(), 1u);
        const note_status& st = r.p->trackstatus[0].notes[0];
        EXPECT_EQ(st.interface, 2);
        EXPECT_EQ(st.note, c.transpose);
        EXPECT_EQ(st.channel, 0);
        EXPECT_EQ(st.hold, 3);
        EXPECT_EQ(r.p->trackstatus[0].instrument, 0);
    }
}

TEST(PlayNote, ASecondNoteOnTheTrackEndsTheFirst) {
    note_rig r;
    player_play_note(r.p.get(), 0, 60, 127, 0);
    player_play_note(r.p.get(), 0, 62, 127, 1);  // another track: the first keeps sounding
    player_play_note(r.p.get(), 0, 64, 127, 0);
    EXPECT_EQ(r.m.bytes(2), smf("@0 on 0 60 127; @0 on 0 62 127; @0 off 0 60 127; @0 on 0 64 127"));
    ASSERT_EQ(r.p->trackstatus[0].notes.size(), 1u);
    EXPECT_EQ(r.p->trackstatus[0].notes[0].hold, 255);  // output hold 0: held
}

TEST(PlayNote, SilentTracksAndMissingInstrumentsStartNothing) {
    note_rig r(3);
    player_play_note(r.p.get(), 0, 60, 127, 0);
    const auto before = r.m.bytes(2);
    r.s->tracks[0]->mute = 1;
    player_play_note(r.p.get(), 0, 62, 127, 0);  // muted: the old note stays
    EXPECT_EQ(r.m.bytes(2), before);
    ASSERT_EQ(r.p->trackstatus[0].notes.size(), 1u);
    EXPECT_EQ(r.p->trackstatus[0].notes[0].note, 60);

    r.s->instruments.emplace_back();  // slot 1 empty
    player_play_note(r.p.get(), 1, 62, 127, 1);
    player_play_note(r.p.get(), 5, 62, 127, 1);
    player_play_note(r.p.get(), 0, 62, 127, 9);  // no such track
    EXPECT_EQ(r.m.bytes(2), before);

    r.s->tracks[2]->solo = 1;
    player_check_solo(r.p.get());
    player_play_note(r.p.get(), 0, 62, 127, 1);  // not soloed
    EXPECT_EQ(r.m.bytes(2), before);
}

TEST(StopNotes, EndTheSoundingNotesTheWayEachOperationSays) {
    // stop_notes frees every sounding status; stop_muted ends the silent tracks' notes only.
    note_rig r(3);
    for (unsigned t = 0; t < 3; t++) player_play_note(r.p.get(), 0, static_cast<std::uint8_t>(60 + t), 127, t);
    r.s->tracks[1]->solo = 1;
    player_check_solo(r.p.get());
    player_stop_muted(r.p.get());
    EXPECT_EQ(describe(r.m.bytes(2)),
              describe(smf("@0 on 0 60 127; @0 on 0 61 127; @0 on 0 62 127; @0 off 0 60 127; @0 off 0 62 127")));
    EXPECT_TRUE(r.p->trackstatus[0].notes.empty());
    EXPECT_EQ(r.p->trackstatus[0].channels[2], 0);  // released, channel kept
    player_stop_notes(r.p.get());
    const auto after = r.m.bytes(2);
    EXPECT_EQ(describe(std::vector<std::uint8_t>(after.end() - 4, after.end())), "@0 off 0 61 127\n");
    EXPECT_TRUE(r.p->trackstatus[1].notes.empty());
    EXPECT_EQ(r.p->trackstatus[1].channels[2], 255);  // freed
    player_stop_notes(r.p.get());
    EXPECT_EQ(r.m.bytes(2), after);
    // player_stop on an idle player ends what still sounds.
    player_play_note(r.p.get(), 0, 70, 127, 1);
    player_stop(r.p.get());
    const auto last = r.m.bytes(2);
    EXPECT_EQ(describe(std::vector<std::uint8_t>(last.end() - 4, last.end())), "@0 off 0 70 127\n");
}

TEST(StopNotes, AllNotesAndPitchResetReachEveryChannelOfEveryInterface) {
    note_rig r;
    player_stop_all_notes(r.p.get());
    std::string expected;
    for (int c = 0; c < 16; c++)
        for (int k = 0; k < 128; k++) expected += "@0 off " + std::to_string(c) + " " + std::to_string(k) + " 127;";
    for (int i = 1; i <= 2; i++) EXPECT_EQ(r.m.bytes(i), smf(expected));
    EXPECT_TRUE(r.p->trackstatus[0].notes.empty());

    note_rig q;
    player_reset_pitch(q.p.get());
    expected.clear();
    for (int c = 0; c < 16; c++) expected += "@0 pw " + std::to_string(c) + " 64;";
    for (int i = 1; i <= 2; i++) EXPECT_EQ(q.m.bytes(i), smf(expected));
}

}  // namespace

namespace {

// The counts of held keys follow the notes: a note forgotten with its
// interface (the list shrank) holds its key no more once the number is back,
// and two tracks on one key end it once, when the second ends.
TEST(PlayNote, HeldKeysFollowTheNotesThroughInterfaceChanges) {
    note_rig r;
    player_play_note(r.p.get(), 0, 60, 127, 0);
    r.m.m->outputs.pop_back();  // interface 2 goes: its notes are forgotten
    player_midi_changed(r.p.get());
    r.m.m->outputs.emplace_back(midi_interface_new(MIDI_INTERFACE_BUFFER, "buffer"));
    player_midi_changed(r.p.get());
    player_play_note(r.p.get(), 0, 60, 127, 1);  // a fresh key there: no note-off first
    EXPECT_EQ(describe(r.m.bytes(2)), describe(smf("@0 on 0 60 127")));
    player_play_note(r.p.get(), 0, 60, 127, 0);  // struck again while track 1 holds it
    player_stop_notes(r.p.get());                // track 0's end leaves it to track 1's
    EXPECT_EQ(describe(r.m.bytes(2)), describe(smf("@0 on 0 60 127; @0 off 0 60 127; @0 on 0 60 127; @0 off 0 60 127")));
    player_play_note(r.p.get(), 0, 60, 127, 0);  // nothing holds it after the stop
    EXPECT_EQ(describe(r.m.bytes(2)),
              describe(smf("@0 on 0 60 127; @0 off 0 60 127; @0 on 0 60 127; @0 off 0 60 127; @0 on 0 60 127")));
}

}  // namespace
