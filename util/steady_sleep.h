// Sleeping to an absolute time on the steady clock.
//
// The player's ticks and the MIDI layer's timed sends are absolute times on
// the steady (monotonic) clock, so a sleep to one of them never drifts by
// the time spent getting there, and a change of the system's wall clock
// neither cuts it short nor stretches it. A signal that interrupts the sleep
// does not end it early.
#pragma once

#include <chrono>

namespace ravlo {

// Sleeps until `t` (returns at once when it has passed), resuming after signals.
void steady_sleep_until(std::chrono::steady_clock::time_point t);

}  // namespace ravlo
