// Musical transformations: transposing with its bounds and instrument
// filter, expanding and shrinking line spacing, changing and swapping
// instruments, and the null-argument messages.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "model/transform.h"
#include "tests/edit/song_samples.h"
#include "tests/support/test_files.h"

using namespace ravlo;

using ravlo_test::capture_stderr;

// Each row transposes a single cell and checks both of its bytes. The filter is a slot number, one
// less than the instrument byte: filter 2 selects byte 3, so 60 + 7 gives 67, while byte 2 stays
// at 60. Filter -1 takes cells of any instrument, even byte 0.
TEST(BlockTranspose, KeepsNotesWithin1To127AndHonoursTheFilter) {
    struct row {
        int note, instrument_byte, filter, halfsteps, result;
    };
    // Results stop at 1 rather than 0 because note byte 0 means an empty cell: 5 - 5 must give 1,
    // or the note would vanish. A cell that starts at 0 stays 0 instead of becoming note 7. In the
    // last row the filter plus one does not fit an int, and the expected outcome is simply no
    // match.
    const row rows[] = {
        {10, 1, -1, -20, 1},   {120, 1, -1, 20, 127}, {5, 1, -1, -5, 1},  {5, 3, 2, -5, 1},
        {60, 3, 2, 7, 67},     {60, 2, 2, 7, 60},     {60, 0, -1, 7, 67}, {60, 0, 0, 7, 60},
        {0, 3, -1, 7, 0},      {0, 3, 2, 7, 0},       {100, 1, -1, 2000000000, 127},
        {100, 1, -1, -2000000000, 1},
        {60, 255, 254, 7, 67},  // the last slot a byte can name
        {60, 255, INT_MAX, 7, 60},
    };
    for (const row& r : rows) {
        std::unique_ptr<block> b(block_new(1, 1, 1));
        b->note_cell(0, 0)[0] = std::uint8_t(r.note);
        b->note_cell(0, 0)[1] = std::uint8_t(r.instrument_byte);
        block_transpose(b.get(), r.filter, r.halfsteps, 0, 0, 0, 0);
        EXPECT_EQ(b->note_cell(0, 0)[0], r.result) << r.note << " by " << r.halfsteps << " filter " << r.filter;
        EXPECT_EQ(b->note_cell(0, 0)[1], r.instrument_byte);
    }
    // Only the clamped area moves.
    std::unique_ptr<block> b(block_new(3, 3, 1));
    // Octave 0 with note 50 stores note byte 50 unchanged, so a moved cell reads 51.
    for (int l = 0; l < 3; l++)
        for (int t = 0; t < 3; t++) block_set_note(b.get(), l, t, 0, 50, 1);
    // The corners are given as track, line, track, line. Here they are reversed and 99 lies past
    // the 3 by 3 grid, so it has to be cut to 2 and the pairs put in order before 4 of the 9 cells
    // move.
    block_transpose(b.get(), -1, 1, 99, 99, 1, 1);  // tracks 1..2, lines 1..2
    for (int l = 0; l < 3; l++)
        for (int t = 0; t < 3; t++) EXPECT_EQ(b->note_cell(l, t)[0], (l >= 1 && t >= 1) ? 51 : 50) << l << ',' << t;
}

TEST(BlockExpandShrink, MovesLinesWithTheirCommandsInsideTheArea) {
    struct row {
        int factor, start_line, end_line;
        std::vector<int> result;  // former line (or -1 for empty) now at each of lines 0..9
    };
    const row rows[] = {
        {2, 0, 7, {0, -1, 1, -1, 2, -1, 3, -1, 8, 9}},
        {3, 0, 7, {0, -1, -1, 1, -1, -1, 2, -1, 8, 9}},
        {-2, 0, 7, {0, 2, 4, 6, -1, -1, -1, -1, 8, 9}},
        {-2, 0, 6, {0, 2, 4, 6, -1, -1, -1, 7, 8, 9}},   // the area's last line is an m-th line and stays
        {-3, 0, 7, {0, 3, 6, -1, -1, -1, -1, -1, 8, 9}},
        {-3, 0, 8, {0, 3, 6, -1, -1, -1, -1, -1, -1, 9}},
        {2, 3, 6, {0, 1, 2, 3, -1, 4, -1, 7, 8, 9}},
        {-2, 6, 3, {0, 1, 2, 3, 5, -1, -1, 7, 8, 9}},    // corners reversed
        {2, -5, 99, {0, -1, 1, -1, 2, -1, 3, -1, 4, -1}},  // clamped to the block
        {-10, 0, 9, {0, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {1, 0, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {0, 0, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {-1, 0, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "factor " << r.factor << " lines " << r.start_line << ".." << r.end_line);
        // Tracks 0..2, lines 0..9, 2 pages; the area covers tracks 0 and 1.
        std::unique_ptr<block> b(block_new(3, 10, 2));
        for (int l = 0; l < 10; l++)
            for (int t = 0; t < 3; t++) {
                block_set_note(b.get(), l, t, 0, std::uint8_t(1 + l), std::uint8_t(1 + t));
                // The command goes on page 1, the second page, so a transformation that moved page
                // 0 alone would fail here.
                block_set_command_full(b.get(), l, t, 1, 0x20, std::uint8_t(l));
            }
        block_expandshrink(b.get(), r.factor, 0, r.start_line, 1, r.end_line);
        for (int l = 0; l < 10; l++) {
            const int from = r.result[l];
            for (int t = 0; t < 2; t++) {
                const std::uint8_t* n = b->note_cell(l, t);
                const std::uint8_t* c = b->command_cell(l, t, 1);
                if (from < 0)
                    EXPECT_TRUE(n[0] == 0 && n[1] == 0 && c[0] == 0 && c[1] == 0) << "line " << l << " should be empty";
                else
                    EXPECT_TRUE(n[0] == 1 + from && n[1] == 1 + t && c[0] == 0x20 && c[1] == from)
                        << "line " << l << " should hold line " << from << ", holds " << int(n[0]) - 1;
            }
            EXPECT_EQ(b->note_cell(l, 2)[0], 1 + l) << "track 2 lies outside the area";
            EXPECT_EQ(b->command_cell(l, 2, 1)[1], l);
        }
    }
}

// Unlike the transpose filter, from and to are raw instrument bytes, not slots. With swap set,
// cells holding to also become from: swapping 9 and 5 turns both 5s into 9 though no cell held 9.
TEST(BlockChangeInstrument, ReplacesOrSwapsInstrumentBytes) {
    struct row {
        int from, to, swap;
        std::vector<int> result;  // from the instrument bytes 0, 2, 5, 2, 7, 5
    };
    const row rows[] = {
        {2, 5, 0, {0, 5, 5, 5, 7, 5}},
        {2, 5, 1, {0, 5, 2, 5, 7, 2}},
        {0, 4, 0, {4, 2, 5, 2, 7, 5}},    // from 0 matches cells without an instrument
        {9, 5, 1, {0, 2, 9, 2, 7, 9}},
        {2, 258, 0, {0, 2, 5, 2, 7, 5}},  // written as the low 8 bits
        {258, 2, 0, {0, 2, 5, 2, 7, 5}},  // compared as the full number: nothing is 258
    };
    const int start[] = {0, 2, 5, 2, 7, 5};
    for (const row& r : rows) {
        std::unique_ptr<block> b(block_new(2, 3, 1));
        for (int c = 0; c < 6; c++) b->note_cell(c / 2, c % 2)[1] = std::uint8_t(start[c]);
        // This is cell 2, whose instrument byte starts at 5, so rows that rewrite 5 also test that
        // the note beside it survives.
        b->note_cell(1, 0)[0] = 60;
        block_changeinstrument(b.get(), r.from, r.to, r.swap, 0, 0, 1, 2);
        std::vector<int> got;
        for (int c = 0; c < 6; c++) got.push_back(b->note_cell(c / 2, c % 2)[1]);
        EXPECT_EQ(got, r.result) << r.from << " to " << r.to << " swap " << r.swap;
        EXPECT_EQ(b->note_cell(1, 0)[0], 60) << "notes are left alone";
    }
    // The area limits the change.
    std::unique_ptr<block> b(block_new(2, 2, 1));
    for (int c = 0; c < 4; c++) b->note_cell(c / 2, c % 2)[1] = 2;
    block_changeinstrument(b.get(), 2, 5, 0, 1, 1, 1, -4);  // track 1, lines 0..1
    EXPECT_EQ(b->note_cell(0, 0)[1], 2);
    EXPECT_EQ(b->note_cell(1, 0)[1], 2);
    EXPECT_EQ(b->note_cell(0, 1)[1], 5);
    EXPECT_EQ(b->note_cell(1, 1)[1], 5);
}

// The block functions serve as the reference here, as the tests above check them by exact values.
// A song call must match the block call applied to each block over its full area, and must leave
// the song's other fields alone.
TEST(SongTransformations, EqualTheBlockTransformationOnEveryWholeBlock) {
    struct op {
        const char* name;
        std::function<void(song*)> on_song;
        std::function<void(block*)> on_block;
    };
    // The far corner is read from the block at call time, because blocks of one song may differ in
    // width and length.
    const op ops[] = {
        {"transpose all", [](song* s) { song_transpose(s, -1, 13); },
         [](block* b) { block_transpose(b, -1, 13, 0, 0, b->tracks - 1, b->length - 1); }},
        {"transpose one", [](song* s) { song_transpose(s, 2, -40); },
         [](block* b) { block_transpose(b, 2, -40, 0, 0, b->tracks - 1, b->length - 1); }},
        {"expand", [](song* s) { song_expandshrink(s, 3); },
         [](block* b) { block_expandshrink(b, 3, 0, 0, b->tracks - 1, b->length - 1); }},
        {"shrink", [](song* s) { song_expandshrink(s, -2); },
         [](block* b) { block_expandshrink(b, -2, 0, 0, b->tracks - 1, b->length - 1); }},
        {"swap", [](song* s) { song_changeinstrument(s, 1, 4, 1); },
         [](block* b) { block_changeinstrument(b, 1, 4, 1, 0, 0, b->tracks - 1, b->length - 1); }},
    };
    for (std::uint32_t seed = 1; seed <= 20; seed++)
        for (const op& o : ops) {
            SCOPED_TRACE(testing::Message() << o.name << ", seed " << seed);
            // A fresh song for each operation keeps results from building up, so a failure can be
            // repeated from the seed and name in the trace alone.
            song_ptr s = edit_test::random_song(seed);
            // The copy has to be taken before either side is transformed, and has to be deep, or
            // both would change the same blocks.
            song_ptr expected = edit_test::clone(*s);
            for (auto& b : expected->blocks) o.on_block(b.get());
            o.on_song(s.get());
            EXPECT_EQ(edit_test::dump(*s), edit_test::dump(*expected));
        }
    // And the song operations do change the blocks: a sanity check of the sample.
    song_ptr s = edit_test::random_song(3);
    // If the samples held no notes, or both kinds of function did nothing, the comparisons above
    // would still pass. This dump guards against that.
    const std::string before = edit_test::dump(*s);
    song_transpose(s.get(), -1, 13);
    EXPECT_NE(edit_test::dump(*s), before);
}

TEST(Transformations, NullRecordsAreReportedAndIgnored) {
    struct row {
        std::function<void()> call;
        const char* message;
    };
    const row rows[] = {
        {[] { block_transpose(nullptr, -1, 1, 0, 0, 0, 0); }, "block_transpose() called with null block\n"},
        {[] { song_transpose(nullptr, -1, 1); }, "song_transpose() called with null song\n"},
        {[] { block_expandshrink(nullptr, 2, 0, 0, 0, 0); }, "block_expandshrink() called with null block\n"},
        {[] { song_expandshrink(nullptr, 2); }, "song_expandshrink() called with null song\n"},
        {[] { block_changeinstrument(nullptr, 1, 2, 0, 0, 0, 0, 0); }, "block_changeinstrument() called with null block\n"},
        {[] { song_changeinstrument(nullptr, 1, 2, 0); }, "song_changeinstrument() called with null song\n"},
    };
    // The whole captured text must equal the message, so a second line or a missing newline fails
    // too. Each call also has to return without touching the null pointer for the loop to go on.
    for (const row& r : rows) EXPECT_EQ(capture_stderr(r.call), r.message);
}
