// Replacing the song a player plays, on buffer interfaces (no sequencer):
// which sounding notes end at the swap and which go on, the place carried
// over and clamped into a smaller song, and the tempo and ticks per line
// the new song plays at.
#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"

using namespace player_test;

namespace {

// Note-offs in event text, by key.
std::map<int, int> note_offs(const std::vector<std::uint8_t>& bytes) {
    // A key without a note-off gets no entry, so an empty map means that nothing ended.
    std::map<int, int> offs;
    std::istringstream in(describe(bytes));
    std::string at, kind;
    int channel = 0, k = 0, v = 0;
    // Each event is one line of text that starts with its time and its kind.
    while (in >> at >> kind) {
        // The three numbers are read only for an "off" line, since other kinds may carry different
        // fields.
        if (kind == "off" && in >> channel >> k >> v) offs[k]++;
        // Dropping the rest of the line keeps the next read at the start of an event, whatever
        // fields this one had.
        in.ignore(1 << 20, '\n');
    }
    return offs;
}

// Two tracks on one instrument (interface 1, channel 0): keys 60 and 50 struck on line 0.
song_ptr two_notes() {
    song_ptr s = make_song(2, 8);
    const int k = add_instrument(s.get(), 1, 0);
    note(s.get(), 0, 0, 0, key(60), k);
    note(s.get(), 0, 0, 1, key(50), k);
    return s;
}

// Each row edits one of two equal songs and swaps it in while keys 60 and 50 sound. A note goes on
// only if its track, instrument, output and struck note are the same in both songs, so a change to
// the shared output ends both keys, and a change to track 1 ends key 50 alone.
TEST(PlayerReplace, NotesEndWhereTheirTrackInstrumentOutputOrNoteChanged) {
    struct change {
        const char* what;
        void (*edit)(song*);
        std::map<int, int> ended;  // note-offs at the swap, by key
    };
    const change changes[] = {
        {"nothing", [](song*) {}, {}},
        {"track 1's note", [](song* s) { note(s, 0, 0, 1, key(52), 1); }, {{50, 1}}},
        {"a line after the place", [](song* s) { note(s, 0, 6, 0, key(61), 1); }, {}},
        {"the output's transpose", [](song* s) { s->instruments[0]->outputs[0]->transpose = 2; }, {{50, 1}, {60, 1}}},
        {"the output's channel", [](song* s) { s->instruments[0]->outputs[0]->midichannel = 3; }, {{50, 1}, {60, 1}}},
        {"the output's interface", [](song* s) { s->instruments[0]->outputs[0]->midiinterface = 2; }, {{50, 1}, {60, 1}}},
        {"the instrument slot emptied", [](song* s) { s->instruments[0].reset(); }, {{50, 1}, {60, 1}}},
        {"track 1 deleted",
         [](song* s) {
             // The block is replaced along with the track, so that both are one track wide. The
             // fresh block is empty, hence key 60 is written again below: without it track 0's
             // note would differ too and key 60 would end as well.
             s->tracks.pop_back();
             *s->blocks[0] = *make_song(1, 8)->blocks[0];
             note(s, 0, 0, 0, key(60), 1);
         },
         {{50, 1}}},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        buffer_midi m(2);
        song_ptr a = two_notes();
        song_ptr b = two_notes();
        c.edit(b.get());
        player* p = player_open(a.get(), nullptr, m.handle());
        player_set_line(p, 4);
        // The notes are struck directly, with no player thread running, so the bytes added after
        // the size taken below come from the swap alone.
        player_play_note(p, 0, 60, 100, 0);
        player_play_note(p, 0, 50, 100, 1);
        const auto before = m.bytes(1).size();
        // It starts as the opposite of the expected value, so a call that leaves it unwritten
        // fails the check.
        bool clamped = true;
        EXPECT_EQ(player_replace_song(p, b.get(), &clamped), a.get());
        EXPECT_FALSE(clamped);
        EXPECT_EQ(p->song, b.get());
        auto bytes = m.bytes(1);
        const std::vector<std::uint8_t> at_swap(bytes.begin() + static_cast<long>(before), bytes.end());
        EXPECT_EQ(note_offs(at_swap), c.ended) << describe(at_swap);
        // What goes on ends once when the player closes: nothing hangs, nothing ends twice.
        player_close(p);
        bytes = m.bytes(1);
        const auto offs = note_offs(bytes);
        // This counts over the whole buffer: a key ended at the swap must not end again at the
        // close, and one that went on must end there.
        EXPECT_EQ(offs, (std::map<int, int>{{50, 1}, {60, 1}})) << describe(bytes);
        // In the row that moves the output to interface 2, the note-offs must still go to
        // interface 1, where the notes were struck.
        EXPECT_TRUE(m.bytes(2).empty()) << "a note-off went to an interface nothing played on";
    }
}

// `sections` sections, each playseq 0 of `positions` blocks of `lines` lines.
song_ptr three_sections(int sections, int positions, int lines) {
    song_ptr s = make_song(1, lines);
    add_positions(s.get(), positions - 1);
    // All sections share playseq 0, so a change of section count leaves the positions and blocks
    // as they are.
    s->sections.assign(static_cast<std::size_t>(sections), 0);
    return s;
}

TEST(PlayerReplace, ThePlaceCarriesOverClampedIntoTheNewSong) {
    struct shape {
        const char* what;
        int sections, positions, lines, mode;
        player_place want;  // section, position, block, line
        bool clamped;
    };
    const shape shapes[] = {
        {"the same shape", 3, 3, 16, PLAYER_MODE_SONG, {2, 0, 2, 2, 12}, false},
        {"one section", 1, 3, 16, PLAYER_MODE_SONG, {0, 0, 2, 2, 12}, true},
        {"one position", 3, 1, 16, PLAYER_MODE_SONG, {2, 0, 0, 0, 12}, true},
        {"shorter blocks", 3, 3, 8, PLAYER_MODE_SONG, {2, 0, 2, 2, 7}, true},
        {"a single line", 1, 1, 1, PLAYER_MODE_SONG, {0, 0, 0, 0, 0}, true},
        {"block mode, fewer blocks", 3, 2, 16, PLAYER_MODE_BLOCK, {2, 0, 1, 1, 12}, true},
        {"block mode, one section", 1, 3, 16, PLAYER_MODE_BLOCK, {0, 0, 2, 2, 12}, false},
    };
    for (const shape& sh : shapes) {
        SCOPED_TRACE(sh.what);
        buffer_midi m(1);
        recording_editor e;
        song_ptr a = three_sections(3, 3, 16);
        song_ptr b = three_sections(sh.sections, sh.positions, sh.lines);
        player* p = player_open(a.get(), &e, m.handle());
        player_jump(p, 2, 2, 12);
        p->mode = sh.mode;  // no thread: as a start in that mode leaves it
        recording_editor_clear(&e);
        bool clamped = !sh.clamped;
        EXPECT_EQ(player_replace_song(p, b.get(), &clamped), a.get());
        EXPECT_EQ(clamped, sh.clamped);
        const player_place w = player_where(p);
        EXPECT_EQ(w.section, sh.want.section);
        EXPECT_EQ(w.position, sh.want.position);
        EXPECT_EQ(w.block, sh.want.block);
        EXPECT_EQ(w.line, sh.want.line);
        EXPECT_EQ(w.tick, 0u);
        // The editor hears the new place.
        const auto log = recording_editor_log(&e);
        EXPECT_NE(std::find(log.begin(), log.end(), "line " + std::to_string(sh.want.line)), log.end());
        // The old song comes back when replaced in turn, clamped again.
        EXPECT_EQ(player_replace_song(p, a.get()), b.get());
        // The player still points at song a, so it is closed before the songs go out of scope.
        player_close(p);
    }
}

TEST(PlayerReplace, NullArgumentsChangeNothing) {
    song_ptr a = two_notes();
    buffer_midi m(1);
    player* p = player_open(a.get(), nullptr, m.handle());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(player_replace_song(p, nullptr), nullptr);
    EXPECT_EQ(player_replace_song(nullptr, a.get()), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("player_replace_song() called with null song"), std::string::npos) << err;
    EXPECT_NE(err.find("player_replace_song() called with null player"), std::string::npos) << err;
    EXPECT_EQ(p->song, a.get());
    player_close(p);
}

// Song a plays at 2000 with 6 ticks per line, song b holds 100 and 4. A value set by a command
// during play is written into b at the swap; the other keeps b's own. With tempo command 240, b
// ends up at 240 and 4.
TEST(PlayerReplace, TheNewSongsTempoUnlessOneWasSetWhilePlaying) {
    struct run {
        const char* what;
        int tempo_command, tpl_command;  // 0: none on line 0
        int want_tempo, want_tpl;
    };
    const run runs[] = {
        {"none set", 0, 0, 100, 4},
        {"tempo set", 240, 0, 240, 4},
        {"ticks per line set", 0, 5, 100, 5},
    };
    for (const run& r : runs) {
        SCOPED_TRACE(r.what);
        song_ptr a = make_song(1, 64, 2, 6);
        a->tempo = 2000;  // ticks of 1.25 ms
        if (r.tempo_command) command(a.get(), 0, 0, 0, 0, 15, r.tempo_command);
        if (r.tpl_command) command(a.get(), 0, 0, 0, 1, 14, r.tpl_command);
        // Both values differ from song a's, so the result shows which song they came from.
        song_ptr b = make_song(1, 64, 1, 4);
        b->tempo = 100;
        buffer_midi m(1);
        recording_editor e;
        player* p = player_open(a.get(), &e, m.handle());
        player_set_scheduler(p, PLAYER_SCHEDULING_SLEEP);
        player_start(p, PLAYER_MODE_BLOCK, 0, 0, 0, 0);
        ASSERT_TRUE(recording_editor_wait_for(&e, "line 2", 5000));
        EXPECT_EQ(player_replace_song(p, b.get()), a.get());
        // Song b has no commands of its own, so its fields still show what the swap left in them.
        EXPECT_EQ(b->tempo, r.want_tempo);
        EXPECT_EQ(b->ticksperline, r.want_tpl);
        player_close(p);
    }
}

}  // namespace
