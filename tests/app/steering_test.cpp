// Steering the console: the keys' bytes and the control lines as commands,
// the named control pipe, and the terminal's key mode on a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control_pipe.h"
#include "app/options.h"
#include "app/steer_player.h"
#include "app/steering.h"
#include "app/terminal.h"
#include "model/song.h"
#include "tests/support/test_files.h"

namespace {

using kind = steer_command::kind;
using how = steer_command::tempo_kind;

// Sets the kind alone and leaves the other fields at their defaults. show() prints those too, so a
// command that carries a stray track or place does not match.
steer_command plain(kind k) {
    steer_command c;
    c.what = k;
    return c;
}
// The track counts from 0, so the key 1 and the line "mute 1" both mean track 0, and the key 0
// stands for the tenth track, 9.
steer_command on_track(kind k, int track) {
    steer_command c = plain(k);
    c.track = track;
    return c;
}
// The meaning of `value` depends on `h`: beats per minute, a percentage, or a signed step in
// percent, so the same 5 is a different command under each.
steer_command tempo(how h, int value) {
    steer_command c = plain(kind::tempo);
    c.tempo_is = h;
    c.tempo = value;
    return c;
}
// Section and position count from 0, while the typed line counts from 1: "jump 12:40" is jump(11,
// 39).
steer_command jump(int section, int position) {
    steer_command c = plain(kind::jump);
    c.section = section;
    c.position = position;
    return c;
}

// Commands are compared as text, so a failure prints both lists in readable form. A jump to 2:1
// shows its place as "1:0". A field added to steer_command has to be added here as well, or the
// tests will not notice when it is wrong.
std::string show(const std::vector<steer_command>& commands) {
    std::string text;
    for (const auto& c : commands)
        text += "[" + std::to_string(static_cast<int>(c.what)) + " " + std::to_string(c.section) + ":" +
                std::to_string(c.position) + " t" + std::to_string(static_cast<int>(c.tempo_is)) + "=" +
                std::to_string(c.tempo) + " #" + std::to_string(c.track) + "]";
    return text;
}

// Each row gives the bytes and the commands they must yield, in order. Arrows and Home come in
// several encodings, and sequences of no command must be swallowed whole, so that the digits
// inside them do not mute tracks.
TEST(SteeringKeys, BytesAsATerminalSendsThem) {
    const struct {
        std::string bytes;
        std::vector<steer_command> commands;
    } cases[] = {
        {" ", {plain(kind::toggle_pause)}},
        {"\x1b[D", {plain(kind::previous_position)}},
        {"\x1b[C", {plain(kind::next_position)}},
        {"\x1b[A", {plain(kind::previous_section)}},
        {"\x1b[B", {plain(kind::next_section)}},
        // Application cursor mode, and arrows with a modifier held.
        {"\x1bOD\x1bOC\x1bOA\x1bOB",
         {plain(kind::previous_position), plain(kind::next_position), plain(kind::previous_section),
          plain(kind::next_section)}},
        {"\x1b[1;5C", {plain(kind::next_position)}},
        // Home as the terminals send it.
        {"\x1b[H\x1bOH\x1b[1~\x1b[7~", {plain(kind::home), plain(kind::home), plain(kind::home), plain(kind::home)}},
        {"1", {on_track(kind::mute, 0)}},
        {"9", {on_track(kind::mute, 8)}},
        {"0", {on_track(kind::mute, 9)}},
        {"33", {on_track(kind::mute, 2), on_track(kind::mute, 2)}},
        {"s1", {on_track(kind::solo, 0)}},
        {"s0", {on_track(kind::solo, 9)}},
        {"ss2", {on_track(kind::solo, 1)}},
        {"s4 5", {on_track(kind::solo, 3), plain(kind::toggle_pause), on_track(kind::mute, 4)}},
        // `s` before anything but a digit is forgotten and that key counts.
        {"sq", {plain(kind::quit)}},
        {"s ", {plain(kind::toggle_pause)}},
        {"s\x1b[C", {plain(kind::next_position)}},
        {"+", {tempo(how::step, 5)}},
        {"-", {tempo(how::step, -5)}},
        {"q", {plain(kind::quit)}},
        // Keys of no command, Escape alone, other escape sequences (Page Up, F1, F5).
        {"xQ\n\t\x7f", {}},
        {"\x1b", {}},
        {"\x1b[5~\x1bOP\x1b[15~", {}},
        {"\x1bx1", {on_track(kind::mute, 0)}},
        {"\x1b\x1b[A", {plain(kind::previous_section)}},
        // An overlong sequence still ends at its final byte.
        {"\x1b[" + std::string(40, '1') + "~q", {plain(kind::quit)}},
    };
    for (const auto& c : cases) {
        // A new reader for each row, because a reader keeps an unfinished key between calls. The
        // row with a lone Escape would otherwise change how the next row is read.
        key_reader whole;
        EXPECT_EQ(show(whole.feed(c.bytes)), show(c.commands)) << ::testing::PrintToString(c.bytes);
        // The same bytes one read at a time: a key split across reads counts once.
        key_reader split;
        // Commands are gathered over all the one-byte reads, since most of these reads complete no
        // key and return nothing. "s1" gives nothing for the `s` and one solo command for the `1`.
        std::vector<steer_command> got;
        for (char b : c.bytes)
            for (const auto& command : split.feed(std::string(1, b))) got.push_back(command);
        EXPECT_EQ(show(got), show(c.commands)) << "byte by byte " << ::testing::PrintToString(c.bytes);
    }
}

// Numbers count from 1 and stop at 999999 for jumps, so "jump 1:1000000" is refused. The percent
// sign decides how a tempo is read: 1000% is accepted but a bare 1000 is not, and a signed step
// needs the sign and the percent both, so "tempo +5" is no command.
TEST(SteeringLines, TheControlPipesLines) {
    const struct {
        const char* line;
        std::optional<steer_command> command;
    } cases[] = {
        {"pause", plain(kind::pause)},
        {"  pause \r", plain(kind::pause)},
        {"continue", plain(kind::resume)},
        {"toggle", plain(kind::toggle_pause)},
        {"jump 2:1", jump(1, 0)},
        {"jump 3", jump(2, 0)},
        {"jump 12:40", jump(11, 39)},
        {"jump 999999:999999", jump(999998, 999998)},
        {"previous", plain(kind::previous_position)},
        {"next", plain(kind::next_position)},
        {"next position", plain(kind::next_position)},
        {"previous section", plain(kind::previous_section)},
        {"next section", plain(kind::next_section)},
        {"home", plain(kind::home)},
        {"tempo 120", tempo(how::bpm, 120)},
        {"tempo 90%", tempo(how::percent, 90)},
        {"tempo 1000%", tempo(how::percent, 1000)},
        {"tempo +5%", tempo(how::step, 5)},
        {"tempo -5%", tempo(how::step, -5)},
        {"mute 3", on_track(kind::mute, 2)},
        {"solo 2", on_track(kind::solo, 1)},
        {"solo 64", on_track(kind::solo, 63)},
        {"quit", plain(kind::quit)},
        // Not commands.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"Pause", std::nullopt},
        {"pause now", std::nullopt},
        {"stop", std::nullopt},
        {"jump", std::nullopt},
        {"jump 0:1", std::nullopt},
        {"jump 1:0", std::nullopt},
        {"jump 1:", std::nullopt},
        {"jump :2", std::nullopt},
        {"jump 1:2:3", std::nullopt},
        {"jump -1", std::nullopt},
        {"jump 99999999", std::nullopt},
        {"jump 1:1000000", std::nullopt},
        {"jump +1", std::nullopt},
        {"jump 1:-2", std::nullopt},
        {"tempo", std::nullopt},
        {"tempo 0", std::nullopt},
        {"tempo 0%", std::nullopt},
        {"tempo 1001%", std::nullopt},
        {"tempo 1000", std::nullopt},
        {"tempo +5", std::nullopt},
        {"tempo +0%", std::nullopt},
        {"tempo fast", std::nullopt},
        {"tempo 12.5%", std::nullopt},
        {"mute", std::nullopt},
        {"mute 0", std::nullopt},
        {"mute x", std::nullopt},
        {"mute 1 2", std::nullopt},
        {"solo -2", std::nullopt},
        {"next block", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = steer_parse_line(c.line);
        EXPECT_EQ(got.has_value(), c.command.has_value()) << c.line;
        // EXPECT_EQ above does not end the test, so both sides are checked again before they are
        // dereferenced. A wrong refusal is then reported once and the remaining lines still run.
        if (got && c.command) {
            EXPECT_EQ(show({*got}), show({*c.command})) << c.line;
        }
    }
}

// Writes `text` as one writer that opens the pipe, writes and goes.
void write_once(const std::string& path, const std::string& text) {
    // Without O_NONBLOCK, opening a named pipe for writing waits until someone reads it. Here
    // reader and writer are the same thread, so a pipe that is not open for reading must fail at
    // once instead of hanging the test.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    // ASSERT leaves only this helper, not the test that called it; the caller goes on and fails at
    // its own check of the lines.
    ASSERT_GE(fd, 0) << path;
    // A pipe that is too full would take only part of the text or none, and the comparison with
    // the full size shows that. The longest text written here is a little over 10000 bytes.
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// True when `fd` is readable (or hung up) now.
bool ready(int fd) {
    // The timeout of 0 makes poll answer at once. A hang-up is reported even though only POLLIN is
    // asked for, so this would also be true for a pipe that wakes its reader after the last writer
    // has gone.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

TEST(ControlPipe, MadeWhenAbsentAndReadAsWritersComeAndGo) {
    ravlo_test::temp_dir dir;
    const std::string path = dir.file("control");
    control_pipe pipe;
    ASSERT_EQ(ravlo_test::capture_stderr([&] { EXPECT_TRUE(pipe.open("p", path)); }), "");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // Only the owner may read or write a pipe that open() made, so other users cannot send
    // commands to the player.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Nothing written: reading does not wait, and nothing wakes a poll.
    EXPECT_FALSE(ready(pipe.fd()));
    EXPECT_TRUE(pipe.read_lines().empty());

    write_once(path, "pause\n");
    EXPECT_TRUE(ready(pipe.fd()));
    EXPECT_EQ(pipe.read_lines(), std::vector<std::string>{"pause"});
    // The writer went: the pipe does not read as ended, and polls quietly again.
    EXPECT_FALSE(ready(pipe.fd()));

    // Several lines at once, empty ones kept, a line cut across two writers.
    write_once(path, "mute 3\n\njump 2:1\ntem");
    // "tem" has no newline yet, so it is held back. The empty line is returned as an empty string,
    // which steer_parse_line later refuses as no command.
    EXPECT_EQ(pipe.read_lines(), (std::vector<std::string>{"mute 3", "", "jump 2:1"}));
    // The rest comes from a second writer after the first has closed. The unfinished text
    // therefore has to live in the control_pipe object, and "tem" and "po 90%" join to one line.
    write_once(path, "po 90%\n");
    EXPECT_EQ(pipe.read_lines(), std::vector<std::string>{"tempo 90%"});

    // An overlong line comes out cut short, once, and the next line is whole.
    write_once(path, std::string(10000, 'x') + "\nquit\n");
    const auto lines = pipe.read_lines();
    // ASSERT, because the lines below index both entries. The exact length of the shortened line
    // is left open; it must only be less than the 10000 bytes written, and its remainder must not
    // show up as a line of its own.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_LT(lines[0].size(), 10000u);
    EXPECT_EQ(lines[1], "quit");
}

TEST(ControlPipe, AnExistingPipeIsUsedAndAnythingElseRefused) {
    ravlo_test::temp_dir dir;
    const std::string fifo = dir.file("fifo");
    // The mode differs from the 0600 that open() gives a pipe it makes itself, so a changed mode
    // would show in the check below.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    {
        // The inner block ends the control_pipe before the file is looked at again, so the stat
        // also covers whatever its destructor does: the pipe must still exist with its old mode.
        control_pipe pipe;
        EXPECT_TRUE(pipe.open("p", fifo));
        write_once(fifo, "home\n");
        EXPECT_EQ(pipe.read_lines(), std::vector<std::string>{"home"});
    }
    struct stat info {};
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "an existing pipe keeps its mode";

    const std::string file = dir.file("file");
    ravlo_test::write_file(file, "pause\n");
    // The link leads to a regular file, so it is refused like the file itself, but under the name
    // the user gave. The directory is refused for the same reason, and the last path fails because
    // its parent does not exist.
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const struct {
        std::string path;
        std::string says;
    } refused[] = {
        {file, "p: the control pipe '" + file + "' is not a named pipe\n"},
        {link, "p: the control pipe '" + link + "' is not a named pipe\n"},
        {dir.path(), "p: the control pipe '" + dir.path() + "' is not a named pipe\n"},
        {dir.file("none/control"), "p: cannot make the control pipe '" + dir.file("none/control") +
                                       "': No such file or directory\n"},
    };
    for (const auto& r : refused) {
        control_pipe pipe;
        // Starts as true so that only a real refusal by open() can make the check below pass.
        bool opened = true;
        EXPECT_EQ(ravlo_test::capture_stderr([&] { opened = pipe.open("p", r.path); }), r.says);
        EXPECT_FALSE(opened) << r.path;
        EXPECT_EQ(pipe.fd(), -1);
    }
    EXPECT_EQ(ravlo_test::read_file(file), "pause\n") << "a refused file is left as it was";
}

// Standard input on a pseudo-terminal's far end for the test's length.
class on_terminal {
public:
    // Any failing step leaves slave_ at -1, which ok() reports. The old standard input is saved
    // before it is replaced. O_NOCTTY keeps the new terminal from becoming the controlling
    // terminal of the test process.
    on_terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
        saved_stdin_ = ::dup(STDIN_FILENO);
        if (slave_ >= 0) ::dup2(slave_, STDIN_FILENO);
    }
    ~on_terminal() {
        // Standard input goes back first, while the saved descriptor is still open. Descriptors
        // that were never opened are -1 and are skipped, so this also works after a constructor
        // that gave up early.
        if (saved_stdin_ >= 0) ::dup2(saved_stdin_, STDIN_FILENO);
        for (int fd : {saved_stdin_, slave_, master_})
            if (fd >= 0) ::close(fd);
    }
    bool ok() const { return slave_ >= 0; }
    // Reads through slave_ and not through standard input. The mode belongs to the terminal, not
    // to a descriptor, so a change made through standard input is seen here.
    termios mode() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }

private:
    int master_ = -1, slave_ = -1, saved_stdin_ = -1;
};

// Compares the input, output and local flags and the two read limits. The control flags, the
// speeds and the other special characters are not looked at.
bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// The first round lets the guard's destructor restore the mode, the second calls
// terminal_restore() while the guard is alive. The first must end in the mode `before`, because
// the second starts from it.
TEST(TerminalKeys, CbreakWhileTheGuardLivesAndTheModePutBackEitherWay) {
    on_terminal tty;
    ASSERT_TRUE(tty.ok());
    const termios before = tty.mode();
    // The later checks mean something only if the terminal starts in line mode; were ICANON
    // already off, a guard that did nothing would partly pass.
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    for (const bool by_signal_path : {false, true}) {
        {
            // The guard sits in a block of its own, so its destructor has run by the time `after`
            // is read.
            terminal_keys keys;
            EXPECT_TRUE(keys.active());
            const termios during = tty.mode();
            EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
            EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C keeps its signal";
            EXPECT_NE(during.c_oflag & OPOST, 0u) << "output is processed as before";
            // With line mode off, VMIN is the number of bytes a read waits for: at 1, each key is
            // delivered as soon as it is typed.
            EXPECT_EQ(during.c_cc[VMIN], 1);
            if (by_signal_path) {
                terminal_restore();  // what the signal handlers call
                EXPECT_TRUE(same_mode(tty.mode(), before)) << "restored by the signal path";
                // The user sets a mode of their own afterwards: the guard's end leaves it alone.
                termios own = before;
                // This mode differs from `before` in ECHO alone. If the guard restored a second
                // time, ECHO would be on again, and the check after the block looks for exactly
                // that.
                own.c_lflag &= ~static_cast<tcflag_t>(ECHO);
                tcsetattr(STDIN_FILENO, TCSANOW, &own);
            }
        }
        termios after = tty.mode();
        if (by_signal_path) {
            EXPECT_EQ(after.c_lflag & ECHO, 0u) << "a second restore would have put back the old mode";
            // Nobody else undoes the mode set by hand above, so the test puts the first one back
            // itself.
            tcsetattr(STDIN_FILENO, TCSANOW, &before);
        } else {
            EXPECT_TRUE(same_mode(after, before)) << "restored by the guard's end";
        }
    }
}

// A program in the background of its terminal's session leaves the mode
// alone: changing it would stop the program (SIGTTOU).
TEST(TerminalKeys, NothingHappensInTheBackground) {
    // The test keeps the master end open until the children have finished; closing it earlier
    // would hang up their terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave_name = ptsname(master);
    // setsid() fails for a process group leader and would otherwise move the test program out of
    // its session, so a child does it. The children report by exit status, since a failed EXPECT
    // in a forked process would not reach the parent's results.
    const pid_t leader = fork();
    if (leader == 0) {
        // A session whose controlling terminal is the pty, its leader in the foreground.
        if (setsid() < 0) _exit(10);
        // Opened without O_NOCTTY, so that the terminal becomes the controlling one of the session
        // leader, whose process group is then in the foreground.
        const int slave = ::open(slave_name.c_str(), O_RDWR);
        if (slave < 0) _exit(11);
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);  // a job of its own, not the foreground one
            ::dup2(slave, STDIN_FILENO);
            // The mode is read before the guard exists, in a lambda called on the spot so that
            // `before` can be const.
            const termios before = [] {
                termios t{};
                tcgetattr(STDIN_FILENO, &t);
                return t;
            }();
            terminal_keys keys;
            termios now{};
            tcgetattr(STDIN_FILENO, &now);
            // Status 1 means the guard became active, 2 that it stayed inactive but the local
            // flags changed, 0 that nothing happened. _exit skips the exit handlers inherited from
            // the test program.
            _exit(keys.active() ? 1 : now.c_lflag != before.c_lflag ? 2 : 0);
        }
        int status = 0;
        // WUNTRACED makes waitpid return for a stopped job too. Without it, a job stopped by
        // SIGTTOU would leave the leader, and with it the test, waiting forever.
        if (waitpid(job, &status, WUNTRACED) != job) _exit(12);
        if (WIFSTOPPED(status)) {
            // SIGKILL also ends a stopped process. The second waitpid collects it before the
            // leader reports 13.
            kill(job, SIGKILL);
            waitpid(job, &status, 0);
            _exit(13);
        }
        // Hands the job's own status on to the test; 14 stands for a job ended by a signal.
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(leader, &status, 0), leader);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: cbreak in the background, 2: the mode changed, 13: stopped";
}

TEST(TerminalKeys, NothingHappensWithoutATerminal) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // A pipe takes the place of standard input, so the guard finds no terminal there. The guard's
    // block ends before the old input returns, so its destructor also runs against the pipe.
    const int saved = ::dup(STDIN_FILENO);
    ::dup2(ends[0], STDIN_FILENO);
    {
        terminal_keys keys;
        EXPECT_FALSE(keys.active());
        terminal_restore();  // harmless when nothing was changed
    }
    ::dup2(saved, STDIN_FILENO);
    for (int fd : {saved, ends[0], ends[1]}) ::close(fd);
}

}  // namespace

namespace {

TEST(SteeringOptions, ControlTakesAPath) {
    auto parse = [](std::vector<std::string> args, std::string* err) {
        std::vector<char*> argv;
        // The pointers lead into the lambda's own copy of the arguments. The null that follows is
        // not counted in args.size(), which is what options_parse is given.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        console_options o;
        *err = ravlo_test::capture_stderr([&] { o = options_parse(static_cast<int>(args.size()), argv.data()); });
        return o;
    };
    std::string err;
    console_options o = parse({"p", "--control", "ctl", "s.xml"}, &err);
    EXPECT_EQ(o.what, console_options::action::play);
    // value_or lets a missing option show up as "(none)" in the failure text instead of throwing.
    EXPECT_EQ(o.control.value_or("(none)"), "ctl");
    EXPECT_EQ(err, "");
    o = parse({"p", "s.xml"}, &err);
    EXPECT_FALSE(o.control.has_value());
    // An empty path is an error and not the same as leaving the option out: the program is to exit
    // with status 1, while the call before it just leaves `control` without a value.
    o = parse({"p", "--control=", "s.xml"}, &err);
    EXPECT_EQ(o.what, console_options::action::exit);
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(err, "p: invalid control pipe '' (name a path)\n");
}

}  // namespace

namespace {

// Sections 0, 1, 0 of playseqs with 3 and 1 positions.
TEST(SteeringSteps, PreviousAndNextPositionsAndSections) {
    // Only sections and playseqs are filled in. Sections 0 and 2 both play playseq 0, so they have
    // three positions each and section 1 has one; the steps must count sections by their place in
    // the list, not by playseq number.
    ravlo::song s{};
    s.sections = {0, 1, 0};
    for (const auto& positions : {std::vector<int>{0, 0, 0}, std::vector<int>{0}}) {
        s.playseqs.push_back(std::make_unique<ravlo::playseq>());
        s.playseqs.back()->blocknumbers = positions;
    }
    // Next wraps from the end to the start, while previous stops at 0:0. Going back a position
    // from 1:0 lands on 0:2, the last of three, but going back a section lands on that section's
    // first position.
    const struct {
        int section, position;
        kind what;
        int to_section, to_position;
    } cases[] = {
        {0, 0, kind::next_position, 0, 1},
        {0, 2, kind::next_position, 1, 0},      // into the next section
        {1, 0, kind::next_position, 2, 0},
        {2, 2, kind::next_position, 0, 0},      // past the end: the start, as playing goes
        {0, 1, kind::previous_position, 0, 0},
        {2, 0, kind::previous_position, 1, 0},  // the last position of the section before
        {1, 0, kind::previous_position, 0, 2},
        {0, 0, kind::previous_position, 0, 0},  // stops at the beginning
        {0, 2, kind::next_section, 1, 0},
        {2, 1, kind::next_section, 0, 0},       // wraps
        {2, 1, kind::previous_section, 1, 0},
        {0, 2, kind::previous_section, 0, 0},
    };
    for (const auto& c : cases) {
        const start_place to = steer_step(s, c.section, c.position, c.what);
        // Both parts of the place are joined to one text, so a failure shows the whole place, such
        // as "2:0", on each side.
        EXPECT_EQ(std::to_string(to.section) + ":" + std::to_string(to.position),
                  std::to_string(c.to_section) + ":" + std::to_string(c.to_position))
            << "from " << c.section << ":" << c.position << " command " << static_cast<int>(c.what);
    }
}

}  // namespace
