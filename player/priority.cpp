// Raising and lowering the calling thread's scheduling policy (see priority.h).
#include "player/priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>

namespace ravlo {

bool set_timing_priority(bool realtime) {
    // A timer slack of 1 ns lets a normal thread wake at its time rather than
    // up to 50 us later; a real-time thread has none anyway.
    prctl(PR_SET_TIMERSLACK, realtime ? 1UL : 0UL, 0UL, 0UL, 0UL);
    sched_param param{};
    if (realtime) {
        const int lo = sched_get_priority_min(SCHED_FIFO);
        const int hi = sched_get_priority_max(SCHED_FIFO);
        param.sched_priority = std::clamp(40, lo, hi);
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
        param.sched_priority = 0;
    }
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    return false;
}

}  // namespace ravlo
