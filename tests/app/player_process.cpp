// Starting a program under a private D-Bus session and GConf store.
#include "tests/app/player_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace app_test {
namespace {

// `text` in single quotes for the shell.
std::string quoted(const std::string& text) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // one and reopens it: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The wrapper run inside the session: settings first, then the program in place of the shell.
std::string wrapper_script(const std::string& dir, const std::string& program,
                           const std::vector<std::string>& args, const settings& s) {
    std::ostringstream script;
    script << "#!/bin/sh\n";
    for (const auto& [key, value] : s.ints)
        script << "gconftool-2 --type int --set " << quoted(key) << " " << value << "\n";
    for (const auto& [key, value] : s.strings)
        script << "gconftool-2 --type string --set " << quoted(key) << " " << quoted(value) << "\n";
    // exec keeps the shell's process id, so the number written here becomes the program's own. It
    // has to come before exec, after which the shell runs nothing more.
    script << "echo $$ > " << quoted(dir + "/pid") << "\n";
    script << "exec " << quoted(program);
    for (const auto& a : args) script << " " << quoted(a);
    // The redirections cover the program alone; what gconftool-2 prints goes to the session log
    // with the bus messages.
    script << " > " << quoted(dir + "/out") << " 2> " << quoted(dir + "/err") << "\n";
    return script.str();
}

}  // namespace

// Only the process id of dbus-run-session is known after this. program_ stays -1 until pid() reads
// the file the wrapper writes. home_ is built from dir_, so dir_ must stay declared before it.
player_process::player_process(const std::string& program, const std::vector<std::string>& args,
                               const settings& settings)
    : home_(dir_.file("home")) {
    const std::string script = dir_.file("run.sh");
    ravlo_test::write_file(script, wrapper_script(dir_.path(), program, args, settings));
    ::mkdir(home_.c_str(), 0700);
    const int log = ::open(dir_.file("session").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    session_ = start_in_environment({"dbus-run-session", "--", "/bin/sh", script}, session_environment(home_, ""),
                                    -1, log, log);
    if (log >= 0) ::close(log);
}

player_process::player_process(const settings_session& session, const std::string& program,
                               const std::vector<std::string>& args, bool piped_output,
                               bool block_stop_signals, int in_fd)
    : home_(session.home()), piped_(piped_output) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const int err = ::open(dir_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int out = -1;
    int ends[2] = {-1, -1};
    if (piped_output) {
        // Close-on-exec keeps the program from inheriting a spare copy of the reading end, which
        // would keep the pipe open after close_output().
        if (pipe2(ends, O_CLOEXEC) == 0) {
            out = ends[1];
            pipe_ = ends[0];
            // Lets out() take what is there and return, where a blocking read would wait for the
            // program to write more.
            fcntl(pipe_, F_SETFL, O_NONBLOCK);
        }
    } else {
        out = ::open(dir_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    // No wrapper stands between here, so the child is the program itself and pid() answers at
    // once. If a file, the pipe or the session failed, both ids stay -1 and running() is false.
    if (err >= 0 && out >= 0 && session.ok())
        program_ = session_ = start_in_environment(argv, session_environment(session.home(), session.bus()), in_fd,
                                                   out, err, block_stop_signals);
    if (err >= 0) ::close(err);
    // While the test held this writing end, the pipe would never report its end.
    if (out >= 0) ::close(out);
}

player_process::~player_process() {
    // A status of 0 or more means the child has been reaped and its number may belong to another
    // process, so it must not be signalled. The program is killed separately because killing
    // dbus-run-session does not end its descendants. The check on program_ matters: kill with -1
    // reaches every process the user may signal.
    if (session_ > 0 && status_ < 0) {
        if (program_ > 0) ::kill(program_, SIGKILL);
        ::kill(session_, SIGKILL);
        waitpid(session_, nullptr, 0);
    }
    if (pipe_ >= 0) ::close(pipe_);
}

bool player_process::running() {
    if (status_ >= 0 || session_ <= 0) return false;
    int st = 0;
    // This reaps the child, which works only once, so the result is kept in status_ and later
    // calls answer from it. Exit code 3 is kept as 3, death by SIGKILL (9) as 137.
    if (waitpid(session_, &st, WNOHANG) == session_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

pid_t player_process::pid() {
    using namespace std::chrono;
    const auto until = steady_clock::now() + seconds(30);
    while (program_ <= 0 && steady_clock::now() < until) {
        const std::string text = ravlo_test::read_file(dir_.file("pid"));
        // The file can exist before its text is complete; the newline shows that the whole number
        // is there.
        if (!text.empty() && text.back() == '\n') {
            program_ = std::atoi(text.c_str());
            break;
        }
        if (!running()) break;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return program_;
}

void player_process::signal(int signal) {
    // pid() may wait up to 30 seconds, and gives -1 if the program never started, which kill must
    // not be handed.
    if (pid() > 0) ::kill(program_, signal);
}

std::string player_process::out() {
    if (!piped_) return ravlo_test::read_file(dir_.file("out"));
    char buffer[4096];
    // Bytes read from a pipe are gone from it, so they are gathered in piped_out_ and each call
    // returns the whole output. The loop ends at end of file or when nothing is waiting.
    for (ssize_t n; pipe_ >= 0 && (n = ::read(pipe_, buffer, sizeof buffer)) > 0;) piped_out_.append(buffer, n);
    return piped_out_;
}

std::string player_process::err() const { return ravlo_test::read_file(dir_.file("err")); }

void player_process::close_output() {
    if (pipe_ >= 0) ::close(pipe_);
    // Keeps out() and the destructor from using a descriptor number that may since have been given
    // out again. Output gathered earlier stays available.
    pipe_ = -1;
}

bool player_process::wait_for_output(const std::function<bool(const std::string&)>& ready,
                                     int timeout_ms) {
    return wait_for_text([this] { return out(); }, ready, timeout_ms);
}

bool player_process::wait_for_err(const std::function<bool(const std::string&)>& ready, int timeout_ms) {
    return wait_for_text([this] { return err(); }, ready, timeout_ms);
}

bool player_process::wait_for_text(const std::function<std::string()>& read,
                                   const std::function<bool(const std::string&)>& ready, int timeout_ms) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + milliseconds(timeout_ms);
    while (steady_clock::now() < until) {
        if (ready(read())) return true;
        // Output written between the last read and the exit still counts, so the text is tested
        // once more.
        if (!running()) return ready(read());
        std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
}

run_result player_process::finish(int timeout_ms) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + milliseconds(timeout_ms);
    while (running() && steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
    // Asks again instead of trusting the clock, so a program that ended at the last moment keeps
    // its real status.
    if (running()) {
        if (program_ > 0) ::kill(program_, SIGKILL);
        ::kill(session_, SIGKILL);
        int st = 0;
        waitpid(session_, &st, 0);
        // Outside the range of real exit statuses, and not negative, so running() and the
        // destructor treat the child as reaped.
        status_ = 999;  // did not end in time
    }
    run_result r;
    r.out = out();
    r.err = ravlo_test::read_file(dir_.file("err"));
    r.session = ravlo_test::read_file(dir_.file("session"));
    r.status = status_;
    return r;
}

std::vector<pid_t> player_process::processes_left() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<pid_t> left = processes_with_home(home_);
    while (!left.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = processes_with_home(home_);
    }
    return left;
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const settings& settings, int timeout_ms) {
    player_process process(program, args, settings);
    // finish() has already reaped a started session, so the destructor has no process left to
    // kill.
    return process.finish(timeout_ms);
}

std::vector<std::string> status_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (char c : text) {
        // 27 is the escape character. It also starts a new piece but stays in it, so "a", escape,
        // "[Kb" gives "a" and then escape with "[Kb".
        if (c == '\n' || c == '\r' || c == 27) {
            if (!current.empty()) lines.push_back(current);
            current.clear();
            if (c == 27) current += c;
        } else {
            current += c;
        }
    }
    // The last piece may have no line end yet, as with a status line still on display.
    if (!current.empty()) lines.push_back(current);
    return lines;
}

}  // namespace app_test
