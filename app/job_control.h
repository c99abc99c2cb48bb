// Ctrl-Z, fg and bg while the song plays.
//
// A stop from the terminal (Ctrl-Z's SIGTSTP, and SIGTTIN or SIGTTOU while
// the keys are read) does not stop the program where it stands: the handler
// only notes it and wakes the main thread, which puts the terminal's mode
// back, pauses the player (the sounding notes end, the queued mode's waiting
// events are taken off the queue), ends the status line, and only then stops
// the program with the signal's own default action. Once continued (fg), the
// keys are read again if the program is in the terminal's foreground (not
// after bg), and the player goes on if it played before the stop; a paused
// player stays paused. A continue that comes without our stop (bg, then fg)
// takes the terminal's keys back the same way.
//
// Everything but the handlers runs on the main thread.
#pragma once

// Installs the handlers of SIGTSTP and SIGCONT (SIGTTIN and SIGTTOU too when
// `keys` is set: the keys are read from the terminal's foreground). Called
// once the terminal's key mode is chosen, and again whenever it changes.
void job_control_install(bool keys);
// Puts the default actions back; the program is about to end.
void job_control_remove();

// The stop signal that waits for the main thread (0 when none).
int job_control_stop_wanted();
// True once when a SIGCONT came since the last call.
bool job_control_take_continue();
// Stops the program with `signal`'s default action and returns once it is
// continued (at once when the kernel discards the stop: an orphaned process
// group, which nobody could continue). Clears the waiting stop; the
// signal keeps its default action until job_control_install.
void job_control_stop(int signal);
