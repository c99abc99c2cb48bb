// Ending the program from outside: the running flag and its signal handlers.
//
// An interrupt (Ctrl-C), a termination request (a session manager, `kill`),
// a hang-up (the terminal closed) or a broken pipe (the program reading the
// status line went away, as in `ravlo-player song | head -c 80`) clears the
// running flag and does nothing else; the write that met the broken pipe
// just fails. The status loop sees the flag and the program shuts down in
// its usual order, so the player silences its notes before the sequencer
// client closes.
#pragma once

#include <atomic>

// 1 while the program should keep playing; the handlers set it to 0.
extern std::atomic<int> running;

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE.
void signals_install();
