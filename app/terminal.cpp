// Cbreak mode on standard input's terminal, and putting the old mode back.
#include "app/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

// The mode to put back; `saved_mode` is read only while `saved` is set.
termios saved_mode{};
std::atomic<bool> saved{false};

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handlers read it");

void restore_at_exit() { terminal_restore(); }

}  // namespace

void terminal_restore() {
    if (saved.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
}

void terminal_keys::enter() {
    if (active_ || isatty(STDIN_FILENO) == 0) return;
    // In the background of a shell (`ravlo-player song &`) the terminal is
    // the foreground job's: changing its mode would stop this program.
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    if (foreground >= 0 && foreground != getpgrp()) return;
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) != 0) return;
    saved_mode = mode;
    static const bool registered = std::atexit(restore_at_exit) == 0;
    (void)registered;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    saved.store(true);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) {
        saved.store(false);
        return;
    }
    active_ = true;
}

void terminal_keys::leave() {
    if (active_) terminal_restore();
    active_ = false;
}
