// What a caller learns when an operation does not do what it was asked: the
// result it returns, the messages its installed log handler receives (level
// and text) and errno where the operation promises it, while the song stays
// as it was. One table holds every operation that may refuse, in each of
// its ways of refusing, beside a case where it does the change.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "midi/midi.h"
#include "model/block_edit.h"
#include "model/listing.h"
#include "model/song_edit.h"
#include "model/song_file.h"
#include "model/song_limits.h"
#include "tests/support/song_compare.h"
#include "tests/support/test_files.h"
#include "util/log.h"

using namespace ravlo;

namespace lim = ravlo::song_file_limits;

namespace {

// One message as the handler received it: "error: TEXT" or "warning: TEXT".
using said = std::vector<std::string>;

// While alive, the engine's messages are collected here instead of printed.
class collected_log {
public:
    collected_log() { ravlo::set_log_handler(&collected_log::take, this); }
    // Clearing handler and data together keeps a later message from reaching an object that is
    // gone. It does not bring back a handler installed earlier, so two of these must not overlap.
    ~collected_log() { ravlo::set_log_handler(nullptr, nullptr); }
    // The handler holds the address of this object. A copy would not receive messages, and its
    // destructor would remove the handler while the original is still in use. Declaring the copy
    // operations also rules out an implicit move.
    collected_log(const collected_log&) = delete;
    collected_log& operator=(const collected_log&) = delete;
    said lines;

private:
    // Static, since the log takes a plain function and a data pointer; the cast brings the object
    // back. The text is copied into a string, so it does not matter how long the caller keeps it.
    // A level other than error gets the warning prefix.
    static void take(ravlo::log_level level, const char* text, void* data) {
        static_cast<collected_log*>(data)->lines.push_back(
            std::string(level == ravlo::log_level::error ? "error: " : "warning: ") + text);
    }
};

// A song with three blocks, two playseqs, two sections and one message.
song_ptr small_song() {
    // The cases count on these sizes: block 2 exists for playseq_set, while playing sequence 2 and
    // section position 2 do not, which is what the song_set_section cases ask for. Sequence 0 has
    // a single position, so deleting it is refused until another is inserted.
    song_ptr s(song_new());
    song_insert_block(s.get(), 1, 0);
    song_insert_block(s.get(), 2, 0);
    song_insert_playseq(s.get(), 1);
    song_insert_section(s.get(), 1);
    song_insert_message(s.get(), 0);
    block_set_note(s->blocks[0].get(), 3, 1, 4, 1, 2);
    return s;
}

// A song whose only block has these dimensions.
song_ptr song_with_block(int tracks, int lines, int pages) {
    song_ptr s(song_new());
    s->blocks[0].reset(block_new(tracks, lines, pages));
    return s;
}

// One row of the table. An empty messages means the handler must hear nothing at all, not that its
// messages are ignored, whereas an error_number of 0 means errno is not checked.
struct refusal_case {
    const char* name;
    std::function<song_ptr()> make;
    std::function<bool(song&)> edit;
    bool done;              // the result the operation must give
    said messages;          // what the handler must receive, in order
    int error_number = 0;   // the errno a refusal must leave, where it promises one
};

}  // namespace

// A refusal comes in two kinds. Asking for something that cannot be, such as length 0 or a section
// position past the end, returns false without a word; running into a bound or passing a null
// object also gives an error message. File operations add errno, and there a missing path or a
// full disk stays silent, while a folder or too much data is also reported in words.
TEST(RefusalReport, EachRefusingOperationSaysSoInItsResultAndThroughTheHandler) {
    ravlo_test::temp_dir dir;
    const std::string existing = dir.file("listing.txt");
    ravlo_test::write_file(existing, "old");
    const std::string missing = dir.file("none/listing.txt");
    const std::string tiny = dir.file("tiny.syx");
    ravlo_test::write_file(tiny, "\xF0\x01\xF7");
    const std::string sparse = dir.file("huge.syx");
    ravlo_test::write_file(sparse, "");
    // truncate() needs an existing file, hence the empty one above. It stretches it to 4194304 + 1
    // = 4194305 bytes without writing them, a cheap way to a file one byte past the bound. If that
    // failed, the case that loads it would test nothing, so the test stops here.
    ASSERT_EQ(truncate(sparse.c_str(), static_cast<off_t>(lim::max_message_bytes) + 1), 0);

    const auto fresh = [] { return song_ptr(song_new()); };
    // The insert and delete calls clamp a position outside the list, so 99 and -5 succeed; the set
    // calls refuse one instead. 1 << 30 and INT_MAX try sizes at which the byte count of the grids
    // no longer fits an int. /dev/full is the Linux device that opens like a file and fails writes
    // with ENOSPC, so saving there must notice an error that comes only when data goes out.
    const refusal_case cases[] = {
        // Resizing and renaming a block.
        {"block_set_length to 32", small_song, [](song& s) { return block_set_length(s.blocks[0].get(), 32); },
         true, {}},
        {"block_set_length to 0", small_song, [](song& s) { return block_set_length(s.blocks[0].get(), 0); },
         false, {}},
        {"block_set_length to 1 << 30", small_song,
         [](song& s) { return block_set_length(s.blocks[0].get(), 1 << 30); }, false,
         {"error: block_set_length(): 1073741824 lines refused, a block has at most 65536 lines"}},
        {"block_set_length past the grid bound", [] { return song_with_block(256, 1024, 8); },
         [](song& s) { return block_set_length(s.blocks[0].get(), lim::max_lines); }, false,
         {"error: block_set_length(): 65536 lines refused, the block's grids would take 301989888 bytes, more "
          "than 268435456"}},
        {"block_set_tracks to 8", small_song, [](song& s) { return block_set_tracks(s.blocks[0].get(), 8); }, true,
         {}},
        {"block_set_tracks to -1", small_song, [](song& s) { return block_set_tracks(s.blocks[0].get(), -1); },
         false, {}},
        {"block_set_tracks to 257", small_song, [](song& s) { return block_set_tracks(s.blocks[0].get(), 257); },
         false, {"error: block_set_tracks(): 257 tracks refused, a block has at most 256 tracks"}},
        {"block_set_commandpages to 3", small_song,
         [](song& s) { return block_set_commandpages(s.blocks[0].get(), 3); }, true, {}},
        {"block_set_commandpages to 0", small_song,
         [](song& s) { return block_set_commandpages(s.blocks[0].get(), 0); }, false, {}},
        {"block_set_commandpages to INT_MAX", small_song,
         [](song& s) { return block_set_commandpages(s.blocks[0].get(), INT_MAX); }, false,
         {"error: block_set_commandpages(): 2147483647 command pages refused, a block has at most 256 command "
          "pages"}},
        {"block_set_name", small_song, [](song& s) { return block_set_name(s.blocks[0].get(), "Intro"); }, true,
         {}},
        {"block_set_name past the bound", small_song,
         [](song& s) {
             return block_set_name(s.blocks[0].get(), std::string(lim::max_name_bytes + 1, 'n').c_str());
         },
         false, {"error: block_set_name(): a name of 1048577 bytes refused, a name has at most 1048576"}},
        {"block_set_length of no block", small_song, [](song&) { return block_set_length(nullptr, 8); }, false,
         {"error: block_set_length() called with null block"}},

        // The song's lists.
        {"song_insert_block", small_song, [](song& s) { return song_insert_block(&s, 99, 0); }, true, {}},
        {"song_insert_block past the list", [] {
             // The loop runs while the count is <= 4095 and so ends with 4096 blocks. They are
             // 1x1x1, 4 bytes each, so the list is full while the grids are nowhere near their
             // bound.
             song_ptr s(song_new());
             while (s->numblocks() <= lim::max_list_number) s->blocks.emplace_back(block_new(1, 1, 1));
             return s;
         },
         [](song& s) { return song_insert_block(&s, 0, 0); }, false,
         {"error: song_insert_block(): one more entry refused, the block list holds at most 4096"}},
        {"song_delete_block", small_song, [](song& s) { return song_delete_block(&s, -5); }, true, {}},
        {"song_delete_block of the only block", fresh, [](song& s) { return song_delete_block(&s, 0); }, false,
         {}},
        {"song_insert_playseq", small_song, [](song& s) { return song_insert_playseq(&s, 0); }, true, {}},
        {"song_insert_playseq past the song's positions",
         [] {
             song_ptr s = small_song();
             song_insert_playseq(s.get(), 0);
             song_insert_playseq(s.get(), 0);
             // Two sequences from small_song() and two more make four; 4 * 65536 = 262144
             // positions fill the song, though the list has room for more sequences.
             for (auto& p : s->playseqs) p->blocknumbers.assign(lim::max_position_number + 1, 0);
             return s;
         },
         [](song& s) { return song_insert_playseq(&s, 0); }, false,
         {"error: song_insert_playseq(): one more entry refused, the song's playing sequences hold at most "
          "262144"}},
        {"song_delete_playseq", small_song, [](song& s) { return song_delete_playseq(&s, 99); }, true, {}},
        {"song_delete_playseq of the only one", fresh, [](song& s) { return song_delete_playseq(&s, 0); }, false,
         {}},
        {"song_insert_section", small_song, [](song& s) { return song_insert_section(&s, 1); }, true, {}},
        {"song_insert_section past the list",
         [] {
             song_ptr s(song_new());
             s->sections.assign(lim::max_position_number + 1, 0);
             return s;
         },
         [](song& s) { return song_insert_section(&s, 0); }, false,
         {"error: song_insert_section(): one more entry refused, the section list holds at most 65536"}},
        {"song_delete_section", small_song, [](song& s) { return song_delete_section(&s, 0); }, true, {}},
        {"song_delete_section of the only one", fresh, [](song& s) { return song_delete_section(&s, 0); }, false,
         {}},
        {"song_insert_message", small_song, [](song& s) { return song_insert_message(&s, 0); }, true, {}},
        {"song_insert_message past the list",
         [] {
             song_ptr s(song_new());
             while (s->nummessages() <= lim::max_list_number) s->messages.emplace_back(std::make_unique<message>());
             return s;
         },
         [](song& s) { return song_insert_message(&s, 0); }, false,
         {"error: song_insert_message(): one more entry refused, the message list holds at most 4096"}},
        {"song_delete_message", small_song, [](song& s) { return song_delete_message(&s, 0); }, true, {}},
        {"song_delete_message of none", fresh, [](song& s) { return song_delete_message(&s, 0); }, false, {}},
        {"song_set_section", small_song, [](song& s) { return song_set_section(&s, 1, 1); }, true, {}},
        {"song_set_section to a playseq that is not there", small_song,
         [](song& s) { return song_set_section(&s, 0, 2); }, false, {}},
        {"song_set_section at a position that is not there", small_song,
         [](song& s) { return song_set_section(&s, 2, 0); }, false, {}},
        {"song_check_instrument", small_song, [](song& s) { return song_check_instrument(&s, 3, 1); }, true, {}},
        {"song_check_instrument of a slot that is there",
         [] {
             song_ptr s = small_song();
             // The slot is made first, so the call under test finds it there. Having nothing to
             // add counts as success: the result is true and no message follows.
             song_check_instrument(s.get(), 0, 0);
             return s;
         },
         [](song& s) { return song_check_instrument(&s, 0, 5); }, true, {}},
        {"song_check_instrument with a negative number", small_song,
         [](song& s) { return song_check_instrument(&s, -1, 0); }, false, {}},
        {"song_check_instrument past the list", small_song,
         [](song& s) { return song_check_instrument(&s, INT_MAX, 0); }, false,
         {"error: song_check_instrument(): instrument 2147483647 refused, the instrument list holds at most 4096"}},
        {"song_insert_block into no song", small_song, [](song&) { return song_insert_block(nullptr, 0, 0); },
         false, {"error: song_insert_block() called with null song"}},

        // A playing sequence.
        {"playseq_insert", small_song, [](song& s) { return playseq_insert(s.playseqs[0].get(), 0); }, true, {}},
        {"playseq_insert past the sequence",
         [] {
             song_ptr s = small_song();
             s->playseqs[0]->blocknumbers.assign(lim::max_position_number + 1, 0);
             return s;
         },
         [](song& s) { return playseq_insert(s.playseqs[0].get(), 0); }, false,
         {"error: playseq_insert(): one more entry refused, a playing sequence holds at most 65536"}},
        {"playseq_delete",
         [] {
             song_ptr s = small_song();
             // The last remaining position cannot be deleted, so a second one is inserted first.
             // The -1 then shows that a negative position is accepted here, where playseq_set
             // refuses one past the end.
             playseq_insert(s->playseqs[0].get(), 0);
             return s;
         },
         [](song& s) { return playseq_delete(s.playseqs[0].get(), -1); }, true, {}},
        {"playseq_delete of the only position", small_song,
         [](song& s) { return playseq_delete(s.playseqs[0].get(), 0); }, false, {}},
        {"playseq_set", small_song, [](song& s) { return playseq_set(s.playseqs[0].get(), 0, 2); }, true, {}},
        {"playseq_set past the sequence", small_song,
         [](song& s) { return playseq_set(s.playseqs[0].get(), 1, 2); }, false, {}},
        {"playseq_set of no playseq", small_song, [](song&) { return playseq_set(nullptr, 0, 0); }, false,
         {"error: playseq_set() called with null playseq"}},

        // A stored message.
        {"message_set_length", small_song, [](song& s) { return message_set_length(s.messages[0].get(), 6); },
         true, {}},
        {"message_set_length past the bound", small_song,
         [](song& s) { return message_set_length(s.messages[0].get(), UINT32_MAX); }, false,
         {"error: message_set_length(): 4294967295 bytes refused, a message holds at most 4194304"}},
        {"message_load_binary", small_song,
         [tiny](song& s) { return message_load_binary(s.messages[0].get(), tiny.c_str()); }, true, {}},
        {"message_load_binary of a missing file", small_song,
         [missing](song& s) { return message_load_binary(s.messages[0].get(), missing.c_str()); }, false, {},
         ENOENT},
        {"message_load_binary of a folder", small_song,
         [&dir](song& s) { return message_load_binary(s.messages[0].get(), dir.path().c_str()); }, false,
         {"error: message_load_binary(): " + dir.path() + " is a directory, not a file; the message is unchanged"},
         EISDIR},
        {"message_load_binary of a file past the bound", small_song,
         [sparse](song& s) { return message_load_binary(s.messages[0].get(), sparse.c_str()); }, false,
         {"error: message_load_binary(): " + sparse +
          " has 4194305 bytes, more than a message holds (4194304); the message is unchanged"},
         EFBIG},
        {"message_save_binary into a missing folder", small_song,
         [missing](song& s) { return message_save_binary(s.messages[0].get(), missing.c_str()); }, false, {},
         ENOENT},

        // The listing and the song file.
        {"song_print over an existing file", small_song, [existing](song& s) { return song_print(&s, existing.c_str()); },
         true, {}},
        {"song_print to a missing file", small_song, [missing](song& s) { return song_print(&s, missing.c_str()); },
         false, {}, ENOENT},
        {"song_print to a full disk", small_song, [](song& s) { return song_print(&s, "/dev/full"); }, false, {},
         ENOSPC},
        {"song_print of no song", small_song, [](song&) { return song_print(nullptr, nullptr); }, false,
         {"error: song_print() called with null song"}},
        {"song_save into a missing folder", small_song, [missing](song& s) { return song_save(&s, missing.c_str()); },
         false, {}, ENOENT},
        {"song_save to a full disk", small_song, [](song& s) { return song_save(&s, "/dev/full"); }, false, {},
         ENOSPC},
        {"song_save of a song past the bounds",
         [] {
             song_ptr s = small_song();
             // One byte too many in the song's name, assigned directly. song_save checks the
             // bounds itself and reports EINVAL, so a song changed without the editing calls is
             // still refused.
             s->name = std::string(lim::max_name_bytes + 1, 'n');
             return s;
         },
         [&dir](song& s) { return song_save(&s, dir.file("too-long.xml").c_str()); }, false,
         {"error: Song not saved: the song has a name of 1048577 bytes, more than 1048576"}, EINVAL},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built before the log is installed, so messages from the setup calls, if there are any,
        // do not count against the case.
        song_ptr s = c.make();
        collected_log log;
        // Library calls set errno on failure but do not clear it on success, so a value from an
        // earlier case would otherwise linger.
        errno = 0;
        const bool result = c.edit(*s);
        // Copied at once, because the checks below allocate and may print, and either can change
        // errno.
        const int error_number = errno;
        EXPECT_EQ(result, c.done);
        EXPECT_EQ(log.lines, c.messages);
        if (c.error_number != 0) {
            EXPECT_EQ(error_number, c.error_number) << std::strerror(error_number);
        }
        if (!c.done) {
            // A refusal leaves the song exactly as a fresh copy of it.
            song_ptr again = c.make();
            // make() is repeatable, so a second song shows what the first looked like before the
            // edit and no deep copy is needed. This comes after the log was checked, so what the
            // second build might say is ignored.
            EXPECT_EQ(ravlo_test::song_difference(*again, *s), "");
        }
    }
    EXPECT_EQ(ravlo_test::read_file(missing), "");
}

// A failed load must answer in three ways that agree: a null song, the reason through the handler,
// and an errno that tells a missing file (ENOENT), a folder (EISDIR) and wrong content (EINVAL)
// apart.
TEST(RefusalReport, ASongThatCannotBeLoadedGivesNullTheReasonAndErrno) {
    ravlo_test::temp_dir dir;
    ravlo_test::write_file(dir.file("other.xml"), "<?xml version=\"1.0\"?>\n<notsong/>\n");
    ravlo_test::write_file(dir.file("empty-root.xml"), "<?xml version=\"1.0\"?>\n");
    struct load_case {
        std::string path;
        said messages;
        int error_number;
    };
    const load_case cases[] = {
        {dir.file("missing.xml"), {"error: " + dir.file("missing.xml") + ": No such file or directory"}, ENOENT},
        {dir.path(), {"error: " + dir.path() + ": is a directory, not a file"}, EISDIR},
        {dir.file("other.xml"), {"error: XML error: expected song, got notsong"}, EINVAL},
    };
    for (const load_case& c : cases) {
        SCOPED_TRACE(c.path);
        collected_log log;
        errno = 0;
        song* s = song_load(c.path.c_str());
        const int error_number = errno;
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(log.lines, c.messages);
        EXPECT_EQ(error_number, c.error_number) << std::strerror(error_number);
        // Reached with a song only when the null check above has failed without stopping the test;
        // it is freed so that the failure does not leak as well.
        if (s != nullptr) song_free(s);
    }

    // Not well-formed: libxml2's reports reach the handler, one line each
    // with the file and line, and none of them is printed.
    const std::string broken = dir.file("broken.xml");
    ravlo_test::write_file(broken, "<?xml version=\"1.0\"?>\n<song>\n<blocks>\n</song>\n");
    collected_log log;
    song* s = nullptr;
    int error_number = 0;
    // The handler and standard error are watched together: a parser report that reached both would
    // show up in printed.
    const std::string printed = ravlo_test::capture_stderr([&] {
        // errno is cleared and read inside the capture, as redirecting standard error makes system
        // calls of its own that could change it.
        errno = 0;
        s = song_load(broken.c_str());
        error_number = errno;
    });
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(error_number, EINVAL);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0].rfind("error: " + broken + ":4: ", 0), 0u) << log.lines[0];
    // libxml2 ends its reports with a line break, which must be gone by the time the handler gets
    // the text, so that one message stays one line.
    for (const std::string& line : log.lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST(RefusalReport, ASongLoadedWithRepairsGivesWarningsAndTheSong) {
    ravlo_test::temp_dir dir;
    // The repairs build on one another. 300 tracks is past 256, so the block is dropped; without
    // blocks an empty one is added; without playing sequences one that plays block 0 is added; and
    // the section, which asks for sequence 4 where only sequence 0 exists, falls back to that.
    ravlo_test::write_file(dir.file("repaired.xml"),
                           "<?xml version=\"1.0\"?>\n<song name=\"r\" tempo=\"120\" ticksperline=\"6\">"
                           "<blocks><block number=\"0\" tracks=\"300\"/></blocks>"
                           "<sections><section number=\"0\">4</section></sections></song>\n");
    collected_log log;
    song_ptr s(song_load(dir.file("repaired.xml").c_str()));
    ASSERT_NE(s, nullptr);
    // The whole list is compared, so order counts. The parentheses around said{...} keep the macro
    // from taking the commas in the braces as separators between its own arguments.
    EXPECT_EQ(log.lines, (said{"warning: XML error: block with tracks 300 skipped (allowed are 1 to 256)",
                               "warning: XML error: song without blocks, an empty block added",
                               "warning: XML error: song without playing sequences, a playseq of block 0 added",
                               "warning: XML error: section plays playseq 4, which does not exist; it plays "
                               "playseq 0"}));
}

TEST(RefusalReport, ABufferOperationOnAnotherInterfaceIsAnErrorThroughTheHandler) {
    // An interface of a type that is not a buffer, made before the log is installed so that only
    // the two calls below are heard.
    midi_interface_ptr placeholder(midi_interface_new(MIDI_INTERFACE_NONE, "No output"));
    collected_log log;
    // Both calls answer with an empty result, no buffer and length 0, so a caller that goes on has
    // nothing to read; the reason arrives only through the handler.
    EXPECT_FALSE(midi_get_buffer(placeholder.get()).has_value());
    EXPECT_EQ(midi_get_buffer_length(placeholder.get()), 0u);
    EXPECT_EQ(log.lines, (said{"error: midi_get_buffer() called but MIDI interface not a buffer",
                               "error: midi_get_buffer_length() called but MIDI interface not a buffer"}));
}
