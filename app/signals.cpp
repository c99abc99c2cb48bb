// The handler behind Ctrl-C, SIGTERM, SIGHUP and a closed output pipe.
#include "app/signals.h"

#include <csignal>

#include "app/terminal.h"
#include "app/wakeup.h"

std::atomic<int> running{1};

static_assert(std::atomic<int>::is_always_lock_free, "the handler must store without a lock");

namespace {

// Clears the running flag, puts the terminal's mode back and wakes the main
// thread; all three are safe in a handler.
void stop_running(int) {
    running.store(0);
    terminal_restore();
    wakeup_raise();
}

}  // namespace

void signals_install() {
    struct sigaction action {};
    action.sa_handler = stop_running;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the main thread learns of it through the wake-up
    sigset_t ours;
    sigemptyset(&ours);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaction(signal, &action, nullptr);
        sigaddset(&ours, signal);
    }
    sigprocmask(SIG_UNBLOCK, &ours, nullptr);
}
