// Jumps, pauses and continues on the kernel's sequencer (the test guest),
// as a receiving client of the test's own hears them, in the sleeping and
// the queued scheduling modes.
//
// - A jump while playing, after a program change and a controller slide:
//   the note sounding ends, then the program, the controller at the value
//   the slide got to, the pitch wheel and the channel pressure arrive, and
//   then the first note of the line jumped to.
// - A jump past a tempo and a ticks-per-line command plays the place at the
//   tempo and ticks per line they set, as the notes' times show, and leaves
//   the song's own fields as they were.
// - A pause ends the sounding note and nothing arrives while paused; a
//   continue plays again from the start of the line the player stood at.
#include <alsa/asoundlib.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/timing_runs.h"

using namespace player_test;
using namespace std::chrono_literals;
using ravlo_test::seq_event;

namespace {

bool is_note_on(const seq_event& e, int key = -1) {
    return e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0 && (key < 0 || e.note == key);
}
bool is_note_off(const seq_event& e) {
    return e.type == SND_SEQ_EVENT_NOTEOFF || (e.type == SND_SEQ_EVENT_NOTEON && e.velocity == 0);
}

std::string describe_all(const std::vector<seq_event>& events) {
    std::string s;
    for (const auto& e : events) s += ravlo_test::to_string(e) + "\n";
    return s;
}

// The channel messages of `events`, without a note-off that repeats the
// one before it (the queued mode sends a note-off again once what waited on
// the queue has gone, so that no note of it is left sounding).
std::vector<seq_event> channel_messages(const std::vector<seq_event>& events) {
    std::vector<seq_event> out;
    for (const auto& e : events) {
        if (e.channel < 0) continue;
        if (is_note_off(e) && !out.empty() && is_note_off(out.back()) && out.back().note == e.note &&
            out.back().channel == e.channel)
            continue;
        out.push_back(e);
    }
    return out;
}

// A player whose interface `iface` is the test's receiving client, in the
// scheduling mode of the test's parameter.
class PlayerSteeringGuest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(rx.ok()) << rx.error();
        m.reset(midi_open(&e, std::nullopt, rx.address() + ",", std::nullopt, std::nullopt));
        ASSERT_TRUE(m);
        iface = midi_interface_get_by_name(m.get(), rx.address().c_str(), 0);
        ASSERT_GT(iface, 0);
    }
    void open(song* s) {
        p.reset(player_open(s, &e, m.get()));
        player_set_scheduler(p.get(), GetParam());
        ASSERT_EQ(p->scheduling, GetParam());
    }
    ravlo_test::seq_receiver rx;
    recording_editor e;
    midi_ptr m;
    int iface = 0;
    player_ptr p;  // goes before the MIDI handle it sends on
};

TEST_P(PlayerSteeringGuest, AJumpAfterAProgramAndASlideSendsTheirStateBeforeTheNote) {
    // Three positions of 16-line blocks, 3 ticks of 10 ms to a line.
    song_ptr s = make_song(1, 16, 1, 3);
    s->tempo = 250;
    add_positions(s.get(), 2);
    const int k = add_instrument(s.get(), iface, 0);
    command(s.get(), 0, 0, 0, 0, 7, 33);  // program 33 with the held note 60
    note(s.get(), 0, 0, 0, key(60), k);
    note(s.get(), 0, 2, 0, 0, k);
    command(s.get(), 0, 2, 0, 0, 128 + 7, 100);  // volume 100
    note(s.get(), 1, 1, 0, 0, k);
    command(s.get(), 1, 1, 0, 0, 128 + 7, 128 + 20);  // volume slides to 20
    note(s.get(), 1, 4, 0, 0, k);
    command(s.get(), 1, 4, 0, 0, 1, 90);  // pitch wheel
    note(s.get(), 1, 5, 0, 0, k);
    command(s.get(), 1, 5, 0, 0, 13, 40);  // channel pressure
    note(s.get(), 2, 3, 0, key(70), k);
    open(s.get());

    player_start(p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    // Jump once volume 100 has come, long before the song gets to block 1.
    ASSERT_TRUE(rx.wait_until([](const std::vector<seq_event>& got) {
        return !got.empty() && got.back().type == SND_SEQ_EVENT_CONTROLLER;
    }, 5s)) << describe_all(rx.events());
    player_jump(p.get(), 0, 2, 3);
    ASSERT_TRUE(rx.wait_until([](const std::vector<seq_event>& got) {
        return !got.empty() && is_note_on(got.back(), 70);
    }, 5s)) << describe_all(rx.events());
    player_stop(p.get());
    const auto got = channel_messages(rx.settle(100ms));

    const auto want = [](int type, int channel, int note, int velocity, int param, int value) {
        seq_event w;
        w.type = type;
        w.channel = channel;
        w.note = note;
        w.velocity = velocity;
        w.param = param;
        w.value = value;
        return w;
    };
    const std::vector<seq_event> expected = {
        want(SND_SEQ_EVENT_PGMCHANGE, 0, -1, -1, -1, 33),
        want(SND_SEQ_EVENT_NOTEON, 0, 60, 127, -1, -1),
        want(SND_SEQ_EVENT_CONTROLLER, 0, -1, -1, 7, 100),
        want(SND_SEQ_EVENT_NOTEOFF, 0, 60, 127, -1, -1),   // the jump ends the note
        want(SND_SEQ_EVENT_PGMCHANGE, 0, -1, -1, -1, 33),  // the chase, in the order the song set it
        want(SND_SEQ_EVENT_CONTROLLER, 0, -1, -1, 7, 20),  // where the slide got to
        want(SND_SEQ_EVENT_PITCHBEND, 0, -1, -1, -1, (90 << 7) - 8192),
        want(SND_SEQ_EVENT_CHANPRESS, 0, -1, -1, -1, 40),
        want(SND_SEQ_EVENT_NOTEON, 0, 70, 127, -1, -1),    // then the line jumped to
        want(SND_SEQ_EVENT_NOTEOFF, 0, 70, 127, -1, -1),   // ended by the stop
    };
    ASSERT_EQ(got.size(), expected.size()) << describe_all(got);
    for (std::size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        ravlo_test::expect_same_message(got[i], expected[i]);
    }
}

TEST_P(PlayerSteeringGuest, AJumpPlaysAtTheTempoAndTicksPerLineTheSongHasThere) {
    // The song plays 4 ticks of 20 ms to a line (80 ms); position 1 sets
    // tempo 250 and 2 ticks a line (20 ms a line), position 2 strikes a key on each line.
    song_ptr s = make_song(1, 16, 2, 4);
    s->tempo = 125;
    add_positions(s.get(), 2);
    const int k = add_instrument(s.get(), iface, 0);
    note(s.get(), 0, 0, 0, key(50), k);
    command(s.get(), 1, 0, 0, 0, 15, 250);
    command(s.get(), 1, 0, 0, 1, 14, 2);
    for (int l = 0; l < 16; l++) note(s.get(), 2, l, 0, key(60 + l), k);
    open(s.get());

    // The span of nine lines is an arrival time: one wake-up that a busy
    // machine delays spoils a run, a wrong tempo or ticks per line every run.
    ravlo_test::in_timing_runs(3, [&] {
        rx.clear();
        player_start(p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
        ASSERT_TRUE(rx.wait_until([](const std::vector<seq_event>& got) {
            return !got.empty() && is_note_on(got.back(), 50);
        }, 5s)) << describe_all(rx.events());
        player_jump(p.get(), 0, 2, 0);
        EXPECT_EQ(player_played_tempo(p.get()), 250);
        ASSERT_TRUE(rx.wait_until([](const std::vector<seq_event>& got) {
            return !got.empty() && is_note_on(got.back(), 75);
        }, 5s)) << describe_all(rx.events());
        player_stop(p.get());
        EXPECT_EQ(s->tempo, 125);
        EXPECT_EQ(s->ticksperline, 4);
        double first = -1, last = -1;
        std::string times;
        for (const auto& e : rx.settle(100ms)) {
            if (is_note_on(e, 66)) first = e.time;
            if (is_note_on(e, 75)) last = e.time;
            if (is_note_on(e)) times += std::to_string(e.note) + " at " + std::to_string(e.time) + "\n";
        }
        ASSERT_GE(first, 0) << times;
        // The first lines after a jump may come late and be caught up at once
        // (a wake-up late by less than the stall bound plays the ticks missed), so
        // the lines are timed from the seventh on, past that bound: nine lines of
        // 20 ms (at the song's own tempo and ticks per line, 720 ms).
        EXPECT_NEAR(last - first, 0.180, 0.025) << times;
    });
}

TEST_P(PlayerSteeringGuest, PauseEndsTheNoteSilencesAndContinueTakesUpThePausedLine) {
    // One 32-line block, a held note on every line (key 40 + line), 2 ticks of 20 ms to a line.
    song_ptr s = make_song(1, 32, 1, 2);
    s->tempo = 125;
    const int k = add_instrument(s.get(), iface, 0);
    for (int l = 0; l < 32; l++) note(s.get(), 0, l, 0, key(40 + l), k);
    open(s.get());

    player_start(p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    ASSERT_TRUE(rx.wait_until([](const std::vector<seq_event>& got) {
        return !got.empty() && is_note_on(got.back(), 43);
    }, 5s)) << describe_all(rx.events());
    player_pause(p.get());
    const player_place paused = player_where(p.get());
    EXPECT_TRUE(paused.paused);
    EXPECT_EQ(paused.mode, PLAYER_MODE_SONG);
    EXPECT_GE(paused.line, 3);
    std::vector<seq_event> got = rx.settle(200ms);
    ASSERT_FALSE(got.empty());
    // The last note that sounded has ended, and nothing came after it while paused.
    EXPECT_TRUE(is_note_off(got.back())) << describe_all(got);
    EXPECT_EQ(ravlo_test::notes_left_sounding(got), "");
    const std::size_t before = got.size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rx.events().size(), before) << describe_all(rx.events());

    player_continue(p.get());
    ASSERT_TRUE(rx.wait_until([before](const std::vector<seq_event>& all) {
        for (std::size_t i = before; i < all.size(); i++)
            if (is_note_on(all[i])) return true;
        return false;
    }, 5s));
    player_stop(p.get());
    got = rx.settle(100ms);
    seq_event first_after;
    for (std::size_t i = before; i < got.size(); i++)
        if (is_note_on(got[i])) {
            first_after = got[i];
            break;
        }
    EXPECT_EQ(first_after.note, 40 + paused.line) << "playing goes on at the paused line's start";
    EXPECT_EQ(ravlo_test::notes_left_sounding(got), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, PlayerSteeringGuest,
                         ::testing::Values(PLAYER_SCHEDULING_SLEEP, PLAYER_SCHEDULING_QUEUED),
                         [](const auto& info) { return info.param == PLAYER_SCHEDULING_SLEEP ? "sleeping" : "queued"; });

}  // namespace
