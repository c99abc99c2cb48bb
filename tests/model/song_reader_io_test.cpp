// Reading song files: every element and attribute of the current form, the
// two older forms, the number rules, the list numbering rules and the reports
// for unexpected nodes, all on real files parsed by libxml2.
#include <gtest/gtest.h>

#include <climits>

#include "model/song_file.h"
#include "tests/model/song_loading.h"
#include "tests/support/test_files.h"

using namespace ravlo;

using ravlo_test::capture_stderr;
using song_io_test::load_path;
using song_io_test::load_text;

namespace {

// Loads a fixture song from tests/fixtures/songs.
song_ptr load_fixture(const std::string& name, std::string* errors = nullptr) {
    // load_path overwrites `errors` rather than appending to it, so a test can pass one string to
    // several loads and see the reports of the last load alone.
    return load_path(ravlo_test::fixture("songs/" + name), errors);
}

// A minimal complete song around `lists` (a default block unless they hold one).
std::string song_with(const std::string& attributes, const std::string& lists) {
    // The search is for the exact tag text. A list written as `<r:blocks>` does not count, and
    // neither would a blocks tag carrying attributes. Either of those alone would leave the
    // default block in the document.
    const bool blocks = lists.find("<blocks>") != std::string::npos;
    // Both arguments are pasted in unescaped, so callers must pass text that is already valid XML.
    // `lists` comes last, after the fixed section and playing sequence.
    return "<?xml version=\"1.0\"?>\n<song " + attributes + ">" +
           (blocks ? "" : "<blocks><block number=\"0\"/></blocks>") + "<sections><section number=\"0\">0</section></sections>"
           "<playingsequences><playingsequence number=\"0\"><position number=\"0\">0</position>"
           "</playingsequence></playingsequences>" +
           lists + "</song>\n";
}

}  // namespace

// The element values are checked against a fixture that must load without any report, so the
// unknown elements it holds inside a block have to be skipped silently.
TEST(SongLoad, ReadsEveryElementAndAttribute) {
    std::string errors;
    song_ptr s = load_fixture("every-element.xml", &errors);
    ASSERT_TRUE(s);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(s->name, "Every element");
    EXPECT_EQ(s->tempo, 140);
    EXPECT_EQ(s->ticksperline, 4);
    EXPECT_EQ(s->mastervolume, 100);
    EXPECT_EQ(s->sendsync, 1);

    // The counts are asserted rather than expected because the lines below index into the lists; a
    // short list has to end the test before it is read out of range.
    ASSERT_EQ(s->numblocks(), 2);
    const block& b = *s->blocks[0];
    EXPECT_EQ(b.name, "First");
    EXPECT_EQ(b.tracks, 3);
    EXPECT_EQ(b.length, 16);
    EXPECT_EQ(b.commandpages, 2);
    // Cells are addressed by line, then track. Byte 0 of a note cell is the note and byte 1 the
    // instrument.
    EXPECT_EQ(b.note_cell(5, 1)[0], 49);
    EXPECT_EQ(b.note_cell(5, 1)[1], 2);
    EXPECT_EQ(b.note_cell(15, 2)[0], 121);
    EXPECT_EQ(b.note_cell(15, 2)[1], 1);
    EXPECT_EQ(b.note_cell(0, 0)[0], 13);
    EXPECT_EQ(b.note_cell(0, 0)[1], 0);
    EXPECT_EQ(b.note_cell(1, 1)[0], 0) << "unknown elements inside a block are ignored";
    // Command cells take the page as a third index and hold the command in byte 0 and its value in
    // byte 1. Page 1 is filled here while page 0 of the same line and track stays 0, so pages must
    // not overlap.
    EXPECT_EQ(b.command_cell(5, 1, 1)[0], 135);
    EXPECT_EQ(b.command_cell(5, 1, 1)[1], 100);
    EXPECT_EQ(b.command_cell(5, 1, 0)[0], 0);
    EXPECT_EQ(b.command_cell(2, 0, 0)[0], 1);
    EXPECT_EQ(b.command_cell(2, 0, 0)[1], 64);
    // Counts the non-zero bytes of the whole block, which catches a write to a wrong cell. The
    // notes give five (49 and 2, 121 and 1, 13 with no instrument) and the commands four (135 and
    // 100, 1 and 64), so nine in all.
    int filled = 0;
    for (std::uint8_t byte : b.notes) filled += byte != 0;
    for (std::uint8_t byte : b.commands) filled += byte != 0;
    EXPECT_EQ(filled, 9) << "only the cells named in the file are set";
    EXPECT_FALSE(s->blocks[1]->name.has_value());
    EXPECT_EQ(s->blocks[1]->tracks, 2);
    EXPECT_EQ(s->blocks[1]->length, 8);

    EXPECT_EQ(s->sections, (std::vector<int>{1, 0}));
    ASSERT_EQ(s->numplayseqs(), 2);
    EXPECT_EQ(s->playseqs[0]->name, "Main");
    EXPECT_EQ(s->playseqs[0]->blocknumbers, (std::vector<int>{0, 1, 0}));
    EXPECT_FALSE(s->playseqs[1]->name.has_value());
    EXPECT_EQ(s->playseqs[1]->blocknumbers, (std::vector<int>{1}));

    ASSERT_EQ(s->numinstruments(), 2);
    const instrument& piano = *s->instruments[0];
    EXPECT_EQ(piano.name, "Piano");
    ASSERT_EQ(piano.numoutputs(), 2);
    // The interface is kept as a name from the file; the numeric midiinterface stays 0 after a
    // load.
    EXPECT_EQ(piano.outputs[0]->midiinterfacename, "128:0");
    EXPECT_EQ(piano.outputs[0]->midiinterface, 0);
    // A preset of 300 does not fit in one byte, so this value fails if the field is ever narrowed
    // to eight bits.
    EXPECT_EQ(piano.outputs[0]->midipreset, 300);
    EXPECT_EQ(piano.outputs[0]->midichannel, 3);
    EXPECT_EQ(piano.outputs[0]->defaultvelocity, 90);
    EXPECT_EQ(piano.outputs[0]->transpose, -12);
    EXPECT_EQ(piano.outputs[0]->hold, 4);
    EXPECT_FALSE(piano.outputs[1]->midiinterfacename.has_value());
    EXPECT_EQ(piano.outputs[1]->midipreset, 5);
    EXPECT_EQ(piano.outputs[1]->midichannel, 9);
    EXPECT_EQ(piano.outputs[1]->transpose, 7);
    const instrument& bass = *s->instruments[1];
    EXPECT_EQ(bass.name, "Bass & drums");
    ASSERT_EQ(bass.numoutputs(), 1);
    EXPECT_EQ(bass.outputs[0]->midichannel, 1);
    EXPECT_EQ(bass.outputs[0]->defaultvelocity, 0) << "absent output attributes read as 0";

    ASSERT_EQ(s->maxtracks(), 3);
    EXPECT_EQ(s->tracks[0]->name, "Lead <1>");
    EXPECT_EQ(s->tracks[0]->volume, 100);
    EXPECT_EQ(s->tracks[0]->mute, 1);
    EXPECT_EQ(s->tracks[1]->name, "Bass");
    EXPECT_EQ(s->tracks[1]->solo, 1);
    EXPECT_FALSE(s->tracks[2]->name.has_value()) << "a track without content has no name";

    ASSERT_EQ(s->nummessages(), 3);
    EXPECT_EQ(s->messages[0]->name, "GM on");
    EXPECT_EQ(s->messages[0]->data, (std::vector<std::uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    EXPECT_EQ(s->messages[0]->autosend, 1);
    EXPECT_EQ(s->messages[1]->data, (std::vector<std::uint8_t>{0xAB})) << "an odd last digit is dropped";
    EXPECT_EQ(s->messages[1]->autosend, 0);
    EXPECT_FALSE(s->messages[2]->name.has_value());
    EXPECT_EQ(s->messages[2]->length(), 0u);
}

// An instrument in the older form has no output elements of its own. The reader gives it a single
// output, so code that walks the outputs treats both forms alike.
TEST(SongLoad, ReadsBothOlderForms) {
    std::string errors;
    song_ptr s = load_fixture("older-forms.xml", &errors);
    ASSERT_TRUE(s);
    EXPECT_EQ(errors, "");
    ASSERT_EQ(s->numinstruments(), 2);
    const instrument& strings = *s->instruments[0];
    EXPECT_EQ(strings.name, "Strings") << "the older form takes its name from the text";
    ASSERT_EQ(strings.numoutputs(), 1);
    EXPECT_EQ(strings.outputs[0]->midichannel, 2);
    EXPECT_EQ(strings.outputs[0]->defaultvelocity, 100);
    EXPECT_EQ(strings.outputs[0]->transpose, -12);
    EXPECT_EQ(strings.outputs[0]->hold, 3);
    EXPECT_EQ(strings.outputs[0]->midipreset, 0);
    const instrument& bare = *s->instruments[1];
    EXPECT_EQ(bare.name, "");
    ASSERT_EQ(bare.numoutputs(), 1);
    EXPECT_EQ(bare.outputs[0]->defaultvelocity, 0);

    // trackvolume: volume is v AND 127, mute is bit 7; the list ends at the
    // last entry read (track 0), so the block's three tracks are made up.
    ASSERT_EQ(s->maxtracks(), 3);
    // The value 100 is below 128, so bit 7 is clear: the whole number is the volume and mute is 0.
    // The test after this one covers a value with the bit set.
    EXPECT_EQ(s->tracks[0]->volume, 100);
    EXPECT_EQ(s->tracks[0]->mute, 0);
    EXPECT_FALSE(s->tracks[0]->name.has_value());
    EXPECT_EQ(s->tracks[1]->name, "Track 2");
    // Made-up tracks are named by their position counted from one and start at volume 127, unlike
    // tracks that a list creates, which start at 0.
    EXPECT_EQ(s->tracks[1]->volume, 127);
    EXPECT_EQ(s->tracks[2]->name, "Track 3");
}

// The value 200 is 128 + 72, so bit 7 sets mute and the remaining seven bits give volume 72. An
// entry for track 2 needs three slots, although the block has only one track.
TEST(SongLoad, TrackvolumeGrowsTheListWithZeroFilledTracks) {
    song_ptr s = load_text(song_with("", "<blocks><block number=\"0\" tracks=\"1\"/></blocks>"
                                         "<trackvolumes><trackvolume track=\"2\">200</trackvolume></trackvolumes>"));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->maxtracks(), 3);
    EXPECT_EQ(s->tracks[2]->volume, 72);
    EXPECT_EQ(s->tracks[2]->mute, 1);
    // Slots 0 and 1 exist only because entry 2 lies beyond them. They count as read from the list,
    // so they keep zeros and no name instead of the made-up "Track 1" and 127.
    for (int i : {0, 1}) {
        EXPECT_FALSE(s->tracks[i]->name.has_value());
        EXPECT_EQ(s->tracks[i]->volume, 0);
        EXPECT_EQ(s->tracks[i]->mute, 0);
        EXPECT_EQ(s->tracks[i]->solo, 0);
    }
}

// The tempo attribute serves as the probe because its field holds a full int, so the limits
// INT_MAX and INT_MIN show up unnarrowed. Numbers out of range stop at those limits instead of
// wrapping, "0x1F" ends at the x and gives 0, and text without leading digits gives 0.
TEST(SongLoad, ReadsNumbersAsDecimalWithSignAndStopsAtTheFirstNonDigit) {
    struct Case {
        const char* text;
        int tempo;
    } cases[] = {
        {"140", 140}, {"  42", 42},  {"+7", 7},       {"-5", -5},      {"12abc", 12},
        {"abc", 0},   {"", 0},       {"0x1F", 0},     {"3.9", 3},      {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        song_ptr s = load_text(song_with(std::string("tempo=\"") + c.text + "\"", ""));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->tempo, c.tempo);
    }
}

// Numbers that fit an int but not their field lose their high bits; they are not clamped. So 258
// becomes 2, -1 becomes 255, 265 becomes 9 and 383 becomes 127. This differs from the int limits
// tested above, where the value stops at the end of the range.
TEST(SongLoad, NarrowsNumbersToTheirFields) {
    song_ptr s = load_text(song_with(
        "", "<blocks><block number=\"0\"><note line=\"1\" track=\"0\" instrument=\"258\">300</note>"
            "<command line=\"1\" track=\"0\" commandpage=\"0\" value=\"-1\">511</command></block></blocks>"
            "<instruments><instrument number=\"0\"><output midipreset=\"70000\" midichannel=\"265\" "
            "defaultvelocity=\"383\" transpose=\"-130\" hold=\"256\"/></instrument></instruments>"));
    ASSERT_TRUE(s);
    const block& b = *s->blocks[0];
    EXPECT_EQ(b.note_cell(1, 0)[0], 300 % 256);
    EXPECT_EQ(b.note_cell(1, 0)[1], 2);
    EXPECT_EQ(b.command_cell(1, 0, 0)[0], 255);
    EXPECT_EQ(b.command_cell(1, 0, 0)[1], 255);
    const instrument_output& o = *s->instruments[0]->outputs[0];
    // The preset keeps 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(o.midipreset, 70000 % 65536);
    EXPECT_EQ(o.midichannel, 9);
    EXPECT_EQ(o.defaultvelocity, 127);
    // The field is a signed byte: -130 + 256 = 126, which still fits, so the sign is lost.
    EXPECT_EQ(o.transpose, 126) << "-130 keeps its low 8 bits";
    EXPECT_EQ(o.hold, 0);
}

TEST(SongLoad, AbsentAttributesTakeTheirDefaults) {
    // No tempo and friends: 0, as the reader starts from an empty song. A
    // block without attributes is 4 by 64 by 1 without name; a position
    // without number is position 0; a note of 0 clears its instrument too.
    song_ptr s = load_text(
        "<?xml version=\"1.0\"?><song><blocks><block number=\"0\">"
        "<note line=\"3\" track=\"2\" instrument=\"5\">0</note><note instrument=\"4\">9</note></block></blocks>"
        "<sections><section number=\"0\"/></sections>"
        "<playingsequences><playingsequence number=\"0\"><position>0</position></playingsequence>"
        "</playingsequences></song>");
    ASSERT_TRUE(s);
    // An absent name stays null, which is distinct from the empty string that a present but empty
    // attribute gives.
    EXPECT_FALSE(s->name.has_value());
    EXPECT_EQ(s->tempo, 0);
    EXPECT_EQ(s->ticksperline, 0);
    EXPECT_EQ(s->mastervolume, 0);
    EXPECT_EQ(s->sendsync, 0);
    const block& b = *s->blocks[0];
    EXPECT_FALSE(b.name.has_value());
    EXPECT_EQ(b.tracks, 4);
    EXPECT_EQ(b.length, 64);
    EXPECT_EQ(b.commandpages, 1);
    // The file gives this cell instrument 5, but its note is 0, so both bytes must be 0 after
    // loading.
    EXPECT_EQ(b.note_cell(3, 2)[0], 0);
    EXPECT_EQ(b.note_cell(3, 2)[1], 0);
    EXPECT_EQ(b.note_cell(0, 0)[0], 9) << "line and track default to 0";
    EXPECT_EQ(b.note_cell(0, 0)[1], 4);
    EXPECT_EQ(s->sections, std::vector<int>{0}) << "a section without content keeps 0";
    EXPECT_EQ(s->playseqs[0]->blocknumbers, std::vector<int>{0});
}

// An entry's slot comes from its number attribute, not from its place in the file. Repeated
// numbers and gaps are both accepted, and the check at the end requires that neither is reported.
TEST(SongLoad, NumberedEntriesReplaceSkipAndCount) {
    std::string errors;
    song_ptr s = load_fixture("renumbered.xml", &errors);
    ASSERT_TRUE(s);
    // Blocks 0, 1 and 0 again: the second 0 replaces the first, and the list
    // is counted up to the last entry only.
    ASSERT_EQ(s->numblocks(), 1);
    EXPECT_EQ(s->blocks[0]->name, "third");
    EXPECT_EQ(s->blocks[0]->tracks, 6);
    // Instruments 0 and 2: slot 1 stays empty.
    ASSERT_EQ(s->numinstruments(), 3);
    EXPECT_EQ(s->instruments[0]->name, "A");
    // A skipped number leaves a null pointer in the list, so code that walks instruments or
    // messages has to test each slot before using it.
    EXPECT_EQ(s->instruments[1], nullptr);
    EXPECT_EQ(s->instruments[2]->name, "C");
    ASSERT_EQ(s->nummessages(), 2);
    EXPECT_EQ(s->messages[0], nullptr);
    EXPECT_EQ(s->messages[1]->name, "second");
    // No track list at all: the widest block's six tracks are made up.
    ASSERT_EQ(s->maxtracks(), 6);
    // The name counts from one while the index counts from zero: slot 0 is "Track 1" and slot 5 is
    // "Track 6".
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(s->tracks[i]->name, "Track " + std::to_string(i + 1));
        EXPECT_EQ(s->tracks[i]->volume, 127);
    }
    EXPECT_EQ(errors, "");
}

// The reports are compared as one string, so their number, order and wording all matter. The
// record is called playseq in reports while its element is playingsequence, which is why one line
// expects and gets the same word.
TEST(SongLoad, ReportsUnexpectedChildrenAndReadsOn) {
    std::string errors;
    song_ptr s = load_fixture("unexpected-children.xml", &errors);
    ASSERT_TRUE(s);
    EXPECT_EQ(errors,
              "XML error: expected block, got text\n"
              "XML error: expected block, got blok\n"
              "XML error: expected section, got sectoin\n"
              "XML error: expected playseq, got playseq\n"
              "XML error: expected instrument, got instrumnet\n"
              "XML error: expected track, got trak\n"
              "XML error: expected trackvolume, got volume\n"
              "XML error: expected message, got msg\n");
    EXPECT_EQ(s->tempo, 120);
    EXPECT_EQ(s->numblocks(), 1);
    EXPECT_EQ(s->sections, std::vector<int>{0});
    EXPECT_EQ(s->numplayseqs(), 1);
    // A refused child takes no slot, so a list holding nothing but refused children ends up empty.
    EXPECT_EQ(s->numinstruments(), 0);
    EXPECT_EQ(s->nummessages(), 0);
    ASSERT_EQ(s->maxtracks(), 4);
    EXPECT_EQ(s->tracks[0]->name, "One");
    EXPECT_EQ(s->tracks[0]->volume, 0) << "a track record made by the track list starts at 0";
}

// A node matches only if it has the expected name and no namespace. Reports print the name without
// its prefix, which is why they can say that song was expected and song was found.
TEST(SongLoad, ElementsInANamespaceAreOtherElements) {
    std::string errors;
    song_ptr s = load_text("<?xml version=\"1.0\"?><r:song xmlns:r=\"urn:x\" tempo=\"1\"/>", &errors);
    EXPECT_FALSE(s);
    EXPECT_EQ(errors, "XML error: expected song, got song\n");
    // The lists contain a plain `<blocks>`, so song_with adds no block of its own. The one block
    // in it is in a namespace and refused, and the reader then supplies its default block with 4
    // tracks. The 9 tracks under `r:blocks` must not show up.
    s = load_text(song_with("xmlns:r=\"urn:x\"", "<r:blocks><block number=\"0\" tracks=\"9\"/></r:blocks>"
                                                 "<blocks><r:block number=\"0\"/></blocks>"),
                  &errors);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->blocks[0]->tracks, 4) << "only the default block stands in";
    EXPECT_NE(errors.find("XML error: expected block, got block\n"), std::string::npos);
}

// Four ways to get no song, told apart by who reports: the reader for a wrong root element,
// libxml2 for a file it cannot parse or open, and song_load itself for a null name.
TEST(SongLoad, FailsWithoutASong) {
    std::string errors;
    EXPECT_FALSE(load_fixture("not-a-song.xml", &errors));
    EXPECT_EQ(errors, "XML error: expected song, got songs\n");
    EXPECT_FALSE(load_fixture("not-well-formed.xml", &errors));
    // Only the file name is looked for, since the rest of the message is libxml2's own wording and
    // can differ between its releases.
    EXPECT_NE(errors.find("not-well-formed.xml"), std::string::npos) << "libxml2 names the file: " << errors;
    EXPECT_FALSE(load_fixture("no-such-file.xml", &errors));
    EXPECT_NE(errors.find("no-such-file.xml"), std::string::npos) << "libxml2 names the file: " << errors;
    EXPECT_EQ(errors.find("XML error"), std::string::npos) << "only libxml2 reports a missing file: " << errors;
    // song_load is called directly because load_path takes a std::string, which cannot carry a
    // null pointer.
    errors = capture_stderr([] { EXPECT_EQ(song_load(nullptr), nullptr); });
    EXPECT_EQ(errors, "song_load() called with null filename\n");
}

// Calls the parse functions directly on tree nodes, first with an element of the wrong name and
// then with a node that is no element at all.
TEST(ElementReaders, ReturnNullForTheWrongElement) {
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("e.xml"), "<?xml version=\"1.0\"?><wrong><!-- c --></wrong>");
    xmlDocPtr doc = xmlReadFile(dir.file("e.xml").c_str(), nullptr, 0);
    ASSERT_NE(doc, nullptr);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    struct Case {
        const char* expected;
        // The parse functions return owning raw pointers of different types. Each lambda wraps its
        // result in a smart pointer, so a record returned by mistake is still freed, and reduces
        // it to a bool so that one loop can check them all.
        std::function<bool(xmlNodePtr)> parse;  // true when a record came back
    } cases[] = {
        {"song", [&](xmlNodePtr n) { return song_ptr(song_parse(doc, nullptr, n)) != nullptr; }},
        {"block", [&](xmlNodePtr n) { return std::unique_ptr<block>(block_parse(doc, nullptr, n)) != nullptr; }},
        {"playseq", [&](xmlNodePtr n) { return std::unique_ptr<playseq>(playseq_parse(doc, nullptr, n)) != nullptr; }},
        {"instrument",
         [&](xmlNodePtr n) { return std::unique_ptr<instrument>(instrument_parse(doc, nullptr, n)) != nullptr; }},
        {"message", [&](xmlNodePtr n) { return std::unique_ptr<message>(message_parse(doc, nullptr, n)) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Starts as true so that the check fails unless the call really ran and returned null. The
        // second call reuses the false left by the first.
        bool made = true;
        std::string errors = capture_stderr([&] { made = c.parse(root); });
        EXPECT_FALSE(made);
        EXPECT_EQ(errors, std::string("XML error: expected ") + c.expected + ", got wrong\n");
        // The root's only child is the XML comment, so this passes a node that is not an element.
        errors = capture_stderr([&] { made = c.parse(root->children); });
        EXPECT_FALSE(made);
        EXPECT_EQ(errors, "") << "a comment is refused without a report";
    }
    // The nodes passed to the parsers belong to the document, so it is freed only after the last
    // case.
    xmlFreeDoc(doc);
}

// Digits are taken two at a time. In "1GG1F7" the pairs are 1G, G1 and F7: the first keeps its 1
// and is not counted, the second reads as 0 and is counted. In " 1+1F7" a space and a plus sign
// each spoil a pair, so neither is skipped as it would be in a number. An unpaired last digit is
// dropped without a report.
TEST(MessageParse, ReadsHexadecimalPairs) {
    struct Case {
        const char* content;
        std::vector<std::uint8_t> bytes;
        const char* errors;
    } cases[] = {
        {"F07E7F0901F7", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, ""},
        {"abc", {0xAB}, ""},
        {"a", {}, ""},
        {"f0F7", {0xF0, 0xF7}, ""},
        // A pair with a hexadecimal first digit keeps it; one without reads as 0.
        {"1GG1F7", {0x01, 0x00, 0xF7}, "XML error: 1 byte of message \"m\" not hexadecimal, read as 0\n"},
        {" 1+1F7", {0x00, 0x00, 0xF7}, "XML error: 2 bytes of message \"m\" not hexadecimal, read as 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::string errors;
        song_ptr s = load_text(
            song_with("", std::string("<messages><message number=\"0\" name=\"m\">") + c.content + "</message></messages>"),
            &errors);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->nummessages(), 1);
        EXPECT_EQ(s->messages[0]->data, c.bytes);
        EXPECT_EQ(errors, c.errors);
    }
}
