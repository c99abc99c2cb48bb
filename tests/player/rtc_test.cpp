// The real-time clock scheduling mode on a machine with /dev/rtc (the test
// guest): the device opens at one of its rates, the thread plays in time on
// it, leaving the mode closes the device, and mode changes while the thread
// is blocked on the device neither pull the descriptor from under it nor
// keep the device from being taken up again.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/player/player_support.h"
#include "tests/support/recording_editor.h"

using namespace player_test;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

TEST(PlayerRtc, PlaysOnTheDeviceAndClosesItWhenLeft) {
    ASSERT_EQ(access("/dev/rtc", R_OK), 0) << "this test needs /dev/rtc";
    song_ptr s = make_song(1, 2);
    s->tempo = 250;  // 12 ticks of 10 ms
    note(s.get(), 0, 0, 0, key(60), add_instrument(s.get(), 1, 0));
    command(s.get(), 0, 1, 0, 0, 15, 0);
    buffer_midi m(1);
    recording_editor e;
    player* p = player_open(s.get(), &e, m.handle());
    player_set_scheduler(p, 1);
    ASSERT_EQ(p->scheduling, 1);
    ASSERT_NE(p->rtc, -1);
    EXPECT_TRUE(p->rtc_frequency == 2048 || p->rtc_frequency == 1024 || p->rtc_frequency == 512);
    const int fd = p->rtc;

    const auto start = steady_clock::now();
    player_start(p, 1, 0, 0, 0, 0);
    ASSERT_TRUE(recording_editor_wait_for(&e, "stopped", 10000));
    const auto elapsed = steady_clock::now() - start;
    player_stop(p);
    EXPECT_GE(elapsed, 119ms);
    EXPECT_LT(elapsed, 1000ms);  // the emulated device's periods are noisy
    EXPECT_EQ(e.ticks_begun.load(), 12);
    EXPECT_EQ(p->rtc_running, 0);
    EXPECT_EQ(m.bytes(1), smf("@0 on 0 60 127; @11 off 0 60 127"));

    player_set_scheduler(p, 2);
    EXPECT_EQ(p->rtc, -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the descriptor is closed
    player_close(p);
}

TEST(PlayerRtc, ModeChangesWhileTheThreadWaitsOnTheDeviceKeepItUsable) {
    ASSERT_EQ(access("/dev/rtc", R_OK), 0) << "this test needs /dev/rtc";
    song_ptr s = make_song(1, 4);
    s->tempo = 1000;  // ticks of 2.5 ms: the thread is mostly blocked on the device
    note(s.get(), 0, 0, 0, key(60), add_instrument(s.get(), 1, 0));
    buffer_midi m(1);
    recording_editor e;
    player* p = player_open(s.get(), &e, m.handle());
    player_set_scheduler(p, 1);
    ASSERT_EQ(p->scheduling, 1);
    player_start(p, 2, 0, 0, 0, 0);
    for (int i = 0; i < 50; i++) {
        std::this_thread::sleep_for(std::chrono::microseconds(700 + 97 * i));
        player_set_scheduler(p, 2);
        EXPECT_EQ(p->rtc, -1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        player_set_scheduler(p, 1);
        // The device opens only once: taking it up again must not fall back.
        EXPECT_EQ(p->scheduling, 1) << "switch " << i;
    }
    // Still playing on the device: ticks go on (2.5 ms apart; a busy guest may hold the thread up a while).
    const int before = e.ticks_begun.load();
    const auto until = steady_clock::now() + 5s;
    while (e.ticks_begun.load() <= before + 4 && steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_GT(e.ticks_begun.load(), before + 4);

    player_set_scheduler(p, 2);
    std::this_thread::sleep_for(20ms);  // the thread lets go of the retired device
    player_stop(p);
    EXPECT_EQ(p->rtc, -1);
    const int again = open("/dev/rtc", O_RDONLY);
    EXPECT_NE(again, -1) << "the device is still held";
    if (again != -1) close(again);
    player_close(p);
}

}  // namespace
