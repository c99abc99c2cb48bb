// Waking the main thread: one eventfd that the player's reports and the
// signal handlers raise and the status loop waits on.
//
// Raising it is one write(2) of a counter, safe in a signal handler and
// cheap on the player thread, which raises it only when the refresh flag
// goes up (not for every value).
#pragma once

// Creates the eventfd; false when it cannot be made.
bool wakeup_open();
// The descriptor to poll for reading, -1 before wakeup_open.
int wakeup_fd();
// Wakes the waiting thread; async-signal-safe.
void wakeup_raise();
// Takes the wake-ups that came, so that the next poll waits again.
void wakeup_clear();
