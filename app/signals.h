// Ending the program from outside: the running flag and its signal handlers.
//
// An interrupt (Ctrl-C), a termination request (a session manager, `kill`),
// a hang-up (the terminal closed) or a broken pipe (the program reading the
// status line went away, as in `ravlo-player song | head -c 80`) clears the
// running flag and wakes the main thread, and does nothing else; the write
// that met the broken pipe just fails. The handlers are the first thing the
// program installs, and the signals are then unblocked in case whoever
// started the program blocked them, so a signal at any moment of start-up
// is seen: each step of start-up looks at the flag, and the status loop
// ends at once. The program shuts down in its usual order, so the player
// silences its notes before the sequencer client closes.
#pragma once

#include <atomic>

// 1 while the program should keep playing; the handlers set it to 0.
extern std::atomic<int> running;

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE, then unblocks them.
void signals_install();
