// A user's desktop session, as far as ravlo-player sees one: a private HOME
// (and with it a private GConf store) and a D-Bus session bus of its own, on
// which the GConf daemon starts when it is first asked for. Settings written
// through the session go through that daemon, so every program run in the
// same session reads them. One session can serve many runs, which saves
// starting a bus and a daemon for each of them.
//
//   app_test::settings_session session;
//   session.set({.ints = {{"/apps/ravlo/scheduling_mode", 2}}, .strings = {}});
//   app_test::player_process p(session, player, {song});
#pragma once

#include <sys/types.h>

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

class settings_session {
public:
    // Starts the session bus; ok() tells whether it came up.
    settings_session();
    // Ends the bus, and with it the GConf daemon.
    ~settings_session();
    settings_session(const settings_session&) = delete;
    settings_session& operator=(const settings_session&) = delete;

    bool ok() const { return !bus_.empty(); }
    const std::string& home() const { return home_; }
    // The bus address for DBUS_SESSION_BUS_ADDRESS.
    const std::string& bus() const { return bus_; }
    // What the bus daemon has said so far.
    std::string log() const;

    // Writes the keys through the session's GConf daemon; false when gconftool-2 failed.
    bool set(const settings& settings) const;

private:
    ravlo_test::temp_dir dir_;
    std::string home_;
    std::string bus_;
    pid_t pid_ = -1;
    int keep_open_ = -1;  // the session lasts while this pipe end is open
};

// The environment of a program run in a session: the caller's, with HOME set
// to `home`, DBUS_SESSION_BUS_ADDRESS to `bus` (left out when empty), and no
// DISPLAY or XDG_RUNTIME_DIR, so nothing of the caller's desktop is reached.
std::vector<std::string> session_environment(const std::string& home, const std::string& bus);

// Runs `argv` with `environment` to its end; its exit status (-1 when it could not run).
int run_in_environment(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

// Starts `argv` with `environment`, standard input from `in_fd` (/dev/null
// when -1) and standard output and error on `out_fd` and `err_fd`; the
// child's process id, -1 when it could not be started.
// With `block_stop_signals`, SIGINT, SIGTERM and SIGHUP are blocked in the
// child when it executes the program, so one sent before the program has
// installed its handlers waits for them.
pid_t start_in_environment(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           int in_fd, int out_fd, int err_fd, bool block_stop_signals = false);

// Live processes (not zombies) whose HOME is `home`.
std::vector<pid_t> processes_with_home(const std::string& home);

}  // namespace app_test
