// Ending the program from outside: the running flag and its signal handlers.
//
// An interrupt (Ctrl-C), a termination request (a session manager, `kill`)
// or a hang-up (the terminal closed) clears the running flag and does
// nothing else. The status loop sees the flag and the program shuts down in
// its usual order, so the player silences its notes before the sequencer
// client closes.
#pragma once

#include <atomic>

// 1 while the program should keep playing; the handlers set it to 0.
extern std::atomic<int> running;

// Installs the handler for SIGINT, SIGTERM and SIGHUP.
void signals_install();
