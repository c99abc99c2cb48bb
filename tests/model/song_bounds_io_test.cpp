// The bounds the writer shares with the reader: a song right at any bound
// saves and loads back equal; one step past a bound is refused by song_save
// with one line naming it, and the old file stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "model/song_file.h"
#include "tests/support/song_compare.h"
#include "tests/support/test_files.h"

using namespace ravlo;

using ravlo_test::capture_stderr;
using ravlo_test::read_file;
namespace lim = song_file_limits;

namespace {

// A new song whose null names are empty, as they read back.
song_ptr plain_song() {
    // The song already holds one block, one playing sequence and four tracks, but no instruments
    // or messages. The counts in the tables below allow for that.
    song_ptr s(song_new());
    for (auto& b : s->blocks) b->name = "";
    for (auto& p : s->playseqs) p->name = "";
    return s;
}

// Adds `count` blocks of the given shape, each with a note in its last cell.
void add_blocks(song& s, int count, int tracks, int lines, int pages) {
    // After the loop, track records are added until they cover the block's width, but never past
    // the bound. A block of 257 tracks thus leaves the track list at 256, and the refusal is about
    // the block and not the list.
    for (int i = 0; i < count; i++) {
        block* b = block_new(tracks, lines, pages);
        b->name = "";
        // The note runs from 1 to 120 and is never 0, as note 0 would clear the cell. With the
        // last line and track filled, a grid that loses its end on the way shows up as a
        // difference.
        block_set_note(b, lines - 1, tracks - 1, 0, 1 + i % 120, 1);
        block_set_command_full(b, lines - 1, tracks - 1, pages - 1, 15, 1);
        // The song takes ownership of the block here.
        s.blocks.emplace_back(b);
    }
    while (s.maxtracks() < std::min(tracks, lim::max_tracks)) s.tracks.emplace_back(track_new("T"));
}

// Adds `count` playing sequences of `length` positions.
void add_playseqs(song& s, int count, int length) {
    // Each position is 0, which names the block that a plain song already has.
    for (int i = 0; i < count; i++) {
        auto p = std::make_unique<playseq>();
        p->name = "";
        p->blocknumbers.assign(static_cast<std::size_t>(length), 0);
        s.playseqs.push_back(std::move(p));
    }
}

// Adds `count` messages of `bytes` random bytes.
void add_messages(song& s, int count, std::size_t bytes) {
    // The fixed seed gives the same bytes on each run. One generator serves all the messages of a
    // call, so their contents differ from one another.
    std::mt19937 random(7);
    for (int i = 0; i < count; i++) {
        auto m = std::make_unique<message>();
        m->name = "";
        m->data.resize(bytes);
        for (auto& byte : m->data) byte = static_cast<std::uint8_t>(random());
        s.messages.push_back(std::move(m));
    }
}

// Adds `count` instruments, the first named `name`.
void add_instruments(song& s, int count, const std::string& name = "I") {
    for (int i = 0; i < count; i++) {
        s.instruments.emplace_back(instrument_new());
        s.instruments.back()->name = i == 0 ? name : "I";
    }
}

// `count` copies of a character given as UTF-8.
std::string repeated(const std::string& character, std::size_t count) {
    // The result is character.size() * count bytes long, so a caller aiming at a byte bound
    // divides by the character's size.
    std::string s;
    s.reserve(character.size() * count);
    for (std::size_t i = 0; i < count; i++) s += character;
    return s;
}

// One row of the tables: `build` changes a fresh plain song, and `name` labels a failure.
// `refusal` is the text expected between "Song not saved: " and the line's end.
struct bound_case {
    const char* name;
    std::function<void(song&)> build;
    std::string refusal;  // empty: the song lies within the bounds
};

}  // namespace

TEST(SongBounds, ASongRightAtABoundSavesAndLoadsBackEqual) {
    // Name bounds count the bytes of the name itself. Ampersands must be escaped in XML, so such a
    // name takes more room in the file, and it still has to pass.
    const std::size_t name_bytes = lim::max_name_bytes;
    // max_list_number and max_position_number are the highest index, not the count, so a full list
    // has one entry more. The block list starts with one block, and adding 4095 fills it to 4096;
    // instruments start from none and need all 4096.
    const bound_case cases[] = {
        {"the widest block", [](song& s) { s.blocks.clear(); add_blocks(s, 1, lim::max_tracks, 2, 1); }, ""},
        {"the longest block", [](song& s) { s.blocks.clear(); add_blocks(s, 1, 1, lim::max_lines, 1); }, ""},
        {"the most command pages",
         [](song& s) { s.blocks.clear(); add_blocks(s, 1, 2, 2, lim::max_commandpages); }, ""},
        {"the most blocks", [](song& s) { add_blocks(s, lim::max_list_number, 1, 1, 1); }, ""},
        {"the longest playing sequence",
         [](song& s) { s.playseqs[0]->blocknumbers.assign(lim::max_position_number + 1, 0); }, ""},
        {"the most positions in all",
         [](song& s) {
             // Four sequences of 65536 positions make exactly 262144. The sequence the song came
             // with has a position of its own and would push the total over, so it goes first.
             s.playseqs.clear();
             add_playseqs(s, 4, lim::max_position_number + 1);
         },
         ""},
        {"the most playing sequences", [](song& s) { add_playseqs(s, lim::max_list_number, 1); }, ""},
        {"the longest section list", [](song& s) { s.sections.assign(lim::max_position_number + 1, 0); }, ""},
        {"the most instruments", [](song& s) { add_instruments(s, lim::max_list_number + 1); }, ""},
        {"the most messages", [](song& s) { add_messages(s, lim::max_list_number + 1, 1); }, ""},
        {"the longest message", [](song& s) { add_messages(s, 1, lim::max_message_bytes); }, ""},
        {"the longest name, all quotes", [&](song& s) { s.name = std::string(name_bytes, '"'); }, ""},
        {"the longest track name, all ampersands",
         [&](song& s) { s.tracks[0]->name = std::string(name_bytes, '&'); }, ""},
        {"the longest interface name, four-byte characters",
         [&](song& s) {
             // A new song has no instrument, so one is added; instrument_new() gives it the output
             // used next. 1048576 / 4 is 262144 characters of four bytes each.
             add_instruments(s, 1);
             s.instruments[0]->outputs[0]->midiinterfacename = repeated("\xF0\x9F\x8E\xB9", name_bytes / 4);
         },
         ""},
        {"the longest block name, two-byte characters",
         [&](song& s) { s.blocks[0]->name = repeated("\xC3\xA9", name_bytes / 2); }, ""},
    };
    ravlo_test::temp_dir dir;
    const std::string path = dir.file("song.xml");
    for (const bound_case& c : cases) {
        SCOPED_TRACE(c.name);
        song_ptr s = plain_song();
        c.build(*s);
        // Both the save and the load must be silent: a song at the bound earns no warning.
        std::string errors = capture_stderr([&] { EXPECT_TRUE(song_save(s.get(), path.c_str())); });
        EXPECT_EQ(errors, "");
        song* back = nullptr;
        errors = capture_stderr([&] { back = song_load(path.c_str()); });
        EXPECT_EQ(errors, "");
        // A failed load has to end the test here, before the null song is dereferenced below.
        ASSERT_NE(back, nullptr);
        // From here the loaded song is freed at the end of each round.
        song_ptr loaded(back);
        EXPECT_EQ(ravlo_test::song_difference(*s, *loaded, ravlo_test::song_match::reloaded), "");
    }
}

// Most rows go one past a single bound and spell the number out, so a changed limit shows up here.
// Indexes in the messages count from 0: an added block is block 1, after the one the song came
// with. In the U+FFFD row, 524288 bytes of 0xFF fit as they stand, but each is written as a
// three-byte replacement character, which makes 1572864.
TEST(SongBounds, ASongPastABoundIsNotSavedAndTheOldFileStays) {
    const bound_case cases[] = {
        {"257 tracks", [](song& s) { add_blocks(s, 1, lim::max_tracks + 1, 1, 1); },
         "block 1 has 257 tracks, more than 256"},
        {"65537 lines", [](song& s) { add_blocks(s, 1, 1, lim::max_lines + 1, 1); },
         "block 1 has 65537 lines, more than 65536"},
        {"257 command pages", [](song& s) { add_blocks(s, 1, 1, 1, lim::max_commandpages + 1); },
         "block 1 has 257 command pages, more than 256"},
        {"4097 blocks", [](song& s) { add_blocks(s, lim::max_list_number + 1, 1, 1, 1); },
         "the block list has 4097 entries, more than 4096"},
        {"grids past the bound",
         [](song& s) {
             // Dimensions alone decide: a block whose grids are left
             // unallocated stands for one of 288 MiB.
             auto b = std::make_unique<block>();
             // Each dimension is within its own bound, so only the total can refuse the song.
             // Notes take 256 * 65536 * 2 bytes, or 32 MiB, and eight command pages take 256 MiB.
             // The song's first block adds 512 + 512 bytes, which gives 301990912.
             b->tracks = 256, b->length = 65536, b->commandpages = 8;
             s.blocks.push_back(std::move(b));
         },
         "the blocks take 301990912 bytes of grids, more than 268435456"},
        {"65537 positions",
         [](song& s) { s.playseqs[0]->blocknumbers.assign(lim::max_position_number + 2, 0); },
         "playing sequence 0 has 65537 entries, more than 65536"},
        {"262145 positions in all", [](song& s) { add_playseqs(s, 4, lim::max_position_number + 1); },
         "the playing sequences hold 262145 positions, more than 262144"},
        {"4097 playing sequences", [](song& s) { add_playseqs(s, lim::max_list_number + 1, 1); },
         "the playing sequence list has 4097 entries, more than 4096"},
        {"65537 sections", [](song& s) { s.sections.assign(lim::max_position_number + 2, 0); },
         "the section list has 65537 entries, more than 65536"},
        {"4097 instruments", [](song& s) { add_instruments(s, lim::max_list_number + 2); },
         "the instrument list has 4097 entries, more than 4096"},
        {"4097 messages", [](song& s) { add_messages(s, lim::max_list_number + 2, 0); },
         "the message list has 4097 entries, more than 4096"},
        {"257 track records",
         [](song& s) {
             while (s.maxtracks() <= lim::max_tracks) s.tracks.emplace_back(track_new("T"));
         },
         "the track list has 257 entries, more than 256"},
        {"a message one byte too long", [](song& s) { add_messages(s, 1, lim::max_message_bytes + 1); },
         "message 0 has 4194305 bytes, more than 4194304"},
        {"a song name one byte too long",
         [](song& s) { s.name = std::string(lim::max_name_bytes + 1, 'x'); },
         "the song has a name of 1048577 bytes, more than 1048576"},
        {"a track name that grows past the bound as U+FFFD",
         [](song& s) { s.tracks[2]->name = std::string(lim::max_name_bytes / 2, '\xFF'); },
         "track 2 has a name of 1572864 bytes, more than 1048576"},
        {"an interface name one byte too long",
         [](song& s) {
             // The second instrument carries the long name, so the message has to give the right
             // index, 1, and not just the first.
             add_instruments(s, 2);
             s.instruments[1]->outputs[0]->midiinterfacename = std::string(lim::max_name_bytes + 1, '1');
         },
         "instrument 1 output 0's interface has a name of 1048577 bytes, more than 1048576"},
    };
    ravlo_test::temp_dir dir;
    const std::string path = dir.file("song.xml");
    for (const bound_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old file is written anew for each row, so one row's damage cannot pass into the
        // next.
        ravlo_test::write_file(path, "the old song\n");
        song_ptr s = plain_song();
        c.build(*s);
        // Starting from true means that only a false returned by song_save() can satisfy the
        // check.
        bool saved = true;
        const std::string errors = capture_stderr([&] { saved = song_save(s.get(), path.c_str()); });
        EXPECT_FALSE(saved);
        // Comparing all of stderr also proves that the refusal is a single line.
        EXPECT_EQ(errors, "Song not saved: " + c.refusal + "\n");
        EXPECT_TRUE(read_file(path) == "the old song\n") << "the old file is changed";
        // The one entry left in the folder is song.xml itself.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no file left beside it";
    }
}
