// The status loop's wait: an epoll set, or poll(2) where there is none.
#include "app/loop_wait.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "app/wakeup.h"

loop_wait::loop_wait() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

loop_wait::~loop_wait() {
    if (epoll_ >= 0) close(epoll_);
}

bool loop_wait::sync(std::vector<pollfd>& fds) {
    registered_.resize(fds.size(), -1);
    for (std::size_t i = 0; i < fds.size(); i++) {
        const int fd = fds[i].fd;
        if (registered_[i] == fd) continue;
        if (registered_[i] >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, registered_[i], nullptr);
        registered_[i] = -1;
        if (fd < 0) continue;
        epoll_event event{};
        event.events = i == 0 ? EPOLLIN | EPOLLET : EPOLLIN;
        event.data.u64 = i;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0) {
            registered_[i] = fd;
        } else if (errno == EBADF) {
            fds[i].revents = POLLNVAL;  // as poll reports a descriptor that is not open
        } else {
            return false;
        }
    }
    return true;
}

bool loop_wait::wait(std::vector<pollfd>& fds, int timeout_ms) {
    for (auto& f : fds) f.revents = 0;
    if (epoll_ >= 0 && !sync(fds)) {
        // A descriptor epoll does not take: poll all of them from here on.
        close(epoll_);
        epoll_ = -1;
    }
    if (epoll_ < 0) {
        if (poll(fds.data(), fds.size(), timeout_ms) < 0) return errno == EINTR;
        if (!fds.empty() && fds[0].revents != 0) wakeup_clear();
        return true;
    }
    for (const auto& f : fds)
        if (f.revents != 0) timeout_ms = 0;  // one already reported: only look at the others
    epoll_event events[8];
    const int got = epoll_wait(epoll_, events, 8, timeout_ms);
    if (got < 0) return errno == EINTR;
    for (int i = 0; i < got; i++) {
        const std::size_t entry = events[i].data.u64;
        if (entry < fds.size()) fds[entry].revents = static_cast<short>(events[i].events & (POLLIN | POLLERR | POLLHUP));
    }
    return true;
}
