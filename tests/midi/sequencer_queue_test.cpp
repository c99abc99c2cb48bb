// Output scheduled on our sequencer queue, cancelled while some of it
// waits: a note whose note-on has sounded ends, however late the queue's
// timer is, and a note-on that still waited never arrives.
//
// A timer running late (a busy machine) is a stopped queue here: its time
// stands still, so what was due before the cancel still waits, as it does
// when the timer's interrupt comes late.
//
// A cancel just as the timer takes a note-on off the queue: the note-off
// sent directly after it still arrives after the note-on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "midi/midi.h"
#include "tests/support/recording_editor.h"
#include "tests/support/seq_receiver.h"

using namespace ravlo;

namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

struct cancel_case {
    const char* what;
    bool timer_stopped;                 // the queue's time stands still after the note-on sounded
    std::chrono::milliseconds off_in;   // the note-off's time, from when it is sent
    std::chrono::milliseconds cancel_after;  // the cancel, from when the note-off is sent
};

const cancel_case cancel_cases[] = {
    {"the note-off waits for its time", false, 500ms, 0ms},
    {"the timer is late past the note-off's time", true, 1ms, 40ms},
};

// The note events among what arrived.
std::vector<ravlo_test::seq_event> notes(const std::vector<ravlo_test::seq_event>& events) {
    std::vector<ravlo_test::seq_event> out;
    for (const auto& e : events)
        if (e.type == SND_SEQ_EVENT_NOTEON || e.type == SND_SEQ_EVENT_NOTEOFF) out.push_back(e);
    return out;
}

// The engine's queue opened on a sequencer client with one output, to a
// receiver of the test's.
struct queue_rig {
    recording_editor ed;
    ravlo_test::seq_receiver rx;
    midi_ptr m;
    midi_interface* out = nullptr;
    // Opens it all; "" or what failed.
    std::string open() {
        if (!rx.ok()) return rx.error();
        m.reset(midi_open(&ed, std::nullopt, rx.address() + ",", std::nullopt, std::nullopt));
        if (!m) return "no sequencer client";
        if (!midi_queue_open(m.get())) return "no queue";
        const int n = midi_interface_get_by_name(m.get(), rx.address().c_str(), 0);
        if (n <= 0) return "no output to the receiver";
        out = m->outputs[static_cast<std::size_t>(n)].get();
        return "";
    }
};

TEST(seq_queue, ACancelEndsEveryNoteThatSoundedAndDropsWhatWaited) {
    for (const cancel_case& c : cancel_cases) {
        SCOPED_TRACE(c.what);
        queue_rig r;
        ASSERT_EQ(r.open(), "");
        auto& rx = r.rx;
        midi_ptr& m = r.m;
        midi_interface* out = r.out;

        midi_queue_schedule_at(m.get(), clock::now());
        midi_note_on(out, 0, 60, 100);
        midi_queue_direct(m.get());
        ASSERT_TRUE(rx.wait_until(
            [](const std::vector<ravlo_test::seq_event>& e) { return !notes(e).empty(); }, 3s));
        if (c.timer_stopped) {
            ASSERT_GE(snd_seq_stop_queue(m->seq, m->schedule.queue, nullptr), 0);
            ASSERT_GE(snd_seq_drain_output(m->seq), 0);
        }
        // The next line: the note ends and another begins.
        midi_queue_schedule_at(m.get(), clock::now() + c.off_in);
        midi_note_off(out, 0, 60, 127);
        midi_note_on(out, 0, 61, 100);
        midi_queue_direct(m.get());
        std::this_thread::sleep_for(c.cancel_after);
        midi_queue_cancel(m.get());

        const auto got = notes(rx.settle(300ms));
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0].type, SND_SEQ_EVENT_NOTEON);
        EXPECT_EQ(got[0].note, 60);
        EXPECT_EQ(ravlo_test::notes_left_sounding(got), "");
        for (std::size_t k = 1; k < got.size(); k++) {
            SCOPED_TRACE(ravlo_test::to_string(got[k]));
            EXPECT_EQ(got[k].type, SND_SEQ_EVENT_NOTEOFF);
            EXPECT_EQ(got[k].note, 60);
        }
        EXPECT_FALSE(midi_queue_waiting(m.get()));
    }
}

TEST(seq_queue, ANoteOffSentAfterACancelFollowsTheNoteOnTheTimerWasDelivering) {
    queue_rig r;
    ASSERT_EQ(r.open(), "");
    auto& rx = r.rx;
    midi_ptr& m = r.m;
    midi_interface* out = r.out;

    // Each channel and key once, so that every pair stands alone: the note-on
    // due about when the cancel comes (the timer's next period, give or take),
    // the cancel, and the note-off at once, as a player ends its last line.
    for (int pair = 0; pair < 16 * 128; pair++) {
        const auto channel = static_cast<std::uint8_t>(pair / 128), key = static_cast<std::uint8_t>(pair % 128);
        const auto due = clock::now() + std::chrono::microseconds(pair % 7 * 150);
        midi_queue_schedule_at(m.get(), due);
        midi_note_on(out, channel, key, 100);
        midi_queue_direct(m.get());
        const auto cancel_at = due + std::chrono::microseconds(pair % 5 * 250);
        while (clock::now() < cancel_at) {
        }
        midi_queue_cancel(m.get());
        midi_note_off(out, channel, key, 127);
    }
    const auto got = notes(rx.settle(300ms));
    const auto sounded = std::count_if(got.begin(), got.end(),
                                       [](const ravlo_test::seq_event& e) { return e.type == SND_SEQ_EVENT_NOTEON; });
    // Some note-ons leave before their cancel (how many depends on the
    // timer's lag); the rest are removed unheard.
    EXPECT_GT(sounded, 0);
    EXPECT_EQ(ravlo_test::notes_left_sounding(got), "");
}

}  // namespace
