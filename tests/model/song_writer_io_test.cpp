// Writing song files: byte-exact output for a new song, for the example song
// and for a song full of corner cases, and reading the output back.
#include <gtest/gtest.h>

#include "model/song_file.h"
#include "tests/support/song_compare.h"
#include "tests/support/test_files.h"

using namespace ravlo;

using ravlo_test::capture_stderr;
using ravlo_test::capture_stdout;
using ravlo_test::read_file;
using ravlo_test::song_difference;

namespace {

// The files in this folder hold the exact bytes song_save must write, so a deliberate change to
// the output format has to change them too.
std::string golden(const std::string& name) { return std::string(RAVLO_FIXTURES) + "/golden/" + name; }

// Loads a song, expecting it to load without a report.
song_ptr load_quietly(const std::string& path) {
    // EXPECT is used because ASSERT cannot return from a function with a result. A failed load
    // therefore comes back as null, and callers assert the pointer before using it.
    song* s = nullptr;
    EXPECT_EQ(capture_stderr([&] { s = song_load(path.c_str()); }), "") << path;
    return song_ptr(s);
}

// A song that holds every case the writer treats specially: null names,
// a name to escape, a number of ten digits, a note of 0 with an
// instrument, command pages of one cell, empty slots, an instrument
// without outputs, an empty message.
song_ptr edge_song() {
    // Starts from song_new, which supplies the first block, the playing sequence and the tracks.
    // The track list is not resized here, so tracks 0 to 3 used below must already exist.
    song_ptr s(song_new());
    s->name.reset();
    // Ten digits that still fit an int, whose largest value is 2147483647.
    s->tempo = 1234567890;
    s->sendsync = 1;
    s->blocks[0].reset(block_new(4, 6, 2));
    block* b = s->blocks[0].get();
    b->name = "Edge <&>";
    b->note_cell(0, 0)[1] = 3;  // an instrument without a note
    block_set_note(b, 0, 1, 0, 13, 0);
    block_set_note(b, 5, 1, 0, 49, 1);
    block_set_note(b, 2, 3, 0, 61, 2);
    block_set_command_full(b, 1, 2, 1, 135, 100);
    block_set_command_full(b, 1, 2, 0, 7, 4);
    // A command of 0 with a value, and below it a command with the value 0. Each has only one
    // non-zero byte, yet the cell must be written, as the read-back test expects both to return.
    block_set_command_full(b, 2, 2, 0, 0, 40);
    block_set_command_full(b, 0, 3, 1, 15, 0);
    s->sections = {0, 0};
    s->playseqs[0]->blocknumbers = {0, 0};

    auto lead = std::make_unique<instrument>();
    lead->name = "Lead";
    auto o = std::make_unique<instrument_output>();
    // This number is not written to the file. It is set to something other than 0 so that the
    // read-back test can tell that it was dropped.
    o->midiinterface = 3;
    o->midiinterfacename = "20:0";
    o->midipreset = 300;
    o->midichannel = 3;
    o->defaultvelocity = 90;
    o->transpose = -12;
    o->hold = 4;
    lead->outputs.push_back(std::move(o));
    o = std::make_unique<instrument_output>();
    o->midichannel = 9;
    o->defaultvelocity = 127;
    lead->outputs.push_back(std::move(o));
    s->instruments.push_back(std::move(lead));
    // Adds a null pointer, not a default instrument. It makes instrument_save report a null
    // record, and the instrument after it must still be written as number 2.
    s->instruments.emplace_back();
    auto empty = std::make_unique<instrument>();
    empty->name = "Empty";
    s->instruments.push_back(std::move(empty));

    s->tracks[0]->name.reset();
    s->tracks[1]->name = "A & B";
    s->tracks[1]->volume = 64;
    s->tracks[1]->mute = 1;
    s->tracks[2]->solo = 1;
    // An empty name, next to the null one on track 0. Both are written as a track without content,
    // so both read back as null.
    s->tracks[3]->name = "";

    s->messages.push_back(std::make_unique<message>());
    // Another null slot, this time between a message without name or data and a complete one.
    s->messages.emplace_back();
    auto gm = std::make_unique<message>();
    gm->name = "GM";
    gm->data = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    gm->autosend = 1;
    s->messages.push_back(std::move(gm));
    return s;
}

// libxml2 takes its strings as unsigned char; the cast leaves the bytes as they are.
const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// The text is stored raw and escaped when the document is written. libxml2 may merge the new node
// into a neighbouring text node and free it, so its pointer is not kept.
void add_text(xmlNodePtr parent, const char* text) { xmlAddChild(parent, xmlNewDocText(parent->doc, x(text))); }

// libxml2 copies the value, so the temporary string may end with the statement.
void add_number(xmlNodePtr node, const char* name, int value) {
    xmlNewProp(node, x(name), x(std::to_string(value).c_str()));
}

// The song as one whole tree built with the element writers and written by
// libxml2's own file serialiser: what song_save must match byte for byte.
std::string whole_tree_file(song& s, const std::string& path) {
    xmlDocPtr doc = xmlNewDoc(x("1.0"));
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, x("song"), nullptr);
    xmlDocSetRootElement(doc, root);
    // A null name is written as an empty attribute, which is why null names come back as empty
    // strings. Attributes are written in the order they are added, so the order of these calls is
    // part of the expected bytes.
    xmlNewProp(root, x("name"), x(s.name ? s.name->c_str() : ""));
    add_number(root, "tempo", s.tempo);
    add_number(root, "ticksperline", s.ticksperline);
    add_number(root, "mastervolume", s.mastervolume);
    add_number(root, "sendsync", s.sendsync);
    // Appends "\n\n" and a list element to the root.
    auto list = [&](const char* name) {
        add_text(root, "\n\n");
        return xmlNewChild(root, nullptr, x(name), nullptr);
    };
    xmlNodePtr blocks = list("blocks");
    add_text(blocks, "\n");
    // Only the line break after the opening tag is added here; what surrounds each entry comes
    // from block_save. Sections and tracks have no such function, so their loops add a line break
    // before each entry and one after the last.
    for (int i = 0; i < s.numblocks(); i++) block_save(s.blocks[i].get(), i, blocks);
    xmlNodePtr sections = list("sections");
    for (int i = 0; i < s.numsections(); i++) {
        add_text(sections, "\n");
        add_number(xmlNewChild(sections, nullptr, x("section"), x(std::to_string(s.sections[i]).c_str())), "number", i);
    }
    add_text(sections, "\n");
    xmlNodePtr playseqs = list("playingsequences");
    add_text(playseqs, "\n");
    for (int i = 0; i < s.numplayseqs(); i++) playseq_save(s.playseqs[i].get(), i, playseqs);
    xmlNodePtr instruments = list("instruments");
    add_text(instruments, "\n");
    for (int i = 0; i < s.numinstruments(); i++) instrument_save(s.instruments[i].get(), i, instruments);
    xmlNodePtr tracks = list("tracks");
    for (int i = 0; i < s.maxtracks(); i++) {
        const track& t = *s.tracks[i];
        add_text(tracks, "\n");
        // xmlNewTextChild escapes the name, whereas xmlNewChild would read an ampersand in it as
        // the start of an entity. A null or empty name passes null content, so the element gets no
        // text child at all.
        xmlNodePtr e = xmlNewTextChild(tracks, nullptr, x("track"), t.name && !t.name->empty() ? x(t.name->c_str()) : nullptr);
        add_number(e, "number", i);
        add_number(e, "volume", t.volume);
        add_number(e, "mute", t.mute);
        add_number(e, "solo", t.solo);
    }
    add_text(tracks, "\n");
    xmlNodePtr messages = list("messages");
    add_text(messages, "\n");
    // Null instruments and messages are reported on standard error here as in song_save, so
    // callers capture the output of this function too.
    for (int i = 0; i < s.nummessages(); i++) message_save(s.messages[i].get(), i, messages);
    add_text(root, "\n\n");
    xmlSaveFile(path.c_str(), doc);
    // Frees the document with all the nodes attached to it; the result is read from the file, not
    // from the tree.
    xmlFreeDoc(doc);
    return read_file(path);
}

}  // namespace

// Compares song_save with a tree built in memory for three songs: the corner cases, the example
// and a new song. The reports are captured and dropped, as only the bytes written count here.
TEST(SongSave, WritesWhatTheWholeTreeSerialisesTo) {
    ravlo_test::temp_dir dir;
    song_ptr edge = edge_song();
    // Text beyond ASCII and markup characters in every kind of name.
    edge->name = "Caf\xC3\xA9 \"quoted\" & <more>";
    // The literal is split because a hexadecimal escape takes in all the hex digits that follow
    // it: without the break, the b and e of "ber" would become part of \x9C. The name of the
    // instrument below is split for the same reason.
    edge->blocks[0]->name = "\xC3\x9C" "ber";
    edge->tracks[0]->name = "\xE2\x99\xAA <notes>";
    edge->instruments[0]->name = "Stra\xC3\x9F" "e's";
    edge->instruments[0]->outputs[0]->midiinterfacename = "\xC3\xA9:0";
    // A tab written as it is in an attribute would be read back as a space, so the writer has to
    // use a character reference.
    edge->messages[0]->name = "a\tb";
    song_ptr example(song_load((std::string(RAVLO_SOURCE_DIR) + "/examples/example-song.xml").c_str()));
    ASSERT_TRUE(example);
    song_ptr fresh(song_new());
    for (song* s : {edge.get(), example.get(), fresh.get()}) {
        SCOPED_TRACE(s->name.value_or("(null)"));
        std::string saved;
        capture_stderr([&] { EXPECT_TRUE(song_save(s, dir.file("saved.xml").c_str())); });
        capture_stderr([&] { saved = whole_tree_file(*s, dir.file("tree.xml")); });
        EXPECT_EQ(read_file(dir.file("saved.xml")), saved);
    }
}

TEST(SongSave, WritesANewSongByteForByte) {
    ravlo_test::temp_dir dir;
    song_ptr s(song_new());
    EXPECT_EQ(capture_stderr([&] { EXPECT_TRUE(song_save(s.get(), dir.file("new.xml").c_str())); }), "");
    EXPECT_EQ(read_file(dir.file("new.xml")), read_file(golden("song-new.xml")));
}

// A null file name and "-" both mean standard output, and both must give the same bytes as a save
// to a file.
TEST(SongSave, WritesToStandardOutputWithoutAFileNameOrWithADash) {
    song_ptr s(song_new());
    EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(song_save(s.get(), nullptr)); }), read_file(golden("song-new.xml")));
    EXPECT_EQ(capture_stdout([&] { EXPECT_TRUE(song_save(s.get(), "-")); }), read_file(golden("song-new.xml")));
}

TEST(SongSave, ANewSongReadsBackWithEmptyNamesForNullOnes) {
    ravlo_test::temp_dir dir;
    song_ptr s(song_new());
    song_save(s.get(), dir.file("new.xml").c_str());
    song_ptr back = load_quietly(dir.file("new.xml"));
    ASSERT_TRUE(back);
    // The names are changed only after saving, so that the file is written from null names. The
    // original is then adjusted to what the file can express before the two are compared.
    s->blocks[0]->name = "";
    s->playseqs[0]->name = "";
    EXPECT_EQ(song_difference(*s, *back), "");
}

TEST(SongSave, WritesCornerCasesByteForByte) {
    ravlo_test::temp_dir dir;
    song_ptr s = edge_song();
    // The return value is left unchecked; the test looks at the reports and the bytes. The single
    // null slot in each list gives one line, and saving carries on past both.
    std::string errors = capture_stderr([&] { song_save(s.get(), dir.file("edge.xml").c_str()); });
    EXPECT_EQ(errors,
              "instrument_save() called with null instrument\n"
              "message_save() called with null message\n");
    EXPECT_EQ(read_file(dir.file("edge.xml")), read_file(golden("edge-cases.xml")));
}

TEST(SongSave, CornerCasesReadBackAsDocumented) {
    ravlo_test::temp_dir dir;
    song_ptr s = edge_song();
    capture_stderr([&] { song_save(s.get(), dir.file("edge.xml").c_str()); });
    song_ptr back = load_quietly(dir.file("edge.xml"));
    ASSERT_TRUE(back);
    // What the file cannot hold: null names come back empty, an empty track
    // name comes back null, an instrument byte without note is dropped, an
    // instrument without outputs comes back in the older form with one
    // zero output.
    s->name = "";
    s->playseqs[0]->name = "";
    s->messages[0]->name = "";
    s->tracks[3]->name.reset();
    // The reader has no note for this cell, so the 3 that edge_song put there must be gone. The
    // song was saved before these changes, which affect only the comparison.
    s->blocks[0]->note_cell(0, 0)[1] = 0;
    // Without output elements the instrument is read in the older form, which takes the name from
    // the element's text. There is none, so "Empty" is lost.
    s->instruments[2]->name = "";
    s->instruments[2]->outputs.push_back(std::make_unique<instrument_output>());
    EXPECT_EQ(song_difference(*s, *back), "");
    EXPECT_EQ(back->tempo, 1234567890) << "numbers are written in full";
    // The original still holds 3 here while the comparison above found no difference, so
    // song_difference does not look at this field.
    EXPECT_EQ(back->instruments[0]->outputs[0]->midiinterface, 0) << "interface numbers are not stored";
}

TEST(SongSave, TheExampleSongLoadsAndSavesUnchanged) {
    ravlo_test::temp_dir dir;
    song_ptr s = load_quietly(std::string(RAVLO_SOURCE_DIR) + "/examples/example-song.xml");
    ASSERT_TRUE(s);
    EXPECT_TRUE(song_save(s.get(), dir.file("example.xml").c_str()));
    // The output is compared with a stored golden file, not with the example it was loaded from.
    // That the content is kept is shown by the second load below.
    EXPECT_EQ(read_file(dir.file("example.xml")), read_file(golden("example-song.xml")));
    song_ptr again = load_quietly(dir.file("example.xml"));
    ASSERT_TRUE(again);
    EXPECT_EQ(song_difference(*s, *again), "");
}

TEST(SongSave, EveryElementSurvivesLoadSaveLoad) {
    ravlo_test::temp_dir dir;
    song_ptr s = load_quietly(std::string(RAVLO_FIXTURES) + "/songs/every-element.xml");
    ASSERT_TRUE(s);
    song_save(s.get(), dir.file("again.xml").c_str());
    song_ptr again = load_quietly(dir.file("again.xml"));
    ASSERT_TRUE(again);
    // Null block and playseq names are the only thing the file changes.
    s->blocks[1]->name = "";
    s->playseqs[1]->name = "";
    s->messages[2]->name = "";
    EXPECT_EQ(song_difference(*s, *again), "");
}

// Null arguments must be reported and leave no trace, first for the whole song and then for the
// function of each record.
TEST(SongSave, NullRecordsWriteNothing) {
    ravlo_test::temp_dir dir;
    EXPECT_EQ(capture_stderr([&] { EXPECT_FALSE(song_save(nullptr, dir.file("x.xml").c_str())); }),
              "song_save() called with null song\n");
    // An empty result also fits a file that was never created, as read_file is expected to return
    // an empty string for a missing file elsewhere in these tests.
    EXPECT_EQ(read_file(dir.file("x.xml")), "");

    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    xmlNodePtr parent = xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>("blocks"), nullptr);
    xmlDocSetRootElement(doc, parent);
    const std::string errors = capture_stderr([&] {
        block_save(nullptr, 0, parent);
        playseq_save(nullptr, 0, parent);
        instrument_save(nullptr, 0, parent);
        message_save(nullptr, 0, parent);
    });
    EXPECT_EQ(errors,
              "block_save() called with null block\n"
              "playseq_save() called with null playseq\n"
              "instrument_save() called with null instrument\n"
              "message_save() called with null message\n");
    // No child at all means that not even a line break was added before the null record was
    // noticed.
    EXPECT_EQ(parent->children, nullptr);
    xmlFreeDoc(doc);
}

TEST(SongSave, ReportsAFileThatCannotBeWritten) {
    ravlo_test::temp_dir dir;
    song_ptr s(song_new());
    const std::string path = dir.file("no-such-folder/song.xml");
    // The folder in the path does not exist, so the file cannot be opened. The messages are
    // captured but not compared; only the false result matters.
    capture_stderr([&] { EXPECT_FALSE(song_save(s.get(), path.c_str())); });
    EXPECT_EQ(read_file(path), "");
}

TEST(SongSave, EscapesEveryCharacterAsTheWholeTreeDoes) {
    ravlo_test::temp_dir dir;
    // Every printable ASCII character, the three white-space controls and
    // characters of two, three and four bytes, in every kind of name.
    std::string all = "\t\n\r";
    // Runs from the space to the tilde, character 126. The delete character, 127, is added
    // separately below.
    for (char c = ' '; c < 127; c++) all.push_back(c);
    all += "\x7F \xC3\xA9 \xE2\x99\xAA \xEF\xBF\xBD \xF0\x9F\x8E\xB5 \xF4\x8F\xBF\xBD";
    song_ptr s = edge_song();
    s->name = all;
    s->blocks[0]->name = all;
    s->playseqs[0]->name = all;
    s->tracks[0]->name = all;
    s->instruments[0]->name = all;
    s->instruments[0]->outputs[0]->midiinterfacename = all;
    // Slot 1 holds no message in this song, so the name goes to slot 2.
    s->messages[2]->name = all;
    std::string saved;
    capture_stderr([&] { EXPECT_TRUE(song_save(s.get(), dir.file("saved.xml").c_str())); });
    capture_stderr([&] { saved = whole_tree_file(*s, dir.file("tree.xml")); });
    EXPECT_EQ(read_file(dir.file("saved.xml")), saved);
    song_ptr back = load_quietly(dir.file("saved.xml"));
    ASSERT_TRUE(back);
    // A track name is element content and an interface name is an attribute, which XML escapes by
    // different rules. Tab, line feed and carriage return would be altered by the parser if
    // written plainly, so getting them back shows that they were escaped.
    EXPECT_EQ(back->tracks[0]->name, all);
    EXPECT_EQ(back->instruments[0]->outputs[0]->midiinterfacename, all);
}

// A sequence that decodes to a character XML forbids becomes one replacement: U+FFFE takes three
// bytes and gives one. Bytes that do not form valid UTF-8 are replaced one by one, so the three
// bytes of a surrogate give three and the four bytes past U+10FFFF give four.
TEST(SongSave, WritesWhatXmlCannotHoldAsReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* why;
        std::string name, reads_back;
    } cases[] = {
        {"a control character", "a\x1B[0mb", "a" + fffd + "[0mb"},
        {"a NUL-free C0 range end", "\x01\x1F", fffd + fffd},
        {"U+FFFE and U+FFFF", "x\xEF\xBF\xBE\xEF\xBF\xBFy", "x" + fffd + fffd + "y"},
        {"a UTF-16 surrogate", "\xED\xA0\x80!", fffd + fffd + fffd + "!"},
        {"a lone continuation byte", "\x80z", fffd + "z"},
        {"a cut sequence, each byte on its own", "\xE2\x99", fffd + fffd},
        {"an overlong form", "\xC0\xAF", fffd + fffd},
        {"a byte never in UTF-8", "\xFF", fffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
    };
    ravlo_test::temp_dir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        song_ptr s(song_new());
        s->name = c.name;
        // The song and block names are attributes and the track name is element content, so both
        // ways of writing text have to make the same replacements.
        s->tracks[0]->name = c.name;
        s->blocks[0]->name = c.name;
        ASSERT_TRUE(song_save(s.get(), dir.file("s.xml").c_str()));
        // Loading must also produce no report, which shows that the replaced text left a file
        // libxml2 accepts.
        song_ptr back = load_quietly(dir.file("s.xml"));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->name, c.reads_back);
        EXPECT_EQ(back->tracks[0]->name, c.reads_back);
        EXPECT_EQ(back->blocks[0]->name, c.reads_back);
    }
}
