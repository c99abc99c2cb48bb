// The main thread's eventfd.
#include "app/wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<int> descriptor{-1};

}  // namespace

bool wakeup_open() {
    if (descriptor.load() >= 0) return true;
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    descriptor.store(fd);
    return fd >= 0;
}

int wakeup_fd() { return descriptor.load(); }

void wakeup_raise() {
    const int fd = descriptor.load();
    if (fd < 0) return;
    const std::uint64_t one = 1;
    const ssize_t written = write(fd, &one, sizeof one);
    (void)written;  // a full counter already wakes the reader
}

void wakeup_clear() {
    const int fd = descriptor.load();
    std::uint64_t count = 0;
    if (fd >= 0) {
        const ssize_t got = read(fd, &count, sizeof count);
        (void)got;  // nothing to take is fine
    }
}
