// The status loop's wait for its descriptors: the wake-up and the inputs.
//
// The main thread wakes once a line of the song to print the status, so
// what one wake-up costs the kernel is most of what the loop costs. An
// epoll set registers the descriptors once instead of at every wait, as
// poll(2) does, and holds the wake-up's eventfd edge-triggered: each raise
// is one event, and the counter is never read back, which saves a system
// call a wake-up. The other descriptors are level-triggered, as with poll:
// input not taken at one wake-up is reported again at the next.
//
// Where the set cannot be made or refuses a descriptor (a regular file),
// the wait falls back to poll(2), reading the wake-up's counter after it.
#pragma once

#include <poll.h>

#include <vector>

// One loop's wait over `fds`; entry 0 is the wake-up (app/wakeup.h), the
// rest are inputs (events POLLIN). Used by one thread, the loop's own.
class loop_wait {
public:
    loop_wait();
    ~loop_wait();
    loop_wait(const loop_wait&) = delete;
    loop_wait& operator=(const loop_wait&) = delete;

    // Waits until a descriptor of `fds` is ready (or a signal came, or the
    // timeout in milliseconds passed; -1 waits for ever) and sets each
    // entry's revents as poll(2) would: POLLIN, POLLERR, POLLHUP, POLLNVAL
    // for a descriptor that is not open. An entry whose fd is -1 is left
    // out; `fds` may change between calls (a descriptor switched off or on).
    // False on a failure of the wait itself (not for a signal).
    bool wait(std::vector<pollfd>& fds, int timeout_ms);

private:
    // Brings the epoll set in line with `fds`; false when it refused one.
    bool sync(std::vector<pollfd>& fds);

    int epoll_ = -1;
    std::vector<int> registered_;  // the descriptor in the set for each entry, -1 for none
};
