// Ctrl-Z while ravlo-player plays on a terminal, the way a shell with job
// control runs it: a pseudo-terminal that is the controlling terminal of a
// session of its own, a small shell there that starts the player as a job in
// its own process group in the foreground, takes the terminal back when the
// job stops and gives it back with fg (bg continues the job behind). The
// suspend character is typed on the terminal. Stopped, the player has put
// the terminal's mode back and nothing sounds; continued in the foreground
// it reads keys again and plays on; a paused player stays paused. In every
// mode that times the ticks.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/settings_session.h"
#include "tests/app/song_text.h"
#include "tests/support/seq_receiver.h"
#include "tests/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using ravlo_test::seq_event;

const std::string player = RAVLO_PLAYER;

// One position of 8 lines of 100 ms, a note on every line of the one track.
std::string song_for(const std::string& port) {
    app_test::song_text s;
    s.tempo = 250;  // 10 ms ticks
    s.ticksperline = 10;
    s.tracks = 1;
    s.block_lengths = {8};
    s.playseqs = {{0}};
    s.instruments = {{{port}, 0, 0, 0}};
    for (int line = 0; line < 8; line++) s.notes.push_back({0, line, 0, 60 + line + 1, 1});
    return s.xml();
}

std::size_t note_ons(const std::vector<seq_event>& events) {
    std::size_t n = 0;
    for (const auto& e : events) n += e.type == SND_SEQ_EVENT_NOTEON && e.velocity > 0;
    return n;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The shell: a child of the test that leads a session on the terminal and
// runs the player as its one job. It reports the job's pid, then every
// change of the job's state (waitpid's status), and takes commands: 'f'
// (fg), 'b' (bg). The job's output goes to `out_fd`, or to the terminal
// when that is -1. It ends when the test goes away (its command pipe
// closes), killing the job if it still runs; until then the terminal stays
// as it is, so the test can read its mode after the job has ended.
class job_shell {
public:
    job_shell(std::vector<std::string> argv, std::vector<std::string> env, int out_fd) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const std::string name = ptsname(master_);
        observer_ = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        int commands[2], reports[2];
        if (observer_ < 0 || pipe2(commands, O_CLOEXEC) != 0 || pipe2(reports, O_CLOEXEC) != 0) return;
        std::vector<char*> args = pointers(argv), envp = pointers(env);
        // From fork on, only async-signal-safe calls: the test has threads.
        shell_ = fork();
        if (shell_ == 0) {
            ::close(commands[1]);  // or the command pipe never closes
            ::close(reports[0]);
            run_shell(name.c_str(), args.data(), envp.data(), out_fd, commands[0], reports[1]);
        }
        ::close(commands[0]);
        ::close(reports[1]);
        commands_ = commands[1];
        reports_ = reports[0];
        int pid = -1;
        if (read_report(pid, 20000)) job_ = pid;
    }
    ~job_shell() {
        if (commands_ >= 0) ::close(commands_);  // the shell kills the job and ends
        if (shell_ > 0) waitpid(shell_, nullptr, 0);
        for (int fd : {reports_, observer_, master_})
            if (fd >= 0) ::close(fd);
    }
    pid_t job() const { return job_; }
    termios mode() const {
        termios t{};
        tcgetattr(observer_, &t);
        return t;
    }
    // Types `bytes` on the terminal.
    bool type(const std::string& bytes) {
        return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void command(char c) { (void)!::write(commands_, &c, 1); }
    // The job's next change of state (waitpid's status), false after `timeout_ms`.
    bool read_report(int& value, int timeout_ms) {
        pollfd in{reports_, POLLIN, 0};
        if (poll(&in, 1, timeout_ms) <= 0) return false;
        return ::read(reports_, &value, sizeof value) == sizeof value;
    }
    // Takes what the terminal has shown, so its buffer never fills.
    void drain() {
        char buffer[4096];
        pollfd in{master_, POLLIN, 0};
        for (ssize_t n; poll(&in, 1, 0) > 0 && (in.revents & POLLIN) != 0 &&
                        (n = ::read(master_, buffer, sizeof buffer)) > 0;)
            screen_.append(buffer, static_cast<std::size_t>(n));
    }
    // Everything the terminal has shown so far.
    const std::string& screen() {
        drain();
        return screen_;
    }

private:
    [[noreturn]] static void run_shell(const char* tty, char** args, char** envp, int out_fd, int commands,
                                       int reports) {
        setsid();
        const int terminal = ::open(tty, O_RDWR);  // the first terminal a session leader opens is its own
        ioctl(terminal, TIOCSCTTY, 0);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGTTOU, &ignore, nullptr);  // tcsetpgrp from the background
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            tcsetpgrp(terminal, getpid());
            struct sigaction fallback {};
            fallback.sa_handler = SIG_DFL;
            sigaction(SIGTTOU, &fallback, nullptr);
            dup2(terminal, 0);
            dup2(out_fd >= 0 ? out_fd : terminal, 1);
            dup2(out_fd >= 0 ? out_fd : terminal, 2);
            execve(args[0], args, envp);
            _exit(127);
        }
        setpgid(job, job);
        tcsetpgrp(terminal, job);
        int value = job;
        (void)!::write(reports, &value, sizeof value);
        bool ended = false;
        for (;;) {
            int status = 0;
            if (!ended && waitpid(job, &status, WUNTRACED | WCONTINUED | WNOHANG) == job) {
                (void)!::write(reports, &status, sizeof status);
                ended = WIFEXITED(status) || WIFSIGNALED(status);
                if (WIFSTOPPED(status)) tcsetpgrp(terminal, getpgrp());  // the prompt's again
            }
            pollfd in{commands, POLLIN, 0};
            if (poll(&in, 1, 5) <= 0) continue;
            char c = 0;
            if (::read(commands, &c, 1) != 1) {
                if (!ended) {
                    kill(job, SIGKILL);
                    waitpid(job, nullptr, 0);
                }
                _exit(0);
            }
            if (c == 'f') tcsetpgrp(terminal, job);
            if (c == 'f' || c == 'b') kill(-job, SIGCONT);
        }
    }

    int master_ = -1, observer_ = -1, commands_ = -1, reports_ = -1;
    pid_t shell_ = -1, job_ = -1;
    std::string screen_;
};

bool cbreak(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == 0; }

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Waits for the job's next state; the status, or -1 on timeout.
int next_state(job_shell& shell, int timeout_ms = 10000) {
    int status = -1;
    return shell.read_report(status, timeout_ms) ? status : -1;
}

// Waits (draining the terminal) until `holds`, up to `timeout`.
template <typename F>
bool wait_for(job_shell& shell, F holds, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        shell.drain();
        if (holds()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return holds();
}

TEST(SuspendGuest, CtrlZStopsSilentAndFgPlaysOn) {
    ravlo_test::seq_receiver rx;
    ASSERT_TRUE(rx.ok()) << rx.error();
    app_test::settings_session session;
    ASSERT_TRUE(session.ok()) << session.log();
    ravlo_test::temp_dir dir;
    const std::string song = dir.file("song.xml");
    ravlo_test::write_file(song, song_for(rx.address()));

    // Each mode whose player thread times the ticks, its status line on the
    // terminal (redrawn in place) or in a log (a line for each change).
    const struct {
        const char* mode;
        bool status_on_terminal;
    } runs[] = {{"rtc", false}, {"sleep", false}, {"queue", true}};
    for (const auto& run : runs) {
        const char* mode = run.mode;
        SCOPED_TRACE(mode);
        rx.clear();
        const std::string log = dir.file(std::string("out-") + mode);
        const int out = run.status_on_terminal ? -1 : ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_TRUE(run.status_on_terminal || out >= 0);
        job_shell shell({player, "--port", rx.address(), "--mode", mode, song},
                        app_test::session_environment(session.home(), session.bus()), out);
        if (out >= 0) ::close(out);
        ASSERT_GT(shell.job(), 0);
        const termios before = shell.mode();
        ASSERT_FALSE(cbreak(before));
        ASSERT_TRUE(rx.wait_until([](const auto& e) { return note_ons(e) >= 3; }, 20s)) << ravlo_test::read_file(log);
        ASSERT_TRUE(wait_for(shell, [&] { return cbreak(shell.mode()); }, 5s)) << "never in cbreak mode";

        // Ctrl-Z: stopped, the terminal as it was, no note left sounding and none coming.
        ASSERT_TRUE(shell.type(std::string(1, static_cast<char>(before.c_cc[VSUSP]))));
        const int stopped = next_state(shell);
        ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped)) << "not stopped: " << stopped;
        EXPECT_EQ(WSTOPSIG(stopped), SIGTSTP);
        EXPECT_TRUE(same_mode(shell.mode(), before)) << "the terminal stayed in cbreak mode";
        if (run.status_on_terminal) {
            const std::string& shown = shell.screen();
            EXPECT_NE(shown.find("Line"), std::string::npos) << shown;
            EXPECT_TRUE(!shown.empty() && shown.back() == '\n') << "the shell's line is not clean: " << shown;
        }
        // What was on its way has arrived within the settle time; then nothing more.
        EXPECT_EQ(ravlo_test::notes_left_sounding(rx.settle(300ms)), "") << "notes left sounding while stopped";
        rx.clear();
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(note_ons(rx.events()), 0u) << "notes while stopped";

        // bg: it plays on behind, and leaves the terminal alone.
        shell.command('b');
        const int behind = next_state(shell);
        EXPECT_TRUE(behind != -1 && WIFCONTINUED(behind)) << behind;
        EXPECT_TRUE(rx.wait_until([](const auto& e) { return note_ons(e) >= 3; }, 10s)) << "no notes after bg";
        EXPECT_TRUE(same_mode(shell.mode(), before)) << "cbreak mode taken in the background";

        // fg: cbreak mode again, and the keys steer: a pause stays over the next Ctrl-Z and fg.
        shell.command('f');
        EXPECT_TRUE(wait_for(shell, [&] { return cbreak(shell.mode()); }, 5s)) << "no cbreak mode after fg";
        ASSERT_TRUE(shell.type(" "));  // pause
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(shell.type(std::string(1, static_cast<char>(before.c_cc[VSUSP]))));
        const int again = next_state(shell);
        ASSERT_TRUE(again != -1 && WIFSTOPPED(again)) << again;
        EXPECT_TRUE(same_mode(shell.mode(), before));
        const std::size_t stopped_at = shell.screen().size();
        shell.command('f');
        const int resumed = next_state(shell);
        EXPECT_TRUE(resumed != -1 && WIFCONTINUED(resumed)) << resumed;
        EXPECT_TRUE(wait_for(shell, [&] { return cbreak(shell.mode()); }, 5s)) << "no cbreak mode after fg";
        if (run.status_on_terminal) {
            EXPECT_TRUE(wait_for(shell, [&] { return shell.screen().find("Paused", stopped_at) != std::string::npos; },
                                 5s))
                << "no status line after fg: " << shell.screen().substr(stopped_at);
        }
        rx.clear();
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(note_ons(rx.events()), 0u) << "a paused player played after fg";
        ASSERT_TRUE(shell.type(" "));  // continue
        EXPECT_TRUE(rx.wait_until([](const auto& e) { return note_ons(e) >= 3; }, 10s)) << "no notes after continue";

        ASSERT_TRUE(shell.type("q"));
        const int ended = next_state(shell, 15000);
        EXPECT_TRUE(ended != -1 && WIFEXITED(ended) && WEXITSTATUS(ended) == 0)
            << ended << "\n" << ravlo_test::read_file(log);
        EXPECT_TRUE(same_mode(shell.mode(), before));
        EXPECT_EQ(ravlo_test::notes_left_sounding(rx.settle(300ms)), "");
    }
}

}  // namespace
