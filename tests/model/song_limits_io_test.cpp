// Song files that no editor writes: numbers far beyond any real song, cells
// outside their block, missing and dangling entries. The reader must skip or
// repair them with a clear line on standard error, never allocate without
// bound, and always leave a song the player can walk safely.
#include <gtest/gtest.h>

#include "model/song_file.h"
#include "tests/model/song_loading.h"
#include "tests/support/test_files.h"

using namespace ravlo;

using song_io_test::load_path;
using song_io_test::load_text;

// Gives the song reader damaged or oversized XML, from a fixture or built in memory, and checks
// both what it reports and what it leaves behind. The loading helpers return the song and put the
// reader's messages in a string, which most tests compare as a whole, so a missing, extra or
// reordered line fails. The song is then checked for what was kept, cut or filled in. Refused
// entries still yield a song; only the entity expansion test expects none at all.
TEST(HostileSongFile, HugeAndNegativeNumbersAreSkippedWithAReport) {
    std::string errors;
    song_ptr s = load_path(ravlo_test::fixture("songs/hostile-numbers.xml"), &errors);
    ASSERT_TRUE(s);
    EXPECT_EQ(errors,
              "XML error: block number 2000000000 skipped (numbers run from 0 to 4095)\n"
              "XML error: block number -1 skipped (numbers run from 0 to 4095)\n"
              "XML error: block without number skipped\n"
              "XML error: block with tracks 2000000000 skipped (allowed are 1 to 256)\n"
              "XML error: block with length 2000000000 skipped (allowed are 1 to 65536)\n"
              "XML error: block with commandpages 2000000000 skipped (allowed are 1 to 256)\n"
              "XML error: block with tracks -4 skipped (allowed are 1 to 256)\n"
              "XML error: block with tracks 0 skipped (allowed are 1 to 256)\n"
              "XML error: 6 notes and commands outside their block (2 tracks, 4 lines, 1 command pages) skipped\n"
              "XML error: section number 2000000000 skipped (numbers run from 0 to 65535)\n"
              "XML error: section without number skipped\n"
              "XML error: position number 2000000000 skipped (numbers run from 0 to 65535)\n"
              "XML error: position number -3 skipped (numbers run from 0 to 65535)\n"
              "XML error: playseq number 9223372036854775807 skipped (numbers run from 0 to 4095)\n"
              "XML error: instrument number 2000000000 skipped (numbers run from 0 to 4095)\n"
              "XML error: track number 2000000000 skipped (numbers run from 0 to 255)\n"
              "XML error: track number -1 skipped (numbers run from 0 to 255)\n"
              "XML error: trackvolume number 2000000000 skipped (numbers run from 0 to 255)\n"
              "XML error: trackvolume without number skipped\n"
              "XML error: message number 2000000000 skipped (numbers run from 0 to 4095)\n");

    // What is left is exactly what lay within bounds.
    ASSERT_EQ(s->numblocks(), 1);
    // The expected messages hold no line about an added block, playing sequence or section, so
    // what is checked from here on came from the file and is no replacement.
    const block& b = *s->blocks[0];
    EXPECT_EQ(b.name, "kept");
    EXPECT_EQ(b.tracks, 2);
    EXPECT_EQ(b.length, 4);
    std::vector<std::uint8_t> notes(2 * 2 * 4, 0);
    notes[2 * (3 * 2 + 1)] = 10;
    notes[2 * (3 * 2 + 1) + 1] = 1;
    EXPECT_EQ(b.notes, notes);
    // With a single command page this grid also has 16 bytes, and the command is again in the last
    // cell, 1 + 2 * 3 = 7, with its two bytes at 14 and 15.
    std::vector<std::uint8_t> commands(2 * 2 * 4, 0);
    commands[2 * (1 + 2 * 3)] = 15;
    commands[2 * (1 + 2 * 3) + 1] = 9;
    EXPECT_EQ(b.commands, commands);
    EXPECT_EQ(s->sections, std::vector<int>{0});
    ASSERT_EQ(s->numplayseqs(), 1);
    EXPECT_EQ(s->playseqs[0]->blocknumbers, std::vector<int>{0});
    EXPECT_EQ(s->numinstruments(), 0);
    EXPECT_EQ(s->nummessages(), 0);
    // The track list follows the one block that was kept, with its 2 tracks, and not the huge
    // track numbers in the file.
    ASSERT_EQ(s->maxtracks(), 2);
    EXPECT_EQ(s->tracks[0]->name, "kept");
    EXPECT_EQ(s->tracks[0]->volume, 100);
}

TEST(HostileSongFile, TheGridsOfAllBlocksTogetherAreBounded) {
    // Each of these blocks asks for 64 MiB of grids; a file may ask for 256
    // MiB in all, replaced blocks included, so only the first four are read,
    // whatever the numbers say, and nothing fits after them.
    std::string blocks;
    // 256 tracks by 65536 lines are 16777216 cells. At two bytes each, the notes take 32 MiB and
    // the single command page another 32 MiB. All six blocks have number 0, so each one that is
    // accepted replaces the one before.
    for (int i = 0; i < 6; i++) blocks += "<block number=\"0\" tracks=\"256\" length=\"65536\" commandpages=\"1\"/>";
    std::string errors;
    song_ptr s = load_text("<?xml version=\"1.0\"?><song><blocks>" + blocks +
                               "<block number=\"1\" tracks=\"4\" length=\"4\"/></blocks></song>",
                           &errors);
    ASSERT_TRUE(s);
    const std::string refused =
        "XML error: block of 256 tracks, 65536 lines and 1 command pages skipped "
        "(the song's blocks may take 256 MiB in all)\n";
    // The fifth and sixth blocks give the two equal lines. The small block needs only 64 bytes,
    // but four times 64 MiB has used up the 256 MiB exactly. The last two lines appear because
    // this file has no playing sequences or sections.
    EXPECT_EQ(errors, refused + refused +
                          "XML error: block of 4 tracks, 4 lines and 1 command pages skipped "
                          "(the song's blocks may take 256 MiB in all)\n"
                          "XML error: song without playing sequences, a playseq of block 0 added\n"
                          "XML error: song without sections, a section of playseq 0 added\n");
    // One block remains although four were accepted: replacing a block does not give its share of
    // the limit back.
    ASSERT_EQ(s->numblocks(), 1);
    EXPECT_EQ(s->blocks[0]->tracks, 256);
    EXPECT_EQ(s->blocks[0]->length, 65536);
    EXPECT_EQ(s->maxtracks(), 256);
}

TEST(HostileSongFile, ThePositionsOfAllPlayingSequencesTogetherAreBounded) {
    // One element can ask for 65536 positions; the song may hold 262144 in
    // all. After 65536 + 65536 + 65536 + 65535 positions a fifth playing
    // sequence of 65536 is skipped, and one of a single position just fits.
    std::string playseqs;
    // A position's number sets how long its sequence becomes, so a single position numbered 65535
    // asks for 65536 entries. Sequence 3 stops one short, which brings the total to 262143 and
    // leaves room for exactly one more.
    for (int i = 0; i < 5; i++)
        playseqs += "<playingsequence number=\"" + std::to_string(i) + "\"><position number=\"" +
                    (i == 3 ? "65534" : "65535") + "\">0</position></playingsequence>";
    // Number 4 is free again because the large sequence 4 was skipped. This one brings the total
    // to 262144, so the limit itself is still allowed.
    playseqs += "<playingsequence number=\"4\"><position number=\"0\">0</position></playingsequence>";
    std::string errors;
    // The section names playseq 4 before any playing sequence has been read. It must stay 4
    // without a report, so references can only be checked once the whole song is known.
    song_ptr s = load_text("<?xml version=\"1.0\"?><song><blocks><block number=\"0\"/></blocks>"
                           "<sections><section number=\"0\">4</section></sections>"
                           "<playingsequences>" + playseqs + "</playingsequences></song>",
                           &errors);
    ASSERT_TRUE(s);
    EXPECT_EQ(errors,
              "XML error: playseq of 65536 positions skipped "
              "(the song's playing sequences may hold 262144 positions in all)\n");
    ASSERT_EQ(s->numplayseqs(), 5);
    // The sequences hold a single written position each, yet have their full length: the gaps
    // before it count as positions too.
    for (int i = 0; i < 4; i++) EXPECT_EQ(s->playseqs[i]->length(), i == 3 ? 65535 : 65536);
    EXPECT_EQ(s->playseqs[4]->blocknumbers, std::vector<int>{0});
    EXPECT_EQ(s->sections, std::vector<int>{4});
}

TEST(HostileSongFile, LoadedSongsAreAlwaysSafeToPlay) {
    // Missing lists, gaps in the block and playseq lists, an empty playing
    // sequence and references to records that do not exist.
    struct Case {
        const char* name;
        const char* body;
        const char* errors;
    } cases[] = {
        {"empty song", "",
         "XML error: song without blocks, an empty block added\n"
         "XML error: song without playing sequences, a playseq of block 0 added\n"
         "XML error: song without sections, a section of playseq 0 added\n"},
        {"gaps",
         "<blocks><block number=\"0\" tracks=\"2\"/><block number=\"2\" tracks=\"3\"/></blocks>"
         "<playingsequences><playingsequence number=\"1\"><position number=\"0\">2</position></playingsequence>"
         "</playingsequences><sections><section number=\"0\">1</section></sections>",
         "XML error: block 1 missing, an empty block takes its place\n"
         "XML error: playseq 0 missing, a playseq of block 0 takes its place\n"},
        {"dangling",
         "<blocks><block number=\"0\"/></blocks>"
         "<playingsequences><playingsequence number=\"0\"><position number=\"1\">7</position></playingsequence>"
         "<playingsequence number=\"1\"/></playingsequences>"
         "<sections><section number=\"0\">5</section><section number=\"1\">-2</section></sections>",
         "XML error: section plays playseq 5, which does not exist; it plays playseq 0\n"
         "XML error: section plays playseq -2, which does not exist; it plays playseq 0\n"
         "XML error: position plays block 7, which does not exist; it plays block 0\n"
         "XML error: playseq without positions, block 0 added\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string errors;
        // The body is placed directly inside the song element, so the empty body gives a song with
        // no lists at all and every one of them has to be filled in.
        song_ptr s = load_text(std::string("<?xml version=\"1.0\"?><song>") + c.body + "</song>", &errors);
        ASSERT_TRUE(s);
        EXPECT_EQ(errors, c.errors);
        // These sizes must be at least 1, or the loops below would pass without checking anything.
        ASSERT_GE(s->numblocks(), 1);
        ASSERT_GE(s->numplayseqs(), 1);
        ASSERT_GE(s->numsections(), 1);
        int widest = 0;
        for (const auto& b : s->blocks) {
            ASSERT_TRUE(b);
            widest = std::max(widest, b->tracks);
        }
        // Each track of each block needs a record in the track list. In the "gaps" case the widest
        // block has 3 tracks, so at least 3 records are needed although the file lists none.
        EXPECT_GE(s->maxtracks(), widest);
        for (int p : s->sections) EXPECT_TRUE(p >= 0 && p < s->numplayseqs()) << p;
        for (const auto& p : s->playseqs) {
            ASSERT_TRUE(p);
            EXPECT_GE(p->length(), 1);
            // This also covers positions the file left out. In the "dangling" case only position 1
            // is written and there is one block, so both position 1, repaired from 7, and the
            // unwritten position 0 must play block 0.
            for (int b : p->blocknumbers) EXPECT_TRUE(b >= 0 && b < s->numblocks()) << b;
        }
    }
}

TEST(HostileSongFile, ShortTrackListsGrowToTheWidestBlock) {
    std::string errors;
    song_ptr s = load_text(
        "<?xml version=\"1.0\"?><song><blocks><block number=\"0\" tracks=\"2\"/><block number=\"1\" tracks=\"5\"/>"
        "</blocks><tracks><track number=\"0\" volume=\"50\" mute=\"1\">Drums</track>"
        "<track number=\"1\" volume=\"60\"/></tracks></song>",
        &errors);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->maxtracks(), 5);
    EXPECT_EQ(s->tracks[0]->name, "Drums");
    EXPECT_EQ(s->tracks[0]->volume, 50);
    EXPECT_EQ(s->tracks[0]->mute, 1);
    // A listed track without text keeps a null name. Only the records added for tracks missing
    // from the list get a made-up one.
    EXPECT_FALSE(s->tracks[1]->name.has_value());
    EXPECT_EQ(s->tracks[1]->volume, 60);
    // Tracks 2 to 4 exist only because block 1 has 5 tracks. Their names count from one, so index
    // 2 is "Track 3", and they start at volume 127, neither muted nor solo.
    for (int i = 2; i < 5; i++) {
        EXPECT_EQ(s->tracks[i]->name, "Track " + std::to_string(i + 1));
        EXPECT_EQ(s->tracks[i]->volume, 127);
        EXPECT_EQ(s->tracks[i]->mute, 0);
        EXPECT_EQ(s->tracks[i]->solo, 0);
    }
}

TEST(HostileSongFile, EntityExpansionBombsAreRefused) {
    // Nine levels of ten references each: one use would stand for 10 GB.
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE song [\n<!ENTITY a0 \"1234567890\">\n";
    // Each level refers ten times to the one below: a0 is 10 characters, a1 is 100, and a9 is 10
    // to the power of 10. The file itself stays tiny, so a limit on its size would not catch this.
    for (int i = 1; i <= 9; i++) {
        xml += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; j++) xml += "&a" + std::to_string(i - 1) + ";";
        xml += "\">\n";
    }
    // The entity is used in an attribute as well as in element text, and the load must fail as a
    // whole instead of dropping the name and keeping the rest.
    xml += "]>\n<song name=\"&a9;\"><tracks><track number=\"0\">&a9;</track></tracks></song>\n";
    std::string errors;
    EXPECT_FALSE(load_text(xml, &errors));
    // Only the word is looked for, since the exact wording belongs to the XML parser. A load that
    // failed without mentioning an entity would not pass.
    EXPECT_NE(errors.find("entity"), std::string::npos) << errors;
}
