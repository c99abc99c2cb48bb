// Block editing: digit editing of commands, resizing in the three dimensions,
// copy, paste and clear with their clamping, and the null-argument messages.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "model/block_edit.h"
#include "tests/edit/song_samples.h"
#include "tests/support/test_files.h"

using namespace ravlo;

using ravlo_test::capture_stderr;

namespace {

// A block whose every cell says where it is: note = 1 + line, instrument =
// 1 + track, command = page, value = line. Cells of other blocks can then be
// traced back to their source.
std::unique_ptr<block> marked_block(int tracks, int length, int pages) {
    std::unique_ptr<block> b(block_new(tracks, length, pages));
    for (int l = 0; l < length; l++)
        for (int t = 0; t < tracks; t++) {
            // With 0 as the fourth argument the note is stored as given, which holds() relies on
            // when it compares the raw byte.
            block_set_note(b.get(), l, t, 0, std::uint8_t(1 + l), std::uint8_t(1 + t));
            for (int p = 0; p < pages; p++) block_set_command_full(b.get(), l, t, p, std::uint8_t(0x10 + p), std::uint8_t(l));
        }
    return b;
}

// Whether the cell at (line, track) holds what marked_block put at (from_line, from_track).
::testing::AssertionResult holds(const block& b, int line, int track, int from_line, int from_track) {
    // Each cell is two bytes: note and instrument here, command and value on the pages. Returning
    // an AssertionResult instead of a bool lets a failed check name the cell and what it holds.
    const std::uint8_t* n = b.note_cell(line, track);
    if (n[0] != 1 + from_line || n[1] != 1 + from_track)
        return ::testing::AssertionFailure() << "note cell " << line << ',' << track << " holds " << int(n[0]) << '/' << int(n[1]);
    // The page count comes from the block itself, so this fits only blocks whose every page was
    // marked. A block that gained an empty page fails here.
    for (int p = 0; p < b.commandpages; p++) {
        const std::uint8_t* c = b.command_cell(line, track, p);
        if (c[0] != 0x10 + p || c[1] != from_line)
            return ::testing::AssertionFailure() << "command cell " << line << ',' << track << " page " << p;
    }
    return ::testing::AssertionSuccess();
}

// Whether the note cell and every command cell at (line, track) are empty.
bool empty(const block& b, int line, int track, int pages) {
    // The caller passes the page count here, so a test states how many pages it expects to be
    // clear.
    const std::uint8_t* n = b.note_cell(line, track);
    if (n[0] != 0 || n[1] != 0) return false;
    for (int p = 0; p < pages; p++) {
        const std::uint8_t* c = b.command_cell(line, track, p);
        if (c[0] != 0 || c[1] != 0) return false;
    }
    return true;
}

}  // namespace

TEST(BlockSetCommand, ChangesOneHexDigit) {
    struct row {
        std::uint8_t position, digit, command, value;
    };
    // The rows start from command 0x12 and value 0x34, read as the four digits 1 2 3 4. Positions
    // 0 and 1 are the high and low digit of the command, 2 and 3 those of the value: digit F at
    // position 1 turns 0x12 into 0x1F and leaves 0x34 alone.
    const row rows[] = {{0, 0xA, 0xA2, 0x34}, {1, 0xF, 0x1F, 0x34}, {2, 0x0, 0x12, 0x04}, {3, 0x9, 0x12, 0x39}};
    for (const row& r : rows) {
        std::unique_ptr<block> b(block_new(2, 2, 2));
        block_set_command_full(b.get(), 1, 1, 1, 0x12, 0x34);
        block_set_command(b.get(), 1, 1, 1, r.position, r.digit);
        EXPECT_EQ(b->command_cell(1, 1, 1)[0], r.command) << int(r.position);
        EXPECT_EQ(b->command_cell(1, 1, 1)[1], r.value) << int(r.position);
        EXPECT_EQ(b->command_cell(1, 1, 0)[0], 0) << "other pages untouched";
    }
}

TEST(BlockInstrument, GetAndSetLeaveTheNoteAlone) {
    std::unique_ptr<block> b(block_new(2, 2, 1));
    // Note and instrument share one cell, so a careless write of the instrument could spoil the
    // 50.
    block_set_note(b.get(), 1, 0, 0, 50, 3);
    EXPECT_EQ(block_get_instrument(b.get(), 1, 0), 3);
    block_set_instrument(b.get(), 1, 0, 9);
    EXPECT_EQ(b->note_cell(1, 0)[0], 50);
    EXPECT_EQ(block_get_instrument(b.get(), 1, 0), 9);
}

// Every row starts from the same marked block and changes one dimension, so a failure points at
// one setter. The cells within both the old and the new shape must keep their marks, and the rest
// must be empty.
TEST(BlockResize, KeepsWhatTheShapesShareInEveryDimension) {
    struct row {
        const char* what;
        int tracks, length, pages;  // the new shape
    };
    // From 8 tracks, 64 lines, 2 pages.
    const row rows[] = {
        {"fewer tracks", 4, 64, 2}, {"more tracks", 12, 64, 2}, {"fewer lines", 8, 32, 2},
        {"more lines", 8, 128, 2},  {"fewer pages", 8, 64, 1},  {"more pages", 8, 64, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto b = marked_block(8, 64, 2);
        // Only the setter for the changed dimension is called; the other two are left out rather
        // than called with the size the block already has.
        if (r.tracks != 8) block_set_tracks(b.get(), r.tracks);
        if (r.length != 64) block_set_length(b.get(), r.length);
        if (r.pages != 2) block_set_commandpages(b.get(), r.pages);
        ASSERT_EQ(b->tracks, r.tracks);
        ASSERT_EQ(b->length, r.length);
        ASSERT_EQ(b->commandpages, r.pages);
        // The vectors must match the shape exactly at two bytes a cell. Twelve tracks of 64 lines
        // give 1536 note bytes, and with two pages 3072 command bytes.
        ASSERT_EQ(b->notes.size(), std::size_t(2 * r.tracks * r.length));
        ASSERT_EQ(b->commands.size(), std::size_t(2 * r.tracks * r.length * r.pages));
        for (int l = 0; l < r.length; l++)
            for (int t = 0; t < r.tracks; t++) {
                // A line or track beyond the old shape has no source, so its note and all its
                // pages must be zero.
                if (l >= 64 || t >= 8) {
                    EXPECT_TRUE(empty(*b, l, t, r.pages)) << l << ',' << t;
                    continue;
                }
                // holds() does not fit here: it expects a mark on every page, while the row with
                // three pages has a new, empty third one. The pages are checked one by one
                // instead.
                const std::uint8_t* n = b->note_cell(l, t);
                EXPECT_TRUE(n[0] == 1 + l && n[1] == 1 + t) << l << ',' << t;
                for (int p = 0; p < r.pages; p++) {
                    const std::uint8_t* c = b->command_cell(l, t, p);
                    if (p < 2)
                        EXPECT_TRUE(c[0] == 0x10 + p && c[1] == l) << l << ',' << t << ',' << p;
                    else
                        EXPECT_TRUE(c[0] == 0 && c[1] == 0) << l << ',' << t << ',' << p;
                }
            }
    }
    // Shrinking and growing back gives empty cells where the dropped ones were.
    auto b = marked_block(8, 4, 2);
    // Tracks 4 to 7 are dropped and then added again. Track 3 must keep its marks and track 4 must
    // come back empty, not with its old contents.
    block_set_tracks(b.get(), 4);
    block_set_tracks(b.get(), 8);
    for (int l = 0; l < 4; l++) {
        EXPECT_TRUE(holds(*b, l, 3, l, 3));
        EXPECT_TRUE(empty(*b, l, 4, 2));
    }
    block_set_length(b.get(), 0);  // a block keeps at least one line
    // Sizes below one are ignored, not raised to 1: after these three calls the block still has 8
    // tracks, 4 lines and 2 pages.
    block_set_tracks(b.get(), -1);
    block_set_commandpages(b.get(), 0);
    EXPECT_EQ(b->length, 4);
    EXPECT_EQ(b->tracks, 8);
    EXPECT_EQ(b->commandpages, 2);
}

TEST(BlockCopy, CopiesTheClampedAreaWithAllPages) {
    struct row {
        int tracks, length;                          // source shape
        int st, sl, et, el;                          // corners given
        int first_track, first_line, width, height;  // area copied
    };
    const row rows[] = {
        {16, 64, 8, 10, 2, 0, 2, 0, 7, 11},     // corners swapped per dimension
        {8, 64, -3, -3, 100, 1000, 0, 0, 8, 64},  // whole block
        {8, 64, 5, 63, 5, 63, 5, 63, 1, 1},
        {8, 64, 9, -1, 9, -1, 7, 0, 1, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.st << ',' << r.sl << " to " << r.et << ',' << r.el);
        auto src = marked_block(r.tracks, r.length, 2);
        // The source gets a name so that the check below can show that it is not carried over to
        // the copy.
        src->name = "source";
        std::unique_ptr<block> copy(block_copy(src.get(), r.st, r.sl, r.et, r.el));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->tracks, r.width);
        EXPECT_EQ(copy->length, r.height);
        EXPECT_EQ(copy->commandpages, 2);
        EXPECT_FALSE(copy->name.has_value());
        // Cell (l, t) of the copy must hold the marks of the source cell shifted by the area's
        // first line and track.
        for (int l = 0; l < r.height; l++)
            for (int t = 0; t < r.width; t++) EXPECT_TRUE(holds(*copy, l, t, r.first_line + l, r.first_track + t));
    }
}

// Each row names where the source's first cell goes and which part of the source should arrive.
// The test then walks the whole target, so a cell written by mistake is found as well as one left
// out.
TEST(BlockPaste, WritesTheSourceCutToTheBlock) {
    struct row {
        int src_tracks, src_length, src_pages;
        int track, line;
        int pasted_tracks, pasted_lines;
        int first_src_track, first_src_line;
    };
    // Into 8 tracks, 64 lines, 3 pages.
    const row rows[] = {
        {4, 16, 3, 6, 60, 2, 4, 0, 0},
        {4, 16, 3, 0, 0, 4, 16, 0, 0},
        {4, 16, 1, 1, 2, 4, 16, 0, 0},
        {4, 16, 3, 8, 0, 0, 0, 0, 0},    // past the last track: nothing
        {4, 16, 3, 0, 64, 0, 0, 0, 0},   // past the last line: nothing
        {4, 16, 3, 7, 63, 1, 1, 0, 0},   // on the last cell: one cell
        {4, 16, 3, -2, -10, 2, 6, 2, 10},  // before the start: the overlapping part
        {4, 16, 3, INT_MIN, 0, 0, 0, 0, 0},  // positions at the ends of the int range
        {4, 16, 3, 0, INT_MIN, 0, 0, 0, 0},
        {4, 16, 3, INT_MAX, INT_MAX, 0, 0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "at track " << r.track << " line " << r.line);
        std::unique_ptr<block> target(block_new(8, 64, 3));
        // The target is filled with values that the sources here never hold: their notes go up to
        // 16 and their instruments up to 4. An untouched cell can thus be told from a pasted one.
        for (int l = 0; l < 64; l++)
            for (int t = 0; t < 8; t++) {
                block_set_note(target.get(), l, t, 0, 121, 99);
                for (int p = 0; p < 3; p++) block_set_command_full(target.get(), l, t, p, 0xEE, 0xEE);
            }
        auto src = marked_block(r.src_tracks, r.src_length, r.src_pages);
        // Only the note cell is emptied; the commands at that place keep their marks. A paste that
        // skipped empty notes would leave 121 and 99 there.
        block_set_note(src.get(), 1, 1, 0, 0, 0);  // an empty source cell is pasted too
        // A source with fewer pages writes only the pages it has. In the row with one page, the
        // target's pages 1 and 2 must keep 0xEE.
        const int pages = std::min(3, r.src_pages);
        block_paste(target.get(), src.get(), r.track, r.line);
        for (int l = 0; l < 64; l++)
            for (int t = 0; t < 8; t++) {
                // The sums are done in long long because the rows with INT_MIN would overflow an
                // int: 63 - INT_MIN is 2147483711.
                const long long sl = 0LL + l - r.line, st = 0LL + t - r.track;
                const bool inside = sl >= r.first_src_line && sl < r.first_src_line + r.pasted_lines &&
                                    st >= r.first_src_track && st < r.first_src_track + r.pasted_tracks;
                const std::uint8_t* n = target->note_cell(l, t);
                if (!inside) {
                    ASSERT_TRUE(n[0] == 121 && n[1] == 99) << "outside " << l << ',' << t;
                } else if (sl == 1 && st == 1) {
                    EXPECT_TRUE(n[0] == 0 && n[1] == 0) << "empty source cell";
                } else {
                    ASSERT_TRUE(n[0] == 1 + sl && n[1] == 1 + st) << l << ',' << t;
                }
                for (int p = 0; p < 3; p++) {
                    const std::uint8_t* c = target->command_cell(l, t, p);
                    if (inside && p < pages)
                        ASSERT_TRUE(c[0] == 0x10 + p && c[1] == sl) << l << ',' << t << ',' << p;
                    else
                        ASSERT_TRUE(c[0] == 0xEE && c[1] == 0xEE) << l << ',' << t << ',' << p;
                }
            }
    }
}

// Source and target are the same block, so cells are overwritten that are still needed as source.
// Every cell must get what its source held before the paste began.
TEST(BlockPaste, IntoItselfMovesTheOriginalCells) {
    struct row {
        int track, line;
    };
    const row rows[] = {{1, 1}, {0, 2}, {2, 0}, {-1, -2}, {0, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "at track " << r.track << " line " << r.line);
        auto b = marked_block(4, 6, 2);
        block_paste(b.get(), b.get(), r.track, r.line);
        for (int l = 0; l < 6; l++)
            for (int t = 0; t < 4; t++) {
                const int sl = l - r.line, st = t - r.track;
                if (sl >= 0 && sl < 6 && st >= 0 && st < 4)
                    EXPECT_TRUE(holds(*b, l, t, sl, st));
                else
                    EXPECT_TRUE(holds(*b, l, t, l, t));
            }
    }
}

TEST(BlockClear, EmptiesTheAreaOnEveryPageAndNothingElse) {
    auto b = marked_block(6, 10, 3);
    // The corners are given as track, then line, and here the later one comes first. Both ends are
    // cleared.
    block_clear(b.get(), 4, 8, 2, 3);  // tracks 2..4, lines 3..8
    for (int l = 0; l < 10; l++)
        for (int t = 0; t < 6; t++) {
            if (t >= 2 && t <= 4 && l >= 3 && l <= 8)
                EXPECT_TRUE(empty(*b, l, t, 3)) << l << ',' << t;
            else
                EXPECT_TRUE(holds(*b, l, t, l, t));
        }
    // Corners beyond every edge are cut to the block, so this clears all of it; the comparisons
    // after it look at each stored byte.
    block_clear(b.get(), -1, -1, 99, 99);
    EXPECT_EQ(b->notes, std::vector<std::uint8_t>(b->notes.size(), 0));
    EXPECT_EQ(b->commands, std::vector<std::uint8_t>(b->commands.size(), 0));
}

TEST(BlockSetName, ReplacesTheName) {
    std::unique_ptr<block> b(block_new(1, 1, 1));
    block_set_name(b.get(), "Intro");
    EXPECT_EQ(b->name, "Intro");
    block_set_name(b.get(), "Verse");
    EXPECT_EQ(b->name, "Verse");
    // A null name removes the name altogether, which is not the same as setting an empty one: the
    // optional no longer holds a value.
    block_set_name(b.get(), nullptr);
    EXPECT_FALSE(b->name.has_value());
}

TEST(BlockEdit, NullRecordsAreReportedAndIgnored) {
    std::unique_ptr<block> b(block_new(2, 2, 1));
    // The lambdas below capture this plain pointer, since std::function needs a callable it can
    // copy and a captured unique_ptr could not be copied. `b` still owns the block.
    block* some = b.get();
    struct row {
        std::function<void()> call;
        const char* message;
    };
    // Each row pairs a call with the exact text it must print. The two calls that return something
    // also check the result: instrument 0 and a null copy.
    const row rows[] = {
        {[] { EXPECT_EQ(block_get_instrument(nullptr, 0, 0), 0); }, "block_get_instrument() called with null block\n"},
        {[] { block_set_instrument(nullptr, 0, 0, 1); }, "block_set_instrument() called with null block\n"},
        {[] { block_set_command(nullptr, 0, 0, 0, 0, 1); }, "block_set_command() called with null block\n"},
        {[] { block_set_tracks(nullptr, 2); }, "block_set_tracks() called with null block\n"},
        {[] { block_set_length(nullptr, 2); }, "block_set_length() called with null block\n"},
        {[] { block_set_commandpages(nullptr, 2); }, "block_set_commandpages() called with null block\n"},
        {[] { block_set_name(nullptr, "x"); }, "block_set_name() called with null block\n"},
        {[] { EXPECT_EQ(block_copy(nullptr, 0, 0, 1, 1), nullptr); }, "block_copy() called with null block\n"},
        {[some] { block_paste(nullptr, some, 0, 0); }, "block_paste() called with null block\n"},
        {[some] { block_paste(some, nullptr, 0, 0); }, "block_paste() called with null from\n"},
        {[] { block_clear(nullptr, 0, 0, 1, 1); }, "block_clear() called with null block\n"},
    };
    // The dump is compared afterwards because one row pastes from null into this block, which must
    // leave it as it was.
    const std::string before = edit_test::dump(*b);
    // The whole captured output is compared, so a second message or a missing newline fails too.
    for (const row& r : rows) EXPECT_EQ(capture_stderr(r.call), r.message);
    EXPECT_EQ(edit_test::dump(*b), before);
}
