// The handler behind Ctrl-C, SIGTERM, SIGHUP and a closed output pipe.
#include "app/signals.h"

#include <csignal>

std::atomic<int> running{1};

static_assert(std::atomic<int>::is_always_lock_free, "the handler must store without a lock");

namespace {

// Clears the running flag; safe in a signal handler since the store is lock-free.
void stop_running(int) { running.store(0); }

}  // namespace

void signals_install() {
    struct sigaction action {};
    action.sa_handler = stop_running;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a sleep cut short by the signal is not resumed
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signal, &action, nullptr);
}
