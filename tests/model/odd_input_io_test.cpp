// Names, file names and numbers that the song file and the raw message files
// must survive: names holding what XML 1.0 cannot (they save as U+FFFD and
// load again), file names that look like URIs (they are paths), external
// entities (never loaded), comments where a name is read, volumes far past
// their range, and raw message files that are not regular files or are huge.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "midi/midi.h"
#include "model/song_file.h"
#include "player/player.h"
#include "tests/support/test_files.h"

using namespace ravlo;

using ravlo_test::capture_stderr;
using ravlo_test::read_file;
using ravlo_test::write_file;

namespace {

// U+FFFD written out as its three UTF-8 bytes, since the names are compared byte by byte.
const std::string fffd = "\xEF\xBF\xBD";

// `count` replacement characters.
std::string fffds(int count) {
    // The count a test expects is that of the bad bytes: a surrogate written as ED A0 80 is three
    // bytes, each replaced, so it takes fffds(3).
    std::string s;
    for (int i = 0; i < count; i++) s += fffd;
    return s;
}

// Loads a song file, and what the reader said meanwhile.
song_ptr load(const std::string& path, std::string& errors) {
    song* s = nullptr;
    // capture_stderr returns the text, so the song comes out through the captured pointer.
    // song_ptr then owns it, and a failed load gives a null song_ptr.
    errors = capture_stderr([&] { s = song_load(path.c_str()); });
    return song_ptr(s);
}

// A song file of one block, with `attributes` on the root and `inside` among the lists.
std::string song_file(const std::string& attributes, const std::string& inside) {
    // Other tests edit this text by searching for name="S" and ticksperline="6", so both must stay
    // spelled this way. The block has one line and one section plays it, which makes a pass
    // through the song exactly ticksperline ticks long. Its note 61 is sent as MIDI key 60.
    return "<?xml version=\"1.0\"?>\n<song name=\"S\" tempo=\"120\" ticksperline=\"6\" " + attributes +
           ">\n<blocks><block number=\"0\" tracks=\"1\" length=\"1\" commandpages=\"1\">"
           "<note line=\"0\" track=\"0\" instrument=\"1\">61</note></block></blocks>\n"
           "<sections><section number=\"0\">0</section></sections>\n"
           "<playingsequences><playingsequence number=\"0\"><position number=\"0\">0</position>"
           "</playingsequence></playingsequences>\n" +
           inside + "\n</song>\n";
}

}  // namespace

TEST(OddNames, WhatXmlCannotHoldSavesAsTheReplacementCharacterAndLoadsAgain) {
    // Well-formed UTF-8 for a character XML forbids turns into one replacement, so the three bytes
    // of U+FFFE give one. Bytes that are not valid UTF-8 are replaced one by one, so F4 90 80 80
    // gives four. DEL (7F) is allowed in XML 1.0 and stays. The name with a NUL needs its length
    // of 5 spelled out, or the string would end after the "a". The overlong case splits its
    // literal because the "b" would otherwise be read as part of the hex escape.
    const struct {
        const char* what;
        std::string name;
        std::string reads_back;
    } cases[] = {
        {"an escape sequence", "\x1b[31mred\x1b[0m", fffd + "[31mred" + fffd + "[0m"},
        {"a NUL and other control characters", std::string("a\0b\x01\x7f", 5), "a" + fffd + "b" + fffd + "\x7f"},
        {"U+FFFE and U+FFFF", "x\xEF\xBF\xBEy\xEF\xBF\xBFz", "x" + fffd + "y" + fffd + "z"},
        {"an encoded UTF-16 surrogate", "lo\xED\xA0\x80hi", "lo" + fffds(3) + "hi"},
        {"bytes that are not UTF-8", "\xFF\xFE Latin-1 caf\xE9", fffds(2) + " Latin-1 caf" + fffd},
        {"an overlong slash", "a\xC0\xAF" "b", "a" + fffds(2) + "b"},
        {"a value past U+10FFFF", "\xF4\x90\x80\x80", fffds(4)},
        {"a sequence cut short at the end", "ab\xE2\x82", "ab" + fffds(2)},
        {"what XML holds, kept as it is", "tab\there\nline\rcr & <b> \"q\" 'a' caf\xC3\xA9 \xF0\x9F\x8E\xB9 \xEF\xBF\xBD",
         "tab\there\nline\rcr & <b> \"q\" 'a' caf\xC3\xA9 \xF0\x9F\x8E\xB9 \xEF\xBF\xBD"},
    };
    ravlo_test::temp_dir dir;
    const std::string path = dir.file("song.xml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The name on every record that has one.
        song_ptr s(song_new());
        // A new song already has a block, a playing sequence and at least two tracks, but no
        // instruments or messages, so those are added first.
        s->name = c.name;
        s->blocks[0]->name = c.name;
        s->playseqs[0]->name = c.name;
        // The second track takes the odd name, which leaves the first with its default to show
        // that the replacement touches nothing else.
        s->tracks[1]->name = c.name;
        s->instruments.emplace_back(instrument_new());
        s->instruments[0]->name = c.name;
        s->instruments[0]->outputs[0]->midiinterfacename = c.name;
        s->messages.push_back(std::make_unique<message>());
        s->messages[0]->name = c.name;
        // The data goes through the same save and load, and must come back unchanged whatever the
        // name beside it held.
        s->messages[0]->data = {0xF0, 0x7E, 0xF7};
        ASSERT_TRUE(song_save(s.get(), path.c_str()));

        std::string errors;
        song_ptr back = load(path, errors);
        // A forbidden character left in the file would make the parser complain here, so silence
        // shows that the replacement was made when saving.
        EXPECT_EQ(errors, "") << "libxml2 takes the file";
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->name, c.reads_back);
        EXPECT_EQ(back->blocks[0]->name, c.reads_back);
        EXPECT_EQ(back->playseqs[0]->name, c.reads_back);
        EXPECT_EQ(back->tracks[1]->name, c.reads_back);
        EXPECT_EQ(back->tracks[0]->name, "Track 1") << "the other names are untouched";
        ASSERT_EQ(back->instruments.size(), 1u);
        EXPECT_EQ(back->instruments[0]->name, c.reads_back);
        EXPECT_EQ(back->instruments[0]->outputs[0]->midiinterfacename, c.reads_back);
        ASSERT_EQ(back->messages.size(), 1u);
        EXPECT_EQ(back->messages[0]->name, c.reads_back);
        EXPECT_EQ(back->messages[0]->data, (std::vector<std::uint8_t>{0xF0, 0x7E, 0xF7}));
    }
}

TEST(SongFileNames, ANameIsAPathNeverAUri) {
    ravlo_test::temp_dir dir;
    // This file is a decoy: a loader that decoded "b%41.xml" would open it and return a song named
    // "A". The name attribute is 8 characters long, and both calls build the same text, so a
    // position found in one holds for the other.
    write_file(dir.file("bA.xml"), song_file("", "").replace(song_file("", "").find("name=\"S\""), 8, "name=\"A\""));
    std::string errors;
    // "%41" would be "A" in a URI; as a path it names a file that is not there.
    EXPECT_EQ(load(dir.file("b%41.xml"), errors), nullptr);
    EXPECT_EQ(errors, dir.file("b%41.xml") + ": No such file or directory\n");
    // Now both files exist, and the song's name tells which was opened: "S" for the literal path,
    // "A" for the decoded one.
    write_file(dir.file("b%41.xml"), song_file("", ""));
    song_ptr s = load(dir.file("b%41.xml"), errors);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "S") << "the file of that very name";
    // The file behind the scheme does exist, so the load can fail only because the whole string is
    // taken as a path.
    EXPECT_EQ(load("file://" + dir.file("bA.xml"), errors), nullptr) << "no URI scheme is understood";
    EXPECT_EQ(errors, "file://" + dir.file("bA.xml") + ": No such file or directory\n");
}

TEST(SongFileNames, ADirectoryOrADeviceIsRefused) {
    // A FIFO or a pipe is read as a stream (song_input_io_test.cpp).
    ravlo_test::temp_dir dir;
    std::filesystem::create_directory(dir.file("songs"));
    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {dir.file("songs"), dir.file("songs") + ": is a directory, not a file\n"},
        {"/dev/null", "/dev/null: is a device, not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string errors;
        EXPECT_EQ(load(c.path, errors), nullptr) << "refused at once";
        // The text must match in full, so a second complaint from further on in the loader would
        // fail the test as well.
        EXPECT_EQ(errors, c.says);
    }
}

TEST(SongFileContent, ExternalEntitiesAreNeverLoaded) {
    ravlo_test::temp_dir dir;
    write_file(dir.file("secret.txt"), "SECRET");
    const std::string doctype = "<?xml version=\"1.0\"?>\n<!DOCTYPE song [<!ENTITY secret SYSTEM \"" +
                                dir.file("secret.txt") + "\">]>\n";
    std::string text = song_file("", "<tracks><track number=\"0\">&secret;</track></tracks>");
    // The first line, up to and including its newline, gives way to doctype, which brings its own
    // XML declaration. That declaration has to come first in the file, and the DOCTYPE has to
    // stand before the root element.
    text.replace(0, text.find('\n') + 1, doctype);
    write_file(dir.file("song.xml"), text);
    std::string errors;
    song_ptr s = load(dir.file("song.xml"), errors);
    ASSERT_NE(s, nullptr) << errors;
    ASSERT_GE(s->tracks.size(), 1u);
    // The song still loads, but the entity's text may turn up neither in the track's name nor in
    // the messages. A track without a name counts as an empty one.
    EXPECT_EQ(s->tracks[0]->name.value_or("").find("SECRET"), std::string::npos);
    EXPECT_EQ(errors.find("SECRET"), std::string::npos);
}

TEST(SongFileContent, CommentsArePassedOverWhereANameIsRead) {
    ravlo_test::temp_dir dir;
    write_file(dir.file("song.xml"),
               song_file("", "<instruments><instrument number=\"0\" midichannel=\"3\"><!-- a leading comment -->"
                             "Strings</instrument></instruments>\n"
                             "<tracks><track number=\"0\"><!-- lead --><!-- two -->Melody</track></tracks>"));
    std::string errors;
    song_ptr s = load(dir.file("song.xml"), errors);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(errors, "");
    ASSERT_EQ(s->instruments.size(), 1u);
    EXPECT_EQ(s->instruments[0]->name, "Strings");
    // The channel is written on the instrument element itself here, with no output element, and
    // lands on the instrument's first output.
    EXPECT_EQ(s->instruments[0]->outputs[0]->midichannel, 3);
    EXPECT_EQ(s->tracks[0]->name, "Melody");
}

TEST(SongFileContent, VolumesPastTheirRangeAreHeldToItAndNotesStillSound) {
    // Values are held to 0..127: -5 reads as 0 and 128 as 127. The third track volume doesn't fit
    // in 64 bits either, yet must still end at 127 and not wrap round to something small.
    const struct {
        const char* master;
        const char* track;
        int master_read, track_read;
        std::string says;
    } cases[] = {
        {"65535127", "2147483647", 127, 127,
         "XML error: song volume 65535127 read as 127\nXML error: track volume 2147483647 read as 127\n"},
        {"-5", "128", 0, 127, "XML error: song volume -5 read as 0\nXML error: track volume 128 read as 127\n"},
        {"127", "99999999999999999999", 127, 127, "XML error: track volume "},
        {"100", "0", 100, 0, ""},
    };
    ravlo_test::temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.master) + " " + c.track);
        write_file(dir.file("song.xml"),
                   song_file(std::string("mastervolume=\"") + c.master + "\"",
                             "<instruments><instrument number=\"0\" name=\"I\"><output midichannel=\"0\" "
                             "defaultvelocity=\"127\" transpose=\"0\" hold=\"0\"/></instrument></instruments>\n"
                             "<tracks><track number=\"0\" volume=\"" +
                                 std::string(c.track) + "\" mute=\"0\" solo=\"0\">T</track></tracks>"));
        std::string errors;
        song_ptr s = load(dir.file("song.xml"), errors);
        ASSERT_NE(s, nullptr);
        // Only the start is compared, so the case with the twenty-digit volume leaves open how its
        // message goes on.
        EXPECT_EQ(errors.rfind(c.says, 0), 0u) << errors;
        EXPECT_EQ(s->mastervolume, c.master_read);
        EXPECT_EQ(s->tracks[0]->volume, c.track_read);

        // Both at full range: the note goes out at full velocity.
        if (c.master_read != 127 || c.track_read != 127) continue;
        // The buffer interface collects the bytes the player sends, so the song can be rendered
        // without a MIDI device.
        midi_interface_ptr buffer(midi_interface_new(MIDI_INTERFACE_BUFFER, "render"));
        player_render_song(s.get(), buffer.get());
        const std::vector<std::uint8_t> bytes = midi_get_buffer(buffer.get()).value_or(std::vector<std::uint8_t>{});
        // A note-on for channel 0: the file's 61 less one is key 60, transposed by 0, and a
        // velocity of 127 comes through two volumes of 127 undiminished.
        const std::uint8_t note_on[] = {0x90, 60, 127};
        // The three bytes must follow each other somewhere in the output, whatever is sent around
        // them. No buffer at all counts as empty, and the search then fails.
        EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(note_on), std::end(note_on)), bytes.end());
    }
}

TEST(RawMessageFiles, OnlyARegularFileWithinTheMessageBoundIsRead) {
    ravlo_test::temp_dir dir;
    const std::size_t bound = song_file_limits::max_message_bytes;
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // loader that simply opened it would hang the test.
    ASSERT_EQ(mkfifo(dir.file("pipe.syx").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("syx"));
    // Sparse files: they take no room on the disk, whatever their size.
    const auto sparse = [&](const std::string& name, off_t size) {
        const int fd = open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // ftruncate sets the size without writing anything; the file reads as zeros.
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        return dir.file(name);
    };
    // The sparse files are made while this table is filled, so they exist before the loop starts.
    // The huge one has 2 * 2^30 = 2147483648 bytes, one more than a signed 32-bit integer holds,
    // and the shift is done in off_t because an int would overflow. The other is a single byte
    // past the bound of 4194304.
    const struct {
        std::string path;
        std::string says;
    } refused[] = {
        {dir.file("syx"), "message_load_binary(): " + dir.file("syx") + " is a directory, not a file; the message is unchanged\n"},
        {dir.file("pipe.syx"),
         "message_load_binary(): " + dir.file("pipe.syx") + " is a FIFO, not a regular file; the message is unchanged\n"},
        {"/dev/zero", "message_load_binary(): /dev/zero is a device, not a regular file; the message is unchanged\n"},
        {sparse("huge.syx", off_t{2} << 30),
         "message_load_binary(): " + dir.file("huge.syx") +
             " has 2147483648 bytes, more than a message holds (4194304); the message is unchanged\n"},
        {sparse("over.syx", static_cast<off_t>(bound) + 1),
         "message_load_binary(): " + dir.file("over.syx") +
             " has 4194305 bytes, more than a message holds (4194304); the message is unchanged\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        message m;
        // Recognisable data is put in first, so that the check after the call can show a refusal
        // leaves it alone.
        m.data = {0xF0, 0xF7};
        // Starting from true means that the false expected below must come from the call; the
        // accepted file further down starts from false for the same reason.
        bool loaded = true;
        EXPECT_EQ(capture_stderr([&] { loaded = message_load_binary(&m, c.path.c_str()); }), c.says);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(m.data, (std::vector<std::uint8_t>{0xF0, 0xF7}));
    }
    message m;
    bool loaded = false;
    EXPECT_EQ(capture_stderr([&] { loaded = message_load_binary(&m, sparse("full.syx", static_cast<off_t>(bound)).c_str()); }), "");
    EXPECT_TRUE(loaded);
    EXPECT_EQ(m.data.size(), bound) << "a file right at the bound is read whole";
}

TEST(RenderTool, ASongOfHugeTicksPerLineIsCalledTooLongNotEndless) {
    ravlo_test::temp_dir dir;
    std::string text = song_file("", "");
    // The attribute replaced is 16 characters long. The new value is the largest signed 32-bit
    // integer, so adding even one tick to it in an int would overflow.
    text.replace(text.find("ticksperline=\"6\""), 16, "ticksperline=\"2147483647\"");
    write_file(dir.file("slow.xml"), text);
    const std::string command = "'" + std::string(RAVLO_BINARY_DIR) + "/tools/ravlo-render' '" + dir.file("slow.xml") +
                                "' '" + dir.file("out.mid") + "' 2>'" + dir.file("err") + "'";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
    const std::string errors = read_file(dir.file("err"));
    // One section of one line at 2147483647 ticks per line gives the same number for the pass, far
    // over the limit of 2097152.
    EXPECT_NE(errors.find("is longer than 2097152 ticks: one pass through its sections takes 2147483647 ticks at "
                          "2147483647 ticks per line"),
              std::string::npos)
        << errors;
    // A song that is only too long must not be reported as one that loops.
    EXPECT_EQ(errors.find("jumps back"), std::string::npos) << errors;
    // The refusal has to leave no output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.mid")));
}
