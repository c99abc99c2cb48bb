// The terminal's key mode while the song plays.
//
// When standard input is a terminal, the console reads single keys: the
// terminal goes into cbreak mode (no line editing, no echo, each byte as it
// is typed). Ctrl-C, Ctrl-\ and Ctrl-Z keep their signals, and output keeps
// its processing, so the status line looks as before. A Ctrl-Z leaves the
// mode (leave) and fg takes it again (enter): app/job_control.h. The mode the
// terminal had is put back on every way out: when the guard ends (a normal
// end, `q`, a signal that ends the status loop, an error return), at exit()
// and from the signal handlers themselves (tcsetattr is safe there), so a
// program killed by a signal it does not catch after one of ours still
// leaves the terminal as it found it.
#pragma once

// Puts standard input's terminal into cbreak mode for the guard's lifetime.
// Main thread only. Does nothing when standard input is no terminal, when
// the program runs in the background of the terminal's session, or when the
// mode cannot be read or set; active() tells which.
class terminal_keys {
public:
    terminal_keys() { enter(); }
    ~terminal_keys() { leave(); }
    terminal_keys(const terminal_keys&) = delete;
    terminal_keys& operator=(const terminal_keys&) = delete;

    // True while the terminal is in cbreak mode under this guard.
    bool active() const { return active_; }
    // Cbreak mode again after leave() (or a first try that did nothing), on
    // the same conditions as the first time (a stopped program continued
    // in the background stays out of it).
    void enter();
    // The terminal's old mode back; the guard is inactive until enter().
    void leave();

private:
    bool active_ = false;
};

// Puts back the mode the terminal had before the guard, if a guard changed
// it. Async-signal-safe; the signal handlers call it. Any thread.
void terminal_restore();
