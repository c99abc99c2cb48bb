// Running ravlo-player (or another program) as a real process, the way a
// user's session runs it: under its own D-Bus session bus, so that the
// settings client really talks to a GConf daemon, with a private HOME (and
// so a private settings store) and no display.
//
// The settings given are written through gconftool-2 inside the same
// session before the program starts, so the daemon the program asks is the
// one that took them. The program's standard output and error are kept
// apart from the bus daemon's own messages (the "session log").
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_files.h"

namespace app_test {

// GConf keys to set before the program starts.
struct settings {
    std::vector<std::pair<std::string, int>> ints;
    std::vector<std::pair<std::string, std::string>> strings;
};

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
    ~player_process();
    player_process(const player_process&) = delete;
    player_process& operator=(const player_process&) = delete;

    // The program's process id, once it runs (waits for it); -1 when it never started.
    pid_t pid();
    // Sends `signal` to the program itself.
    void signal(int signal);
    // What the program has written to standard output so far.
    std::string out() const;
    // Waits until `ready` holds for the output so far; false on timeout or exit.
    bool wait_for_output(const std::function<bool(const std::string&)>& ready, int timeout_ms);
    // Waits for the whole session to end (killing it after `timeout_ms`).
    run_result finish(int timeout_ms = 60000);
    // True while the session still runs.
    bool running();
    // Live processes (not zombies) whose HOME is this run's private one.
    std::vector<pid_t> processes_left() const;
    const std::string& home() const { return home_; }
    const std::string& folder() const { return dir_.path(); }

private:
    ravlo_test::temp_dir dir_;
    std::string home_;
    pid_t session_ = -1;
    pid_t program_ = -1;
    int status_ = -1;
};

// Runs `program` to its end and returns what it left.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const settings& settings = {}, int timeout_ms = 60000);

// The lines of `text` cut at carriage returns and newlines, empty ones dropped.
std::vector<std::string> status_lines(const std::string& text);

}  // namespace app_test
