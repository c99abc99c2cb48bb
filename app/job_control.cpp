// The job-control signals' handlers and the program's own stop.
#include "app/job_control.h"

#include <csignal>

#include <atomic>

#include "app/wakeup.h"

namespace {

std::atomic<int> stop_wanted{0};
std::atomic<int> continued{0};

static_assert(std::atomic<int>::is_always_lock_free, "the handlers store without a lock");

void set_action(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// Notes the stop and wakes the main thread. SIGTTIN and SIGTTOU get their
// default actions back at once: they come again for a read or write from
// the background, which would otherwise be retried with the signal forever
// before the main thread could act; a second one stops the program as it
// always did. sigaction is async-signal-safe.
void on_stop(int signal) {
    if (signal != SIGTSTP) {
        set_action(SIGTTIN, SIG_DFL);
        set_action(SIGTTOU, SIG_DFL);
    }
    int none = 0;
    stop_wanted.compare_exchange_strong(none, signal);
    wakeup_raise();
}

void on_continue(int) {
    continued.store(1);
    wakeup_raise();
}

}  // namespace

void job_control_install(bool keys) {
    set_action(SIGTSTP, on_stop);
    set_action(SIGCONT, on_continue);
    set_action(SIGTTIN, keys ? on_stop : SIG_DFL);
    set_action(SIGTTOU, keys ? on_stop : SIG_DFL);
    sigset_t ours;
    sigemptyset(&ours);
    for (int signal : {SIGTSTP, SIGCONT, SIGTTIN, SIGTTOU}) sigaddset(&ours, signal);
    sigprocmask(SIG_UNBLOCK, &ours, nullptr);
}

void job_control_remove() {
    for (int signal : {SIGTSTP, SIGCONT, SIGTTIN, SIGTTOU}) set_action(signal, SIG_DFL);
}

int job_control_stop_wanted() { return stop_wanted.load(); }

bool job_control_take_continue() { return continued.exchange(0) != 0; }

void job_control_stop(int signal) {
    set_action(signal, SIG_DFL);
    stop_wanted.store(0);
    // Sent to this thread, with the default action the whole process stops
    // here; raise returns once it is continued. The handler comes back with
    // the next job_control_install.
    raise(signal);
}
