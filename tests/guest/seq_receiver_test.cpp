// The receiving client that the MIDI and player tests use: what a sender
// puts on Midi Through (14:0) or sends straight to the receiver arrives with
// its fields intact, in order, stamped with real arrival times, and SysEx
// split over several events joins up again.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/seq_receiver.h"
#include "tests/support/seq_sender.h"

using namespace std::chrono_literals;
using ravlo_test::expect_same_message;
using ravlo_test::seq_event;
using ravlo_test::seq_receiver;
using sender = ravlo_test::seq_sender;

namespace {

snd_seq_event_t event() {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    return ev;
}

struct sent_case {
    const char* what;
    snd_seq_event_t ev;
    seq_event want;
};

std::vector<sent_case> channel_cases() {
    std::vector<sent_case> cases;
    auto add = [&](const char* what, auto set, seq_event want) {
        snd_seq_event_t ev = event();
        set(ev);
        cases.push_back({what, ev, want});
    };
    add("note on", [](auto& e) { snd_seq_ev_set_noteon(&e, 3, 60, 100); },
        {SND_SEQ_EVENT_NOTEON, 3, 60, 100, -1, -1, {}, -1, -1, 0});
    add("note off", [](auto& e) { snd_seq_ev_set_noteoff(&e, 15, 127, 64); },
        {SND_SEQ_EVENT_NOTEOFF, 15, 127, 64, -1, -1, {}, -1, -1, 0});
    add("key pressure", [](auto& e) { snd_seq_ev_set_keypress(&e, 0, 61, 33); },
        {SND_SEQ_EVENT_KEYPRESS, 0, 61, 33, -1, -1, {}, -1, -1, 0});
    add("controller", [](auto& e) { snd_seq_ev_set_controller(&e, 9, 7, 127); },
        {SND_SEQ_EVENT_CONTROLLER, 9, -1, -1, 7, 127, {}, -1, -1, 0});
    add("program", [](auto& e) { snd_seq_ev_set_pgmchange(&e, 1, 42); },
        {SND_SEQ_EVENT_PGMCHANGE, 1, -1, -1, -1, 42, {}, -1, -1, 0});
    add("channel pressure", [](auto& e) { snd_seq_ev_set_chanpress(&e, 2, 90); },
        {SND_SEQ_EVENT_CHANPRESS, 2, -1, -1, -1, 90, {}, -1, -1, 0});
    add("pitch bend down", [](auto& e) { snd_seq_ev_set_pitchbend(&e, 4, -8192); },
        {SND_SEQ_EVENT_PITCHBEND, 4, -1, -1, -1, -8192, {}, -1, -1, 0});
    add("pitch bend up", [](auto& e) { snd_seq_ev_set_pitchbend(&e, 4, 8191); },
        {SND_SEQ_EVENT_PITCHBEND, 4, -1, -1, -1, 8191, {}, -1, -1, 0});
    {
        snd_seq_event_t ev = event();
        ev.type = SND_SEQ_EVENT_SONGPOS;
        ev.data.control.value = 300;
        cases.push_back({"song position", ev, {SND_SEQ_EVENT_SONGPOS, -1, -1, -1, -1, 300, {}, -1, -1, 0}});
    }
    for (auto [what, type] : {std::pair{"clock", SND_SEQ_EVENT_CLOCK}, {"start", SND_SEQ_EVENT_START},
                              {"stop", SND_SEQ_EVENT_STOP}}) {
        snd_seq_event_t ev = event();
        ev.type = type;
        cases.push_back({what, ev, {type, -1, -1, -1, -1, -1, {}, -1, -1, 0}});
    }
    return cases;
}

TEST(SeqReceiver, ReceivesEveryKindThroughMidiThroughAndDirectly) {
    seq_receiver through;
    seq_receiver direct(seq_receiver::options{"ravlo-test direct", false});
    ASSERT_TRUE(through.ok()) << through.error();
    ASSERT_TRUE(direct.ok()) << direct.error();
    ASSERT_NE(through.client(), direct.client());
    ASSERT_TRUE(through.subscribe_to("14:0"));
    sender out;
    ASSERT_TRUE(out.ok());

    const auto cases = channel_cases();
    for (const auto& c : cases) {
        ASSERT_GE(out.send(c.ev, 14, 0), 0) << c.what;
        ASSERT_GE(out.send(c.ev, direct.client(), direct.port()), 0) << c.what;
    }
    auto via_through = through.wait_for(cases.size(), 5s);
    auto via_direct = direct.wait_for(cases.size(), 5s);
    ASSERT_EQ(via_through.size(), cases.size());
    ASSERT_EQ(via_direct.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        expect_same_message(via_through[i], cases[i].want);
        expect_same_message(via_direct[i], cases[i].want);
        EXPECT_EQ(via_through[i].source_client, 14) << to_string(via_through[i]);
        EXPECT_EQ(via_direct[i].source_client, out.client()) << to_string(via_direct[i]);
    }
    // Nothing else comes: the direct receiver is not subscribed to Midi Through.
    EXPECT_EQ(direct.settle(200ms).size(), cases.size());
}

// What had reached the receiver before a settle is in what it returns, however
// late its thread gets to it on a busy machine: the quiet time only starts
// once the receiver's own marker, sent behind those events, is back. The
// marker is never among the events.
TEST(SeqReceiver, SettleHasEverythingThatArrivedBeforeIt) {
    seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    ASSERT_TRUE(rx.subscribe_to(14, 0));
    sender out;
    ASSERT_TRUE(out.ok());
    constexpr int notes = 200;
    for (int i = 0; i < notes; i++) {
        snd_seq_event_t ev = event();
        snd_seq_ev_set_noteon(&ev, 0, i % 128, 1 + i % 127);
        // Every other one through Midi Through, which passes it on at once.
        ASSERT_GE(i % 2 ? out.send(ev, 14, 0) : out.send(ev, rx.client(), rx.port()), 0);
    }
    const auto got = rx.settle(0ms);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(notes));
    for (int i = 0; i < notes; i++) EXPECT_EQ(got[i].velocity, 1 + i % 127) << to_string(got[i]);
    EXPECT_TRUE(rx.drain());
    EXPECT_EQ(rx.events().size(), static_cast<std::size_t>(notes)) << "a marker was kept as an event";
}

TEST(SeqReceiver, StampsArrivalsInRealTime) {
    seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    ASSERT_TRUE(rx.subscribe_to(14, 0));
    sender out;
    ASSERT_TRUE(out.ok());
    snd_seq_event_t on = event();
    snd_seq_ev_set_noteon(&on, 0, 60, 100);
    auto sent = std::chrono::steady_clock::now();
    ASSERT_GE(out.send(on, 14, 0), 0);
    std::this_thread::sleep_for(300ms);
    snd_seq_event_t off = event();
    snd_seq_ev_set_noteoff(&off, 0, 60, 0);
    ASSERT_GE(out.send(off, rx.client(), rx.port()), 0);  // a direct send is stamped too
    auto got = rx.wait_for(2, 5s);
    double measured = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].kernel_time);
    EXPECT_TRUE(got[1].kernel_time);
    double gap = got[1].time - got[0].time;
    EXPECT_GE(gap, 0.29) << to_string(got[0]) << " / " << to_string(got[1]);
    EXPECT_LE(gap, measured + 0.01);
}

TEST(SeqReceiver, JoinsSysExThatArrivesInSeveralEvents) {
    seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    ASSERT_TRUE(rx.subscribe_to(14, 0));
    sender out;
    ASSERT_TRUE(out.ok());

    // 100000 bytes between F0 and F7 in three events. One event can carry
    // about 55 KB at most (the receiver's input pool of 2000 cells); what goes
    // through Midi Through faster than the receiver reads it is dropped, so
    // each piece is sent once the one before it has arrived.
    std::vector<std::uint8_t> dump(100002);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    for (std::size_t i = 1; i + 1 < dump.size(); ++i) dump[i] = static_cast<std::uint8_t>(i % 128);
    const std::size_t pieces[] = {55000, 32768, dump.size() - 55000 - 32768};
    std::size_t at = 0;
    std::size_t sent = 0;
    for (std::size_t piece : pieces) {
        snd_seq_event_t ev = event();
        snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(piece), dump.data() + at);
        ASSERT_GE(out.send(ev, 14, 0), 0) << "piece of " << piece;
        at += piece;
        ASSERT_EQ(rx.wait_for(++sent, 5s).size(), sent) << "piece of " << piece << " lost";
    }
    // A short one after it stays a message of its own.
    std::vector<std::uint8_t> small{0xF0, 0x43, 0x10, 0xF7};
    snd_seq_event_t ev = event();
    snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(small.size()), small.data());
    ASSERT_GE(out.send(ev, 14, 0), 0);

    ASSERT_EQ(rx.wait_for(sent + 1, 5s).size(), sent + 1);
    for (const auto& e : rx.events()) EXPECT_EQ(e.type, SND_SEQ_EVENT_SYSEX) << to_string(e);
    auto messages = rx.sysex_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].size(), dump.size());
    EXPECT_TRUE(messages[0] == dump);
    EXPECT_EQ(messages[1], small);
}

}  // namespace
