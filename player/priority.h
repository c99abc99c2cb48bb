// The scheduling priority of a timing thread.
//
// A thread that waits for tick times wakes more punctually at a real-time
// scheduling policy; where the system refuses one (no privilege, a limit of
// zero) the thread keeps its normal policy and a fine timer slack, quietly.
// An untimed thread (rendering, scheduling mode 0) works flat out and must
// not hold a real-time policy, so it goes back to the normal one.
#pragma once

namespace ravlo {

// Puts the calling thread at the timing policy (true) or the normal one
// (false); true when a real-time policy is now in force.
bool set_timing_priority(bool realtime);

}  // namespace ravlo
