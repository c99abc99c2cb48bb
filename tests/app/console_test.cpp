// The console front end's own pieces: the status values and hooks, the
// status line, the command line, and binding instrument outputs to the MIDI
// layer's interfaces.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/editor.h"
#include "app/loop_wait.h"
#include "app/options.h"
#include "app/playback.h"
#include "app/port_names.h"
#include "app/settings.h"
#include "app/status.h"
#include "app/song_overrides.h"
#include "app/sync.h"
#include "app/wakeup.h"
#include "midi/midi.h"
#include "model/song.h"
#include "tests/support/test_files.h"
#include "util/editor_hooks.h"

using namespace ravlo;

namespace {

// Puts every status value to `v` and lowers the refresh flag.
void reset_status(int v = 0) {
    for (auto* value : {&status_values.section, &status_values.playseq, &status_values.position,
                        &status_values.block, &status_values.line, &status_values.time})
        value->store(v);
    status_values.refresh.store(0);
}

TEST(ConsoleEditorValues, NullEditorIsReportedAndChangesNothing) {
    reset_status();
    const std::string err =
        ravlo_test::capture_stderr([] { editor_set_values(nullptr, 1, 2, 3, 4, 5, 6, 1); });
    EXPECT_EQ(err, "editor_set_values() called with null editor\n");
    EXPECT_EQ(status_values.section.load(), 0);
    EXPECT_EQ(status_values.refresh.load(), 0);
}

TEST(ConsoleEditorValues, EachChangedValueIsRecordedAndRaisesRefresh) {
    console_editor e{};
    // One value at a time differs from the recorded 7s.
    for (int which = 0; which < 6; which++) {
        reset_status(7);
        int v[6] = {7, 7, 7, 7, 7, 7};
        v[which] = 9;
        editor_set_values(&e, v[0], v[1], v[2], v[3], v[4], v[5], 0);
        EXPECT_EQ(status_values.refresh.load(), 1) << "value " << which;
        const int recorded[6] = {status_values.section, status_values.playseq, status_values.position,
                                 status_values.block, status_values.line, status_values.time};
        for (int i = 0; i < 6; i++) EXPECT_EQ(recorded[i], v[i]) << "value " << i;
    }
}

TEST(ConsoleEditorValues, SameValuesRaiseRefreshOnlyWhenAsked) {
    console_editor e{};
    reset_status(3);
    editor_set_values(&e, 3, 3, 3, 3, 3, 3, 0);
    EXPECT_EQ(status_values.refresh.load(), 0);
    editor_set_values(&e, 3, 3, 3, 3, 3, 3, 1);
    EXPECT_EQ(status_values.refresh.load(), 1);
}

TEST(ConsoleEditorHooks, ReportsRecordAndRefreshOnlyOnChange) {
    console_editor e{};
    using hook = void (*)(editor*, int);
    const struct {
        hook report;
        std::atomic<std::int32_t>* value;
    } cases[] = {
        {editor_report_section, &status_values.section}, {editor_report_playseq, &status_values.playseq},
        {editor_report_position, &status_values.position}, {editor_report_block, &status_values.block},
        {editor_report_line, &status_values.line}, {editor_report_time, &status_values.time},
    };
    for (const auto& c : cases) {
        reset_status();
        c.report(&e, 0);  // what player_start reports: no change, no refresh
        EXPECT_EQ(status_values.refresh.load(), 0);
        c.report(&e, 12);
        EXPECT_EQ(c.value->load(), 12);
        EXPECT_EQ(status_values.refresh.load(), 1);
    }
    // The other hooks change no status value; sync is followed only when asked.
    reset_status();
    editor_report_tempo(&e);
    editor_tick_begin(&e);
    editor_tick_end(&e);
    editor_sync_start(&e, 1, 0);  // no player: nothing to start
    editor_sync_stop(&e);
    editor_sync_clock(&e, 1);
    EXPECT_EQ(editor_sync_enabled(&e), 0);
    sync_follow(true, {});
    EXPECT_EQ(editor_sync_enabled(&e), 1);
    sync_follow(false, {});
    EXPECT_EQ(editor_sync_enabled(&e), 0);
    EXPECT_EQ(status_values.refresh.load(), 0);
    // The player ending by itself is noted for --once.
    EXPECT_FALSE(sync_player_ended());
    editor_report_stopped(&e);
    EXPECT_TRUE(sync_player_ended());
}

// 3 sections, first playseq 4 positions, 5 blocks of which the first has 64 lines.
song_ptr status_song() {
    song_ptr s(new song{});
    s->sections = {0, 1, 0};
    for (int p = 0; p < 2; p++) {
        s->playseqs.push_back(std::make_unique<playseq>());
        s->playseqs.back()->blocknumbers = p == 0 ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{4};
    }
    for (int length : {64, 32, 16, 8, 4}) {
        s->blocks.push_back(std::make_unique<block>());
        s->blocks.back()->length = length;
    }
    return s;
}

TEST(ConsoleStatusLine, ShowsTheRecordedValuesWithTheSongsCounts) {
    const song_ptr s = status_song();
    const struct {
        int section, playseq, position, block, line, time;
        const char* shown;
    } cases[] = {
        {0, 0, 0, 0, 1, 0, "00:00: Section 01/03 - Position 01/04 - Block 01/05 - Line 01/64"},
        {2, 0, 3, 3, 7, 125, "02:05: Section 03/03 - Position 04/04 - Block 04/05 - Line 07/08"},
        {1, 1, 0, 4, 3, 59, "00:59: Section 02/03 - Position 01/01 - Block 05/05 - Line 03/04"},
        {0, 0, 0, 0, 63, 6000, "100:00: Section 01/03 - Position 01/04 - Block 01/05 - Line 63/64"},
        // A number the song has no playseq or block for shows a length of 00.
        {0, 9, 0, 9, 0, 0, "00:00: Section 01/03 - Position 01/00 - Block 10/05 - Line 00/00"},
    };
    for (const auto& c : cases) {
        console_status status;
        status.section = c.section;
        status.playseq = c.playseq;
        status.position = c.position;
        status.block = c.block;
        status.line = c.line;
        status.time = c.time;
        EXPECT_EQ(status_line(*s, status), std::string("\x1b[80D") + c.shown);
    }
}

// The digits are written by hand: every value an int can hold comes out as
// printf's "%.2d" gives it, negative ones and the extremes included.
TEST(ConsoleStatusLine, WritesEveryNumberAsPrintfWould) {
    const song_ptr s = status_song();
    const int values[] = {INT_MIN, -6001, -100, -61, -1, 0, 1, 9, 10, 59, 60, 99, 100, 6000, 123456, INT_MAX - 1};
    for (const int v : values) {
        console_status status;
        status.time = v;
        status.section = v;
        status.position = v;
        status.line = v;
        char expected[256];
        std::snprintf(expected, sizeof expected,
                      "%.2d:%.2d: Section %.2lld/03 - Position %.2lld/04 - Block 01/05 - Line %.2d/64", v / 60,
                      v % 60, static_cast<long long>(v) + 1, static_cast<long long>(v) + 1, v);
        EXPECT_EQ(status_text(*s, status), expected) << "value " << v;
    }
}

// CPU time used by the calling thread so far.
std::chrono::nanoseconds thread_cpu_time() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

TEST(ConsoleStatusLoop, FollowsTheReportsAsTheyComeAndSleepsBetweenThem) {
    ASSERT_TRUE(wakeup_open());
    const song_ptr s = status_song();
    console_editor e{};
    for (const bool plain : {true, false}) {
        reset_status();
        std::atomic<int> keep_going{1};
        std::chrono::nanoseconds cpu{};
        const std::string out = ravlo_test::capture_stdout([&] {
            std::thread player([&] {
                // Ten lines reported as a player thread reports them, then a long quiet time.
                for (int line = 1; line <= 10; line++) {
                    editor_report_line(&e, line);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                keep_going = 0;  // what the signal handler does
                wakeup_raise();
            });
            const auto before = thread_cpu_time();
            status_loop_options options;
            options.plain = plain;
            status_loop(*s, keep_going, options);
            cpu = thread_cpu_time() - before;
            player.join();
        });
        std::string expected;
        for (int line = 1; line <= 10; line++) {
            char text[100];
            std::snprintf(text, sizeof text, "00:00: Section 01/03 - Position 01/04 - Block 01/05 - Line %.2d/64",
                          line);
            expected += plain ? std::string(text) + "\n" : "\x1b[80D" + std::string(text);
        }
        // Every line shown, each on its own: each report was printed before the
        // next came 20 ms later (a late print would show only the newer line).
        EXPECT_EQ(out, expected) << (plain ? "plain lines" : "terminal");
        EXPECT_EQ(status_values.refresh.load(), 0);
        // Waiting in poll costs next to nothing; a 40 microsecond poll would have
        // woken some 17 000 times in these 0.7 seconds.
        EXPECT_LT(cpu, std::chrono::milliseconds(15)) << "the status loop spins while nothing happens";
    }
}

// A player that ends by itself before the loop has printed (an untimed song
// played once): its last report is printed as the loop ends, also when the
// loop never waited; a loop ended by the running flag prints nothing more.
TEST(ConsoleStatusLoop, APlayerThatEndedLeavesItsLastReportShown) {
    ASSERT_TRUE(wakeup_open());
    const song_ptr s = status_song();
    console_editor e{};
    for (const bool by_itself : {true, false}) {
        reset_status();
        editor_report_line(&e, 7);
        std::atomic<int> keep_going{by_itself ? 1 : 0};
        status_loop_options options;
        options.plain = true;
        if (by_itself) options.finished = [] { return true; };
        const std::string out = ravlo_test::capture_stdout([&] { status_loop(*s, keep_going, options); });
        EXPECT_EQ(out, by_itself ? "00:00: Section 01/03 - Position 01/04 - Block 01/05 - Line 07/64\n" : "")
            << (by_itself ? "ended by itself" : "interrupted");
    }
}

// A refresh whose text is the one on show prints nothing; the note (what
// steering changed) counts as part of the text, and on a terminal a shorter
// text covers the end of the longer one.
TEST(ConsoleStatusLoop, AnUnchangedStatusIsNotPrintedAgain) {
    ASSERT_TRUE(wakeup_open());
    const song_ptr s = status_song();
    const std::string text = "00:00: Section 01/03 - Position 01/04 - Block 01/05 - Line 05/64";
    for (const bool plain : {true, false}) {
        reset_status();
        status_values.line = 5;
        // Refreshes as the loop reads input: the same status twice, then a note, the same note, none again.
        const std::vector<std::string> notes = {"", "", "Paused", "Paused", ""};
        std::size_t step = 0;
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::atomic<int> keep_going{1};
        status_loop_options options;
        options.plain = plain;
        options.inputs = {{ends[0], POLLIN, 0}};
        options.note = [&] { return notes[std::min(step, notes.size() - 1)]; };
        // One byte a step; the byte after the last step ends the loop.
        options.read_input = [&] {
            char c;
            if (read(ends[0], &c, 1) != 1) return;
            if (++step < notes.size()) status_values.refresh.store(1);
        };
        options.finished = [&] { return step >= notes.size(); };
        status_values.refresh.store(1);
        const std::string out = ravlo_test::capture_stdout([&] {
            std::thread writer([&] {
                for (std::size_t i = 0; i < notes.size(); i++) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    EXPECT_EQ(write(ends[1], "x", 1), 1);
                }
            });
            status_loop(*s, keep_going, options);
            writer.join();
        });
        close(ends[0]);
        close(ends[1]);
        const std::string expected =
            plain ? text + "\n" + text + " - Paused\n" + text + "\n"
                  : "\x1b[80D" + text + "\x1b[80D" + text + " - Paused" + "\x1b[80D" + text + "         \x1b[9D";
        EXPECT_EQ(out, expected) << (plain ? "plain lines" : "terminal");
    }
}

TEST(ConsoleStatusLoop, EndsWhenFinishedAndReadsInputWhenItComes) {
    ASSERT_TRUE(wakeup_open());
    const song_ptr s = status_song();
    reset_status();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::atomic<int> keep_going{1};
    std::atomic<bool> done{false};
    int reads = 0;
    status_loop_options options;
    options.inputs = {{ends[0], POLLIN, 0}};
    options.read_input = [&] {
        char c;
        if (read(ends[0], &c, 1) == 1) reads++;
        if (reads == 3) done = true;
    };
    options.finished = [&] { return done.load(); };
    std::thread writer([&] {
        for (int i = 0; i < 3; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(write(ends[1], "x", 1), 1);
        }
    });
    status_loop(*s, keep_going, options);
    writer.join();
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(keep_going.load(), 1);
    close(ends[0]);
    close(ends[1]);
}

// The loop's wait: every raise of the wake-up is one wake (its counter is
// never read back), input not taken is reported again, an entry switched off
// is not waited on, a descriptor that is not open is POLLNVAL and a closed
// pipe POLLHUP; with a regular file among the inputs (which epoll refuses)
// all of it holds the same through poll.
TEST(ConsoleLoopWait, WakesOncePerRaiseAndReportsInputAsPollWould) {
    ASSERT_TRUE(wakeup_open());
    for (const bool with_file : {false, true}) {
        SCOPED_TRACE(with_file ? "through poll" : "through epoll");
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const ravlo_test::temp_dir dir;
        const std::string path = dir.file("input");
        ravlo_test::write_file(path, "x");
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file, 0);
        std::vector<pollfd> fds{{wakeup_fd(), POLLIN, 0}, {ends[0], POLLIN, 0}};
        if (with_file) fds.push_back({file, POLLIN, 0});
        const std::size_t extra = with_file ? 1 : 0;  // the file is always readable
        loop_wait waiter;
        // Whatever earlier tests left on the wake-up is taken first.
        wakeup_raise();
        ASSERT_TRUE(waiter.wait(fds, 1000));
        const auto ready = [&] {
            std::size_t n = 0;
            for (std::size_t i = 0; i + extra < fds.size(); i++) n += fds[i].revents != 0;
            return n;
        };
        ASSERT_TRUE(waiter.wait(fds, 0));
        EXPECT_EQ(ready(), 0u) << "a wake-up taken wakes no more";
        for (int raise = 0; raise < 3; raise++) {
            wakeup_raise();
            ASSERT_TRUE(waiter.wait(fds, 1000));
            EXPECT_EQ(fds[0].revents, POLLIN) << "raise " << raise;
            ASSERT_TRUE(waiter.wait(fds, 0));
            EXPECT_EQ(fds[0].revents, 0) << "raise " << raise;
        }
        if (with_file) {
            EXPECT_EQ(fds[2].revents, POLLIN);
        }
        ASSERT_EQ(write(ends[1], "ab", 2), 2);
        for (int again = 0; again < 2; again++) {
            ASSERT_TRUE(waiter.wait(fds, 1000));
            EXPECT_EQ(fds[1].revents, POLLIN) << "input not read is reported again";
            EXPECT_EQ(fds[0].revents, 0);
        }
        fds[1].fd = -1;
        ASSERT_TRUE(waiter.wait(fds, 0));
        EXPECT_EQ(ready(), 0u) << "an entry switched off is not waited on";
        fds[1].fd = ends[0];
        char taken[2];
        ASSERT_TRUE(waiter.wait(fds, 1000));
        EXPECT_EQ(fds[1].revents, POLLIN) << "switched on again";
        ASSERT_EQ(read(ends[0], taken, 2), 2);
        ASSERT_TRUE(waiter.wait(fds, 0));
        EXPECT_EQ(ready(), 0u) << "input taken is not reported";
        close(ends[1]);
        ASSERT_TRUE(waiter.wait(fds, 1000));
        EXPECT_EQ(fds[1].revents & POLLHUP, POLLHUP);
        fds[1].fd = -1;
        close(ends[0]);
        // A descriptor that is not open: the highest number, far above ours.
        fds[1].fd = static_cast<int>(sysconf(_SC_OPEN_MAX)) - 1;
        ASSERT_TRUE(waiter.wait(fds, 1000));
        EXPECT_EQ(fds[1].revents, POLLNVAL);
        close(file);
    }
}

TEST(ConsoleOptions, CommandLines) {
    using action = console_options::action;
    const struct {
        std::vector<std::string> args;
        action what;
        int status;          // for action::exit
        const char* song;
        std::vector<std::string> ports;
        int mode;            // -1: none chosen
        const char* start;   // "section:position" from 0, or null
        bool once;
        const char* sync_port;
        const char* err;     // part of the one line on standard error, or null for none
        bool wait_for_ports = false;
    } cases[] = {
        {{"p"}, action::exit, 1, nullptr, {}, -1, nullptr, false, nullptr, "p: Not enough arguments\n"},
        {{"p", "song.xml"}, action::play, 0, "song.xml", {}, -1, nullptr, false, nullptr, nullptr},
        {{"p", "song.xml", "--help", "x"}, action::play, 0, "song.xml", {}, -1, nullptr, false, nullptr, nullptr},
        {{"p", "--help", "song.xml"}, action::exit, 0, nullptr, {}, -1, nullptr, false, nullptr, nullptr},
        {{"p", "-V"}, action::exit, 0, nullptr, {}, -1, nullptr, false, nullptr, nullptr},
        {{"p", "--list-ports"}, action::list_ports, 0, nullptr, {}, -1, nullptr, false, nullptr, nullptr},
        {{"p", "--port", "14:0", "s.xml"}, action::play, 0, "s.xml", {"14:0"}, -1, nullptr, false, nullptr, nullptr},
        {{"p", "-p", "Midi Through,FLUID,20", "s.xml"}, action::play, 0, "s.xml", {"Midi Through", "FLUID", "20"},
         -1, nullptr, false, nullptr, nullptr},
        {{"p", "-p", "14:0", "--port=128:1", "s.xml"}, action::play, 0, "s.xml", {"14:0", "128:1"}, -1, nullptr,
         false, nullptr, nullptr},
        {{"p", "--port", "a,,b", "s.xml"}, action::exit, 1, nullptr, {}, -1, nullptr, false, nullptr,
         "invalid port list 'a,,b'"},
        // Spaces around an entry are not part of it; those inside a name are.
        {{"p", "-p", "14:0, FLUID", "s.xml"}, action::play, 0, "s.xml", {"14:0", "FLUID"}, -1, nullptr, false,
         nullptr, nullptr},
        {{"p", "-p", " Midi Through ,\tFLUID Synth\t, 20 ", "s.xml"}, action::play, 0, "s.xml",
         {"Midi Through", "FLUID Synth", "20"}, -1, nullptr, false, nullptr, nullptr},
        {{"p", "-p", "14:0, ", "s.xml"}, action::exit, 1, nullptr, {}, -1, nullptr, false, nullptr,
         "invalid port list '14:0, '"},
        {{"p", "-p", " ", "s.xml"}, action::exit, 1, nullptr, {}, -1, nullptr, false, nullptr,
         "invalid port list ' '"},
        {{"p", "--port"}, action::exit, 1, nullptr, {}, -1, nullptr, false, nullptr, "option '--port' needs a value"},
        {{"p", "-m", "none", "s.xml"}, action::play, 0, "s.xml", {}, 0, nullptr, false, nullptr, nullptr},
        {{"p", "--mode=rtc", "s.xml"}, action::play, 0, "s.xml", {}, 1, nullptr, false, nullptr, nullptr},
        {{"p", "--mode", "sleep", "s.xml"}, action::play, 0, "s.xml", {}, 2, nullptr, false, nullptr, nullptr},
        {{"p", "-m", "3", "s.xml"}, action::play, 0, "s.xml", {}, 3, nullptr, false, nullptr, nullptr},
        {{"p", "-m", "0", "s.xml"}, action::play, 0, "s.xml", {}, 0, nullptr, false, nullptr, nullptr},
        {{"p", "--mode", "queue", "s.xml"}, action::play, 0, "s.xml", {}, 4, nullptr, false, nullptr, nullptr},
        {{"p", "-m4", "s.xml"}, action::play, 0, "s.xml", {}, 4, nullptr, false, nullptr, nullptr},
        {{"p", "-m", "9", "s.xml"}, action::exit, 1, nullptr, {}, -1, nullptr, false, nullptr, "invalid mode '9'"},
        {{"p", "-m", "Sleep", "s.xml"}, action::exit, 1, nullptr, {}, -1, nullptr, false, nullptr,
         "invalid mode 'Sleep'"},
        {{"p", "--start", "2", "s.xml"}, action::play, 0, "s.xml", {}, -1, "1:0", false, nullptr, nullptr},
        {{"p", "--start=3:4", "s.xml"}, action::play, 0, "s.xml", {}, -1, "2:3", false, nullptr, nullptr},
        {{"p", "--start", "0", "s.xml"}, action::exit, 1, nullptr, {}, -1, nullptr, false, nullptr,
         "invalid start '0'"},
        {{"p", "--start", "1:x", "s.xml"}, action::exit, 1, nullptr, {}, -1, nullptr, false, nullptr,
         "invalid start '1:x'"},
        {{"p", "--once", "s.xml"}, action::play, 0, "s.xml", {}, -1, nullptr, true, nullptr, nullptr},
        {{"p", "--once", "--wait-for-ports", "s.xml"}, action::play, 0, "s.xml", {}, -1, nullptr, true, nullptr,
         nullptr, true},
        {{"p", "--sync-port", "20:0", "s.xml"}, action::play, 0, "s.xml", {}, 3, nullptr, false, "20:0", nullptr},
        {{"p", "--sync-port", "20:0", "-m", "sleep", "s.xml"}, action::exit, 1, nullptr, {}, -1, nullptr, false,
         nullptr, "--sync-port follows external sync"},
        {{"p", "--loud", "s.xml"}, action::exit, 1, nullptr, {}, -1, nullptr, false, nullptr,
         "p: unrecognized option '--loud' (try 'p --help')\n"},
        {{"p", "-x", "s.xml"}, action::exit, 1, nullptr, {}, -1, nullptr, false, nullptr,
         "p: unrecognized option '-x' (try 'p --help')\n"},
        {{"p", "--", "-odd.xml"}, action::play, 0, "-odd.xml", {}, -1, nullptr, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        std::vector<std::string> storage = c.args;
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        console_options o;
        std::string out;
        const std::string err = ravlo_test::capture_stderr([&] {
            out = ravlo_test::capture_stdout(
                [&] { o = options_parse(static_cast<int>(storage.size()), argv.data()); });
        });
        const std::string line = ::testing::PrintToString(c.args);
        EXPECT_EQ(o.what, c.what) << line;
        if (c.err) {
            EXPECT_NE(err.find(c.err), std::string::npos) << line << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << line << err;
        } else {
            EXPECT_EQ(err, "") << line;
        }
        if (c.what == action::exit) {
            EXPECT_EQ(o.exit_status, c.status) << line;
            EXPECT_EQ(out.empty(), c.status != 0) << line << out;  // help and version on standard output
            continue;
        }
        if (c.what != action::play) continue;
        EXPECT_EQ(o.song_file ? std::string(o.song_file) : "(none)", c.song ? c.song : "(none)") << line;
        EXPECT_EQ(o.ports, c.ports) << line;
        EXPECT_EQ(o.mode.value_or(-1), c.mode) << line;
        EXPECT_EQ(o.start ? std::to_string(o.start->section) + ":" + std::to_string(o.start->position) : "(none)",
                  c.start ? c.start : "(none)")
            << line;
        EXPECT_EQ(o.once, c.once) << line;
        EXPECT_EQ(o.wait_for_ports, c.wait_for_ports) << line;
        EXPECT_EQ(o.sync_port.value_or("(none)"), c.sync_port ? c.sync_port : "(none)") << line;
    }
}

TEST(ConsoleOptions, PortsFromTheEnvironmentUnlessGiven) {
    auto parse = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        console_options o;
        ravlo_test::capture_stderr([&] { o = options_parse(static_cast<int>(args.size()), argv.data()); });
        return o;
    };
    setenv("ALSA_OUTPUT_PORTS", "Midi Through,129:0", 1);
    EXPECT_EQ(parse({"p", "s.xml"}).ports, (std::vector<std::string>{"Midi Through", "129:0"}));
    EXPECT_EQ(parse({"p", "-p", "FLUID", "s.xml"}).ports, std::vector<std::string>{"FLUID"});
    setenv("ALSA_OUTPUT_PORTS", "14:0, FLUID ", 1);
    EXPECT_EQ(parse({"p", "s.xml"}).ports, (std::vector<std::string>{"14:0", "FLUID"}));
    setenv("ALSA_OUTPUT_PORTS", "", 1);
    EXPECT_EQ(parse({"p", "s.xml"}).ports, std::vector<std::string>{});
    setenv("ALSA_OUTPUT_PORTS", "14:0,", 1);
    EXPECT_EQ(parse({"p", "s.xml"}).what, console_options::action::exit);
    unsetenv("ALSA_OUTPUT_PORTS");
    EXPECT_EQ(parse({"p", "s.xml"}).ports, std::vector<std::string>{});
}

TEST(ConsoleSettings, ConnectionListsLoseTheSpacesAroundTheirEntries) {
    const struct {
        const char* stored;
        const char* kept;
    } cases[] = {
        {"", ""},
        {"14:0,", "14:0,"},
        {"14:0,20:0,", "14:0,20:0,"},
        {" 14:0, 20:0 ,", "14:0,20:0,"},
        {"\t128:0 ,\n", "128:0,"},
        // An entry of spaces alone is empty (the list ends there), never port 0:0.
        {"14:0, ,20:0,", "14:0,,20:0,"},
        {"  ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_list_trimmed(c.stored), c.kept) << "'" << c.stored << "'";
}

TEST(ConsolePorts, ThePortThatWentIsKnownByItsNamesWithoutItsProcessId) {
    const struct {
        port_identity went, appears;
        bool same;
    } cases[] = {
        {{"ravlo-test synth", "ravlo-test synth"}, {"ravlo-test synth", "ravlo-test synth"}, true},
        {{"ravlo-test synth", "ravlo-test synth"}, {"ravlo-test bystander", "ravlo-test bystander"}, false},
        {{"Synth", "in"}, {"Synth", "out"}, false},
        // A synthesiser started again: a new process id in both names.
        {{"FLUID Synth (1234)", "Synth input port (1234:0)"}, {"FLUID Synth (5678)", "Synth input port (5678:0)"},
         true},
        {{"FLUID Synth (1234)", "Synth input port (1234:0)"}, {"TiMidity", "TiMidity port 0"}, false},
        // Parentheses that hold no process id are part of the name.
        {{"Keys (USB)", "port"}, {"Keys (MIDI)", "port"}, false},
        {{"Keys (12a)", "port"}, {"Keys (12b)", "port"}, false},
        {{"Keys ()", "port"}, {"Keys", "port"}, false},
        {{"(1234)", "p"}, {"(5678)", "p"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port_names_same_program(c.went, c.appears), c.same)
            << c.went.client_name << " / " << c.appears.client_name;
}

TEST(ConsoleStart, APlaceOfTheSongOrWhyNot) {
    const song_ptr s = status_song();  // sections: playseq 0 (4 positions), 1 (1), 0
    EXPECT_EQ(playback_start_problem(*s, {0, 0}), "");
    EXPECT_EQ(playback_start_problem(*s, {2, 3}), "");
    EXPECT_EQ(playback_start_problem(*s, {1, 0}), "");
    EXPECT_EQ(playback_start_problem(*s, {1, 1}), "section 2 has 1 position");
    EXPECT_EQ(playback_start_problem(*s, {0, 4}), "section 1 has 4 positions");
    EXPECT_EQ(playback_start_problem(*s, {3, 0}), "the song has 3 sections");
}

// The overrides of the command line fitted to a reloaded song of 3 tracks and
// 3 sections (4, 1 and 4 positions): what the song lacks counts for nothing.
TEST(ConsoleSteering, OverridesFittedToAReloadedSong) {
    const song_ptr s = status_song();
    for (int t = 0; t < 3; t++) s->tracks.push_back(std::make_unique<track>());
    const auto flags = [](std::initializer_list<int> tracks) {
        std::vector<bool> v;
        for (int t : tracks) {
            if (v.size() <= static_cast<std::size_t>(t)) v.resize(static_cast<std::size_t>(t) + 1);
            v[static_cast<std::size_t>(t)] = true;
        }
        return v;
    };
    player_settings asked;
    asked.tempo_percent = 80;
    asked.transpose = -5;
    asked.loops = 2;
    asked.mute = flags({1, 4});
    asked.solo = flags({0, 2});
    asked.end_section = 1;
    asked.end_position = 0;
    // What fits stays; the mute of track 5 goes.
    player_settings fitted = overrides_for_song(asked, *s);
    EXPECT_EQ(fitted.mute, std::vector<bool>({false, true, false}));
    EXPECT_EQ(fitted.solo, std::vector<bool>({true, false, true}));
    EXPECT_EQ(fitted.tempo_percent, 80);
    EXPECT_EQ(fitted.transpose, -5);
    EXPECT_EQ(fitted.loops, 2);
    EXPECT_EQ(std::make_pair(fitted.end_section, fitted.end_position), std::make_pair(1, 0));

    // A solo of tracks it lacks only: no solo, every track plays.
    asked.solo = flags({3, 5});
    fitted = overrides_for_song(asked, *s);
    EXPECT_EQ(std::count(fitted.solo.begin(), fitted.solo.end(), true), 0);
    // A position past the end section's: that section to its end.
    asked.end_position = 2;
    fitted = overrides_for_song(asked, *s);
    EXPECT_EQ(std::make_pair(fitted.end_section, fitted.end_position), std::make_pair(1, -1));
    // A section past the song's: the end of its last section.
    asked.end_section = 7;
    asked.end_position = 3;
    fitted = overrides_for_song(asked, *s);
    EXPECT_EQ(std::make_pair(fitted.end_section, fitted.end_position), std::make_pair(2, -1));
    // The command line's own settings are untouched, so a later save with the tracks gets them back.
    EXPECT_EQ(asked.solo, flags({3, 5}));
    EXPECT_FALSE(overrides_same(asked, fitted));

    // What keys changed on the song in force carries over, with the tail an earlier fit cut off.
    player_settings in_force = overrides_for_song(asked, *s);
    in_force.mute = {true, false, false};  // key 2 unmuted track 2, key 1 muted track 1
    in_force.tempo_percent = 85;
    const player_settings now = overrides_wanted(in_force, asked);
    EXPECT_EQ(now.mute, std::vector<bool>({true, false, false, false, true}));
    EXPECT_EQ(now.solo, flags({3, 5}));
    EXPECT_EQ(now.tempo_percent, 85);
    EXPECT_EQ(std::make_pair(now.end_section, now.end_position), std::make_pair(7, 3));
}

TEST(ConsoleSchedulingMode, OptionThenSettingThenQueued) {
    const struct {
        std::optional<int> chosen;
        std::optional<int> stored;
        bool not_a_number;
        int mode;
        const char* err;
    } cases[] = {
        {std::nullopt, std::nullopt, false, 4, nullptr},  // absent: the queued mode
        {std::nullopt, 0, false, 0, nullptr},                         // an explicit 0 stays 0
        {std::nullopt, 3, false, 3, nullptr},
        {std::nullopt, 4, false, 4, nullptr},
        {std::nullopt, 5, false, 2, "is 5, which is none of"},
        {std::nullopt, 99, false, 2, "the setting /apps/ravlo/scheduling_mode is 99, which is none of"},
        {std::nullopt, -1, false, 2, "is -1, which is none of"},
        {std::nullopt, std::nullopt, true, 2, "/apps/ravlo/scheduling_mode is not a number"},
        {1, 99, false, 1, nullptr},  // the option wins, the setting is not looked at
    };
    for (const auto& c : cases) {
        console_settings settings;
        settings.scheduling_mode = c.stored;
        settings.scheduling_mode_not_a_number = c.not_a_number;
        int mode = -1;
        const std::string err =
            ravlo_test::capture_stderr([&] { mode = playback_scheduling_mode("p", c.chosen, settings); });
        EXPECT_EQ(mode, c.mode) << c.stored.value_or(-100);
        if (c.err) {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
            EXPECT_NE(err.find("; playing in sleep mode (2)\n"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

}  // namespace
