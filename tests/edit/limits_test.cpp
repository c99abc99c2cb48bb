// Editing operations never grow a song past its bounds: a block resized to
// INT_MAX lines, one list entry more than a list holds, a message or a name
// past its bound are refused with one line on standard error and leave the
// record as it was; right at the bound they still work.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "model/block_edit.h"
#include "model/song_edit.h"
#include "model/song_limits.h"
#include "tests/support/test_files.h"

using namespace ravlo;

using ravlo_test::capture_stderr;
namespace lim = song_file_limits;

namespace {

// The shape of everything a song holds, and a digest of its grids and bytes:
// two songs with the same fingerprint hold the same records.
std::string fingerprint(const song& s) {
    std::string f = "sections " + std::to_string(s.sections.size()) + " instruments " +
                    std::to_string(s.instruments.size()) + " tracks " + std::to_string(s.tracks.size());
    for (const auto& b : s.blocks) {
        f += " block " + std::to_string(b->tracks) + "x" + std::to_string(b->length) + "x" +
             std::to_string(b->commandpages) + " name " + std::to_string(b->name ? b->name->size() : 0);
        // std::hash is only sure to give equal values for equal bytes within one run of the
        // program. That is enough here, because the two digests that get compared are taken in the
        // same test, and it keeps megabytes of notes out of the failure text.
        f += " grids " + std::to_string(std::hash<std::string_view>{}(std::string_view(
                             reinterpret_cast<const char*>(b->notes.data()), b->notes.size()))) +
             "/" + std::to_string(b->commands.size());
    }
    for (const auto& p : s.playseqs) f += " playseq " + std::to_string(p->blocknumbers.size());
    // An empty slot reads "empty" and a message without data reads "0", so turning one into the
    // other would change the digest.
    for (const auto& m : s.messages)
        f += " message " + (m ? std::to_string(m->data.size()) : std::string("empty"));
    return f;
}

// A song whose only block has these dimensions, with a note in its last cell.
song_ptr song_with_block(int tracks, int lines, int pages) {
    // A new song already has a block at index 0; reset() frees it and puts the sized one in its
    // place. Lines and tracks count from 0, so the last cell is (lines - 1, tracks - 1). For a 1x1
    // block that is cell (0, 0), where a later case looks for the 60 again.
    song_ptr s(song_new());
    s->blocks[0].reset(block_new(tracks, lines, pages));
    block_set_note(s->blocks[0].get(), lines - 1, tracks - 1, 0, 60, 1);
    return s;
}

// A song with `count` entries in one of its lists, made by `add`.
song_ptr song_of(int count, const std::function<void(song&)>& add) {
    // The entries come on top of what song_new() already put in the list. Blocks and playing
    // sequences start with one, so 4095 inserts fill a list of 4096, while messages start at none
    // and need all 4096.
    song_ptr s(song_new());
    for (int i = 0; i < count; i++) add(*s);
    return s;
}

}  // namespace

TEST(EditingBounds, GrowingPastTheBoundsIsRefusedAndChangesNothing) {
    // error is compared with the whole of standard error, newline included, so a second line or a
    // changed number fails the case. edit passes on what the operation itself returned, which must
    // be false.
    struct Case {
        const char* name;
        std::function<song_ptr()> make;
        std::function<bool(song&)> edit;
        std::string error;
    };
    // max_list_number and max_position_number are the highest index, not the count: 4095 and
    // 65535, so the lists hold one entry more, 4096 and 65536. A block takes 2 bytes per cell for
    // the note and 2 for each command page. For 256 tracks, 65536 lines and 8 pages that is 256 *
    // 65536 * (2 + 16) = 301989888 bytes, past the 268435456 allowed, though each dimension alone
    // is within its bound.
    const Case cases[] = {
        {"INT_MAX lines", [] { return song_with_block(4, 64, 1); },
         [](song& s) { return block_set_length(s.blocks[0].get(), INT_MAX); },
         "block_set_length(): 2147483647 lines refused, a block has at most 65536 lines\n"},
        {"one line too many", [] { return song_with_block(4, 64, 1); },
         [](song& s) { return block_set_length(s.blocks[0].get(), lim::max_lines + 1); },
         "block_set_length(): 65537 lines refused, a block has at most 65536 lines\n"},
        {"INT_MAX tracks", [] { return song_with_block(4, 64, 2); },
         [](song& s) { return block_set_tracks(s.blocks[0].get(), INT_MAX); },
         "block_set_tracks(): 2147483647 tracks refused, a block has at most 256 tracks\n"},
        {"257 tracks", [] { return song_with_block(4, 64, 2); },
         [](song& s) { return block_set_tracks(s.blocks[0].get(), 257); },
         "block_set_tracks(): 257 tracks refused, a block has at most 256 tracks\n"},
        {"INT_MAX command pages", [] { return song_with_block(4, 64, 1); },
         [](song& s) { return block_set_commandpages(s.blocks[0].get(), INT_MAX); },
         "block_set_commandpages(): 2147483647 command pages refused, a block has at most 256 command pages\n"},
        {"grids of one block past the bound", [] { return song_with_block(256, 1024, 8); },
         [](song& s) { return block_set_length(s.blocks[0].get(), lim::max_lines); },
         "block_set_length(): 65536 lines refused, the block's grids would take 301989888 bytes, more than "
         "268435456\n"},
        {"a block more than the list holds",
         [] { return song_of(lim::max_list_number, [](song& s) { return song_insert_block(&s, 0, 0); }); },
         [](song& s) { return song_insert_block(&s, 0, 0); },
         "song_insert_block(): one more entry refused, the block list holds at most 4096\n"},
        {"a block that takes the grids past the bound",
         [] {
             // 128 MiB of grids and a small block: one more of the large ones is too much.
             song_ptr s = song_with_block(128, 65536, 7);
             // A block of 128 tracks, 65536 lines and 7 pages takes 128 * 65536 * (2 + 14) =
             // 134217728 bytes, half of the bound, so two of them alone would just fit. This one
             // adds 4 * 4 * (2 + 2) = 64 bytes and tips the sum to 268435520.
             s->blocks.emplace_back(block_new(4, 4, 1));
             return s;
         },
         [](song& s) { return song_insert_block(&s, 2, 0); },
         "song_insert_block(): a block of 134217728 bytes refused, the song's blocks would take 268435520 "
         "bytes, more than 268435456\n"},
        {"a playing sequence more than the list holds",
         [] { return song_of(lim::max_list_number, [](song& s) { return song_insert_playseq(&s, 0); }); },
         [](song& s) { return song_insert_playseq(&s, 0); },
         "song_insert_playseq(): one more entry refused, the playing sequence list holds at most 4096\n"},
        {"a playing sequence past the song's positions",
         [] {
             song_ptr s = song_of(3, [](song& s) { return song_insert_playseq(&s, 0); });
             // Four sequences, the first from song_new(), of 65536 positions each make 262144, the
             // bound for the whole song. The list itself has only 4 of its 4096 entries, so the
             // refusal can come from the sum alone. The positions are assigned directly, which
             // reaches the bound without thousands of calls of playseq_insert().
             for (auto& p : s->playseqs) p->blocknumbers.assign(lim::max_position_number + 1, 0);
             return s;
         },
         [](song& s) { return song_insert_playseq(&s, 0); },
         "song_insert_playseq(): one more entry refused, the song's playing sequences hold at most 262144\n"},
        {"a position more than a playing sequence holds",
         [] {
             song_ptr s(song_new());
             // One sequence is full at 65536 positions while the song is far below its 262144, so
             // it is the bound of a single sequence that answers.
             s->playseqs[0]->blocknumbers.assign(lim::max_position_number + 1, 0);
             return s;
         },
         [](song& s) { return playseq_insert(s.playseqs[0].get(), 5); },
         "playseq_insert(): one more entry refused, a playing sequence holds at most 65536\n"},
        {"a section more than the list holds",
         [] {
             song_ptr s(song_new());
             s->sections.assign(lim::max_position_number + 1, 0);
             return s;
         },
         [](song& s) { return song_insert_section(&s, 0); },
         "song_insert_section(): one more entry refused, the section list holds at most 65536\n"},
        {"a message more than the list holds",
         [] { return song_of(lim::max_list_number + 1, [](song& s) { return song_insert_message(&s, 0); }); },
         [](song& s) { return song_insert_message(&s, 0); },
         "song_insert_message(): one more entry refused, the message list holds at most 4096\n"},
        {"an instrument past the list", [] { return song_ptr(song_new()); },
         [](song& s) { return song_check_instrument(&s, lim::max_list_number + 1, 0); },
         "song_check_instrument(): instrument 4096 refused, the instrument list holds at most 4096\n"},
        {"INT_MAX as instrument number", [] { return song_ptr(song_new()); },
         [](song& s) { return song_check_instrument(&s, INT_MAX, 0); },
         "song_check_instrument(): instrument 2147483647 refused, the instrument list holds at most 4096\n"},
        {"a message past its bound",
         [] { return song_of(1, [](song& s) { return song_insert_message(&s, 0); }); },
         [](song& s) { return message_set_length(s.messages[0].get(), lim::max_message_bytes + 1); },
         "message_set_length(): 4194305 bytes refused, a message holds at most 4194304\n"},
        {"UINT32_MAX message bytes",
         [] { return song_of(1, [](song& s) { return song_insert_message(&s, 0); }); },
         [](song& s) { return message_set_length(s.messages[0].get(), UINT32_MAX); },
         "message_set_length(): 4294967295 bytes refused, a message holds at most 4194304\n"},
        {"a block name past its bound", [] { return song_ptr(song_new()); },
         [](song& s) { return block_set_name(s.blocks[0].get(), std::string(lim::max_name_bytes + 1, 'n').c_str()); },
         "block_set_name(): a name of 1048577 bytes refused, a name has at most 1048576\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        song_ptr s = c.make();
        const std::string before = fingerprint(*s);
        // Starting from true makes the check below mean something: only an edit that ran and
        // returned false can turn it around.
        bool done = true;
        EXPECT_EQ(capture_stderr([&] { done = c.edit(*s); }), c.error);
        EXPECT_FALSE(done);
        EXPECT_EQ(fingerprint(*s), before);
    }
}

// Together with the refusals above this pins a bound from both sides: a check that refuses one
// step too early passes there and fails here.
TEST(EditingBounds, RightAtTheBoundsEditingStillWorks) {
    struct Case {
        const char* name;
        std::function<song_ptr()> make;
        std::function<bool(song&)> edit;
        std::function<bool(const song&)> done;
    };
    // The blocks start at 1x1x1 so that growing one dimension to its bound stays far from the byte
    // bound of the grids: 65536 lines take 65536 * (2 + 2) = 262144 bytes. The list case makes
    // 4094 inserts on top of the first block, and the edit adds the 4096th. Asking for instrument
    // 4095 must leave a list of 4096 slots, as the numbers start at 0.
    const Case cases[] = {
        {"the longest block", [] { return song_with_block(1, 1, 1); },
         [](song& s) { return block_set_length(s.blocks[0].get(), lim::max_lines); },
         [](const song& s) { return s.blocks[0]->length == lim::max_lines && s.blocks[0]->note_cell(0, 0)[0] == 60; }},
        {"the widest block", [] { return song_with_block(1, 1, 1); },
         [](song& s) { return block_set_tracks(s.blocks[0].get(), lim::max_tracks); },
         [](const song& s) { return s.blocks[0]->tracks == lim::max_tracks; }},
        {"the most command pages", [] { return song_with_block(1, 1, 1); },
         [](song& s) { return block_set_commandpages(s.blocks[0].get(), lim::max_commandpages); },
         [](const song& s) { return s.blocks[0]->commandpages == lim::max_commandpages; }},
        {"the last block the list holds",
         [] { return song_of(lim::max_list_number - 1, [](song& s) { return song_insert_block(&s, 0, 0); }); },
         [](song& s) { return song_insert_block(&s, 0, 0); },
         [](const song& s) { return s.numblocks() == lim::max_list_number + 1; }},
        {"the last instrument the list holds", [] { return song_ptr(song_new()); },
         [](song& s) { return song_check_instrument(&s, lim::max_list_number, 0); },
         [](const song& s) { return s.numinstruments() == lim::max_list_number + 1; }},
        {"the longest message",
         [] { return song_of(1, [](song& s) { return song_insert_message(&s, 0); }); },
         [](song& s) { return message_set_length(s.messages[0].get(), lim::max_message_bytes); },
         [](const song& s) { return s.messages[0]->data.size() == lim::max_message_bytes; }},
        {"the longest name", [] { return song_ptr(song_new()); },
         [](song& s) { return block_set_name(s.blocks[0].get(), std::string(lim::max_name_bytes, 'n').c_str()); },
         [](const song& s) { return s.blocks[0]->name->size() == lim::max_name_bytes; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        song_ptr s = c.make();
        bool done = false;
        // Work within the bounds must be silent; the predicate then looks at the song itself, as a
        // true result alone would not show that the change was made.
        EXPECT_EQ(capture_stderr([&] { done = c.edit(*s); }), "");
        EXPECT_TRUE(done);
        EXPECT_TRUE(c.done(*s));
    }
}
