// The C interface against the C++ engine: the same edits through both give
// the same song file, the same listing and the same rendering, and every
// failure comes back as its status with a message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capi/ravlo_c.h"
#include "model/block_edit.h"
#include "model/listing.h"
#include "model/song_edit.h"
#include "model/song.h"
#include "model/song_file.h"
#include "model/transform.h"
#include "smf/smf.h"
#include "tests/support/test_files.h"

using namespace ravlo;

namespace {

using ravlo_test::read_file;
using ravlo_test::temp_dir;

// Drives the C calls on a song handle and checks the results against a reference: the same edit
// made with the engine's C++ functions, the bytes ravlo-render writes, or the song's own saved
// bytes from before. c_song owns the handle, while bytes_of and listing_of wrap the buffer calls,
// which are made once for the size and once for the content. Equal saved bytes are how the refusal
// tests show that a failed call changed nothing. Blocks, tracks, lines and pages count from 0, but
// instruments count from 1 in the C calls and from 0 in the engine's records.
const std::string example_song = RAVLO_SOURCE_DIR "/examples/example-song.xml";

// A loaded song handle, released at the end of the test.
struct c_song {
    ravlo_song* s = nullptr;
    // A failed load is reported but does not end the test, as ASSERT cannot be used in a
    // constructor; a test that needs the handle can check s itself.
    explicit c_song(const std::string& path) { EXPECT_EQ(ravlo_song_load(path.c_str(), &s), RAVLO_OK) << ravlo_last_error(); }
    c_song() { EXPECT_EQ(ravlo_song_new(&s), RAVLO_OK); }
    ~c_song() { EXPECT_EQ(ravlo_song_free(s), RAVLO_OK); }
    c_song(const c_song&) = delete;
    c_song& operator=(const c_song&) = delete;
};

// Takes one of the library's buffer calls as a function pointer and makes it twice, first with a
// null buffer for the size, then with a string of just that size. The size given by the second
// call has to match the first, so the output must not vary from call to call.
std::string bytes_of(int (*call)(ravlo_song*, void*, size_t, size_t*), ravlo_song* s) {
    size_t size = 0;
    EXPECT_EQ(call(s, nullptr, 0, &size), RAVLO_OK) << ravlo_last_error();
    std::string out(size, '\0');
    EXPECT_EQ(call(s, out.data(), out.size(), &size), RAVLO_OK) << ravlo_last_error();
    EXPECT_EQ(size, out.size());
    return out;
}

// The listing is text with a closing NUL that the size does not count, so the buffer is one byte
// longer and the NUL is cut off at the end. bytes_of has no such byte to make room for.
std::string listing_of(ravlo_song* s) {
    size_t size = 0;
    EXPECT_EQ(ravlo_song_list_buffer(s, nullptr, 0, &size), RAVLO_OK);
    std::string out(size + 1, '\0');
    EXPECT_EQ(ravlo_song_list_buffer(s, out.data(), out.size(), &size), RAVLO_OK) << ravlo_last_error();
    out.resize(size);
    return out;
}

// Compares three sources of the version: the numbers in the header, the string the library gives
// when run, and the project's string from the build. A header that does not belong to the library
// fails here.
TEST(CApi, VersionMacrosMatchTheLibrary) {
    const std::string want = std::to_string(RAVLO_VERSION_MAJOR) + "." + std::to_string(RAVLO_VERSION_MINOR) + "." +
                             std::to_string(RAVLO_VERSION_PATCH);
    EXPECT_EQ(ravlo_version(), want);
    EXPECT_EQ(want, RAVLO_VERSION);  // the project's version
}

// The same edits made through the C calls and through the engine's C++
// calls: cells, fields, names, a resize and the three transformations.
TEST(CApi, EditsSaveAsTheEngineDoes) {
    temp_dir dir;
    c_song c(example_song);
    ASSERT_NE(c.s, nullptr);
    ASSERT_EQ(ravlo_block_set_note(c.s, 0, 5, 1, 49, 2), RAVLO_OK);
    ASSERT_EQ(ravlo_block_set_note(c.s, 0, 0, 1, 0, 3), RAVLO_OK);  // clears the instrument too
    ASSERT_EQ(ravlo_block_set_command(c.s, 0, 7, 2, 1, 0x0C, 0x40), RAVLO_OK);
    ASSERT_EQ(ravlo_song_set_tempo(c.s, 140), RAVLO_OK);
    ASSERT_EQ(ravlo_song_set_name(c.s, "Edited"), RAVLO_OK);
    ASSERT_EQ(ravlo_track_set_volume(c.s, 1, 99), RAVLO_OK);
    ASSERT_EQ(ravlo_block_set_size(c.s, 0, 5, 48, 2), RAVLO_OK);
    ASSERT_EQ(ravlo_block_transpose(c.s, 0, 1, 3, 0, 0, 47, 4), RAVLO_OK);  // instrument 1 only
    ASSERT_EQ(ravlo_song_transpose(c.s, 0, -1), RAVLO_OK);               // every note
    ASSERT_EQ(ravlo_song_change_instrument(c.s, 1, 2, 1), RAVLO_OK);
    ASSERT_EQ(ravlo_block_expand_shrink(c.s, 0, 2, 0, 0, 47, 4), RAVLO_OK);
    ASSERT_EQ(ravlo_song_save(c.s, dir.file("c.xml").c_str()), RAVLO_OK) << ravlo_last_error();

    song_ptr cpp(song_load(example_song.c_str()));
    ASSERT_TRUE(cpp);
    block* b = cpp->blocks[0].get();
    // The engine takes octave and note apart where the C call takes one number: 49 is 4 * 12 + 1,
    // so octave 4 and note 1.
    block_set_note(b, 5, 1, 4, 1, 2);
    block_set_note(b, 0, 1, 0, 0, 3);
    block_set_command_full(b, 7, 2, 1, 0x0C, 0x40);
    song_set_tempo(cpp.get(), 140);
    cpp->name = "Edited";
    cpp->tracks[1]->volume = 99;
    // One ravlo_block_set_size call stands for these four. The last lets the song's track list
    // follow the widest block, now 5 tracks, which the track count at the end of the test reads
    // back.
    block_set_tracks(b, 5);
    block_set_length(b, 48);
    block_set_commandpages(b, 2);
    song_check_maxtracks(cpp.get());
    // Two conventions differ here. The engine's instrument filter counts from 0, so its 0 is the C
    // call's 1, and its area gives track before line, so 0, 0, 4, 47 is the C call's 0, 0, 47, 4.
    block_transpose(b, 0, 3, 0, 0, 4, 47);
    // The first -1 stands for no filter in the engine, as 0 does in the C call; the second is the
    // half step down.
    song_transpose(cpp.get(), -1, -1);
    // Here the numbers are the same on both sides, since they are instruments as the cells hold
    // them, counted from 1.
    song_changeinstrument(cpp.get(), 1, 2, 1);
    block_expandshrink(b, 2, 0, 0, 4, 47);
    ASSERT_TRUE(song_save(cpp.get(), dir.file("cpp.xml").c_str()));

    const std::string saved = read_file(dir.file("c.xml"));
    EXPECT_EQ(saved, read_file(dir.file("cpp.xml")));
    EXPECT_EQ(bytes_of(ravlo_song_save_buffer, c.s), saved);

    // What the cells hold reads back through the C calls.
    int note = -1, instrument = -1, command = -1, value = -1;
    ASSERT_EQ(ravlo_block_get_note(c.s, 0, 0, 1, &note, &instrument), RAVLO_OK);
    EXPECT_EQ(note, 0);
    EXPECT_EQ(instrument, 0);
    ASSERT_EQ(ravlo_block_get_command(c.s, 0, 14, 2, 1, &command, &value), RAVLO_OK);  // line 7 spread to 14
    EXPECT_EQ(command, 0x0C);
    EXPECT_EQ(value, 0x40);
    int tracks = 0, length = 0, pages = 0, count = 0;
    ASSERT_EQ(ravlo_block_get_size(c.s, 0, &tracks, &length, &pages), RAVLO_OK);
    EXPECT_EQ(std::vector<int>({tracks, length, pages}), std::vector<int>({5, 48, 2}));
    ASSERT_EQ(ravlo_song_count(c.s, RAVLO_COUNT_TRACKS, &count), RAVLO_OK);
    EXPECT_EQ(count, 5);
}

// A song read from memory, from a file and back from its own saved bytes is one song.
TEST(CApi, LoadFromMemoryIsLoadFromFile) {
    const std::string file = read_file(example_song);
    c_song from_file(example_song);
    ravlo_song* from_memory = nullptr;
    ASSERT_EQ(ravlo_song_load_memory(file.data(), file.size(), &from_memory), RAVLO_OK) << ravlo_last_error();
    int equal = 0;
    ASSERT_EQ(ravlo_song_equal(from_file.s, from_memory, &equal), RAVLO_OK);
    EXPECT_EQ(equal, 1);
    EXPECT_EQ(bytes_of(ravlo_song_save_buffer, from_memory), bytes_of(ravlo_song_save_buffer, from_file.s));
    // Without this edit an equality call that gave 1 for any two songs would pass.
    ASSERT_EQ(ravlo_song_set_tempo(from_memory, 99), RAVLO_OK);
    ASSERT_EQ(ravlo_song_equal(from_file.s, from_memory, &equal), RAVLO_OK);
    EXPECT_EQ(equal, 0);
    EXPECT_EQ(ravlo_song_free(from_memory), RAVLO_OK);
}

// The engine's song_print writes the reference. It is compared with the C call's buffer first and
// then with the C call's file.
TEST(CApi, ListingIsTheEngines) {
    temp_dir dir;
    c_song c(example_song);
    song_ptr cpp(song_load(example_song.c_str()));
    ravlo_test::write_file(dir.file("cpp.txt"), "");
    song_print(cpp.get(), dir.file("cpp.txt").c_str());
    const std::string want = read_file(dir.file("cpp.txt"));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(listing_of(c.s), want);
    // A file listed over that is longer than the listing keeps nothing of its old end.
    ravlo_test::write_file(dir.file("c.txt"), want + want);
    ASSERT_EQ(ravlo_song_list(c.s, dir.file("c.txt").c_str()), RAVLO_OK);
    EXPECT_EQ(read_file(dir.file("c.txt")), want);
}

// The rendering is the one the program ravlo-render writes, into a file and into a buffer.
TEST(CApi, RenderIsRavloRenders) {
    temp_dir dir;
    c_song c(example_song);
    const std::string tool = RAVLO_BINARY_DIR "/tools/ravlo-render";
    // The tool reads the example song from its file while the C call renders the loaded handle, so
    // this compares two paths from song to MIDI.
    const std::string command = tool + " " + example_song + " " + dir.file("tool.mid");
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string want = read_file(dir.file("tool.mid"));
    // 22 bytes are the header chunk and the track chunk's header, so a longer file has events in
    // it.
    ASSERT_GT(want.size(), 22u);
    ASSERT_EQ(ravlo_song_render_mid(c.s, dir.file("c.mid").c_str()), RAVLO_OK) << ravlo_last_error();
    EXPECT_EQ(read_file(dir.file("c.mid")), want);
    EXPECT_EQ(bytes_of(ravlo_song_render_mid_buffer, c.s), want);
}

// Tempo commands that meet on one tick (the song's tempo and a command at
// the start, two tracks on one line, two pages of one track, every tick of
// the line) leave one set-tempo a tick, the one that holds, in the buffer's
// file and in the one ravlo-render streams.
TEST(CApi, RenderHasOneSetTempoATick) {
    temp_dir dir;
    c_song c;
    ASSERT_EQ(ravlo_song_make_instrument(c.s, 1), RAVLO_OK);
    ASSERT_EQ(ravlo_block_set_size(c.s, 0, 4, 8, 2), RAVLO_OK);
    ASSERT_EQ(ravlo_block_set_note(c.s, 0, 0, 0, 49, 1), RAVLO_OK);
    // The setting of the song starts at tick 0 as well, and the command wins: tick 0 has 90 and no
    // 130.
    ASSERT_EQ(ravlo_block_set_command(c.s, 0, 0, 2, 0, 15, 90), RAVLO_OK);   // beside the song's 130
    ASSERT_EQ(ravlo_block_set_command(c.s, 0, 2, 0, 0, 15, 140), RAVLO_OK);  // two tracks, one line
    ASSERT_EQ(ravlo_block_set_command(c.s, 0, 2, 1, 0, 15, 150), RAVLO_OK);
    ASSERT_EQ(ravlo_block_set_command(c.s, 0, 4, 3, 0, 15, 100), RAVLO_OK);  // two pages of one track
    ASSERT_EQ(ravlo_block_set_command(c.s, 0, 4, 3, 1, 15, 120), RAVLO_OK);
    ASSERT_EQ(ravlo_block_set_command(c.s, 0, 4, 2, 0, 14, 3), RAVLO_OK);    // ticks per line beside it
    ASSERT_EQ(ravlo_song_save(c.s, dir.file("song.xml").c_str()), RAVLO_OK);
    const std::string command = RAVLO_BINARY_DIR "/tools/ravlo-render " + dir.file("song.xml") + " " + dir.file("tool.mid");
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string file = bytes_of(ravlo_song_render_mid_buffer, c.s);
    EXPECT_EQ(read_file(dir.file("tool.mid")), file);
    smf_error error;
    const auto parsed = smf_parse(std::vector<std::uint8_t>(file.begin(), file.end()), error);
    ASSERT_TRUE(parsed) << error.what;
    std::vector<std::pair<std::uint64_t, long>> tempos;
    for (const smf_event& e : parsed->tracks.at(0).events)
        if (e.meta(0x51)) {
            const std::uint8_t* d = parsed->data(e);
            // A set-tempo holds microseconds per quarter note in three bytes, high byte first. The
            // division rounds down, so 90 stored as 666666 comes back as 90, where 666667 would
            // give 89. long{} widens a byte before its shift.
            tempos.emplace_back(e.tick, 60000000L / ((long{d[0]} << 16) | (long{d[1]} << 8) | d[2]));
        }
    const std::vector<std::pair<std::uint64_t, long>> want = {{0, 90}, {12, 150}, {24, 120}};
    EXPECT_EQ(tempos, want);
}

// The caller's buffer: a size query, too small (left untouched), exactly full.
TEST(CApi, BuffersTooSmallAreRefusedUntouched) {
    c_song c;
    size_t size = 0;
    ASSERT_EQ(ravlo_song_get_name(c.s, nullptr, 0, &size), RAVLO_OK);
    ASSERT_EQ(size, std::string("Untitled").size());
    // The size of 8 counts the letters alone, so a buffer of 8 is one short and 9 is the least
    // that works.
    std::string buffer(size, '#');  // no room for the NUL
    EXPECT_EQ(ravlo_song_get_name(c.s, buffer.data(), buffer.size(), &size), RAVLO_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer, std::string(size, '#'));
    // A refused call still gives the size needed, so a caller can enlarge the buffer and call
    // again, as the next lines do.
    EXPECT_EQ(size, 8u);
    buffer.resize(size + 1);
    ASSERT_EQ(ravlo_song_get_name(c.s, buffer.data(), buffer.size(), &size), RAVLO_OK);
    EXPECT_STREQ(buffer.c_str(), "Untitled");

    std::string mid(10, '#');
    EXPECT_EQ(ravlo_song_render_mid_buffer(c.s, mid.data(), mid.size(), &size), RAVLO_ERROR_BUFFER_TOO_SMALL);
    EXPECT_GT(size, 10u);
    EXPECT_EQ(mid, std::string(10, '#'));
}

// Every refusal: its status, its message, and the song left as it was.
TEST(CApi, FailuresGiveTheirStatusAndMessage) {
    temp_dir dir;
    // Well-formed XML with another root element, so the refusal is about the content and not about
    // the syntax.
    ravlo_test::write_file(dir.file("not-a-song.xml"), "<?xml version=\"1.0\"?><tune/>");
    c_song c;
    ravlo_song* none = nullptr;
    int out = 0;
    const std::string before = bytes_of(ravlo_song_save_buffer, c.s);
    // One refused call and what it must give back. The message is matched in part, so wording
    // around the named value may change.
    struct failure {
        const char* what;
        int status;
        const char* message;  // a part of the message
        std::function<int()> call;
    };
    const std::vector<failure> failures = {
        {"missing file", RAVLO_ERROR_IO, "No such file", [&] { return ravlo_song_load(dir.file("none.xml").c_str(), &none); }},
        {"a folder", RAVLO_ERROR_IO, "Is a directory", [&] { return ravlo_song_load(dir.path().c_str(), &none); }},
        {"not a song", RAVLO_ERROR_FORMAT, "not a song file", [&] { return ravlo_song_load(dir.file("not-a-song.xml").c_str(), &none); }},
        {"bytes not a song", RAVLO_ERROR_FORMAT, "not a song file", [&] { return ravlo_song_load_memory("<a/>", 4, &none); }},
        {"empty bytes", RAVLO_ERROR_FORMAT, "not a song file", [&] { return ravlo_song_load_memory(nullptr, 0, &none); }},
        {"null song", RAVLO_ERROR_ARGUMENT, "null song", [&] { return ravlo_song_set_tempo(nullptr, 100); }},
        {"null path", RAVLO_ERROR_ARGUMENT, "null path", [&] { return ravlo_song_save(c.s, nullptr); }},
        {"save into a missing folder", RAVLO_ERROR_IO, "cannot save", [&] { return ravlo_song_save(c.s, dir.file("no/such.xml").c_str()); }},
        {"render into a missing folder", RAVLO_ERROR_IO, "cannot write", [&] { return ravlo_song_render_mid(c.s, dir.file("no/such.mid").c_str()); }},
        {"block out of range", RAVLO_ERROR_ARGUMENT, "block 1 is out of range", [&] { return ravlo_block_set_note(c.s, 1, 0, 0, 1, 1); }},
        {"line out of range", RAVLO_ERROR_ARGUMENT, "line 64", [&] { return ravlo_block_set_note(c.s, 0, 64, 0, 1, 1); }},
        {"negative track", RAVLO_ERROR_ARGUMENT, "track -1", [&] { return ravlo_block_get_note(c.s, 0, 0, -1, &out, &out); }},
        {"page out of range", RAVLO_ERROR_ARGUMENT, "command page 1", [&] { return ravlo_block_set_command(c.s, 0, 0, 0, 1, 1, 1); }},
        {"note past 127", RAVLO_ERROR_ARGUMENT, "note 128", [&] { return ravlo_block_set_note(c.s, 0, 0, 0, 128, 1); }},
        {"tempo 0", RAVLO_ERROR_ARGUMENT, "tempo 0", [&] { return ravlo_song_set_tempo(c.s, 0); }},
        {"volume past 127", RAVLO_ERROR_ARGUMENT, "volume 128", [&] { return ravlo_track_set_volume(c.s, 0, 128); }},
        {"a block too long", RAVLO_ERROR_REFUSED, "65536 lines", [&] { return ravlo_block_set_size(c.s, 0, 4, 1 << 30, 1); }},
        {"a block of no tracks", RAVLO_ERROR_REFUSED, "0 tracks", [&] { return ravlo_block_set_size(c.s, 0, 0, 64, 1); }},
        {"the last block", RAVLO_ERROR_REFUSED, "at least one block", [&] { return ravlo_song_delete_block(c.s, 0); }},
        {"the last section", RAVLO_ERROR_REFUSED, "at least one section", [&] { return ravlo_song_delete_section(c.s, 0); }},
        {"an instrument the song lacks", RAVLO_ERROR_ARGUMENT, "no instrument 0", [&] { return ravlo_instrument_set_name(c.s, 0, "x"); }},
        {"a section past the end", RAVLO_ERROR_ARGUMENT, "section 1", [&] { return ravlo_song_get_section(c.s, 1, &out); }},
        {"a playseq the song lacks", RAVLO_ERROR_ARGUMENT, "playseq 3", [&] { return ravlo_song_set_section(c.s, 0, 3); }},
        {"an unknown count", RAVLO_ERROR_ARGUMENT, "unknown count", [&] { return ravlo_song_count(c.s, 99, &out); }},
        {"null player", RAVLO_ERROR_ARGUMENT, "null player", [&] { return ravlo_player_start(nullptr); }},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(f.call(), f.status);
        EXPECT_NE(std::string(ravlo_last_error()).find(f.message), std::string::npos) << ravlo_last_error();
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(bytes_of(ravlo_song_save_buffer, c.s), before);
}

// Hostile numbers and null pointers in every call that takes an index or a
// pointer: each is refused with its status and a message of its own (the
// last error changes), nothing aborts, and the song is left as it was. The
// corners of an area and the steps of a transformation are the exceptions:
// they are clamped and succeed.
TEST(CApi, HostileArgumentsAreRefusedNeverFatal) {
    c_song c;
    ravlo_song* s = c.s;
    // Gives the song instruments 1 and 2, so entries naming these fail for their other argument,
    // while 3 is past the instruments. It comes before the saved copy, which would differ
    // otherwise.
    ASSERT_EQ(ravlo_song_make_instrument(s, 2), RAVLO_OK);
    const std::string before = bytes_of(ravlo_song_save_buffer, s);
    int i = 0;
    size_t z = 0;
    char text[64];
    ravlo_output o{};
    ravlo_position where{};
    ravlo_song* none = nullptr;
    ravlo_player* player = nullptr;
    // The ends of the int range are where negating, adding 1 or multiplying overflows, so a range
    // check that does arithmetic first would go wrong with them.
    const int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
    struct hostile {
        const char* what;
        int status;
        std::function<int()> call;
    };
    const int A = RAVLO_ERROR_ARGUMENT;
    // Null is tried as a song or player, as a text and as the place for a result, and numbers at
    // the ends of int or just outside their range. Empty paths come back as IO and not ARGUMENT,
    // and impossible block sizes and instrument numbers to make come back as REFUSED.
    std::vector<hostile> cases = {
        {"new into null", A, [&] { return ravlo_song_new(nullptr); }},
        {"load null path", A, [&] { return ravlo_song_load(nullptr, &none); }},
        {"load into null", A, [&] { return ravlo_song_load(example_song.c_str(), nullptr); }},
        {"load empty path", RAVLO_ERROR_IO, [&] { return ravlo_song_load("", &none); }},
        {"memory null with a length", A, [&] { return ravlo_song_load_memory(nullptr, 10, &none); }},
        {"memory into null", A, [&] { return ravlo_song_load_memory("x", 1, nullptr); }},
        {"save null song", A, [&] { return ravlo_song_save(nullptr, "x.xml"); }},
        {"save empty path", RAVLO_ERROR_IO, [&] { return ravlo_song_save(s, ""); }},
        {"save buffer null size", A, [&] { return ravlo_song_save_buffer(s, text, sizeof text, nullptr); }},
        {"list null path", A, [&] { return ravlo_song_list(s, nullptr); }},
        {"list empty path", RAVLO_ERROR_IO, [&] { return ravlo_song_list(s, ""); }},
        {"list buffer null size", A, [&] { return ravlo_song_list_buffer(s, text, sizeof text, nullptr); }},
        {"equal null song", A, [&] { return ravlo_song_equal(s, nullptr, &i); }},
        {"equal into null", A, [&] { return ravlo_song_equal(s, s, nullptr); }},
        {"render null song", A, [&] { return ravlo_song_render_mid(nullptr, "x.mid"); }},
        {"render null path", A, [&] { return ravlo_song_render_mid(s, nullptr); }},
        {"render buffer null size", A, [&] { return ravlo_song_render_mid_buffer(s, nullptr, 0, nullptr); }},
        {"wav null path", A, [&] { return ravlo_song_render_wav(s, nullptr, nullptr); }},
        {"wav buffer null size", A, [&] { return ravlo_song_render_wav_buffer(s, nullptr, nullptr, 0, nullptr); }},
        {"name null size", A, [&] { return ravlo_song_get_name(s, text, sizeof text, nullptr); }},
        {"set name null", A, [&] { return ravlo_song_set_name(s, nullptr); }},
        {"tempo into null", A, [&] { return ravlo_song_get_tempo(s, nullptr); }},
        {"tempo smallest", A, [&] { return ravlo_song_set_tempo(s, small); }},
        {"tempo largest", A, [&] { return ravlo_song_set_tempo(s, big); }},
        {"ticks per line negative", A, [&] { return ravlo_song_set_ticks_per_line(s, -1); }},
        {"master volume largest", A, [&] { return ravlo_song_set_master_volume(s, big); }},
        {"send sync 2", A, [&] { return ravlo_song_set_send_sync(s, 2); }},
        {"count negative", A, [&] { return ravlo_song_count(s, -1, &i); }},
        {"count into null", A, [&] { return ravlo_song_count(s, RAVLO_COUNT_BLOCKS, nullptr); }},
        {"insert block smallest", A, [&] { return ravlo_song_insert_block(s, small); }},
        {"insert block past the end", A, [&] { return ravlo_song_insert_block(s, 2); }},
        {"delete block largest", A, [&] { return ravlo_song_delete_block(s, big); }},
        {"insert playseq negative", A, [&] { return ravlo_song_insert_playseq(s, -1); }},
        {"delete playseq largest", A, [&] { return ravlo_song_delete_playseq(s, big); }},
        {"insert section largest", A, [&] { return ravlo_song_insert_section(s, big); }},
        {"delete section smallest", A, [&] { return ravlo_song_delete_section(s, small); }},
        {"section into null", A, [&] { return ravlo_song_get_section(s, 0, nullptr); }},
        {"set section negative playseq", A, [&] { return ravlo_song_set_section(s, 0, -1); }},
        {"playseq length into null", A, [&] { return ravlo_playseq_length(s, 0, nullptr); }},
        {"playseq length negative", A, [&] { return ravlo_playseq_length(s, -1, &i); }},
        {"playseq get largest position", A, [&] { return ravlo_playseq_get(s, 0, big, &i); }},
        {"playseq get into null", A, [&] { return ravlo_playseq_get(s, 0, 0, nullptr); }},
        {"playseq set a block the song lacks", A, [&] { return ravlo_playseq_set(s, 0, 0, 1); }},
        {"playseq insert past the end", A, [&] { return ravlo_playseq_insert(s, 0, 2); }},
        {"playseq delete smallest", A, [&] { return ravlo_playseq_delete(s, small, 0); }},
        {"block size smallest block", A, [&] { return ravlo_block_get_size(s, small, &i, &i, &i); }},
        {"block size largest", RAVLO_ERROR_REFUSED, [&] { return ravlo_block_set_size(s, 0, big, big, big); }},
        {"block size negative", RAVLO_ERROR_REFUSED, [&] { return ravlo_block_set_size(s, 0, -4, -64, -1); }},
        {"block name null size", A, [&] { return ravlo_block_get_name(s, 0, text, sizeof text, nullptr); }},
        {"block name null", A, [&] { return ravlo_block_set_name(s, 0, nullptr); }},
        {"note largest line", A, [&] { return ravlo_block_get_note(s, 0, big, 0, &i, &i); }},
        {"note smallest track", A, [&] { return ravlo_block_set_note(s, 0, 0, small, 1, 1); }},
        {"note negative", A, [&] { return ravlo_block_set_note(s, 0, 0, 0, -1, 1); }},
        {"instrument past a byte", A, [&] { return ravlo_block_set_note(s, 0, 0, 0, 1, 256); }},
        {"command largest page", A, [&] { return ravlo_block_get_command(s, 0, 0, 0, big, &i, &i); }},
        {"command negative page", A, [&] { return ravlo_block_set_command(s, 0, 0, 0, -1, 1, 1); }},
        {"command past a byte", A, [&] { return ravlo_block_set_command(s, 0, 0, 0, 0, 256, 1); }},
        {"command value negative", A, [&] { return ravlo_block_set_command(s, 0, 0, 0, 0, 1, -1); }},
        {"clear a block the song lacks", A, [&] { return ravlo_block_clear(s, 1, 0, 0, 63, 3); }},
        {"track name largest", A, [&] { return ravlo_track_get_name(s, big, text, sizeof text, &z); }},
        {"track name null", A, [&] { return ravlo_track_set_name(s, 0, nullptr); }},
        {"track volume into null", A, [&] { return ravlo_track_get_volume(s, 0, nullptr); }},
        {"track volume negative", A, [&] { return ravlo_track_set_volume(s, 0, -1); }},
        {"track mute smallest track", A, [&] { return ravlo_track_set_mute(s, small, 1); }},
        {"track mute 2", A, [&] { return ravlo_track_set_mute(s, 0, 2); }},
        {"track solo into null", A, [&] { return ravlo_track_get_solo(s, 0, nullptr); }},
        {"track solo negative track", A, [&] { return ravlo_track_set_solo(s, -1, 1); }},
        {"make instrument 0", RAVLO_ERROR_REFUSED, [&] { return ravlo_song_make_instrument(s, 0); }},
        {"make instrument largest", RAVLO_ERROR_REFUSED, [&] { return ravlo_song_make_instrument(s, big); }},
        {"instrument name smallest", A, [&] { return ravlo_instrument_get_name(s, small, text, sizeof text, &z); }},
        {"instrument name null", A, [&] { return ravlo_instrument_set_name(s, 1, nullptr); }},
        {"output count into null", A, [&] { return ravlo_instrument_output_count(s, 1, nullptr); }},
        {"output count past the instruments", A, [&] { return ravlo_instrument_output_count(s, 3, &i); }},
        {"output largest", A, [&] { return ravlo_instrument_get_output(s, 1, big, &o); }},
        {"output into null", A, [&] { return ravlo_instrument_get_output(s, 1, 0, nullptr); }},
        {"set output null", A, [&] { return ravlo_instrument_set_output(s, 1, 0, nullptr); }},
        {"set output negative", A, [&] { return ravlo_instrument_set_output(s, 1, -1, &o); }},
        {"output port null size", A, [&] { return ravlo_instrument_get_output_port(s, 1, 0, text, sizeof text, nullptr); }},
        {"output port null", A, [&] { return ravlo_instrument_set_output_port(s, 1, 0, nullptr); }},
        {"output port no address", A, [&] { return ravlo_instrument_set_output_port(s, 1, 0, "99999:1"); }},
        {"transpose negative instrument", A, [&] { return ravlo_song_transpose(s, -1, 1); }},
        {"change instrument largest", A, [&] { return ravlo_song_change_instrument(s, big, 1, 0); }},
        {"change instrument swap 2", A, [&] { return ravlo_song_change_instrument(s, 1, 2, 2); }},
        {"block transpose smallest block", A, [&] { return ravlo_block_transpose(s, small, 0, 1, 0, 0, 63, 3); }},
        {"block expand largest block", A, [&] { return ravlo_block_expand_shrink(s, big, 2, 0, 0, 63, 3); }},
        {"block change instrument negative", A, [&] { return ravlo_block_change_instrument(s, 0, -1, 1, 0, 0, 0, 63, 3); }},
        {"open null song", A, [&] { return ravlo_player_open(nullptr, nullptr, &player); }},
        {"open into null", A, [&] { return ravlo_player_open(s, nullptr, nullptr); }},
        {"callback null player", A, [&] { return ravlo_player_set_position_callback(nullptr, nullptr, nullptr); }},
        {"scheduler null player", A, [&] { return ravlo_player_set_scheduler(nullptr, RAVLO_SCHEDULING_SLEEP); }},
        {"once null player", A, [&] { return ravlo_player_set_once(nullptr, 1); }},
        {"play from null player", A, [&] { return ravlo_player_play_from(nullptr, 0, 0, 0); }},
        {"stop null player", A, [&] { return ravlo_player_stop(nullptr); }},
        {"jump null player", A, [&] { return ravlo_player_jump(nullptr, 0, 0, 0); }},
        {"where null player", A, [&] { return ravlo_player_where(nullptr, &where); }},
        {"wait null player", A, [&] { return ravlo_player_wait(nullptr, 0, &i); }},
        {"tempo null player", A, [&] { return ravlo_player_set_tempo(nullptr, 120); }},
        {"mute null player", A, [&] { return ravlo_player_set_mute(nullptr, 0, 1); }},
        {"solo null player", A, [&] { return ravlo_player_set_solo(nullptr, 0, 1); }},
    };
    for (const auto& h : cases) {
        SCOPED_TRACE(h.what);
        // Leaves the message of another failure in place first. A call under test that failed
        // without setting its own would still show this one, which the comparison with marker
        // catches.
        ASSERT_EQ(ravlo_song_count(s, 4242, &i), RAVLO_ERROR_ARGUMENT);  // a message to be replaced
        const std::string marker = ravlo_last_error();
        EXPECT_EQ(h.call(), h.status);
        EXPECT_STRNE(ravlo_last_error(), marker.c_str());
        EXPECT_STRNE(ravlo_last_error(), "");
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(player, nullptr);
    }
    EXPECT_EQ(bytes_of(ravlo_song_save_buffer, s), before);

    // Areas and steps past every bound are clamped: the calls succeed on
    // what lies within the block.
    ASSERT_EQ(ravlo_block_set_note(s, 0, 0, 0, 60, 1), RAVLO_OK);
    // The smallest int has no positive counterpart, so a step that was negated or multiplied
    // before being clamped would overflow; -2 is an ordinary step between the two extremes.
    for (const int step : {small, -2, big}) {
        SCOPED_TRACE(step);
        // The corners run from the smallest to the largest int, so after clamping the area is the
        // whole block.
        EXPECT_EQ(ravlo_block_transpose(s, 0, 0, step, small, small, big, big), RAVLO_OK);
        EXPECT_EQ(ravlo_song_transpose(s, 0, step), RAVLO_OK);
        EXPECT_EQ(ravlo_block_expand_shrink(s, 0, step, small, small, big, big), RAVLO_OK);
        EXPECT_EQ(ravlo_song_expand_shrink(s, step), RAVLO_OK);
        // Here the first corner is past the end and the last before the start; the call has to
        // succeed with the corners this way round as well.
        EXPECT_EQ(ravlo_block_change_instrument(s, 0, 1, 2, 1, big, big, small, small), RAVLO_OK);
    }
    EXPECT_EQ(ravlo_block_clear(s, 0, small, small, big, big), RAVLO_OK);
    int note = -1;
    ASSERT_EQ(ravlo_block_get_note(s, 0, 0, 0, &note, &i), RAVLO_OK);
    EXPECT_EQ(note, 0);  // the clear reached the corner
}

// A list at its bound refuses one more entry as past a bound (not as a bad
// argument), and the song with every list full saves and loads back.
TEST(CApi, FullListsRefuseOneMore) {
    c_song c;
    ravlo_song* s = c.s;
    // A list of the song with its bound, a way to count it and a way to insert at an index, so
    // that one loop can fill them all.
    struct list {
        const char* what;
        int full;
        std::function<int()> count;
        std::function<int(int)> insert;
    };
    // Makes a counter for one kind of list. The inner lambda copies s and what, so it stays valid
    // after this call has returned.
    const auto counted = [s](int what) {
        return [s, what] {
            int n = -1;
            EXPECT_EQ(ravlo_song_count(s, what, &n), RAVLO_OK);
            return n;
        };
    };
    const std::vector<list> lists = {
        {"blocks", 4096, counted(RAVLO_COUNT_BLOCKS), [s](int at) { return ravlo_song_insert_block(s, at); }},
        {"playseqs", 4096, counted(RAVLO_COUNT_PLAYSEQS), [s](int at) { return ravlo_song_insert_playseq(s, at); }},
        {"sections", 65536, counted(RAVLO_COUNT_SECTIONS), [s](int at) { return ravlo_song_insert_section(s, at); }},
        {"positions", 65536,
         [s] {
             int n = -1;
             EXPECT_EQ(ravlo_playseq_length(s, 0, &n), RAVLO_OK);
             return n;
         },
         [s](int at) { return ravlo_playseq_insert(s, 0, at); }},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.what);
        // Appends from the present length up to the bound, so with one entry to begin with, 4096
        // blocks take 4095 inserts.
        for (int n = l.count(); n < l.full; n++) ASSERT_EQ(l.insert(n), RAVLO_OK) << ravlo_last_error();
        // The index is the end of the list, which was accepted on each turn before, so the refusal
        // is due to the length and not to the index.
        EXPECT_EQ(l.insert(l.count()), RAVLO_ERROR_REFUSED);
        const std::string message = ravlo_last_error();
        EXPECT_TRUE(message.find("full") != std::string::npos || message.find("at most") != std::string::npos) << message;
        EXPECT_EQ(l.count(), l.full);
    }
    const std::string bytes = bytes_of(ravlo_song_save_buffer, s);
    ravlo_song* back = nullptr;
    // The limits of the loader have to admit as many entries as the edits do, or a full song could
    // be saved and not read back. Comparing the bytes saved again shows that nothing was cut off
    // on the way.
    ASSERT_EQ(ravlo_song_load_memory(bytes.data(), bytes.size(), &back), RAVLO_OK) << ravlo_last_error();
    EXPECT_EQ(bytes_of(ravlo_song_save_buffer, back), bytes);
    EXPECT_EQ(ravlo_song_free(back), RAVLO_OK);
}

// A song that jumps back on every pass has no end to render.
TEST(CApi, SongWithoutEndIsNotRendered) {
    c_song c;
    ASSERT_EQ(ravlo_block_set_command(c.s, 0, 63, 0, 0, 0x03, 0x00), RAVLO_OK);  // back to position 0
    size_t size = 0;
    EXPECT_EQ(ravlo_song_render_mid_buffer(c.s, nullptr, 0, &size), RAVLO_ERROR_REFUSED);
    EXPECT_NE(std::string(ravlo_last_error()).find("does not end"), std::string::npos);
}

// The message belongs to the thread whose call failed.
TEST(CApi, LastErrorIsPerThread) {
    c_song c;
    ASSERT_EQ(ravlo_song_set_tempo(c.s, 0), RAVLO_ERROR_ARGUMENT);
    const std::string mine = ravlo_last_error();
    std::string theirs;
    std::thread([&] {
        // Read before this thread has a failure of its own, so it has to be empty although the
        // main thread's message is set. The next call fails here (500 is past 127) and must not
        // replace the main thread's message.
        theirs = ravlo_last_error();
        ravlo_song_set_master_volume(c.s, 500);
    }).join();
    EXPECT_EQ(theirs, "");
    EXPECT_EQ(ravlo_last_error(), mine);
}

// Instruments count from 1 in every C call, as in the cells; 0 filters nothing.
TEST(CApi, InstrumentFilterCountsFromOne) {
    c_song c;
    ASSERT_EQ(ravlo_block_set_note(c.s, 0, 0, 0, 40, 1), RAVLO_OK);
    ASSERT_EQ(ravlo_block_set_note(c.s, 0, 0, 1, 40, 2), RAVLO_OK);
    struct step {
        int instrument, halfsteps, want0, want1;
    };
    // The steps add up on the same two cells: 40 and 40, then 42 and 40, 42 and 45, 32 and 35. The
    // last names instrument 3, which neither cell has, so it succeeds and changes nothing.
    for (const step& s : {step{1, 2, 42, 40}, step{2, 5, 42, 45}, step{0, -10, 32, 35}, step{3, 7, 32, 35}}) {
        ASSERT_EQ(ravlo_song_transpose(c.s, s.instrument, s.halfsteps), RAVLO_OK);
        int n0 = 0, n1 = 0;
        // The place for the instrument may be null when it is not wanted.
        ASSERT_EQ(ravlo_block_get_note(c.s, 0, 0, 0, &n0, nullptr), RAVLO_OK);
        ASSERT_EQ(ravlo_block_get_note(c.s, 0, 0, 1, &n1, nullptr), RAVLO_OK);
        EXPECT_EQ(n0, s.want0) << "instrument " << s.instrument;
        EXPECT_EQ(n1, s.want1) << "instrument " << s.instrument;
    }
}

// Structure edits keep the references: the section list, the playseqs and their blocks.
TEST(CApi, StructureEdits) {
    c_song c;
    int count = 0, number = -1;
    // Builds blocks 0 and 1, playseqs 0 and 1, and sections 0 and 1, with section 1 on playseq 1
    // and that playseq's position 1 on block 1. The order matters: a block, a playseq or a
    // position has to exist before a later call can name it.
    ASSERT_EQ(ravlo_song_insert_block(c.s, 1), RAVLO_OK);
    ASSERT_EQ(ravlo_song_insert_playseq(c.s, 1), RAVLO_OK);
    ASSERT_EQ(ravlo_playseq_insert(c.s, 1, 1), RAVLO_OK);
    ASSERT_EQ(ravlo_playseq_set(c.s, 1, 1, 1), RAVLO_OK);
    ASSERT_EQ(ravlo_song_insert_section(c.s, 1), RAVLO_OK);
    ASSERT_EQ(ravlo_song_set_section(c.s, 1, 1), RAVLO_OK);
    ASSERT_EQ(ravlo_song_count(c.s, RAVLO_COUNT_BLOCKS, &count), RAVLO_OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(ravlo_playseq_length(c.s, 1, &count), RAVLO_OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(ravlo_playseq_get(c.s, 1, 1, &number), RAVLO_OK);
    EXPECT_EQ(number, 1);
    // Deleting block 0 renumbers what plays block 1.
    ASSERT_EQ(ravlo_song_delete_block(c.s, 0), RAVLO_OK);
    ASSERT_EQ(ravlo_playseq_get(c.s, 1, 1, &number), RAVLO_OK);
    EXPECT_EQ(number, 0);
    // In the same way playseq 1 becomes 0 and section 1 follows it. The sections themselves stay,
    // so their count is still 2.
    ASSERT_EQ(ravlo_song_delete_playseq(c.s, 0), RAVLO_OK);
    ASSERT_EQ(ravlo_song_get_section(c.s, 1, &number), RAVLO_OK);
    EXPECT_EQ(number, 0);
    ASSERT_EQ(ravlo_song_count(c.s, RAVLO_COUNT_SECTIONS, &count), RAVLO_OK);
    EXPECT_EQ(count, 2);
}

}  // namespace

namespace {

// The tempo and ticks per line commands a song plays change the song's own
// fields; a rendering through the C interface leaves them as they were.
TEST(CApi, RenderLeavesTheSongAsItWas) {
    c_song c;
    ASSERT_EQ(ravlo_block_set_command(c.s, 0, 1, 0, 0, 0x0F, 200), RAVLO_OK);  // tempo 200
    ASSERT_EQ(ravlo_block_set_command(c.s, 0, 2, 0, 0, 0x0E, 3), RAVLO_OK);    // 3 ticks per line
    const std::string before = bytes_of(ravlo_song_save_buffer, c.s);
    const std::string first = bytes_of(ravlo_song_render_mid_buffer, c.s);
    EXPECT_EQ(bytes_of(ravlo_song_save_buffer, c.s), before);
    // A tempo left over from the first pass would show at the start of the second rendering, so
    // the two are compared as well as the song's saved bytes.
    EXPECT_EQ(bytes_of(ravlo_song_render_mid_buffer, c.s), first);
}

}  // namespace

namespace {

const std::string render_tool = RAVLO_BINARY_DIR "/tools/ravlo-render";

// Sets an environment variable for one test and puts the old value back.
struct scoped_env {
    std::string name;
    // Empty when the variable was not set, which is different from being set to an empty text; the
    // destructor unsets or restores accordingly.
    std::optional<std::string> old;
    scoped_env(const char* n, const char* value) : name(n) {
        // Copied into the string, since the pointer from getenv may not hold after setenv.
        if (const char* v = std::getenv(n)) old = v;
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    ~scoped_env() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

// The WAV is the one ravlo-render writes for the song, into a file and into a buffer.
TEST(CApiWav, RenderIsRavloRenders) {
    temp_dir dir;
    scoped_env program("RAVLO_RENDER", render_tool.c_str());
    c_song c(example_song);
    ASSERT_EQ(ravlo_song_set_tempo(c.s, 250), RAVLO_OK);  // an edit the file does not have
    // The tool works on a file, so the edited song is saved for it. Were the library to render the
    // example file and not the handle, the tempo of 250 would make the two WAVs differ.
    ASSERT_EQ(ravlo_song_save(c.s, dir.file("edited.xml").c_str()), RAVLO_OK);
    const std::string command = render_tool + " " + dir.file("edited.xml") + " " + dir.file("tool.wav");
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string want = read_file(dir.file("tool.wav"));
    ASSERT_GT(want.size(), 44u);
    // The null SoundFont leaves the choice to the default, as the command above does by naming
    // none.
    ASSERT_EQ(ravlo_song_render_wav(c.s, dir.file("c.wav").c_str(), nullptr), RAVLO_OK) << ravlo_last_error();
    EXPECT_EQ(read_file(dir.file("c.wav")), want);
    size_t size = 0;
    ASSERT_EQ(ravlo_song_render_wav_buffer(c.s, nullptr, nullptr, 0, &size), RAVLO_OK) << ravlo_last_error();
    EXPECT_EQ(size, want.size());
    std::string buffer(size, '\0');
    ASSERT_EQ(ravlo_song_render_wav_buffer(c.s, nullptr, buffer.data(), buffer.size(), &size), RAVLO_OK);
    EXPECT_EQ(buffer, want);
}

// Without a renderer, a SoundFont or a place to write, the WAV fails with its reason.
TEST(CApiWav, FailuresSayWhy) {
    temp_dir dir;
    c_song c(example_song);
    struct failure {
        const char* what;
        const char* program;  // RAVLO_RENDER; null: unset
        const char* soundfont;
        std::string out;
        int status;
        const char* message;
    };
    // One thing is wrong in each entry, so the message can be tied to it. A bad place to write is
    // an IO failure, while the lack of a program or SoundFont is UNAVAILABLE.
    const std::vector<failure> failures = {
        {"no program beside the library", nullptr, nullptr, dir.file("a.wav"), RAVLO_ERROR_UNAVAILABLE, "needs the program ravlo-render"},
        {"a program that is not there", "/nonexistent/ravlo-render", nullptr, dir.file("a.wav"), RAVLO_ERROR_UNAVAILABLE, "cannot run /nonexistent/ravlo-render"},
        {"a SoundFont that is not there", render_tool.c_str(), "/nonexistent.sf2", dir.file("a.wav"), RAVLO_ERROR_UNAVAILABLE, "/nonexistent.sf2"},
        {"a folder that is not there", render_tool.c_str(), nullptr, dir.file("no/a.wav"), RAVLO_ERROR_IO, "cannot write"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        // Declared inside the loop, so each turn puts the old value back before the next one sets
        // its own.
        scoped_env program("RAVLO_RENDER", f.program);
        EXPECT_EQ(ravlo_song_render_wav(c.s, f.out.c_str(), f.soundfont), f.status);
        EXPECT_NE(std::string(ravlo_last_error()).find(f.message), std::string::npos) << ravlo_last_error();
        // No part of a WAV may be left at the path after a failure.
        EXPECT_EQ(read_file(f.out), "");
    }
}

}  // namespace

namespace {

// Instruments and their outputs through the C calls save as the same edits through the records.
TEST(CApi, InstrumentOutputsSaveAsTheEngineDoes) {
    temp_dir dir;
    c_song c;
    // Asking for instrument 3 makes 1 and 2 as well, which the count shows, and the new instrument
    // starts with one output.
    ASSERT_EQ(ravlo_song_make_instrument(c.s, 3), RAVLO_OK);
    int count = 0;
    ASSERT_EQ(ravlo_song_count(c.s, RAVLO_COUNT_INSTRUMENTS, &count), RAVLO_OK);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(ravlo_instrument_output_count(c.s, 3, &count), RAVLO_OK);
    EXPECT_EQ(count, 1);
    const ravlo_output values{9, 300, 90, -12, 4};
    ASSERT_EQ(ravlo_instrument_set_output(c.s, 3, 0, &values), RAVLO_OK) << ravlo_last_error();
    ASSERT_EQ(ravlo_instrument_set_output_port(c.s, 3, 0, "128:0"), RAVLO_OK);
    ASSERT_EQ(ravlo_instrument_set_name(c.s, 3, "Bass"), RAVLO_OK);
    ravlo_output back{};
    ASSERT_EQ(ravlo_instrument_get_output(c.s, 3, 0, &back), RAVLO_OK);
    EXPECT_EQ(std::vector<int>({back.channel, back.preset, back.velocity, back.transpose, back.hold}),
              std::vector<int>({9, 300, 90, -12, 4}));
    ASSERT_EQ(ravlo_song_save(c.s, dir.file("c.xml").c_str()), RAVLO_OK);

    song_ptr cpp(song_new());
    // The engine counts instruments from 0, so the C calls' instrument 3 is index 2 here and
    // below.
    song_check_instrument(cpp.get(), 2, 0);
    instrument_output& o = *cpp->instruments[2]->outputs[0];
    o.midichannel = 9;
    o.midipreset = 300;
    o.defaultvelocity = 90;
    o.transpose = -12;
    o.hold = 4;
    o.midiinterfacename = "128:0";
    cpp->instruments[2]->name = "Bass";
    ASSERT_TRUE(song_save(cpp.get(), dir.file("cpp.xml").c_str()));
    EXPECT_EQ(read_file(dir.file("c.xml")), read_file(dir.file("cpp.xml")));

    struct bad {
        const char* what;
        ravlo_output values;
        const char* message;
    };
    // Each entry puts one field a single step outside its range and leaves the others 0: channels
    // end at 15, presets at 65535, velocity and transpose at 127, and hold starts at 0.
    for (const bad& b : {bad{"channel 16", {16, 0, 0, 0, 0}, "channel 16"}, bad{"preset", {0, 65536, 0, 0, 0}, "preset 65536"},
                         bad{"velocity", {0, 0, 128, 0, 0}, "velocity 128"}, bad{"transpose", {0, 0, 0, 128, 0}, "transpose 128"},
                         bad{"hold", {0, 0, 0, 0, -1}, "hold -1"}}) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(ravlo_instrument_set_output(c.s, 3, 0, &b.values), RAVLO_ERROR_ARGUMENT);
        EXPECT_NE(std::string(ravlo_last_error()).find(b.message), std::string::npos) << ravlo_last_error();
    }
    EXPECT_EQ(ravlo_instrument_set_output_port(c.s, 3, 0, "128:x"), RAVLO_ERROR_ARGUMENT);
    EXPECT_EQ(ravlo_instrument_set_output_port(c.s, 3, 0, "300:0"), RAVLO_ERROR_ARGUMENT);
    EXPECT_EQ(ravlo_instrument_get_output(c.s, 3, 1, &back), RAVLO_ERROR_ARGUMENT);
    // One past the bound of 4096, then 0, which is no instrument since they count from 1.
    EXPECT_EQ(ravlo_song_make_instrument(c.s, 4097), RAVLO_ERROR_REFUSED);
    EXPECT_EQ(ravlo_song_make_instrument(c.s, 0), RAVLO_ERROR_REFUSED);
    EXPECT_EQ(read_file(dir.file("c.xml")), read_file(dir.file("cpp.xml")));
    // The file saved earlier cannot show what the refused calls did in memory, so the song is
    // saved again under another name.
    ASSERT_EQ(ravlo_song_save(c.s, dir.file("c2.xml").c_str()), RAVLO_OK);
    EXPECT_EQ(read_file(dir.file("c2.xml")), read_file(dir.file("cpp.xml"))) << "a refused edit changed the song";
}

}  // namespace

namespace {

// The note bytes as the header names them, as the listing shows them.
TEST(CApi, NoteBytesAreTheListingsNames) {
    c_song c;
    // Bytes count semitones from 1, leaving 0 for no note: 49 is (49 - 1) / 12 + 1 = 5, remainder
    // 0, so C-5. The octave is a hexadecimal digit, so 120 gives octave 10 and remainder 11,
    // written B-A.
    const std::vector<std::pair<int, std::string>> notes = {{1, "C-1"}, {13, "C-2"}, {49, "C-5"}, {120, "B-A"}};
    for (std::size_t i = 0; i < notes.size(); i++)
        ASSERT_EQ(ravlo_block_set_note(c.s, 0, static_cast<int>(i), 0, notes[i].first, 1), RAVLO_OK);
    const std::string listing = listing_of(c.s);
    // The space in front and the instrument 1 behind make the match a whole cell and not part of a
    // longer text.
    for (const auto& [note, name] : notes) EXPECT_NE(listing.find(" " + name + " 1"), std::string::npos) << name << " in\n" << listing;
}

}  // namespace

namespace {

struct logged {
    int level;
    std::string text;
};

// Registered with a vector as its data pointer. The text is copied, so the entries stay readable
// after the call that logged them is over.
void collect(int level, const char* text, void* data) {
    static_cast<std::vector<logged>*>(data)->push_back({level, text});
}

// The engine's messages reach the owner's function, and its reason ends the failing call's message.
TEST(CApiLog, EngineMessagesReachTheHandlerAndTheError) {
    temp_dir dir;
    ravlo_test::write_file(dir.file("tune.xml"), "<?xml version=\"1.0\"?><tune/>");
    std::vector<logged> got;
    // The handler is set for the library and not for one song, so it holds until it is replaced;
    // got must stay alive until then.
    ASSERT_EQ(ravlo_set_log_handler(collect, &got), RAVLO_OK);
    ravlo_song* s = nullptr;
    const std::string printed = ravlo_test::capture_stderr([&] {
        EXPECT_EQ(ravlo_song_load(dir.file("tune.xml").c_str(), &s), RAVLO_ERROR_FORMAT);
    });
    // With a handler set, the message goes there and not to standard error as well.
    EXPECT_EQ(printed, "");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().level, RAVLO_LOG_ERROR);
    EXPECT_NE(got.back().text.find("expected song, got tune"), std::string::npos) << got.back().text;
    const std::string error = ravlo_last_error();
    EXPECT_NE(error.find("is not a song file that can be read: "), std::string::npos) << error;
    EXPECT_NE(error.find("expected song, got tune"), std::string::npos) << error;

    // From memory: the engine's reason, without the stand-in file's name.
    ASSERT_EQ(ravlo_song_load_memory("<tune>", 6, &s), RAVLO_ERROR_FORMAT);
    EXPECT_EQ(std::string(ravlo_last_error()).find("/proc/"), std::string::npos) << ravlo_last_error();
    EXPECT_NE(std::string(ravlo_last_error()).find("the bytes are not a song file that can be read: "),
              std::string::npos)
        << ravlo_last_error();

    // No function: standard error again, the reason still in the message.
    ASSERT_EQ(ravlo_set_log_handler(nullptr, nullptr), RAVLO_OK);
    got.clear();
    const std::string again = ravlo_test::capture_stderr([&] {
        EXPECT_EQ(ravlo_song_load(dir.file("tune.xml").c_str(), &s), RAVLO_ERROR_FORMAT);
    });
    EXPECT_TRUE(got.empty());
    EXPECT_NE(again.find("expected song, got tune\n"), std::string::npos) << again;
    EXPECT_NE(std::string(ravlo_last_error()).find("expected song, got tune"), std::string::npos);
    EXPECT_EQ(s, nullptr);
}

}  // namespace
