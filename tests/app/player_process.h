// Running ravlo-player (or another program) as a real process, the way a
// user's session runs it: under its own D-Bus session bus, so that the
// settings client really talks to a GConf daemon, with a private HOME (and
// so a private settings store) and no display.
//
// Either the run brings its own session: the settings given are written
// through gconftool-2 inside it before the program starts, and the program's
// standard output and error are kept apart from the bus daemon's own
// messages (the "session log"). Or it runs in a settings_session that
// several runs share. There the program's standard output can also be a
// pipe that the test reads and may close, as a reader of the status line
// that goes away would.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/settings_session.h"
#include "tests/support/test_files.h"

namespace app_test {

// What a finished run left.
struct run_result {
    std::string out;      // the program's standard output
    std::string err;      // the program's standard error
    std::string session;  // the session bus daemon's messages
    int status = -1;      // exit status (128 + signal when killed)
};

class player_process {
public:
    // Starts `program` with `args` (the program's own path is its zeroth argument).
    player_process(const std::string& program, const std::vector<std::string>& args,
                   const settings& settings = {});
    // Starts `program` in `session`; with `piped_output` its standard output is a pipe to the test.
    // With `block_stop_signals`, the program starts with SIGINT, SIGTERM and SIGHUP blocked.
    // Its standard input is `in_fd` (a pseudo-terminal, say), /dev/null when -1.
    player_process(const settings_session& session, const std::string& program,
                   const std::vector<std::string>& args, bool piped_output = false,
                   bool block_stop_signals = false, int in_fd = -1);
    ~player_process();
    player_process(const player_process&) = delete;
    player_process& operator=(const player_process&) = delete;

    // The program's process id, once it runs (waits for it); -1 when it never started.
    pid_t pid();
    // Sends `signal` to the program itself.
    void signal(int signal);
    // What the program has written to standard output so far.
    std::string out();
    // What the program has written to standard error so far.
    std::string err() const;
    // Closes the test's end of a piped standard output: nobody reads it any more.
    void close_output();
    // Waits until `ready` holds for the output so far; false on timeout or exit.
    bool wait_for_output(const std::function<bool(const std::string&)>& ready, int timeout_ms);
    // The same for standard error.
    bool wait_for_err(const std::function<bool(const std::string&)>& ready, int timeout_ms);
    // Waits for the whole session to end (killing it after `timeout_ms`).
    run_result finish(int timeout_ms = 60000);
    // True while the session still runs.
    bool running();
    // Live processes (not zombies) whose HOME is this run's private one, once
    // those on their way out (the session's bus daemon, told to end as the
    // session ends) have had two seconds to go.
    std::vector<pid_t> processes_left() const;
    const std::string& home() const { return home_; }
    const std::string& folder() const { return dir_.path(); }

private:
    // Waits until `ready` holds for what `read` gives; false on timeout or exit.
    bool wait_for_text(const std::function<std::string()>& read,
                       const std::function<bool(const std::string&)>& ready, int timeout_ms);
    ravlo_test::temp_dir dir_;
    std::string home_;
    pid_t session_ = -1;
    pid_t program_ = -1;
    int status_ = -1;
    int pipe_ = -1;        // the reading end of a piped standard output
    bool piped_ = false;
    std::string piped_out_;  // what came through the pipe so far
};

// Runs `program` to its end and returns what it left.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const settings& settings = {}, int timeout_ms = 60000);

// The lines of `text` cut at carriage returns and newlines, empty ones dropped.
std::vector<std::string> status_lines(const std::string& text);

}  // namespace app_test
