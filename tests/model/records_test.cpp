// The song records: constructors' defaults, cell setters, message operations.
#include <gtest/gtest.h>

#include "model/song.h"
#include "tests/support/test_files.h"

using namespace ravlo;

using ravlo_test::capture_stderr;

// The defaults fit together: section 0 names the only playing sequence, its one position names
// block 0, and the four track records match that block's four tracks. The counts are checked with
// ASSERT because the lines after them index into the lists.
TEST(SongNew, HasTheDocumentedDefaults) {
    song_ptr s(song_new());
    EXPECT_EQ(s->name, "Untitled");
    EXPECT_EQ(s->tempo, 130);
    EXPECT_EQ(s->ticksperline, 6);
    EXPECT_EQ(s->sections, std::vector<int>{0});
    ASSERT_EQ(s->numplayseqs(), 1);
    EXPECT_FALSE(s->playseqs[0]->name.has_value());
    EXPECT_EQ(s->playseqs[0]->blocknumbers, std::vector<int>{0});
    ASSERT_EQ(s->numblocks(), 1);
    const block& b = *s->blocks[0];
    EXPECT_EQ(b.tracks, 4);
    EXPECT_EQ(b.length, 64);
    EXPECT_EQ(b.commandpages, 1);
    EXPECT_FALSE(b.name.has_value());
    // Two bytes a cell times 4 tracks times 64 lines makes 512; the commands have the same size
    // because there is a single page.
    EXPECT_EQ(b.notes, std::vector<std::uint8_t>(512, 0));
    EXPECT_EQ(b.commands, std::vector<std::uint8_t>(512, 0));
    ASSERT_EQ(s->maxtracks(), 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(s->tracks[i]->name, "Track " + std::to_string(i + 1));
        EXPECT_EQ(s->tracks[i]->volume, 127);
        EXPECT_EQ(s->tracks[i]->mute, 0);
        EXPECT_EQ(s->tracks[i]->solo, 0);
    }
    EXPECT_EQ(s->mastervolume, 127);
    EXPECT_EQ(s->numinstruments(), 0);
    EXPECT_EQ(s->nummessages(), 0);
    EXPECT_EQ(s->sendsync, 0);
}

// A command page repeats the shape of the note grid, and a cell's place comes from page, then
// line, then track. Checking offsets from data() fixes that order, which sizes alone would not.
TEST(BlockNew, LaysOutCommandPagesAfterEachOther) {
    std::unique_ptr<block> b(block_new(4, 64, 2));
    EXPECT_EQ(b->notes.size(), 512u);
    EXPECT_EQ(b->commands.size(), 1024u);
    // Page 1 starts right after the 4 * 64 * 2 = 512 bytes of page 0.
    EXPECT_EQ(b->command_cell(0, 0, 1) - b->commands.data(), 512);
    EXPECT_EQ(b->command_cell(3, 2, 0) - b->commands.data(), 2 * (2 + 4 * 3));
    EXPECT_EQ(b->note_cell(3, 2) - b->notes.data(), 2 * (3 * 4 + 2));
}

TEST(InstrumentNew, HasOneOutputAtFullVelocity) {
    std::unique_ptr<instrument> i(instrument_new());
    EXPECT_EQ(i->name, "Unnamed");
    ASSERT_EQ(i->numoutputs(), 1);
    const instrument_output& o = *i->outputs[0];
    EXPECT_EQ(o.defaultvelocity, 127);
    EXPECT_EQ(o.midichannel, 0);
    EXPECT_EQ(o.midipreset, 0);
    EXPECT_EQ(o.midiinterface, 0);
    EXPECT_FALSE(o.midiinterfacename.has_value());
    EXPECT_EQ(o.transpose, 0);
    EXPECT_EQ(o.hold, 0);
}

// The arguments after the block are line, track, octave, note and instrument. The note byte is the
// note plus twelve times the octave, and the instrument goes into the second byte.
TEST(BlockSetNote, NoteZeroClearsTheInstrumentAndOctavesAddTwelve) {
    std::unique_ptr<block> b(block_new(2, 8, 1));
    // Instrument 5 is passed with note 0, yet both bytes must end as 0.
    block_set_note(b.get(), 1, 1, 0, 0, 5);
    EXPECT_EQ(b->note_cell(1, 1)[0], 0);
    EXPECT_EQ(b->note_cell(1, 1)[1], 0);
    // Octave 3 and note 5 give 3 * 12 + 5 = 41.
    block_set_note(b.get(), 2, 0, 3, 5, 7);
    EXPECT_EQ(b->note_cell(2, 0)[0], 41);
    EXPECT_EQ(b->note_cell(2, 0)[1], 7);
    // 20 * 12 + 100 is 340, which a byte keeps as 84.
    block_set_note(b.get(), 3, 0, 20, 100, 1);  // wraps modulo 256
    EXPECT_EQ(b->note_cell(3, 0)[0], (100 + 240) % 256);
    block_set_command_full(b.get(), 4, 1, 0, 0x0f, 0x80);
    EXPECT_EQ(b->command_cell(4, 1, 0)[0], 0x0f);
    EXPECT_EQ(b->command_cell(4, 1, 0)[1], 0x80);
}

// The master volume stands for the fields that neither setter may touch.
TEST(SongSetters, ChangeOnlyTheirField) {
    song_ptr s(song_new());
    song_set_tempo(s.get(), 140);
    song_set_tpl(s.get(), 3);
    EXPECT_EQ(s->tempo, 140);
    EXPECT_EQ(s->ticksperline, 3);
    EXPECT_EQ(s->mastervolume, 127);
}

// Each row pairs a call with all it may print. The whole of stderr is compared, so a second
// message fails the row just as a missing one does.
TEST(NullArguments, PrintTheMessageAndDoNothing) {
    struct {
        const char* expected;
        std::function<void()> call;
    } cases[] = {
        {"song_free() called with null song\n", [] { song_free(nullptr); }},
        {"block_free() called with null block\n", [] { block_free(nullptr); }},
        {"playseq_free() called with null playseq\n", [] { playseq_free(nullptr); }},
        {"instrument_free() called with null instrument\n", [] { instrument_free(nullptr); }},
        {"block_set_note() called with null block\n", [] { block_set_note(nullptr, 0, 0, 0, 1, 1); }},
        {"block_set_command_full() called with null block\n",
         [] { block_set_command_full(nullptr, 0, 0, 0, 1, 1); }},
        {"song_set_tpl() called with null song\n", [] { song_set_tpl(nullptr, 1); }},
        {"song_set_tempo() called with null song\n", [] { song_set_tempo(nullptr, 1); }},
        {"message_set_length() called with null message\n", [] { message_set_length(nullptr, 1); }},
        {"message_set_autosend() called with null message\n", [] { message_set_autosend(nullptr, 1); }},
        {"message_load_binary() called with null message\n", [] { message_load_binary(nullptr, "x"); }},
        {"message_save_binary() called with null filename\n",
         [] {
             // The message is a real one, so that the null filename is the only thing to complain
             // about.
             message m;
             message_save_binary(&m, nullptr);
         }},
    };
    for (const auto& c : cases) EXPECT_EQ(capture_stderr(c.call), c.expected);
}

TEST(Message, RawFilesRoundTripAndMissingFilesChangeNothing) {
    ravlo_test::temp_dir dir;
    message m;
    message_set_length(&m, 6);
    const std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    std::copy(std::begin(sysex), std::end(sysex), m.data.begin());
    message_save_binary(&m, dir.file("gm.syx").c_str());
    // An exact match shows that the file holds the message bytes alone, with no header or length
    // before them.
    EXPECT_EQ(ravlo_test::read_file(dir.file("gm.syx")), std::string("\xF0\x7E\x7F\x09\x01\xF7", 6));

    message back;
    message_load_binary(&back, dir.file("gm.syx").c_str());
    EXPECT_EQ(back.data, m.data);

    // The six bytes of the earlier load must still be there after a load that finds no file.
    message_load_binary(&back, dir.file("missing.syx").c_str());
    EXPECT_EQ(back.length(), 6u);

    ravlo_test::write_file(dir.file("empty.syx"), "");
    // An empty file, unlike a missing one, is loaded: it replaces the six bytes with none.
    message_load_binary(&back, dir.file("empty.syx").c_str());
    EXPECT_EQ(back.length(), 0u);

    // Shortening cuts the end off and keeps the front, so byte 1 is still 0x7E.
    message_set_length(&m, 2);
    EXPECT_EQ(m.length(), 2u);
    EXPECT_EQ(m.data[1], 0x7E);
    message_set_length(&m, 0);
    EXPECT_EQ(m.length(), 0u);
}

// The song is held by a raw pointer because song_free() itself ends its life; a song_ptr would
// free it a second time.
TEST(SongFree, SkipsEmptyInstrumentAndMessageSlots) {
    song* s = song_new();
    s->instruments.emplace_back(instrument_new());
    s->instruments.emplace_back(nullptr);
    s->instruments.emplace_back(instrument_new());
    s->messages.emplace_back(nullptr);
    s->messages.emplace_back(std::make_unique<message>());
    // Freeing a null instrument prints a message, so an empty stderr shows that the empty slot was
    // passed over.
    EXPECT_EQ(capture_stderr([&] { song_free(s); }), "");
}
