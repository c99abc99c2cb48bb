// The song listing: golden listings of a new song and of the example song,
// the update in place of an existing file, and the layout rules and odd
// values (names, note bytes, instruments, slots) of its tables.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>

#include "model/listing.h"
#include "model/song_file.h"
#include "tests/support/test_files.h"

using namespace ravlo;

using ravlo_test::capture_stderr;
using ravlo_test::capture_stdout;
using ravlo_test::read_file;
using ravlo_test::temp_dir;
using ravlo_test::write_file;

namespace {

// A golden listing under tests/fixtures/listing.
std::string golden(const std::string& name) {
    return read_file(std::string(RAVLO_FIXTURES) + "/listing/" + name);
}

// The listing of a song as song_print writes it to standard output.
std::string listing(song* s) {
    // A null path makes song_print write to standard output, where the capture picks it up.
    return capture_stdout([s] { song_print(s, nullptr); });
}

}  // namespace

TEST(SongPrint, NewSongMatchesItsGoldenListing) {
    song_ptr s(song_new());
    EXPECT_EQ(listing(s.get()), golden("new-song.txt"));
}

TEST(SongPrint, ExampleSongMatchesItsGoldenListing) {
    const std::string example = std::string(RAVLO_SOURCE_DIR) + "/examples/example-song.xml";
    song_ptr s(song_load(example.c_str()));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(listing(s.get()), golden("example-song.txt"));
}

TEST(SongPrint, UpdatesAnExistingFileInPlace) {
    song_ptr s(song_new());
    const std::string expected = listing(s.get());
    temp_dir dir;
    // Longer than the listing: its tail stays after the listing.
    const std::string tail(2000, 'x');
    // One # for each byte of the listing and then the tail. If the file is written in place, the
    // listing covers the # signs exactly and the 2000 x remain; a file emptied on opening would
    // lose them.
    const std::string old = std::string(expected.size(), '#') + tail;
    write_file(dir.file("long.txt"), old);
    // Shorter than the listing: replaced and grown.
    write_file(dir.file("short.txt"), "old");
    // Four paths: two files to overwrite, one that does not exist and one in a folder that does
    // not exist. The last two must neither create a file nor say anything on standard error.
    std::string err = capture_stderr([&] {
        song_print(s.get(), dir.file("long.txt").c_str());
        song_print(s.get(), dir.file("short.txt").c_str());
        song_print(s.get(), dir.file("missing.txt").c_str());
        song_print(s.get(), (dir.path() + "/no/such/folder.txt").c_str());
    });
    EXPECT_EQ(read_file(dir.file("long.txt")), expected + tail);
    EXPECT_EQ(read_file(dir.file("short.txt")), expected);
    EXPECT_FALSE(std::ifstream(dir.file("missing.txt")).good()) << "the file is not created";
    EXPECT_EQ(err, "");
    EXPECT_EQ(capture_stderr([] { song_print(nullptr, nullptr); }), "song_print() called with null song\n");
    EXPECT_EQ(capture_stdout([] { song_print(nullptr, nullptr); }), "");
}

TEST(SongPrint, LaysOutTablesAndShowsOddValuesSafely) {
    struct row {
        const char* what;
        std::function<void(song&)> setup;
        std::string expected;  // a piece of the listing
    };
    auto one_cell = [](int note, int instrument, int command, int value) {
        return [=](song& s) {
            block& b = *s.blocks[0];
            b.note_cell(0, 1)[0] = std::uint8_t(note);
            b.note_cell(0, 1)[1] = std::uint8_t(instrument);
            b.command_cell(0, 1, 0)[0] = std::uint8_t(command);
            b.command_cell(0, 1, 0)[1] = std::uint8_t(value);
        };
    };
    auto note_named = [](int note) {
        return [=](song& s) { s.blocks[0]->note_cell(0, 1)[0] = std::uint8_t(note); };
    };
    // A note shows as its low 7 bits less one, split by 12 into name and octave: 49 gives 48 = 4 *
    // 12 + 0, so C in octave 5, and 177 - 128 = 49 reads the same. Octaves past 9 go on as
    // letters, so 127 gives 126 = 10 * 12 + 6, F# in octave B, while 128 leaves 0 and shows
    // dashes. Instruments keep 6 bits, 74 becoming 10 or A; 35 is Z, and 36 has no digit left and
    // shows ?.
    const row rows[] = {
        {"no instruments",
         [](song&) {},
         "Hold\n\nDefault Tempo = 130/6\n\nMaster Volume = 127, Track Volumes:\n 1: 127   2: 127   3: 127   4: 127  \n\n===="},
        {"a full cell", one_cell(49, 3, 0x0C, 0x40), "\n000 --- 00000 C-5 30C40 --- 00000 "},
        {"instrument in base 36", one_cell(13, 35, 0xAB, 0xFF), "\n000 --- 00000 C-2 ZABFF "},
        {"instrument past base 36", one_cell(13, 36, 0, 0), "\n000 --- 00000 C-2 ?0000 "},
        {"instrument byte cut to 6 bits", one_cell(13, 64 + 10, 0, 0), "\n000 --- 00000 C-2 A0000 "},
        {"note 2", note_named(2), "000 --- 00000 C#1 "},
        {"note 12", note_named(12), "000 --- 00000 B-1 "},
        {"note 108", note_named(108), "000 --- 00000 B-9 "},
        {"note 109", note_named(109), "000 --- 00000 C-A "},
        {"note 120", note_named(120), "000 --- 00000 B-A "},
        {"note 121", note_named(121), "000 --- 00000 C-B "},
        {"note 127", note_named(127), "000 --- 00000 F#B "},
        {"note 128", note_named(128), "000 --- 00000 --- "},
        {"note 177", note_named(177), "000 --- 00000 C-5 "},
        {"only page 0",
         [](song& s) {
             s.blocks[0].reset(block_new(4, 2, 2));
             // The command goes on page 1 and the expected cells are all zero, which shows that
             // the listing prints page 0 alone.
             block_set_command_full(s.blocks[0].get(), 0, 0, 1, 0x12, 0x34);
         },
         "Block #  1:   4 tracks,   2 lines\n=================================\n"
         "000 --- 00000 --- 00000 --- 00000 --- 00000 \n001 --- 00000 --- 00000 --- 00000 --- 00000 \n\n"},
        {"instruments",
         [](song& s) {
             s.instruments.emplace_back(instrument_new());
             instrument_output& o = *s.instruments[0]->outputs[0];
             o.midichannel = 9, o.midipreset = 1000, o.defaultvelocity = 100, o.transpose = -12, o.hold = 3;
             s.instruments.emplace_back();  // an empty slot
             s.instruments.emplace_back(instrument_new());
             // Without outputs there are no MIDI values to print, so the line ends right after the
             // name, with no padding.
             s.instruments[2]->outputs.clear();
             s.instruments[2]->name = "Silent";
             s.instruments.emplace_back(instrument_new());
             // A missing name, unlike a missing output, keeps the line full: 45 blanks and then
             // the values of a new output.
             s.instruments[3]->name.reset();
         },
         "Mc Mpst Vol Trns Hold\n"
         "01 Unnamed" + std::string(45 - 7, ' ') + "  9 1000 100  -12    3\n"
         "02\n"
         "03 Silent\n"
         "04 " + std::string(45, ' ') + "  0    0 127    0    0\n"
         "\nDefault"},
        {"nine tracks",
         [](song& s) {
             // Five tracks on top of the four of a new song. The volumes go eight to a row, so
             // track 9 starts the second row.
             s.tracks.emplace_back(track_new("5"));
             for (int i = 0; i < 4; i++) s.tracks.emplace_back(track_new("x"));
             s.tracks[8]->volume = 5;
             s.mastervolume = 90;
         },
         "Master Volume = 90, Track Volumes:\n 1: 127   2: 127   3: 127   4: 127   5: 127   6: 127   7: 127   8: 127  \n 9:   5  \n\n"},
        {"playseqs and sections",
         [](song& s) {
             s.playseqs[0]->name = "Main";
             s.playseqs[0]->blocknumbers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
             s.playseqs.emplace_back(new playseq());  // length 0, no name
             // Numbers are stored from 0 and printed from 1: 2 becomes 003 and -1 becomes 000.
             // Neither names one of the two sequences, so the line ends there, just as it does for
             // the second sequence, which has no name.
             s.sections = {1, 0, 2, -1};              // 2 and -1 name no playseq
         },
         "\n\n======================================================================\n\n"
         "Playing Sequence List #1 (length = 10): Main\n  1   2   3   4   5   6   7   8 \n  9  10 \n\n"
         "Playing Sequence List #2 (length = 0): \n\n"
         "Section List (length = 4):\n001: 002 \n002: 001 Main\n003: 003 \n004: 000 \n"
         "\n======================================================================\n\nBlock #  1:"},
        {"no song name", [](song& s) { s.name.reset(); }, "======= Song: \n\n#  Instrument"},
        {"numbers at the end of the int range",
         [](song& s) {
             // Adding 1 for display gives 2147483648, one more than a 32-bit int holds, so the
             // listing must add in a wider type; in int the sum would overflow.
             s.playseqs[0]->blocknumbers = {INT_MAX};
             s.sections = {INT_MAX};
         },
         "(length = 1): \n2147483648 \n\nSection List (length = 1):\n001: 2147483648 \n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        song_ptr s(song_new());
        r.setup(*s);
        const std::string text = listing(s.get());
        EXPECT_NE(text.find(r.expected), std::string::npos) << text.substr(0, 1200);
    }
}
