// Steering ravlo-player while it plays, on the kernel sequencer with a
// receiving client: the keys typed on a pseudo-terminal that is the
// player's standard input, and the same commands as lines on the control
// pipe. Pause ends the sounding notes and nothing sounds until continue;
// a jump made while paused is where continue goes on; a mute or solo
// silences the other tracks; a tempo change spaces the lines; quit ends the
// program with status 0 and the terminal in the mode it had. An unknown
// control line is one line on standard error.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/player_process.h"
#include "tests/app/settings_session.h"
#include "tests/app/song_text.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using ravlo_test::seq_event;

const std::string player = RAVLO_PLAYER;

// One section of two positions (blocks 0 and 1) of 8 lines of 100 ms.
// Track 1 (channel 0) plays a note on every line, keys 60-67 in block 0 and
// 80-87 in block 1; track 2 (channel 1) key 40 in block 0, 50 in block 1.
std::string steer_song(const std::string& port) {
    app_test::song_text s;
    s.tempo = 250;  // 10 ms ticks
    s.ticksperline = 10;
    s.tracks = 2;
    s.block_lengths = {8, 8};
    s.playseqs = {{0, 1}};
    s.instruments = {{{port}, 0, 0, 0}, {{port}, 1, 0, 0}};
    for (int b = 0; b < 2; b++)
        for (int line = 0; line < 8; line++) {
            // A note cell holds the key plus one.
            s.notes.push_back({b, line, 0, (b == 0 ? 60 : 80) + line + 1, 1});
            s.notes.push_back({b, line, 1, (b == 0 ? 40 : 50) + 1, 2});
        }
    return s.xml();
}

std::vector<seq_event> note_ons(const std::vector<seq_event>& events, int channel = -1) {
    std::vector<seq_event> out;
    for (const auto& e : events)
        if (e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0 && (channel < 0 || e.channel == channel))
            out.push_back(e);
    return out;
}

// The median time between successive note-ons of `channel`, in milliseconds; 0 with fewer than 3.
int median_gap_ms(const std::vector<seq_event>& events, int channel) {
    const auto ons = note_ons(events, channel);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < ons.size(); i++) gaps.push_back(ons[i].time - ons[i - 1].time);
    if (gaps.size() < 2) return 0;
    std::sort(gaps.begin(), gaps.end());
    return static_cast<int>(gaps[gaps.size() / 2] * 1000);
}

// How a command reaches the player: the key bytes on its terminal or a line on its pipe.
struct step {
    const char* what;
    std::string keys;  // typed on the terminal
    std::string line;  // written to the control pipe
};

// Drives one player through the steps, checking what the receiver gets;
// `send` delivers a step the way the run steers.
void steer_and_check(app_test::player_process& p, ravlo_test::seq_receiver& rx,
                     const std::function<void(const step&)>& send) {
    auto quiet_then_collect = [&](std::chrono::milliseconds settle, std::chrono::milliseconds span) {
        std::this_thread::sleep_for(settle);
        rx.clear();
        std::this_thread::sleep_for(span);
        return rx.events();
    };
    auto status_shows = [&](const std::string& text) {
        return p.wait_for_output([&](const std::string& out) { return out.find(text) != std::string::npos; },
                                 5000);
    };
    // Waits until the latest status line shows `text` (or, with `shown` false, no longer does):
    // the sign that the player has taken the command.
    auto latest_status = [&](const std::string& text, bool shown = true) {
        return p.wait_for_output(
            [&](const std::string& out) {
                const auto lines = app_test::status_lines(out);
                return !lines.empty() && (lines.back().find(text) != std::string::npos) == shown;
            },
            10000);
    };
    // Playing: both tracks sound.
    ASSERT_TRUE(rx.wait_until([](const auto& e) { return note_ons(e, 0).size() >= 2 && note_ons(e, 1).size() >= 2; },
                              20s))
        << "the player did not play";

    // Pause: every sounding note ends, and nothing sounds.
    send({"pause", " ", "pause"});
    ASSERT_TRUE(status_shows("Paused")) << p.out();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ravlo_test::notes_left_sounding(rx.events()), "") << "pause left notes sounding";
    auto got = quiet_then_collect(0ms, 600ms);
    EXPECT_EQ(note_ons(got).size(), 0u) << "notes while paused";

    // A jump while paused, then continue: playing goes on at the jump's place.
    const struct {
        step jump;
        int first_key;
    } jumps[] = {
        {{"to 1:2", "\x1b[H\x1b[C", "jump 1:2"}, 80},
        {{"next section (wraps to the start)", "\x1b[B", "next section"}, 60},
        {{"next position", "\x1b[C", "next"}, 80},
        {{"previous position", "\x1b[D", "previous"}, 60},
    };
    for (const auto& j : jumps) {
        rx.clear();
        send(j.jump);
        send({"continue", " ", "continue"});
        ASSERT_TRUE(rx.wait_until([](const auto& e) { return !note_ons(e, 0).empty(); }, 10s)) << j.jump.what;
        EXPECT_EQ(note_ons(rx.events(), 0).front().note, j.first_key) << j.jump.what;
        ASSERT_TRUE(latest_status("Paused", false)) << j.jump.what << ": still shown paused\n" << p.out();
        send({"pause", " ", "pause"});
        // Paused before the next jump, however slowly the player gets to the key.
        ASSERT_TRUE(latest_status("Paused")) << j.jump.what << "\n" << p.out();
    }
    send({"continue", " ", "continue"});

    // Mute and solo, each toggled on and off again.
    const struct {
        step command;
        const char* shown;
        bool channel_0, channel_1;  // sounds while it is on
    } mixes[] = {
        {{"mute track 1", "1", "mute 1"}, "Mute 1", false, true},
        {{"solo track 2", "s2", "solo 2"}, "Solo 2", false, true},
        {{"mute track 2", "2", "mute 2"}, "Mute 2", true, false},
    };
    for (const auto& m : mixes) {
        send(m.command);
        ASSERT_TRUE(status_shows(m.shown)) << m.command.what;
        got = quiet_then_collect(300ms, 800ms);
        EXPECT_EQ(!note_ons(got, 0).empty(), m.channel_0) << m.command.what;
        EXPECT_EQ(!note_ons(got, 1).empty(), m.channel_1) << m.command.what;
        send(m.command);  // off again
        ASSERT_TRUE(latest_status(m.shown, false)) << m.command.what << " undone";
        got = quiet_then_collect(300ms, 800ms);
        EXPECT_FALSE(note_ons(got, 0).empty()) << m.command.what << " undone";
        EXPECT_FALSE(note_ons(got, 1).empty()) << m.command.what << " undone";
    }

    // Half the tempo: lines of 200 ms in place of 100.
    got = quiet_then_collect(0ms, 1000ms);
    const int before = median_gap_ms(got, 1);
    EXPECT_GE(before, 80);
    EXPECT_LE(before, 120);
    send({"half the tempo", std::string(10, '-'), "tempo 125"});
    ASSERT_TRUE(status_shows("Tempo 50%"));
    got = quiet_then_collect(400ms, 1600ms);
    const int after = median_gap_ms(got, 1);
    EXPECT_GE(after, 170) << "lines of " << after << " ms at half the tempo";
    EXPECT_LE(after, 240) << "lines of " << after << " ms at half the tempo";
}

// A pseudo-terminal whose far end is the player's standard input.
struct pty {
    int master = -1, slave = -1;
    pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~pty() {
        for (int fd : {slave, master})
            if (fd >= 0) ::close(fd);
    }
    termios mode() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
};

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST(SteerGuest, KeysOnTheTerminal) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    app_test::settings_session session;
    ASSERT_TRUE(session.ok()) << session.log();
    ravlo_test::temp_dir dir;
    const std::string song = dir.file("song.xml");
    ravlo_test::write_file(song, steer_song(rx.address()));
    pty tty;
    ASSERT_GE(tty.slave, 0);
    const termios before = tty.mode();
    ASSERT_NE(before.c_lflag & ICANON, 0u);

    app_test::player_process p(session, player, {"--port", rx.address(), song}, false, false, tty.slave);
    ASSERT_GT(p.pid(), 0);
    auto type = [&](const step& s) {
        ASSERT_EQ(::write(tty.master, s.keys.data(), s.keys.size()), static_cast<ssize_t>(s.keys.size())) << s.what;
        std::this_thread::sleep_for(50ms);
    };
    steer_and_check(p, rx, type);
    EXPECT_EQ(tty.mode().c_lflag & (ICANON | ECHO), 0u) << "keys are read one by one while playing";

    type({"quit", "q", "quit"});
    const auto r = p.finish(15000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_mode(tty.mode(), before)) << "the terminal's mode was not put back";
    EXPECT_EQ(ravlo_test::notes_left_sounding(rx.settle(300ms)), "");
}

// Ended by a signal, the terminal is put back too.
TEST(SteerGuest, TheTerminalsModeComesBackAfterEachSignal) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    app_test::settings_session session;
    ASSERT_TRUE(session.ok()) << session.log();
    ravlo_test::temp_dir dir;
    const std::string song = dir.file("song.xml");
    ravlo_test::write_file(song, steer_song(rx.address()));
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        pty tty;
        ASSERT_GE(tty.slave, 0);
        const termios before = tty.mode();
        app_test::player_process p(session, player, {"--port", rx.address(), song}, false, false, tty.slave);
        ASSERT_TRUE(p.wait_for_output([](const std::string& out) { return out.find("Line") != std::string::npos; },
                                      20000));
        ASSERT_TRUE(p.wait_for_output([&](const std::string&) { return (tty.mode().c_lflag & ICANON) == 0; }, 5000))
            << "never in cbreak mode";
        p.signal(signal);
        const auto r = p.finish(15000);
        EXPECT_EQ(r.status, 0) << strsignal(signal) << r.err;
        EXPECT_TRUE(same_mode(tty.mode(), before)) << strsignal(signal);
    }
}

TEST(SteerGuest, LinesOnTheControlPipe) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    app_test::settings_session session;
    ASSERT_TRUE(session.ok()) << session.log();
    ravlo_test::temp_dir dir;
    const std::string song = dir.file("song.xml"), control = dir.file("control");
    ravlo_test::write_file(song, steer_song(rx.address()));

    app_test::player_process p(session, player, {"--control", control, "--port", rx.address(), song});
    ASSERT_GT(p.pid(), 0);
    // Each line from a writer of its own, as `echo LINE > PIPE` writes it.
    auto write_line = [&](const step& s) {
        const int fd = ::open(control.c_str(), O_WRONLY | O_NONBLOCK);  // no reader: fails at once
        ASSERT_GE(fd, 0) << s.what;
        const std::string text = s.line + "\n";
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        std::this_thread::sleep_for(50ms);
    };
    ASSERT_TRUE(rx.wait_until([](const auto& e) { return !note_ons(e).empty(); }, 20s));
    struct stat info {};
    ASSERT_EQ(::stat(control.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    steer_and_check(p, rx, write_line);
    write_line({"an unknown line", "", "louder please"});
    write_line({"a place the song does not have", "", "jump 3:1"});
    write_line({"quit", "", "quit"});
    const auto r = p.finish(15000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("unknown control line 'louder please'\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot jump to 3:1"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
}

// With --once a pause is not the player ending by itself: the program waits paused.
TEST(SteerGuest, APauseDoesNotEndARunOfOnce) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    app_test::settings_session session;
    ASSERT_TRUE(session.ok()) << session.log();
    ravlo_test::temp_dir dir;
    const std::string song = dir.file("song.xml"), control = dir.file("control");
    ravlo_test::write_file(song, steer_song(rx.address()));
    app_test::player_process p(session, player, {"--once", "--control", control, "--port", rx.address(), song});
    ASSERT_TRUE(rx.wait_until([](const auto& e) { return !note_ons(e).empty(); }, 20s));
    auto write_line = [&](const std::string& line) {
        const int fd = ::open(control.c_str(), O_WRONLY | O_NONBLOCK);  // no reader: fails at once
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, (line + "\n").data(), line.size() + 1), static_cast<ssize_t>(line.size() + 1));
        ::close(fd);
    };
    write_line("pause");
    std::this_thread::sleep_for(2s);  // longer than the song's 1.6 s
    EXPECT_TRUE(p.running()) << "the pause ended the program";
    rx.clear();
    write_line("continue");
    EXPECT_TRUE(rx.wait_until([](const auto& e) { return !note_ons(e).empty(); }, 10s)) << "no notes after continue";
    // Played to its end, the song ends the run as --once says.
    const auto r = p.finish(20000);
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
