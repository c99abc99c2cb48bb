// Song structure editing: insertion and deletion in every list with their
// clamping and renumbering, the minimum sizes, the setters, the track records
// and instrument slots, and the null-argument messages.
#include <gtest/gtest.h>

#include <functional>

#include "model/song_edit.h"
#include "tests/edit/song_samples.h"
#include "tests/support/test_files.h"

using namespace ravlo;

using edit_test::block_widths;
using edit_test::dump;
using edit_test::song_with_blocks;
using ravlo_test::capture_stderr;

namespace {

using ints = std::vector<int>;

// The names of a song's playseqs, "-" for none.
std::vector<std::string> playseq_names(const song& s) {
    // An unnamed playseq becomes "-", so a freshly inserted one can be spotted by its place among
    // A, B and C in an expected list.
    std::vector<std::string> names;
    for (const auto& p : s.playseqs) names.push_back(p->name.value_or("-"));
    return names;
}

// A song of three playseqs named A, B, C with the given section list.
song_ptr song_with_playseqs(const ints& sections) {
    // Relies on song_new() supplying one playseq, which becomes A. The two appended ones give B
    // number 1 and C number 2.
    song_ptr s(song_new());
    s->playseqs[0]->name = "A";
    for (const char* name : {"B", "C"}) {
        s->playseqs.emplace_back(playseq_new());
        s->playseqs.back()->name = name;
    }
    // The list is assigned directly, without the checks of song_set_section(), so callers must
    // pass numbers from 0 to 2 if every section is to name a playseq.
    s->sections = sections;
    return s;
}

}  // namespace

// Each row starts from a fresh song, inserts one block and checks three things: the new block
// takes only its size from the template, entries at or above the clamped position go up by one,
// and the old blocks are kept as objects. A template number above the position names the former
// block one lower, because the list is read as if it had already grown. With position 0 and
// template 2 the new width is 8, that of former block 1.
TEST(SongInsertBlock, ClampsPositionTakesTemplateAndRenumbersPlayseqs) {
    struct row {
        int position, template_block;
        // Both hold the state after the insertion: the track count of each block, and the block
        // numbers of playseq 0, which began as 0, 1, 2.
        ints widths, entries;
    };
    // Blocks of 4, 8 and 2 tracks; the playseq plays 0, 1, 2.
    const row rows[] = {
        {10, 0, {4, 8, 2, 4}, {0, 1, 2}},  // past the end: appended
        {3, 2, {4, 8, 2, 2}, {0, 1, 2}},
        {1, 1, {4, 8, 8, 2}, {0, 2, 3}},   // template 1 = former block 1
        {0, 2, {8, 4, 8, 2}, {1, 2, 3}},   // template above position = former block 1
        {-3, 0, {4, 4, 8, 2}, {1, 2, 3}},  // before the start: position 0
        {1, 3, {4, 2, 8, 2}, {0, 2, 3}},   // template 3 in the grown list = former block 2
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "position " << r.position << " template " << r.template_block);
        song_ptr s = song_with_blocks({4, 8, 2});
        // Block 1 gets a name and a note so that a copy of the template's contents would show up.
        // It is the template in the rows {1, 1} and {0, 2}, where the new block must still be
        // unnamed and empty.
        s->blocks[1]->name = "kept";
        block_set_note(s->blocks[1].get(), 0, 0, 0, 40, 1);
        // The addresses are noted before the call. Inserting into the vector moves the owning
        // pointers but not the blocks they own, so the addresses stay comparable afterwards.
        std::vector<block*> before;
        for (auto& b : s->blocks) before.push_back(b.get());

        song_insert_block(s.get(), r.position, r.template_block);

        EXPECT_EQ(block_widths(*s), r.widths);
        EXPECT_EQ(s->playseqs[0]->blocknumbers, r.entries);
        // The same block objects still sit where the entries point.
        for (int i = 0; i < 3; i++) EXPECT_EQ(s->blocks[r.entries[i]].get(), before[i]);
        // The upper bound is 3, the number of blocks before the insertion, since a new block may
        // also go behind the last one. Position 10 becomes 3 and -3 becomes 0.
        const int at = std::clamp(r.position, 0, 3);
        const block& fresh = *s->blocks[at];
        EXPECT_FALSE(fresh.name.has_value());
        EXPECT_EQ(fresh.length, 4);
        EXPECT_EQ(fresh.notes, std::vector<std::uint8_t>(fresh.notes.size(), 0));
        // The widest block has 8 tracks, yet the count stays at the 4 that song_new() set up.
        // Matching the records to the blocks is the separate job of song_check_maxtracks().
        EXPECT_EQ(s->maxtracks(), 4) << "track records are left alone";
    }
}

// Entries at or above the deleted number go down by one but not below 0, so an entry for the
// deleted block ends up on the one before it. Deleting block 2 turns 0, 1, 2 into 0, 1, 1, while
// deleting block 0 leaves entry 0 where it is and gives 0, 0, 1.
TEST(SongDeleteBlock, ClampsPositionAndMovesEntriesToTheNeighbour) {
    struct row {
        int position;
        ints widths, entries;
    };
    const row rows[] = {
        {1, {4, 2}, {0, 0, 1}},
        {0, {8, 2}, {0, 0, 1}},   // entries of block 0 name the new block 0
        {-5, {8, 2}, {0, 0, 1}},  // first
        {2, {4, 8}, {0, 1, 1}},
        {99, {4, 8}, {0, 1, 1}},  // last
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "position " << r.position);
        song_ptr s = song_with_blocks({4, 8, 2});
        // A second playseq with repeated and unordered entries shows that the renumbering reaches
        // every playseq and does not depend on where an entry stands.
        s->playseqs.emplace_back(playseq_new());
        s->playseqs[1]->blocknumbers = {2, 2, 0};
        song_delete_block(s.get(), r.position);
        EXPECT_EQ(block_widths(*s), r.widths);
        EXPECT_EQ(s->playseqs[0]->blocknumbers, r.entries);
        // Playseq 0 began as 0, 1, 2, so r.entries[k] is the new number of old block k. The list
        // 2, 2, 0 can therefore be mapped through it: the first row gives 1, 1, 0.
        EXPECT_EQ(s->playseqs[1]->blocknumbers, (ints{r.entries[2], r.entries[2], r.entries[0]}));
    }
}

// A new song holds one block, one playseq, one section and one playseq entry, none of which may be
// removed, and no messages at all. Each deletion must leave the whole dump unchanged.
TEST(SongEdit, DeletingAtTheMinimumChangesNothing) {
    const std::function<void(song*)> deletes[] = {
        [](song* s) { song_delete_block(s, 0); },
        [](song* s) { song_delete_playseq(s, 0); },
        [](song* s) { song_delete_section(s, 0); },
        [](song* s) { song_delete_message(s, 0); },
        [](song* s) { playseq_delete(s->playseqs[0].get(), 0); },
        [](song* s) { playseq_delete(s->playseqs[0].get(), -1); },
    };
    for (const auto& del : deletes) {
        song_ptr s(song_new());
        const std::string before = dump(*s);
        // A refused deletion is silent. Only a null record produces a message, as the last test in
        // the file checks.
        const std::string err = capture_stderr([&] { del(s.get()); });
        EXPECT_EQ(dump(*s), before);
        EXPECT_EQ(err, "");
    }
}

// Sections follow the same rule for playseqs as playseq entries do for blocks. Inserting at 1
// turns 0, 1, 2, 0 into 0, 2, 3, 0. Deleting 1 turns it into 0, 0, 1, 0, so the section that
// played B now plays A.
TEST(SongPlayseqs, InsertAndDeleteRenumberTheSections) {
    struct row {
        bool insert;
        int position;
        std::vector<std::string> names;
        ints sections;
    };
    // Playseqs A, B, C; sections 0, 1, 2, 0.
    const row rows[] = {
        {true, 1, {"A", "-", "B", "C"}, {0, 2, 3, 0}},
        {true, -1, {"-", "A", "B", "C"}, {1, 2, 3, 1}},
        {true, 99, {"A", "B", "C", "-"}, {0, 1, 2, 0}},
        {false, 1, {"A", "C"}, {0, 0, 1, 0}},
        {false, -5, {"B", "C"}, {0, 0, 1, 0}},
        {false, 99, {"A", "B"}, {0, 1, 1, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.insert ? "insert " : "delete ") << r.position);
        song_ptr s = song_with_playseqs({0, 1, 2, 0});
        if (r.insert)
            song_insert_playseq(s.get(), r.position);
        else
            song_delete_playseq(s.get(), r.position);
        EXPECT_EQ(playseq_names(*s), r.names);
        EXPECT_EQ(s->sections, r.sections);
    }
    // Inserting at 0 puts the new playseq in front of A, so index 0 is the new one here.
    song_ptr s = song_with_playseqs({0});
    song_insert_playseq(s.get(), 0);
    EXPECT_EQ(s->playseqs[0]->blocknumbers, ints{0}) << "a new playseq plays block 0";
}

// An insertion copies the entry already at the position, and at the end of the list, where nothing
// follows, it copies the last one. For the list 2, 0, position 0 gives 2, 2, 0 and position 2
// gives 2, 0, 0. Deletion keeps at least one entry, so the list holding only 7 is unchanged.
TEST(NumberLists, InsertRepeatsTheFollowingEntryAndDeleteClamps) {
    // The section list and a playseq's block numbers follow the same rules,
    // except that a playseq deletes its last entry for a negative position.
    struct row {
        const char* op;
        ints list;
        int position;
        // Two results are needed because a negative deletion differs: from 3, 4, 5 at -1 the
        // section list loses 3, the playseq loses 5.
        ints sections, playseq;
    };
    const row rows[] = {
        {"insert", {2, 0}, 2, {2, 0, 0}, {2, 0, 0}},
        {"insert", {2, 0}, 0, {2, 2, 0}, {2, 2, 0}},
        {"insert", {2, 0}, 1, {2, 0, 0}, {2, 0, 0}},
        {"insert", {2, 0}, 99, {2, 0, 0}, {2, 0, 0}},
        {"insert", {2, 0}, -4, {2, 2, 0}, {2, 2, 0}},
        {"delete", {3, 4, 5}, 0, {4, 5}, {4, 5}},
        {"delete", {3, 4, 5}, 1, {3, 5}, {3, 5}},
        {"delete", {3, 4, 5}, 2, {3, 4}, {3, 4}},
        {"delete", {3, 4, 5}, 99, {3, 4}, {3, 4}},
        {"delete", {3, 4, 5}, -1, {4, 5}, {3, 4}},
        {"delete", {3, 4, 5}, -5, {4, 5}, {3, 4}},
        {"delete", {7}, 0, {7}, {7}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.op << ' ' << r.position << " on " << testing::PrintToString(r.list));
        song_ptr s(song_new());
        // Seven more playseqs make eight in all, so that every section number used in the rows, up
        // to 7, names an existing playseq.
        for (int i = 1; i < 8; i++) s->playseqs.emplace_back(playseq_new());
        s->sections = r.list;
        playseq& p = *s->playseqs[0];
        p.blocknumbers = r.list;
        // The std::string makes this a comparison of the text. Two const char pointers would be
        // compared by address.
        if (std::string(r.op) == "insert") {
            song_insert_section(s.get(), r.position);
            playseq_insert(&p, r.position);
        } else {
            song_delete_section(s.get(), r.position);
            playseq_delete(&p, r.position);
        }
        EXPECT_EQ(s->sections, r.sections);
        EXPECT_EQ(p.blocknumbers, r.playseq);
    }
}

// The first row changes section 1 to playseq 2. The rows with number 3 and with position 2 each
// lie just one past the end, which pins the upper limits, and -1 pins the lower ones.
TEST(Setters, IgnoreNumbersAndPositionsOutsideTheLists) {
    struct row {
        int position, number;
        ints sections;
    };
    // Three playseqs; sections 0, 1.
    const row rows[] = {
        {1, 2, {0, 2}}, {0, 0, {0, 1}}, {1, 3, {0, 1}}, {1, -1, {0, 1}}, {2, 1, {0, 1}}, {-1, 1, {0, 1}},
    };
    for (const row& r : rows) {
        song_ptr s = song_with_playseqs({0, 1});
        song_set_section(s.get(), r.position, r.number);
        EXPECT_EQ(s->sections, r.sections) << r.position << ' ' << r.number;
    }
    std::unique_ptr<playseq> p(playseq_new());
    p->blocknumbers = {3, 4, 5};
    // playseq_set() receives no song, so it has no block list to check the number against and
    // stores 9 as given. Only the position is limited, here to 0 through 2.
    playseq_set(p.get(), 1, 9);
    playseq_set(p.get(), 3, 9);
    playseq_set(p.get(), -1, 9);
    EXPECT_EQ(p->blocknumbers, (ints{3, 9, 5}));
}

// Unlike blocks, playseqs and sections, messages may go down to none, and deleting from the empty
// list does nothing.
TEST(SongMessages, InsertEmptyMessagesAndDeleteDownToNone) {
    song_ptr s(song_new());
    song_delete_message(s.get(), 0);
    EXPECT_EQ(s->nummessages(), 0);
    song_insert_message(s.get(), 5);  // empty list: appended as message 0
    s->messages[0]->name = "first";
    s->messages[0]->data = {0xf0, 0xf7};
    // After these two insertions "first" sits at index 1, with one new message on each side of it.
    song_insert_message(s.get(), -2);  // before it
    song_insert_message(s.get(), 99);  // after it
    ASSERT_EQ(s->nummessages(), 3);
    EXPECT_EQ(s->messages[1]->name, "first");
    // A new message copies nothing from its neighbour, in contrast to the number lists, where an
    // insertion repeats an entry.
    for (int i : {0, 2}) {
        const message& m = *s->messages[i];
        EXPECT_FALSE(m.name.has_value());
        EXPECT_EQ(m.length(), 0u);
        EXPECT_EQ(m.autosend, 0);
    }
    s->messages[2].reset();  // an empty slot goes like any other
    // 99 is clamped to the emptied slot 2, then -1 to slot 0, which leaves "first" alone in the
    // list.
    song_delete_message(s.get(), 99);
    song_delete_message(s.get(), -1);
    ASSERT_EQ(s->nummessages(), 1);
    EXPECT_EQ(s->messages[0]->name, "first");
    song_delete_message(s.get(), 0);
    EXPECT_EQ(s->nummessages(), 0);
}

// The return value is 1 when the number of track records changed, in either direction, and 0 when
// it already matched. Growing adds default records behind the old ones, and shrinking drops
// records from the end, so track 1 keeps its mute flag through both.
TEST(SongCheckMaxtracks, FollowsTheWidestBlockAndKeepsExistingTracks) {
    song_ptr s(song_new());
    s->tracks[1]->volume = 64;
    s->tracks[1]->mute = 1;
    s->blocks[0]->tracks = 6;  // only the width counts here
    EXPECT_EQ(song_check_maxtracks(s.get()), 1);
    ASSERT_EQ(s->maxtracks(), 6);
    for (int i : {4, 5}) {
        EXPECT_EQ(s->tracks[i]->name, "Track " + std::to_string(i + 1));
        EXPECT_EQ(s->tracks[i]->volume, 127);
        EXPECT_EQ(s->tracks[i]->mute, 0);
        EXPECT_EQ(s->tracks[i]->solo, 0);
    }
    EXPECT_EQ(s->tracks[1]->volume, 64);
    EXPECT_EQ(song_check_maxtracks(s.get()), 0);
    s->blocks[0]->tracks = 2;
    // The added block is narrower than block 0, so the result of 2 shows that the widest block
    // decides and not the last one.
    s->blocks.emplace_back(block_new(1, 1, 1));
    EXPECT_EQ(song_check_maxtracks(s.get()), 1);
    ASSERT_EQ(s->maxtracks(), 2);
    EXPECT_EQ(s->tracks[1]->name, "Track 2");
    EXPECT_EQ(s->tracks[1]->mute, 1);

    // "Track 999" has exactly nine characters and fits. "Track 1000" has ten and loses its final
    // 0, which gives index 999 the same name as index 99.
    s->blocks[0]->tracks = 1000;
    song_check_maxtracks(s.get());
    ASSERT_EQ(s->maxtracks(), 1000);
    EXPECT_EQ(s->tracks[98]->name, "Track 99");
    EXPECT_EQ(s->tracks[998]->name, "Track 999");
    EXPECT_EQ(s->tracks[999]->name, "Track 100") << "names are cut to nine characters";
}

// Asking for a slot past the end also fills every gap before it: slot 5 in a list of two creates
// slots 2 to 5, all with the given interface. Existing instruments keep their own settings, and a
// negative number is ignored.
TEST(SongCheckInstrument, FillsMissingSlotsOnly) {
    song_ptr s(song_new());
    s->instruments.emplace_back(instrument_new());
    s->instruments.emplace_back(instrument_new());
    s->instruments[1]->name = "Piano";
    const std::string two = dump(*s);
    song_check_instrument(s.get(), 1, 7);
    song_check_instrument(s.get(), -1, 7);
    EXPECT_EQ(dump(*s), two);

    song_check_instrument(s.get(), 5, 7);
    ASSERT_EQ(s->numinstruments(), 6);
    EXPECT_EQ(s->instruments[1]->name, "Piano");
    EXPECT_EQ(s->instruments[1]->outputs[0]->midiinterface, 0);
    for (int i = 2; i <= 5; i++) {
        ASSERT_NE(s->instruments[i], nullptr);
        EXPECT_EQ(s->instruments[i]->name, "Unnamed");
        EXPECT_EQ(s->instruments[i]->outputs[0]->midiinterface, 7);
        EXPECT_EQ(s->instruments[i]->outputs[0]->defaultvelocity, 127);
    }
    // Resetting leaves a null slot inside the list. The check must fill that slot in place, so the
    // count stays at 6.
    s->instruments[3].reset();
    song_check_instrument(s.get(), 3, 9);
    ASSERT_NE(s->instruments[3], nullptr);
    EXPECT_EQ(s->instruments[3]->outputs[0]->midiinterface, 9);
    EXPECT_EQ(s->numinstruments(), 6);
}

// Each function must name itself in its message and return without touching the null pointer.
// song_check_maxtracks() also has to return 0, which is checked inside its own lambda.
TEST(SongEdit, NullRecordsAreReportedAndIgnored) {
    struct row {
        // The call is stored and not made while the table is built, so that its output appears
        // inside capture_stderr().
        std::function<void()> call;
        const char* message;
    };
    const row rows[] = {
        {[] { song_insert_block(nullptr, 0, 0); }, "song_insert_block() called with null song\n"},
        {[] { song_delete_block(nullptr, 0); }, "song_delete_block() called with null song\n"},
        {[] { song_insert_playseq(nullptr, 0); }, "song_insert_playseq() called with null song\n"},
        {[] { song_delete_playseq(nullptr, 0); }, "song_delete_playseq() called with null song\n"},
        {[] { song_insert_section(nullptr, 0); }, "song_insert_section() called with null song\n"},
        {[] { song_delete_section(nullptr, 0); }, "song_delete_section() called with null song\n"},
        {[] { song_insert_message(nullptr, 0); }, "song_insert_message() called with null song\n"},
        {[] { song_delete_message(nullptr, 0); }, "song_delete_message() called with null song\n"},
        {[] { song_set_section(nullptr, 0, 0); }, "song_set_section() called with null song\n"},
        {[] { EXPECT_EQ(song_check_maxtracks(nullptr), 0); }, "song_check_maxtracks() called with null song\n"},
        {[] { song_check_instrument(nullptr, 0, 0); }, "song_check_instrument() called with null song\n"},
        {[] { playseq_insert(nullptr, 0); }, "playseq_insert() called with null playseq\n"},
        {[] { playseq_delete(nullptr, 0); }, "playseq_delete() called with null playseq\n"},
        {[] { playseq_set(nullptr, 0, 0); }, "playseq_set() called with null playseq\n"},
    };
    for (const row& r : rows) EXPECT_EQ(capture_stderr(r.call), r.message);
}
