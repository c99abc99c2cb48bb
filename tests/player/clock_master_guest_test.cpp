// The MIDI clock master on the kernel's sequencer (the test guest): a
// receiving client of the test's own records every clock, transport event
// and note with its time, in the sleeping and the queued mode.
//
// The song: three positions of eight lines of three ticks, a note on every
// line; position 0 jumps after its line 3 to line 2 of position 1. So line
// 4 of position 1 is 18 ticks (3 MIDI beats) into the song as it plays,
// where counting the lines before it would say 36 (6 beats).
#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"
#include "tests/support/seq_receiver.h"

using namespace player_test;
using namespace std::chrono_literals;
using ravlo_test::seq_event;

namespace {

bool transport(int type) {
    return type == SND_SEQ_EVENT_START || type == SND_SEQ_EVENT_CONTINUE || type == SND_SEQ_EVENT_STOP ||
           type == SND_SEQ_EVENT_SONGPOS;
}

// The clocks and transport events as text: "start clock clock songpos 3 continue ...",
// runs of clocks counted: "start clock*5 stop".
std::string sequence(const std::vector<seq_event>& events) {
    std::string out;
    int clocks = 0;
    auto flush = [&] {
        if (clocks == 1) out += " clock";
        if (clocks > 1) out += " clock*" + std::to_string(clocks);
        clocks = 0;
    };
    for (const auto& e : events) {
        if (e.type == SND_SEQ_EVENT_CLOCK) {
            clocks++;
        } else if (transport(e.type)) {
            flush();
            out += e.type == SND_SEQ_EVENT_START      ? " start"
                   : e.type == SND_SEQ_EVENT_CONTINUE ? " continue"
                   : e.type == SND_SEQ_EVENT_STOP     ? " stop"
                                                      : " songpos " + std::to_string(e.value);
        }
    }
    flush();
    return out.empty() ? out : out.substr(1);
}

std::size_t count_of(const std::vector<seq_event>& events, int type) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [type](const seq_event& e) { return e.type == type; }));
}

class ClockMaster : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(rx.ok()) << rx.error();
        m.reset(midi_open(&e, std::nullopt, rx.address() + ",", std::nullopt, std::nullopt));
        ASSERT_TRUE(m);
        iface = midi_interface_get_by_name(m.get(), rx.address().c_str(), 0);
        ASSERT_GT(iface, 0);
        s = make_song(1, 8, 1, 3);
        add_positions(s.get(), 2);
        s->tempo = 250;  // ticks of 10 ms
        s->sendsync = 1;
        const int k = add_instrument(s.get(), iface, 0);
        for (int b = 0; b < 3; b++)
            for (int l = 0; l < 8; l++) note(s.get(), b, l, 0, key(30 + 10 * b + l), k);
        command(s.get(), 0, 3, 0, 0, 2, 2);  // after line 3: line 2 of the next position
    }
    void open() {
        p.reset(player_open(s.get(), &e, m.get()));
        player_set_scheduler(p.get(), GetParam());
        ASSERT_EQ(p->scheduling, GetParam());
    }
    // Plays to the song's end and returns all the player sent (not the system's announcements).
    std::vector<seq_event> to_the_end() {
        EXPECT_TRUE(recording_editor_wait_for(&e, "stopped", 10000));
        player_stop(p.get());
        return sent(rx.settle(150ms));
    }
    static std::vector<seq_event> sent(std::vector<seq_event> got) {
        std::erase_if(got, [](const seq_event& ev) { return ev.source_client == SND_SEQ_CLIENT_SYSTEM; });
        return got;
    }
    ravlo_test::seq_receiver rx;
    recording_editor e;
    midi_ptr m;
    int iface = 0;
    song_ptr s;
    player_ptr p;  // goes before the MIDI handle it sends on
};

// The ticks the song plays: position 0 lines 0-3, position 1 lines 2-7, position 2.
constexpr int song_ticks = (4 + 6 + 8) * 3;

TEST_P(ClockMaster, AtTheBeginningStartThenTheFirstClockAndStopAtTheEnd) {
    open();
    p->once = 1;
    player_start(p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    const auto got = to_the_end();
    EXPECT_EQ(sequence(got), "start clock*" + std::to_string(song_ticks) + " stop");
    // Start comes before anything else; the first clock at once after it,
    // before the first note; Stop after the last note-on.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].type, SND_SEQ_EVENT_START);
    EXPECT_EQ(got[1].type, SND_SEQ_EVENT_CLOCK);
    EXPECT_LT(got[1].time - got[0].time, 0.002);
    const auto last_on = std::find_if(got.rbegin(), got.rend(), [](const seq_event& ev) { return ev.type == SND_SEQ_EVENT_NOTEON; });
    ASSERT_NE(last_on, got.rend());
    const auto stop = std::find_if(got.rbegin(), got.rend(), [](const seq_event& ev) { return ev.type == SND_SEQ_EVENT_STOP; });
    ASSERT_NE(stop, got.rend());
    EXPECT_LT(stop, last_on) << "Stop comes after the last note-on";
    if (GetParam() == PLAYER_SCHEDULING_QUEUED) {
        // On the queue in time: Start with the first clock, Stop one tick after the last clock.
        const auto last_clock = std::find_if(got.rbegin(), got.rend(), [](const seq_event& ev) { return ev.type == SND_SEQ_EVENT_CLOCK; });
        EXPECT_TRUE(got[0].kernel_time);
        EXPECT_LT(std::abs(got[1].time - got[0].time), 0.0015);
        EXPECT_NEAR(stop->time - last_clock->time, 0.010, 0.003);
    }
    EXPECT_EQ(ravlo_test::notes_left_sounding(got), "");
}

TEST_P(ClockMaster, ElsewhereTheSongPositionAsTheSongPlaysThenContinue) {
    open();
    p->once = 1;
    // Line 4 of position 1 comes 18 ticks into the song (3 beats).
    player_play_from(p.get(), 0, 1, 4);
    auto got = to_the_end();
    EXPECT_EQ(sequence(got), "songpos 3 continue clock*" + std::to_string(song_ticks - 18) + " stop");
    // Line 5 of position 1, 21 ticks in, is not on a whole beat: the beat before it.
    rx.clear();
    recording_editor_clear(&e);
    player_play_from(p.get(), 0, 1, 5);
    got = to_the_end();
    EXPECT_EQ(sequence(got), "songpos 3 continue clock*" + std::to_string(song_ticks - 21) + " stop");
    // A start place never reached by the song's own jumps: the lines before it count.
    rx.clear();
    recording_editor_clear(&e);
    player_play_from(p.get(), 0, 1, 0);  // 8 lines before: 24 ticks, 4 beats
    got = to_the_end();
    EXPECT_EQ(sequence(got), "songpos 4 continue clock*48 stop");
}

TEST_P(ClockMaster, AJumpSendsStopTheNewPositionAndContinueThenTheClocksGoOn) {
    open();
    p->once = 1;
    // Jumps from another thread once the song plays position 0.
    player_start(p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    ASSERT_TRUE(rx.wait_until([](const auto& got) { return count_of(got, SND_SEQ_EVENT_CLOCK) >= 4; }, 5s));
    std::thread([&] { player_jump(p.get(), 0, 2, 2); }).join();  // 12 + 18 + 6 ticks in: 6 beats
    const auto got = to_the_end();
    const std::string seq = sequence(got);
    const std::size_t jump = seq.find(" stop songpos 6 continue clock*");
    ASSERT_NE(jump, std::string::npos) << seq;
    EXPECT_EQ(seq.substr(0, 12), "start clock*") << seq;
    // After the jump, position 2 from its line 2 plays to the end: 18 clocks.
    EXPECT_EQ(seq.substr(jump), " stop songpos 6 continue clock*18 stop") << seq;
    // The first note after the jump is line 2 of position 2.
    const auto cont = std::find_if(got.begin(), got.end(), [](const seq_event& ev) { return ev.type == SND_SEQ_EVENT_CONTINUE; });
    const auto on = std::find_if(cont, got.end(), [](const seq_event& ev) { return ev.type == SND_SEQ_EVENT_NOTEON; });
    ASSERT_NE(on, got.end());
    EXPECT_EQ(on->note, 52);
}

TEST_P(ClockMaster, APauseSendsStopAndTheContinueThePausedLinesPosition) {
    open();
    p->once = 1;
    player_start(p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    ASSERT_TRUE(rx.wait_until([](const auto& got) { return count_of(got, SND_SEQ_EVENT_CLOCK) >= 20; }, 5s));
    std::thread([&] { player_pause(p.get()); }).join();
    const player_place at = player_where(p.get());
    ASSERT_TRUE(at.paused);
    const std::size_t clocks_before = count_of(sent(rx.settle(50ms)), SND_SEQ_EVENT_CLOCK);
    recording_editor_clear(&e);
    player_continue(p.get());
    const auto got = to_the_end();
    // The ticks before the paused line, as the song plays.
    const int line_ticks = at.position == 0 ? 3 * at.line : at.position == 1 ? 12 + 3 * (at.line - 2) : 30 + 3 * at.line;
    EXPECT_EQ(sequence(got), "start clock*" + std::to_string(clocks_before) + " stop songpos " +
                                 std::to_string(line_ticks / 6) + " continue clock*" +
                                 std::to_string(song_ticks - line_ticks) + " stop")
        << "paused at position " << at.position << " line " << at.line;
}

TEST_P(ClockMaster, StopByTheOwnerAStopCommandAndTheComingRoundToTheBeginning) {
    // Played for ever, the song comes round to its beginning: the followers go there too.
    open();
    player_start(p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    ASSERT_TRUE(rx.wait_until([](const auto& got) { return count_of(got, SND_SEQ_EVENT_CLOCK) >= song_ticks + 3; }, 10s));
    player_stop(p.get());
    auto got = sent(rx.settle(150ms));
    std::string seq = sequence(got);
    const std::string round = "start clock*" + std::to_string(song_ticks) + " stop songpos 0 continue clock*";
    EXPECT_EQ(seq.substr(0, round.size()), round) << seq;
    EXPECT_EQ(seq.substr(seq.size() - 5), " stop") << seq;
    EXPECT_EQ(count_of(got, SND_SEQ_EVENT_STOP), 2u) << seq;
    // A stop command (tempo 0) on line 5 of position 2 ends the song there.
    rx.clear();
    recording_editor_clear(&e);
    command(s.get(), 2, 5, 0, 0, 15, 0);
    player_start(p.get(), PLAYER_MODE_SONG, 0, 0, 0, 0);
    got = to_the_end();
    EXPECT_EQ(sequence(got), "start clock*" + std::to_string(song_ticks - 6) + " stop");
    EXPECT_EQ(ravlo_test::notes_left_sounding(got), "");
}

TEST_P(ClockMaster, InBlockModeTheCountIsFromTheBlocksTop) {
    open();
    for (const int line : {0, 4}) {
        SCOPED_TRACE(line);
        rx.clear();
        recording_editor_clear(&e);
        player_set_block(p.get(), 1);
        player_set_line(p.get(), line);
        player_start(p.get(), PLAYER_MODE_BLOCK, 0, 0, 1, 1);
        ASSERT_TRUE(rx.wait_until([](const auto& got) { return count_of(got, SND_SEQ_EVENT_CLOCK) >= 5; }, 5s));
        player_stop(p.get());
        const std::string seq = sequence(sent(rx.settle(100ms)));
        const std::string begins = line == 0 ? "start clock*" : "songpos 2 continue clock*";  // 12 ticks in
        EXPECT_EQ(seq.substr(0, begins.size()), begins) << seq;
        EXPECT_EQ(seq.substr(seq.size() - 5), " stop") << seq;
    }
}

TEST_P(ClockMaster, WithoutSendsyncNoClockNorTransport) {
    s->sendsync = 0;
    open();
    p->once = 1;
    player_play_from(p.get(), 0, 1, 4);
    const auto got = to_the_end();
    EXPECT_EQ(sequence(got), "");
    EXPECT_EQ(count_of(got, SND_SEQ_EVENT_NOTEON), 12u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ClockMaster, ::testing::Values(PLAYER_SCHEDULING_SLEEP, PLAYER_SCHEDULING_QUEUED),
                         [](const auto& info) { return info.param == PLAYER_SCHEDULING_SLEEP ? "sleep" : "queued"; });

}  // namespace
