// Properties of the editing operations over many seeded random songs:
// inserting and then deleting gives back the song it started from, block
// edits keep every playseq entry on its block, and shrinking undoes
// expanding for every line that expanding kept.
#include <gtest/gtest.h>

#include <functional>

#include "model/song_edit.h"
#include "model/transform.h"
#include "tests/edit/song_samples.h"

using namespace ravlo;

using edit_test::clone;
using edit_test::dump;
using edit_test::random_song;

TEST(EditProperties, InsertThenDeleteGivesBackTheSong) {
    // count tells whether an insert took place: without it, an insert and a delete that both did
    // nothing would pass as an undo.
    struct pair {
        const char* list;
        std::function<void(song*, int)> insert, remove;
        std::function<int(const song&)> count;
    };
    const pair pairs[] = {
        {"block", [](song* s, int p) { song_insert_block(s, p, p); }, song_delete_block,
         [](const song& s) { return s.numblocks(); }},
        {"playseq", song_insert_playseq, song_delete_playseq, [](const song& s) { return s.numplayseqs(); }},
        {"section", song_insert_section, song_delete_section, [](const song& s) { return s.numsections(); }},
        {"message", song_insert_message, song_delete_message, [](const song& s) { return s.nummessages(); }},
        {"playseq position", [](song* s, int p) { playseq_insert(s->playseqs[0].get(), p); },
         [](song* s, int p) { playseq_delete(s->playseqs[0].get(), p); },
         [](const song& s) { return s.playseqs[0]->length(); }},
    };
    for (std::uint32_t seed = 1; seed <= 30; seed++)
        for (const pair& op : pairs) {
            // One song serves all positions, because each round ends on the state it began with.
            // That is also why the checks in the loop are ASSERT: after a mismatch the next round
            // would start from a different song.
            song_ptr s = random_song(seed);
            const std::string before = dump(*s);
            const int count = op.count(*s);
            // Every position, and ones past both ends for the lists that clamp
            // both ways (a playseq deletes its last entry for a negative one).
            const int lowest = std::string(op.list) == "playseq position" ? 0 : -3;
            // For a section list of 2 this runs from -3 to 5, so insert and delete must both clamp
            // an outside position to the same entry.
            for (int p = lowest; p <= count + 3; p++) {
                SCOPED_TRACE(testing::Message() << op.list << " at " << p << ", seed " << seed);
                op.insert(s.get(), p);
                ASSERT_EQ(op.count(*s), count + 1);
                op.remove(s.get(), p);
                ASSERT_EQ(dump(*s), before);
            }
        }
}

TEST(EditProperties, BlockEditsKeepPlayseqEntriesOnTheirBlocks) {
    for (std::uint32_t seed = 1; seed <= 30; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        song_ptr s = random_song(seed);
        std::mt19937 rng(seed);
        // The block object that each playseq entry is expected to name.
        std::vector<std::vector<const block*>> named;
        // Blocks are told apart by address. The song holds them through pointers, so inserting or
        // deleting moves the pointers in the list and not the blocks, and an address stays good
        // until its block is deleted.
        for (const auto& p : s->playseqs) {
            named.emplace_back();
            for (int e : p->blocknumbers) named.back().push_back(s->blocks[e].get());
        }
        for (int step = 0; step < 60; step++) {
            const int count = s->numblocks();
            const int position = std::uniform_int_distribution<int>(-2, count + 2)(rng);
            if (rng() % 2 == 0) {
                // The position may lie outside the list and gets clamped, but the last argument
                // names an existing block, hence 0 to count - 1.
                song_insert_block(s.get(), position, std::uniform_int_distribution<int>(0, count - 1)(rng));
            } else if (count > 1) {
                const int at = std::clamp(position, 0, count - 1);
                // Once the block is deleted this address is only compared, never followed.
                // Replacing it in named at once matters, since a later block may be given the same
                // address.
                const block* gone = s->blocks[at].get();
                song_delete_block(s.get(), position);
                // Entries of the deleted block move to the one before it
                // (to the new first block when the first was deleted).
                const block* neighbour = s->blocks[std::max(at - 1, 0)].get();
                for (auto& list : named)
                    for (auto& b : list)
                        if (b == gone) b = neighbour;
            } else {
                song_delete_block(s.get(), position);
                ASSERT_EQ(s->numblocks(), 1);
            }
            for (std::size_t i = 0; i < named.size(); i++) {
                const playseq& p = *s->playseqs[i];
                ASSERT_EQ(p.length(), static_cast<int>(named[i].size()));
                for (int j = 0; j < p.length(); j++) {
                    // Range first, identity second: the index has to be known good before it is
                    // used on the block list, and ASSERT stops the test if it is not.
                    ASSERT_GE(p.blocknumbers[j], 0);
                    ASSERT_LT(p.blocknumbers[j], s->numblocks());
                    ASSERT_EQ(s->blocks[p.blocknumbers[j]].get(), named[i][j])
                        << "step " << step << ", playseq " << i << " position " << j;
                }
            }
        }
    }
}

TEST(EditProperties, ShrinkingUndoesExpandingForTheKeptLines) {
    for (std::uint32_t seed = 1; seed <= 40; seed++) {
        std::mt19937 rng(seed);
        auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        auto b = edit_test::random_block(rng, pick(1, 5), pick(1, 40), pick(1, 3));
        // The second end is drawn from the first one up, so the area has at least one track and
        // one line and never leaves the block.
        const int st = pick(0, b->tracks - 1), et = pick(st, b->tracks - 1);
        const int sl = pick(0, b->length - 1), el = pick(sl, b->length - 1);
        const int f = pick(2, 6);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", factor " << f << ", lines " << sl << ".." << el);
        const auto original = clone(*b);
        // Track and line alternate in the arguments: first track, first line, last track, last
        // line. A negative factor shrinks, so the second call takes every f-th line back to its
        // old place.
        block_expandshrink(b.get(), f, st, sl, et, el);
        block_expandshrink(b.get(), -f, st, sl, et, el);
        // Expanding keeps the lines sl + k with sl + k * f <= el.
        const int kept = (el - sl) / f + 1;
        for (int l = 0; l < b->length; l++)
            for (int t = 0; t < b->tracks; t++) {
                const bool in_area = t >= st && t <= et && l >= sl && l <= el;
                const bool restored = in_area && l - sl < kept;
                const auto* n = b->note_cell(l, t);
                const auto* o = original->note_cell(l, t);
                if (!in_area || restored)
                    ASSERT_TRUE(n[0] == o[0] && n[1] == o[1]) << "line " << l << " track " << t;
                else
                    ASSERT_TRUE(n[0] == 0 && n[1] == 0) << "line " << l << " track " << t;
                // Every command page has to move with the notes, so the same rules are checked
                // page by page.
                for (int p = 0; p < b->commandpages; p++) {
                    const auto* c = b->command_cell(l, t, p);
                    const auto* oc = original->command_cell(l, t, p);
                    if (!in_area || restored)
                        ASSERT_TRUE(c[0] == oc[0] && c[1] == oc[1]) << "line " << l << " track " << t << " page " << p;
                    else
                        ASSERT_TRUE(c[0] == 0 && c[1] == 0) << "line " << l << " track " << t << " page " << p;
                }
            }
    }
}
