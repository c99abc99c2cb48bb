/*
 * Splits a steady clock time into whole seconds and leftover nanoseconds for an absolute sleep.
 */
#include "util/steady_sleep.h"

#include <time.h>

#include <cerrno>

namespace ravlo {

void steady_sleep_until(std::chrono::steady_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    // The call returns its error instead of setting errno; ts is absolute, so a retry reuses it
    // unchanged.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace ravlo
