// The chase: a jump brings every channel the song set to where the song
// played from its beginning leaves it at the place jumped to.
//
// The oracle is the song's own rendering from its start: the last program,
// controllers, pitch wheel and channel pressure it sent on each channel
// before the target line's first tick, in the order it last sent them.
#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"

using namespace player_test;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

namespace {

using events_t = std::vector<std::string>;

struct timed_event {
    unsigned long tick;
    std::string text;  // without the time
};

std::vector<timed_event> parse(const std::vector<std::uint8_t>& bytes) {
    std::vector<timed_event> out;
    std::istringstream in(describe(bytes));
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const std::size_t space = line.find(' ');
        out.push_back({std::stoul(line.substr(1, space - 1)), line.substr(space + 1)});
    }
    return out;
}

bool is_note(const std::string& e) { return e.rfind("on ", 0) == 0 || e.rfind("off ", 0) == 0; }
bool is_state(const std::string& e) {
    for (const char* w : {"pc ", "cc ", "pw ", "cp "})
        if (e.rfind(w, 0) == 0) return true;
    return false;
}
// What a state event sets: its word, channel and (for a controller) number.
std::string key_of(const std::string& e) {
    std::istringstream in(e);
    std::string word, channel, number;
    in >> word >> channel >> number;
    return word == "cc" ? word + " " + channel + " " + number : word + " " + channel;
}

// The chase the rendering implies for a target whose first tick is `tick`.
events_t expected_chase(const std::vector<timed_event>& rendered, unsigned long tick) {
    std::map<std::string, std::pair<std::size_t, std::string>> last;  // key -> (index, event)
    for (std::size_t i = 0; i < rendered.size() && rendered[i].tick < tick; i++)
        if (is_state(rendered[i].text)) last[key_of(rendered[i].text)] = {i, rendered[i].text};
    std::vector<std::pair<std::size_t, std::string>> ordered;
    for (const auto& [k, v] : last) ordered.push_back(v);
    std::sort(ordered.begin(), ordered.end());
    events_t out;
    for (const auto& [i, e] : ordered) out.push_back(e);
    return out;
}

// Four positions of 4-line blocks, 2 tracks, 2 command pages, 4 ticks to a
// line. Track 0 plays instrument 1 (buffer 1, channel 0) and sets its
// state; track 1 plays instrument 2 (channel 3) and never sets anything.
struct chase_rig {
    chase_rig() : s(make_song(2, 4, 2, 4)), m(1) {
        add_positions(s.get(), 3);
        const int a = add_instrument(s.get(), 1, 0);
        const int b = add_instrument(s.get(), 1, 3);
        for (int blk = 0; blk < 4; blk++)
            for (int l = 0; l < 4; l++) {
                if (l % 2 == 0) note(s.get(), blk, l, 0, key(60 + 4 * blk + l), a);
                note(s.get(), blk, l, 1, key(80 + 4 * blk + l), b);
            }
        command(s.get(), 0, 0, 0, 0, 128 + 0, 1);   // bank select, then the program
        command(s.get(), 0, 0, 0, 1, 7, 20);
        note(s.get(), 0, 1, 0, 0, a);                // instrument only: names the output
        command(s.get(), 0, 1, 0, 0, 128 + 7, 100);  // volume 100
        note(s.get(), 1, 2, 0, 0, a);
        command(s.get(), 1, 2, 0, 0, 128 + 7, 128 + 40);  // volume slides to 40
        note(s.get(), 1, 3, 0, 0, a);
        command(s.get(), 1, 3, 0, 0, 1, 80);   // pitch wheel
        command(s.get(), 1, 3, 0, 1, 13, 30);  // channel pressure
        command(s.get(), 2, 0, 0, 0, 128 + 10, 64);
        command(s.get(), 2, 1, 0, 0, 128 + 11, 90);  // no instrument: the channel track 0 played on
        note(s.get(), 2, 2, 0, 0, a);
        command(s.get(), 2, 2, 0, 0, 128 + 7, 70);
        p.reset(player_open(s.get(), &e, m.handle()));
        player_set_scheduler(p.get(), PLAYER_SCHEDULING_EXTERNAL);
    }
    void play(int n) {
        const int want = e.ticks_ended.load() + n;
        player_external_sync(p.get(), n);
        for (auto end = steady_clock::now() + 2s; steady_clock::now() < end && e.ticks_ended.load() < want;)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(e.ticks_ended.load(), want);
    }
    events_t events() {
        events_t out;
        for (const auto& t : parse(m.bytes(1))) out.push_back(t.text);
        return out;
    }
    recording_editor e;
    song_ptr s;
    buffer_midi m;
    player_ptr p;
};

events_t without_notes(const events_t& all) {
    events_t out;
    for (const auto& e : all)
        if (!is_note(e)) out.push_back(e);
    return out;
}

TEST(PlayerChase, PlayingFromAnyLineSendsTheStateTheSongLeftThereBeforeItsNotes) {
    chase_rig ref;
    const auto rendered = parse(render(ref.s.get()));
    for (int blk = 0; blk < 4; blk++)
        for (int l = 0; l < 4; l++) {
            SCOPED_TRACE(testing::Message() << "block " << blk << " line " << l);
            chase_rig r;
            player_play_from(r.p.get(), 0, blk, l);
            r.play(1);
            player_stop(r.p.get());
            const unsigned long tick = static_cast<unsigned long>(4 * blk + l) * 4;
            events_t want = expected_chase(rendered, tick);
            const std::size_t chased = want.size();
            if (blk > 0 || l > 0) {
                EXPECT_GT(chased, 0u);
            }
            // Then the first tick of the line itself, as the rendering plays it.
            for (const auto& t : rendered)
                if (t.tick == tick && is_state(t.text)) want.push_back(t.text);
            const events_t got = r.events();
            EXPECT_EQ(without_notes(got), want);
            // The chased values all come before the first note.
            for (std::size_t i = 0; i < chased && i < got.size(); i++) EXPECT_FALSE(is_note(got[i])) << got[i];
        }
}

TEST(PlayerChase, SendsOnlyWhatTheSongSetInTheOrderItLastSetIt) {
    chase_rig r;
    player_play_from(r.p.get(), 0, 3, 1);
    r.play(1);
    player_stop(r.p.get());
    // Channel 3 (track 1) was never set: nothing goes to it; the slide got to 40, then 70 was set.
    EXPECT_EQ(r.events(), (events_t{"cc 0 0 1", "pc 0 20", "pw 0 80", "cp 0 30", "cc 0 10 64", "cc 0 11 90",
                                    "cc 0 7 70", "on 3 93 127", "off 3 93 127"}));
}

TEST(PlayerChase, AJumpWhilePlayingEndsTheNotesThenSendsTheStateThenPlays) {
    chase_rig r;
    player_start(r.p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    r.play(1);
    const std::size_t before = r.events().size();
    player_jump(r.p.get(), 0, 1, 3);
    r.play(1);
    player_stop(r.p.get());
    const events_t all = r.events();
    const events_t after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(after, (events_t{"off 0 60 127", "off 3 80 127",                          // the jump
                               "cc 0 0 1", "pc 0 20", "cc 0 7 40",                     // the chase
                               "pw 0 80", "cp 0 30", "on 3 87 127",                    // line 3's first tick
                               "off 3 87 127"}));                                      // the stop
}

TEST(PlayerChase, NothingWhenOffInBlockModeAtTheSongsStartOrFromAMutedTrack) {
    struct no_chase_case {
        const char* what;
        bool chase_on;
        int mode, position, line;
        bool mute_track_0 = false;  // for the run: what the track sets goes nowhere
    };
    const no_chase_case cases[] = {
        {"chase off", false, PLAYER_MODE_SONG, 3, 1},
        {"block mode", true, PLAYER_MODE_BLOCK, 3, 1},
        {"the song's start", true, PLAYER_MODE_SONG, 0, 0},
        {"the setting track muted", true, PLAYER_MODE_SONG, 3, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chase_rig r;
        player_set_chase(r.p.get(), c.chase_on);
        if (c.mute_track_0) {
            player_settings settings;
            settings.mute = {true};
            player_set_settings(r.p.get(), settings);
        }
        if (c.mode == PLAYER_MODE_SONG) player_play_from(r.p.get(), 0, c.position, c.line);
        else player_start(r.p.get(), PLAYER_MODE_BLOCK, 0, 0, c.position, 0);
        r.play(1);
        player_stop(r.p.get());
        const events_t got = without_notes(r.events());
        // Only what the line's own first tick sends.
        events_t own;
        if (c.position == 0) own = {"cc 0 0 1", "pc 0 20"};
        EXPECT_EQ(got, own);
    }
}

TEST(PlayerChase, FollowsTheSongsJumpsAndWalksStraightWhereTheyNeverArrive) {
    // Block 0 line 1 jumps to line 2 of the next position: block 0's lines
    // 2 and 3 and block 1's lines 0 and 1 never play from the start. Block 1
    // line 3 may end the song there (a stop) or go back to its first
    // position (for ever): then block 2 is never reached either.
    struct walk_case {
        int position, line;
        int at_block_1_line_3;  // command with value 0 there: 15 stops, 3 goes back
        events_t want;
    };
    const walk_case cases[] = {
        {2, 0, 0, {"pc 0 5", "cc 0 1 3"}},              // reached: block 0's skipped volume is not chased
        {0, 3, 0, {"pc 0 5", "cc 0 7 10"}},             // never reached: the lines before it, straight
        {1, 1, 0, {"pc 0 5", "cc 0 7 20"}},             // the same; a controller set twice goes once, as last set
        {2, 0, 15, {"pc 0 5", "cc 0 7 20", "cc 0 1 3"}},  // the song stops first
        {2, 0, 3, {"pc 0 5", "cc 0 7 20", "cc 0 1 3"}},   // the song loops for ever first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << ":" << c.line << " " << c.at_block_1_line_3);
        song_ptr s = make_song(1, 4, 2, 2);
        add_positions(s.get(), 2);
        const int a = add_instrument(s.get(), 1, 0);
        command(s.get(), 0, 0, 0, 0, 7, 5);
        command(s.get(), 0, 0, 0, 1, 15, 200);  // a tempo the walk must not leave in the song
        note(s.get(), 0, 0, 0, 0, a);
        command(s.get(), 0, 1, 0, 0, 2, 2);
        note(s.get(), 0, 2, 0, 0, a);
        command(s.get(), 0, 2, 0, 0, 128 + 7, 10);
        note(s.get(), 1, 0, 0, 0, a);
        command(s.get(), 1, 0, 0, 0, 128 + 7, 20);
        note(s.get(), 1, 3, 0, 0, a);
        command(s.get(), 1, 3, 0, 0, 128 + 1, 3);
        if (c.at_block_1_line_3 != 0) command(s.get(), 1, 3, 0, 1, c.at_block_1_line_3, 0);
        recording_editor e;
        buffer_midi m(1);
        player_ptr p(player_open(s.get(), &e, m.handle()));
        player_set_scheduler(p.get(), PLAYER_SCHEDULING_EXTERNAL);
        player_play_from(p.get(), 0, c.position, c.line);
        player_external_sync(p.get(), 1);
        for (auto end = steady_clock::now() + 2s; steady_clock::now() < end && e.ticks_ended.load() < 1;)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(e.ticks_ended.load(), 1);
        player_stop(p.get());
        events_t got;
        for (const auto& t : parse(m.bytes(1))) got.push_back(t.text);
        // None of these lines sends anything of its own on its first tick.
        EXPECT_EQ(without_notes(got), c.want);
        EXPECT_EQ(s->tempo, 130) << "the walk leaves the song as it was";
    }
}

}  // namespace
