// Input at the program's port: channel messages, system exclusive dumps in
// one or more events, transport events and the editor's sync hooks, and port
// announcements. The test's sender is connected as an input interface.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "midi/midi.h"
#include "tests/midi/sequencer_sender.h"
#include "tests/support/recording_editor.h"

using namespace ravlo;

namespace {

using namespace std::chrono_literals;
using bytes = std::vector<std::uint8_t>;
using raw = std::array<std::uint8_t, 3>;


// Members are destroyed in reverse order, so the handle closes while the editor and the sender it
// was opened with still exist. Keep the handle declared last.
struct seq_input : ::testing::Test {
    recording_editor ed;
    midi_test::sender tx;
    midi_ptr m;

    // The sender must exist first, because its address is the remembered input that midi_open
    // connects. Opening can itself leave events and hook calls behind, so the input is drained and
    // then the log and the change mark are cleared; otherwise the exact log comparisons would see
    // them.
    void SetUp() override {
        ASSERT_TRUE(tx.ok());
        m.reset(midi_open(&ed, tx.address() + ",", std::nullopt, std::nullopt, std::nullopt));
        ASSERT_TRUE(m);
        ASSERT_EQ(m->subscribed_in, tx.address() + ",");
        midi_test::drain_input(m.get());
        recording_editor_clear(&ed);
        m->ports_changed = 0;
    }
    // Waits until the sender's events have reached our port.
    void wait_arrival() {
        // The argument 1 makes ALSA look in the kernel's queue as well as in its own buffer. The
        // wait ends at the first pending event, so later ones may still be on their way, and after
        // about 200 ms it gives up without failing the test.
        for (int k = 0; k < 200 && snd_seq_event_input_pending(m->seq, 1) == 0; k++)
            std::this_thread::sleep_for(1ms);
    }
};

// The time limit shows that reading does not block when no input is waiting. The message also
// stays at length 0: it is not enlarged until there is something to store.
TEST_F(seq_input, NothingWaitingGivesNothingAtOnce) {
    message msg;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(midi_read_raw(m.get()), std::nullopt);
    EXPECT_EQ(midi_read_system_exclusive(m.get(), &msg, 0, 1), 0);
    EXPECT_EQ(msg.length(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(m->ports_changed, 0);
}

TEST_F(seq_input, ChannelMessagesArriveWhole) {
    struct raw_case {
        bytes sent;
        raw expected;
    };
    const raw_case cases[] = {
        {{0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x64}},
        // The same status again still comes with its status byte: no running status.
        {{0x90, 0x3E, 0x20}, {0x90, 0x3E, 0x20}},
        {{0x85, 0x01, 0x00}, {0x85, 0x01, 0x00}},
        {{0xA2, 0x40, 0x33}, {0xA2, 0x40, 0x33}},
        {{0xBF, 0x07, 0x7F}, {0xBF, 0x07, 0x7F}},
        {{0xE3, 0x00, 0x40}, {0xE3, 0x00, 0x40}},
    };
    for (const raw_case& c : cases) {
        tx.send_bytes(c.sent);
        EXPECT_EQ(midi_test::read_raw_within(m.get(), 2s), c.expected);
    }
}

// A program change has only two bytes, so it cannot fill the three-byte result. The first read
// consumes the status byte and returns nothing, leaving 2 - 1 = 1 decoded byte. The next read must
// pass over that data byte to find the status byte 0x91.
TEST_F(seq_input, AProgramChangeIsUsedUpAndItsDataSkipped) {
    tx.send_bytes({0xC0, 0x05});
    tx.send_bytes({0x91, 0x40, 0x50});
    wait_arrival();
    EXPECT_EQ(midi_read_raw(m.get()), std::nullopt);  // 0xC0 taken, 0x05 stays pending
    EXPECT_EQ(m->decoded_length - m->decoded_position, 1);
    EXPECT_EQ(midi_test::read_raw_within(m.get(), 2s), (raw{0x91, 0x40, 0x50}));
}

TEST_F(seq_input, ADumpInOneEvent) {
    const bytes dump = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0xF7};
    tx.send_sysex_piece(dump);
    wait_arrival();
    message msg;
    // A negative result means the message is complete, and its size is the number of bytes stored
    // by this call, here 10. The empty message was enlarged to 65536 bytes, so its length says
    // nothing about the size of the dump.
    EXPECT_EQ(midi_read_system_exclusive(m.get(), &msg, 0, 1), -10);
    EXPECT_EQ(msg.length(), 65536u);
    EXPECT_EQ(bytes(msg.data.begin(), msg.data.begin() + 10), dump);

    // Filling a message of 4 bytes stops there and leaves the rest pending.
    tx.send_sysex_piece(dump);
    wait_arrival();
    message small;
    small.data.assign(4, 0);
    // With 0 as the last argument the message keeps its size. A full message counts as complete
    // even though 0xF7 has not been read, hence -4 and not 4.
    EXPECT_EQ(midi_read_system_exclusive(m.get(), &small, 0, 0), -4);
    EXPECT_EQ(small.data, bytes(dump.begin(), dump.begin() + 4));
    EXPECT_EQ(midi_read_system_exclusive(m.get(), &small, 4, 0), 0);  // full: complete at once
    message rest;
    rest.data.assign(6, 0);
    EXPECT_EQ(midi_read_system_exclusive(m.get(), &rest, 0, 0), -6);
    EXPECT_EQ(rest.data, bytes(dump.begin() + 4, dump.end()));
}

// The dump is read in two parts: 4 bytes without an end give a positive 4, then 3 bytes ending in
// 0xF7 give -3. The clock between them must not end up in the data, and it reaches the sync hook
// only when the editor follows sync.
TEST_F(seq_input, ADumpInTwoEventsWithAClockBetween) {
    for (const int sync : {0, 1}) {
        SCOPED_TRACE(sync ? "following sync" : "not following sync");
        ed.sync_enabled = sync;
        recording_editor_clear(&ed);
        tx.send_sysex_piece({0xF0, 0x01, 0x02, 0x03});
        tx.send_type(SND_SEQ_EVENT_CLOCK);
        tx.send_sysex_piece({0x04, 0x05, 0xF7});
        wait_arrival();
        message msg;
        const int first = midi_read_system_exclusive(m.get(), &msg, 0, 1);
        EXPECT_EQ(first, 4);
        int second = 0;
        // A result of 0 means that no dump bytes were stored this time, so the read is repeated at
        // the same offset until the negative result marks the end.
        for (int k = 0; k < 100 && second >= 0; k++) {
            second = midi_read_system_exclusive(m.get(), &msg, first, 1);
            if (second == 0) std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(second, -3);
        EXPECT_EQ(bytes(msg.data.begin(), msg.data.begin() + 7),
                  (bytes{0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}));
        const std::vector<std::string> expected_log =
            sync ? std::vector<std::string>{"sync_enabled", "sync_clock 1"}
                 : std::vector<std::string>{"sync_enabled"};
        EXPECT_EQ(recording_editor_log(&ed), expected_log);
    }
}

TEST_F(seq_input, ActiveSensingInsideADumpIsNotStored) {
    tx.send_sysex_piece({0xF0, 0x7E, 0x00});
    tx.send_type(SND_SEQ_EVENT_SENSING);
    tx.send_sysex_piece({0x06, 0x01, 0xF7});
    wait_arrival();
    message msg;
    int got = 0, stored = 0;
    // Each positive result moves the offset on, so the pieces join up however many calls they
    // take. The final negative result is left out of the loop's sum.
    for (int k = 0; k < 100; k++) {
        got = midi_read_system_exclusive(m.get(), &msg, stored, 1);
        if (got < 0) break;
        stored += got;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_LT(got, 0);
    // Subtracting the negative result adds the last piece: 3 - (-3) = 6.
    stored -= got;
    EXPECT_EQ(stored, 6);
    EXPECT_EQ(bytes(msg.data.begin(), msg.data.begin() + 6), (bytes{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}));
}

TEST_F(seq_input, TransportEventsGoToTheSyncHooksWhenFollowed) {
    struct transport_case {
        int type;
        const char* hook;
        std::vector<std::uint8_t> bytes = {};  // sent as MIDI bytes in place of the bare type
    };
    // Song position bytes carry seven bits each, low part first: 0x2C and 0x02 give 44 + 2 * 128 =
    // 300, and 0x7F twice gives the maximum, 16383. Start and continue share one hook and differ
    // only in its last number.
    const transport_case cases[] = {
        {SND_SEQ_EVENT_START, "sync_start 1 0"},
        {SND_SEQ_EVENT_CONTINUE, "sync_start 1 1"},
        {SND_SEQ_EVENT_STOP, "sync_stop"},
        {SND_SEQ_EVENT_CLOCK, "sync_clock 1"},
        {SND_SEQ_EVENT_SONGPOS, "song_position 300", {0xF2, 0x2C, 0x02}},
        {SND_SEQ_EVENT_SONGPOS, "song_position 16383", {0xF2, 0x7F, 0x7F}},
    };
    for (const int sync : {1, 0}) {
        for (const transport_case& c : cases) {
            SCOPED_TRACE(std::string(c.hook) + (sync ? " followed" : " not followed"));
            ed.sync_enabled = sync;
            recording_editor_clear(&ed);
            if (c.bytes.empty())
                tx.send_type(c.type);
            else
                tx.send_bytes(c.bytes);
            wait_arrival();
            // Transport events produce no raw message; their effect shows only in the log. The
            // editor is asked once per event whether it follows sync, even when the answer is no.
            EXPECT_EQ(midi_read_raw(m.get()), std::nullopt);
            const std::vector<std::string> expected =
                sync ? std::vector<std::string>{"sync_enabled", c.hook}
                     : std::vector<std::string>{"sync_enabled"};
            EXPECT_EQ(recording_editor_log(&ed), expected);
        }
    }
    EXPECT_EQ(m->ports_changed, 0);
}

TEST_F(seq_input, APortAppearingMarksTheListsOutOfDate) {
    ASSERT_GE(tx.add_port("second"), 0);
    wait_arrival();
    // The announcement is noticed only while input is being read, so the loop keeps reading until
    // the mark is set.
    for (int k = 0; k < 100 && m->ports_changed == 0; k++) {
        midi_read_raw(m.get());
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(m->ports_changed, 1);
    // The new port is listed after a refresh.
    const unsigned before = m->numinputs();
    // Reading only sets the mark; the list itself grows at the refresh. The refresh must also keep
    // the sender's existing connection.
    midi_interfaces_refresh(m.get());
    EXPECT_EQ(m->numinputs(), before + 1);
    EXPECT_EQ(m->subscribed_in, tx.address() + ",");
}

}  // namespace
